// Arc-by-arc flight of the shooting transcription on the Dormand-Prince 5(4)
// pair, and the chain rule that assembles the terminal Jacobian.
#include "core/lowthrust/shooting_evaluate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "core/base/finite.hpp"
#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/forces/evaluate.hpp"
#include "core/integrate/butcher.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/rk_step.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/integrate/step_budget.hpp"
#include "core/integrate/step_controller.hpp"

namespace tavex::lowthrust {

namespace {

using forces::kPhiOffset;
using forces::kMassSensOffset;
using forces::kMassSensStateSize;
using forces::kSensOffset;
using forces::State7;

// Flies one arc from (t_start, y) to t_end in place under `eom(t, y,
// clock, dydt)`. The error test is absolute over every component of y; the
// first step, and every step, is at most h0 (or one tick of the clock where
// the clock cannot take h0). Steps end on the burn edges of `forces` and take
// the burn clock of their midpoint (see BurnClock); a force failure a shorter
// step may avoid rejects the attempt. An arc spends at most the default step
// budget.
template <std::size_t N, class Eom>
Result<integrate::RunOutcome, integrate::RunFailure> propagate_segment(
    const forces::ForceList& forces, std::array<double, N>& y, double t_start, double t_end,
    double h0, Eom&& eom) {
  if (t_end <= t_start) return integrate::RunOutcome{integrate::RunEnd::finished, t_start, 0, 0};
  // NOTE: the fixed-size table, so that the step's loops run to constants.
  constexpr const integrate::FixedButcherTable<7>& kPair = integrate::kDormandPrince54;
  const unsigned q = kPair.embedded_order;
  constexpr double dir = 1.0;
  std::array<double, N> y_new{};
  integrate::FixedRkWorkspace<N> ws;
  double t = t_start;
  // NOTE: h0 is this loop's own limit, not a caller's (see below).
  integrate::StepController control = *integrate::StepController::for_run(
      integrate::run_extent(t_start, dir, std::span(&t_end, 1)),
      {h0, integrate::LimitOwner::loop});
  control.start(h0, 1e-12 * std::abs(t_end - t_start));
  std::size_t attempts = 0, rejections = 0;
  double burn_clock = t;
  std::optional<std::string> failure;
  auto rhs = [&](double ts, const double* ys, double* dydt) -> forces::ForceStatus {
    return eom(ts, ys, forces::BurnClock(burn_clock), dydt);
  };
  // A collapse after a force failure that shorter steps could not avoid is
  // that failure.
  auto collapsed = [&] {
    return failure ? integrate::RunFailure(*failure) : integrate::run_collapsed();
  };
  do {
    if (interrupt_requested()) return fail(integrate::run_interrupted());
    const double target = forces::step_target(forces, t, t_end, dir, t_end);
    // NOTE: h0 is this loop's own limit, not a caller's: where the clock
    // cannot take it (an arc of under 10 s limits its steps to 1 s, below
    // half a tick past 9e15 s) the step is one tick, which the error test
    // judges as any other.
    const integrate::LoopStep next = control.plan(t, target);
    const integrate::PlannedStep& plan = next.plan;
    if (control.collapsed(next)) return fail(collapsed());
    const double h_try = plan.step;
    burn_clock = t + 0.5 * h_try;
    auto err = forces::attempt_error(integrate::explicit_rk_step(kPair, y.data(), N, t, h_try,
                                                                 rhs, std::nullopt,
                                                                 y_new.data(), ws),
                                     failure);
    if (!err) return fail(integrate::RunFailure(std::move(err).error()));
    if (!failure && (std::isnan(*err) || !tavex::all_finite(y_new.data(), N))) {
      return fail(integrate::run_not_finite(t));
    }
    ++attempts;
    const double proposed = integrate::suggest_next_step(q, h_try, *err, kArcTolerance);
    if (*err <= kArcTolerance) {
      y = y_new;
      // A landing step ends exactly on its target (a burn edge or t_end).
      t = plan.lands ? target : t + h_try;
      control.accepted(proposed);
    } else {
      ++rejections;
      control.rejected(proposed);
    }
  } while (t < t_end && attempts < integrate::kDefaultMaxSteps);
  if (t < t_end) return fail(integrate::run_budget_spent(integrate::kDefaultMaxSteps));
  return integrate::RunOutcome{integrate::RunEnd::finished, t, attempts, rejections};
}

// ValueError texts of one arc's control; empty when it is usable.
std::string control_fault(std::size_t k, const std::vector<double>& u) {
  if (u.size() != 3) return tavex::format("control {} must have length 3, got {}", k, u.size());
  // NOTE: written so that a NaN throttle is refused as well.
  if (!(u[0] >= 0.0 && u[0] <= 1.0)) {
    return tavex::format("throttle must be in [0, 1], got {}", u[0]);
  }
  // A NaN or infinite angle would give a NaN thrust direction.
  for (std::size_t i = 1; i < 3; ++i) {
    if (!std::isfinite(u[i])) {
      return tavex::format("controls[{}][{}] must be finite, got {}", k, i, u[i]);
    }
  }
  return {};
}

// J column block k = rows 0-5 of Φ7_{N−1} ⋯ Φ7_{k+1} · S_k over the full
// 7-state: Φ7_k = [[Φ_k, ψ_k(r, v)], [0, ψ_k(m)]], so a control's effect on
// the mass reaches the thrust acceleration of every later arc. Accumulated
// backwards; only the six rows of the product that J needs are kept.
std::vector<double> terminal_jacobian(const std::vector<double>& phis,
                                      const std::vector<double>& psis,
                                      const std::vector<double>& sens, std::size_t n_arcs) {
  const std::size_t cols = 3 * n_arcs;
  std::vector<double> jac(6 * cols, 0.0);
  std::array<double, 42> p{};  // 6 × 7, row-major
  for (std::size_t i = 0; i < 6; ++i) p[8 * i] = 1.0;
  for (std::size_t k = n_arcs; k-- > 0;) {
    const double* s = sens.data() + 21 * k;
    const double* phi = phis.data() + 36 * k;
    const double* psi = psis.data() + 7 * k;
    for (std::size_t i = 0; i < 6; ++i) {
      for (std::size_t j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (std::size_t m = 0; m < 7; ++m) sum += p[7 * i + m] * s[3 * m + j];
        jac[cols * i + 3 * k + j] = sum;
      }
    }
    std::array<double, 42> next{};
    for (std::size_t i = 0; i < 6; ++i) {
      const double* row = p.data() + 7 * i;
      for (std::size_t j = 0; j < 6; ++j) {
        double sum = 0.0;
        for (std::size_t m = 0; m < 6; ++m) sum += row[m] * phi[6 * m + j];
        next[7 * i + j] = sum;
      }
      double sum = 0.0;
      for (std::size_t m = 0; m < 7; ++m) sum += row[m] * psi[m];
      next[7 * i + 6] = sum;
    }
    p = next;
  }
  return jac;
}

}  // namespace

double arc_first_step(double dt) { return dt < 1.0 ? dt : std::max(1.0, dt / 10.0); }

double arc_length(double t0, double tf, std::size_t n_arcs) {
  return (tf - t0) / static_cast<double>(n_arcs);
}

double arc_end(double t0, double dt, std::size_t k) {
  return (static_cast<double>(k) * dt + t0) + dt;
}

std::optional<std::size_t> first_empty_arc(double t0, double tf, std::size_t n_arcs) {
  const double dt = arc_length(t0, tf, n_arcs);
  double start = t0;
  for (std::size_t k = 0; k < n_arcs; ++k) {
    const double end = arc_end(t0, dt, k);
    // NOTE: written so that a NaN end counts as empty too.
    if (!(end > start)) return k;
    start = end;
  }
  return std::nullopt;
}

Result<ShootingEvaluation, ShootingError> shooting_evaluate(const ShootingProblem& problem) {
  const std::vector<std::vector<double>>& controls = *problem.controls;
  const forces::ForceList& force_list = *problem.forces;
  const std::size_t n_arcs = controls.size();
  // Every control is checked before any arc is flown.
  for (std::size_t k = 0; k < n_arcs; ++k) {
    if (std::string fault = control_fault(k, controls[k]); !fault.empty()) {
      return fail(ShootingError{ShootingFailure::InvalidControl,
                                integrate::RunFailure(std::move(fault))});
    }
  }
  const double dt = arc_length(problem.t0, problem.tf, n_arcs);
  const double h0 = arc_first_step(dt);

  ShootingEvaluation out;
  out.times.reserve(n_arcs + 1);
  out.states.reserve(n_arcs + 1);
  out.times.push_back(problem.t0);
  out.states.push_back(problem.initial_state);
  std::vector<double> phis, psis, sens;
  if (problem.with_jacobian) {
    phis.reserve(36 * n_arcs);
    psis.reserve(7 * n_arcs);
    sens.reserve(21 * n_arcs);
  }

  State7 x = problem.initial_state;
  for (std::size_t k = 0; k < n_arcs; ++k) {
    const std::vector<double>& u = controls[k];
    const double alpha = u[1], beta = u[2];
    const forces::ThrustParams thrust{problem.t_max, problem.isp, u[0],
                                      forces::direction_from_angles(alpha, beta)};
    // NOTE: the arc starts where the one before ended, with the state of
    // that time: t_k can lie a rounding apart from it, seconds at late
    // epochs (2 s at 1e16 s), and the state of one time flown from the other
    // was 15 km off. The caller refuses grids with an arc of no length
    // (first_empty_arc), so every node time is later than the one before.
    const double t_end = arc_end(problem.t0, dt, k);
    const double t_start = out.times.back();

    if (problem.with_jacobian) {
      // NOTE: the error test covers the mass column ψ as well, the 71
      // components of the state that the Jacobian is built from.
      std::array<double, kMassSensStateSize> y{};
      std::copy(x.begin(), x.end(), y.begin());
      for (std::size_t i = 0; i < 6; ++i) y[kPhiOffset + 7 * i] = 1.0;
      y[kMassSensOffset + 6] = 1.0;
      auto eom = [&](double t, const double* z, forces::BurnClock clock,
                     double* dzdt) -> forces::ForceStatus {
        return forces::augmented_eom_7d_with_mass_sensitivity(force_list, problem.observer, t,
                                                              z, alpha, beta, thrust, dzdt, clock);
      };
      if (auto st = propagate_segment(force_list, y, t_start, t_end, h0, eom); !st) {
        return fail(ShootingError{ShootingFailure::Propagation, std::move(st).error()});
      }
      std::copy(y.begin(), y.begin() + 7, x.begin());
      phis.insert(phis.end(), y.begin() + kPhiOffset, y.begin() + kPhiOffset + 36);
      sens.insert(sens.end(), y.begin() + kSensOffset, y.begin() + kSensOffset + 21);
      psis.insert(psis.end(), y.begin() + kMassSensOffset, y.begin() + kMassSensOffset + 7);
    } else {
      auto eom = [&](double t, const double* z, forces::BurnClock clock,
                     double* dzdt) -> forces::ForceStatus {
        auto d = forces::augmented_eom_7d(force_list, problem.observer, t, z, thrust, clock);
        if (!d) return fail(std::move(d).error());
        std::copy(d->begin(), d->end(), dzdt);
        return ok_status();
      };
      if (auto st = propagate_segment(force_list, x, t_start, t_end, h0, eom); !st) {
        return fail(ShootingError{ShootingFailure::Propagation, std::move(st).error()});
      }
    }
    out.times.push_back(t_end);
    out.states.push_back(x);
  }
  if (problem.with_jacobian) out.terminal_jacobian = terminal_jacobian(phis, psis, sens, n_arcs);
  return out;
}

}  // namespace tavex::lowthrust
