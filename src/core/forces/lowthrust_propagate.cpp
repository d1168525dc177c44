// The forward step loop of the low-thrust propagators: steps capped at the
// initial step, shortened onto output times, a spent budget is a failure.
#include "core/forces/lowthrust_propagate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "core/base/finite.hpp"
#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/forces/evaluate.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/rk_step.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/integrate/step_controller.hpp"

namespace tavex::forces {

namespace {

// Runs the loop on the N-component state z0 with the model `eom(t, z,
// clock, dzdt) -> ForceStatus` (clock: the step's burn clock, see BurnClock);
// `record(z)` appends the parts of z to the output.
template <std::size_t N, class Eom, class Record>
LowThrustResult run_loop(const LowThrustRun& run, const std::array<double, N>& z0, Eom&& eom,
                         Record&& record) {
  const std::vector<double>& t_eval = run.t_eval;
  LowThrustOutput out;
  if (t_eval.empty()) return fail("t_eval must not be empty");
  constexpr double dir = 1.0;
  auto controller = integrate::StepController::for_run(
      integrate::run_extent(run.t0, dir, t_eval),
      {run.h_init, integrate::LimitOwner::caller, "h_init"});
  if (!controller) return fail(std::move(controller).error());
  integrate::StepController& control = *controller;
  integrate::OutputCursor outputs(t_eval, dir);
  std::array<double, N> z = z0;
  auto record_output = [&](std::size_t i) {
    out.times.push_back(t_eval[i]);
    record(out, z);
  };
  // NOTE: every leading output time at t0 is recorded here, not only the
  // first, each as t0 itself: a second one left to the loop would take a
  // zero-length step.
  if (!outputs.record_reached(run.t0, record_output)) return fail(integrate::run_interrupted());
  for (double& label : out.times) label = run.t0;
  const double t_final = t_eval.back();
  const integrate::ButcherTable& table = integrate::butcher_table(run.method);
  const unsigned q = table.embedded_order;
  double t = run.t0;
  control.start(run.h_init, 1e-12 * std::abs(t_final - run.t0));
  std::array<double, N> z_new{};
  integrate::FixedRkWorkspace<N> ws;
  std::optional<std::string> failure;
  // NOTE: steps end on the burn edges of the force list as on output times,
  // so the step's midpoint tells on which side of every edge the whole step
  // lies; a stage's own epoch would let a step straddle a short burn.
  double burn_clock = t;
  double step_end = t;
  auto rhs = [&](double ts, const double* zs, double* dzdt) -> ForceStatus {
    auto status = eom(ts, zs, BurnClock(burn_clock), dzdt);
    if (!status) return stage_failure(std::move(status).error(), ts, step_end, dir);
    return status;
  };
  auto collapsed = [&] {
    if (failure) return integrate::RunFailure("RK step force error: " + *failure);
    return integrate::run_collapsed();
  };

  // NOTE: the run ends once every output is recorded, that is once t has
  // reached the last output time.
  while (!outputs.done() && out.outcome.steps < run.max_steps) {
    if (interrupt_requested()) return fail(integrate::run_interrupted());
    const double target = step_target(*run.forces, t, t_final, dir, outputs.next_time());
    const integrate::LoopStep next = control.plan(t, target);
    const integrate::PlannedStep& plan = next.plan;
    if (control.collapsed(next)) return fail(collapsed());
    const double h_used = plan.step;
    burn_clock = t + 0.5 * h_used;
    step_end = t + h_used;
    // A failure a shorter step may avoid rejects the attempt as an infinite
    // error would (see shorter_step_may_avoid).
    auto err = attempt_error(integrate::explicit_rk_step_fixed(run.method, z.data(), N, t, h_used,
                                                               rhs, std::nullopt, z_new.data(), ws),
                             failure);
    if (!err) return fail("RK step force error: " + std::move(err).error());
    if (!failure && (std::isnan(*err) || !tavex::all_finite(z_new.data(), N))) {
      return fail(integrate::run_not_finite(t));
    }
    if (*err <= run.tol) {
      // A landing step ends exactly on its target (t + (target - t) may
      // round one ulp short of a burn edge, which would then come again).
      t = plan.lands ? target : t + h_used;
      z = z_new;
      if (!outputs.record_reached(t, record_output)) {
        return fail(integrate::run_interrupted());
      }
      control.accepted(integrate::suggest_next_step(q, h_used, *err, run.tol));
    } else {
      control.rejected(integrate::suggest_next_step(q, h_used, *err, run.tol));
      ++out.outcome.rejected;
    }
    ++out.outcome.steps;
    // An attempt counts as capped when h_init shortened it, not when it
    // landed on a target within the limit.
    if (plan.capped && !plan.lands) ++out.outcome.capped;
  }
  if (!outputs.done()) {
    return fail(integrate::run_budget_spent(run.max_steps));
  }
  out.outcome.time = t;
  return out;
}

void append(std::vector<double>& to, const double* from, std::size_t n) {
  to.insert(to.end(), from, from + n);
}

}  // namespace

LowThrustResult propagate_lowthrust(const LowThrustRun& run, const ThrustParams& thrust) {
  const ForceList& forces = *run.forces;
  auto eom = [&](double t, const double* z, BurnClock clock, double* dzdt) -> ForceStatus {
    auto d = augmented_eom_7d(forces, run.observer, t, z, thrust, clock);
    if (!d) return fail(std::move(d).error());
    std::copy(d->begin(), d->end(), dzdt);
    return ok_status();
  };
  auto record = [](LowThrustOutput& out, const State7& z) { append(out.states, z.data(), 7); };
  return run_loop<7>(run, run.y0, eom, record);
}

LowThrustResult propagate_lowthrust_sensitivity(const LowThrustRun& run,
                                                const ThrustParams& thrust, double theta1,
                                                double theta2) {
  const ForceList& forces = *run.forces;
  std::array<double, kSensStateSize> z0{};
  std::copy(run.y0.begin(), run.y0.end(), z0.begin());
  for (std::size_t k = 0; k < 6; ++k) z0[kPhiOffset + 7 * k] = 1.0;
  auto eom = [&](double t, const double* z, BurnClock clock, double* dzdt) -> ForceStatus {
    return augmented_eom_7d_with_sensitivity(forces, run.observer, t, z, theta1, theta2, thrust,
                                             dzdt, clock);
  };
  auto record = [](LowThrustOutput& out, const std::array<double, kSensStateSize>& z) {
    append(out.states, z.data(), 7);
    append(out.stm, z.data() + kPhiOffset, 36);
    append(out.sensitivity, z.data() + kSensOffset, 21);
  };
  return run_loop<kSensStateSize>(run, z0, eom, record);
}

}  // namespace tavex::forces
