// Adaptive force-model propagation to output times and burn edges.
#include "core/forces/propagate.hpp"

#include <cmath>
#include <optional>

#include "core/forces/ephemeris.hpp"
#include "core/forces/evaluate.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/rk_step.hpp"

namespace tavex::forces {

namespace {

constexpr const char* kCollapsed = "step size collapsed below minimum";

}  // namespace

Result<PropagationOutput> propagate_compiled_core(integrate::RkMethod method, const State6& y0,
                                                  const std::vector<double>& t_eval, double t0,
                                                  double h_init, double tol,
                                                  std::string_view observer,
                                                  const ForceList& forces, std::size_t max_steps,
                                                  const ephem::EphemSource* source) {
  if (t_eval.empty()) return fail("t_eval must not be empty");
  std::optional<ScopedEphemSource> ephemeris;
  if (source != nullptr) ephemeris.emplace(*source);
  PropagationOutput out;
  const std::size_t n_out = t_eval.size();
  std::size_t w = 0;
  if (std::abs(t0 - t_eval[0]) <= integrate::kLandingSlack) {
    out.times.push_back(t0);
    out.states.push_back(y0);
    w = 1;
  }
  const double t_end = t_eval.back();
  const double span = t_end - t0;
  if (max_steps == 0 || span == 0.0 || std::isnan(span)) return out;

  const integrate::ButcherTable& table = integrate::butcher_table(method);
  const unsigned q = table.embedded_order;
  const double dir = t_end > t0 ? 1.0 : -1.0;
  // NOTE: further output times already reached at t0 are recorded now: a
  // step aimed at them would have zero length, and the step-size rule then
  // proposes 5·0 = 0 for every later step, spending the whole budget.
  while (w > 0 && w < n_out && (t0 - t_eval[w]) * dir >= -integrate::kLandingSlack) {
    out.times.push_back(t_eval[w]);
    out.states.push_back(y0);
    ++w;
  }
  const double min_step = std::abs(span) * 1e-12;
  double t = t0;
  State6 y = y0;
  State6 y_new{};
  double h = h_init * dir;
  integrate::FixedRkWorkspace<6> ws;

  // The burn clock of the step being taken (see BurnClock).
  double burn_clock = t;
  auto rhs = [&](double ts, const double* ys, double* dydt) -> Status<> {
    auto a = compute_total_acceleration(forces, ys, observer, ts, burn_clock);
    if (!a) return fail(std::move(a).error());
    dydt[0] = ys[3];
    dydt[1] = ys[4];
    dydt[2] = ys[5];
    dydt[3] = (*a)[0];
    dydt[4] = (*a)[1];
    dydt[5] = (*a)[2];
    return ok_status();
  };

  do {
    const double target = step_target(forces, t, t_end, dir, w < n_out ? t_eval[w] : t_end);
    double step = h;
    if ((t + h - target) * dir > 0.0) step = target - t;
    bool capped = false;
    if (std::abs(step) > h_init) {
      step = h_init * dir;
      capped = true;
    }
    // NOTE: the state advances by exactly the step the clock takes; at
    // epochs near 1e9 s, t + step rounds by up to 1e-7 s per step.
    step = (t + step) - t;
    // NOTE: the step never straddles a burn edge, so its midpoint tells on
    // which side of every edge the whole step lies; the stages at c = 0 and
    // c = 1 sit on the edges themselves and would disagree.
    burn_clock = t + 0.5 * step;
    auto err = integrate::explicit_rk_step(table, y.data(), 6, t, step, rhs, std::nullopt,
                                           y_new.data(), ws);
    if (!err) return fail("RK step force error: " + std::move(err).error());
    // A NaN error estimate can never be accepted and would otherwise spin
    // through the whole step budget.
    if (std::isnan(*err)) return fail(kCollapsed);
    if (*err <= tol) {
      t = t + step;
      y = y_new;
      while (w < n_out && (t - t_eval[w]) * dir >= -integrate::kLandingSlack) {
        out.times.push_back(t_eval[w]);
        out.states.push_back(y);
        ++w;
      }
      h = integrate::suggest_next_step(q, step, *err, tol);
    } else {
      h = integrate::suggest_next_step(q, step, *err, tol);
      // NOTE: steps are taken on the clock's grid, whose spacing at late
      // epochs can exceed min_step: a proposal that the clock rounds to no
      // step, or to one no shorter than the step just rejected, can never
      // shrink further, and would spin through the whole step budget.
      const double h_clock = (t + h) - t;
      if (std::abs(h) < min_step || h_clock == 0.0 || !(std::abs(h_clock) < std::abs(step))) {
        return fail(kCollapsed);
      }
      ++out.n_rejected;
    }
    ++out.n_steps;
    if (capped) ++out.n_steps_capped;
  } while ((t_end - t) * dir > 0.0 && out.n_steps < max_steps);
  return out;
}

}  // namespace tavex::forces
