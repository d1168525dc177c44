// Adaptive force-model propagation to output times and burn edges.
#include "core/forces/propagate.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "core/base/finite.hpp"
#include "core/base/hot_path.hpp"
#include "core/base/interrupt.hpp"
#include "core/forces/ephemeris.hpp"
#include "core/forces/evaluate.hpp"
#include "core/forces/vec3.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/rk_step.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/integrate/step_controller.hpp"

namespace tavex::forces {

namespace {

// One step of the state y with the pair of `method`: y_new and the error
// estimate, or the first failing force's failure. `burn_clock` decides the
// burn windows of the whole step (see BurnClock).
// NOTE: compiled, with the step's stages inlined, once for AVX2 as well:
// a stage sum over six components then takes two vector terms instead of
// three, and its loads fold into the arithmetic. The same IEEE operations,
// the same bits.
TAVEX_HOT_PATH
ForceResult<double> force_model_step(integrate::RkMethod method, const ForceList& forces,
                                     std::string_view observer, double burn_clock, const State6& y,
                                     double t, double h, State6& y_new,
                                     integrate::FixedRkWorkspace<6>& ws) {
  auto rhs = [&](double ts, const double* ys, double* dydt) -> ForceStatus {
    // NOTE: the velocity and the acceleration are read one value at a time
    // (see read_each): the stage and the result were just stored, and the
    // next stage's sums wait for this row.
    double vx, vy, vz;
    read_each(ys + 3, vx, vy, vz);
    auto a = compute_total_acceleration(forces, ys, observer, ts, burn_clock);
    if (!a) return stage_failure(std::move(a).error(), ts, t + h, h < 0.0 ? -1.0 : 1.0);
    double ax, ay, az;
    read_each(a->data(), ax, ay, az);
    dydt[0] = vx;
    dydt[1] = vy;
    dydt[2] = vz;
    dydt[3] = ax;
    dydt[4] = ay;
    dydt[5] = az;
    return ok_status();
  };
  return integrate::explicit_rk_step_fixed(method, y.data(), 6, t, h, rhs, std::nullopt,
                                           y_new.data(), ws);
}

// The same step, bit for bit, for a list that holds the point mass mu alone
// (see sole_point_mass).
// NOTE: its pull is evaluated in the step's own body (0.88 of the time of
// a call a stage) and its stage sums are split at the velocity (see
// HalvesRkWorkspace): the field does not read the velocity, and its
// evaluation, a square root and a division, is the whole length of a stage.
// Any other list keeps the step above: there the split cost more terms than
// it saved (with the Moon and Sun from the cache, 5 % more time).
TAVEX_HOT_PATH
ForceResult<double> point_mass_step(integrate::RkMethod method, double mu, const State6& y,
                                    double t, double h, State6& y_new,
                                    integrate::HalvesRkWorkspace& ws) {
  auto rhs = [&](double ts, const double* ys, double* dydt) -> ForceStatus {
    double vx, vy, vz;
    read_each(ys + 3, vx, vy, vz);
    Vec3 a;
    if (!sole_point_mass_total(mu, ys, a)) {
      return stage_failure(point_mass_singular(ys), ts, t + h, h < 0.0 ? -1.0 : 1.0);
    }
    integrate::store_halves(dydt, vx, vy, vz, a[0], a[1], a[2]);
    return ok_status();
  };
  return integrate::explicit_rk_step_fixed(method, y.data(), 6, t, h, rhs, std::nullopt,
                                           y_new.data(), ws);
}

}  // namespace

Result<PropagationOutput, integrate::RunFailure> propagate_compiled_core(
    integrate::RkMethod method, const State6& y0, const std::vector<double>& t_eval, double t0,
    double h_init, double tol, std::string_view observer, const ForceList& forces,
    std::size_t max_steps, const ephem::EphemSource* source, integrate::LimitOwner limit) {
  if (t_eval.empty()) return fail("t_eval must not be empty");
  std::optional<ScopedEphemSource> ephemeris;
  if (source != nullptr) ephemeris.emplace(*source);
  PropagationOutput out;
  const double t_end = t_eval.back();
  const double span = t_end - t0;
  const double dir = t_end < t0 ? -1.0 : 1.0;
  auto controller = integrate::StepController::for_run(integrate::run_extent(t0, dir, t_eval),
                                                      {h_init, limit, "h_init"});
  if (!controller) return fail(std::move(controller).error());
  integrate::StepController& control = *controller;
  integrate::OutputCursor outputs(t_eval, dir);
  State6 y = y0;
  auto record = [&](std::size_t i) {
    out.times.push_back(t_eval[i]);
    out.states.push_back(y);
  };
  // Every output already reached at t0 (repeated ones included) is recorded
  // now, each labelled t0, also when no step follows: a step aimed at one
  // would have zero length.
  if (!outputs.record_reached(t0, record)) return fail(integrate::run_interrupted());
  for (double& label : out.times) label = t0;
  // NOTE: a spent budget is no failure here: the output lists are then
  // shorter than t_eval, and the record says why.
  auto record_end = [&](double at) {
    const bool spent = !outputs.done() && out.outcome.steps >= max_steps;
    out.outcome.end = spent ? integrate::RunEnd::budget_spent : integrate::RunEnd::finished;
    out.outcome.time = at;
  };
  if (max_steps == 0 || span == 0.0 || std::isnan(span)) {
    record_end(t0);
    return out;
  }

  const integrate::ButcherTable& table = integrate::butcher_table(method);
  const unsigned q = table.embedded_order;
  double t = t0;
  State6 y_new{};
  control.start(h_init, std::abs(span) * 1e-12);
  // The failure that rejected the last step when a shorter step may avoid
  // it (see shorter_step_may_avoid).
  std::optional<std::string> failure;
  integrate::HalvesRkWorkspace ws;
  const double* point_mass = sole_point_mass(forces);

  // NOTE: once every output time is recorded nothing is left to integrate
  // for.
  while ((t_end - t) * dir > 0.0 && !outputs.done() && out.outcome.steps < max_steps) {
    if (interrupt_requested()) return fail(integrate::run_interrupted());
    const double target = step_target(forces, t, t_end, dir, outputs.next_time());
    const integrate::LoopStep next = control.plan(t, target);
    const integrate::PlannedStep& plan = next.plan;
    // A collapse after a force failure that shorter steps could not avoid
    // is that failure.
    if (control.collapsed(next)) {
      if (failure) return fail("RK step force error: " + *failure);
      return fail(integrate::run_collapsed());
    }
    const double step = plan.step;
    // NOTE: the step never straddles a burn edge, so its midpoint tells on
    // which side of every edge the whole step lies; the stages at c = 0 and
    // c = 1 sit on the edges themselves and would disagree.
    const double burn_clock = t + 0.5 * step;
    auto err = attempt_error(
        point_mass != nullptr
            ? call_hot_path<point_mass_step>(method, *point_mass, y, t, step, y_new, ws)
            : call_hot_path<force_model_step>(method, forces, observer, burn_clock, y, t, step,
                                              y_new, ws),
        failure);
    if (!err) return fail("RK step force error: " + std::move(err).error());
    if (!failure && (std::isnan(*err) || !tavex::all_finite(y_new.data(), 6))) {
      return fail(integrate::run_not_finite(t));
    }
    const double proposed = integrate::suggest_next_step(q, step, *err, tol);
    if (*err <= tol) {
      // A landing step ends exactly on its target (t + (target - t) may
      // round one ulp short of it).
      t = plan.lands ? target : t + step;
      y = y_new;
      if (!outputs.record_reached(t, record)) return fail(integrate::run_interrupted());
      control.accepted(proposed);
    } else {
      control.rejected(proposed);
      ++out.outcome.rejected;
    }
    ++out.outcome.steps;
    // An attempt counts as capped when h_init shortened it, not when it
    // landed on a target within the limit.
    if (plan.capped && !plan.lands) ++out.outcome.capped;
  }
  record_end(t);
  return out;
}

}  // namespace tavex::forces
