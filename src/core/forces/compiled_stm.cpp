// Adaptive embedded Runge-Kutta propagation of the state, its
// state-transition matrix and coefficient sensitivity columns (variational
// equations, e.g. Montenbruck & Gill, Satellite Orbits (2000), ch. 7).
#include "core/forces/compiled_stm.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/base/finite.hpp"
#include "core/base/format.hpp"
#include "core/base/hot_path.hpp"
#include "core/base/interrupt.hpp"
#include "core/forces/variational.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/rk_step.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/integrate/step_budget.hpp"
#include "core/integrate/step_controller.hpp"

namespace tavex::forces {

namespace {

// Smallest step, as a share of the span.
constexpr double kMinStepShare = 1e-12;

}  // namespace

namespace compiled_stm {

ForceStatus augmented_eom(const ForceList& forces, std::string_view observer, double t,
                          const double* y, const std::vector<SensRequest>& sens, double* dydt,
                          BurnClock clock) {
  auto aj = compute_total_acceleration_and_jacobian(forces, y, observer, t, clock);
  if (!aj) return fail(std::move(aj).error());
  for (int i = 0; i < 3; ++i) {
    dydt[i] = y[3 + i];
    dydt[3 + i] = (*aj)[i];
  }
  stm_derivative(*aj, y + 6, dydt + 6);
  for (std::size_t k = 0; k < sens.size(); ++k) {
    auto q = param_accel_derivative(forces[sens[k].force_index], sens[k].param, y, observer, t);
    if (!q) return fail(std::move(q).error());
    sensitivity_derivative(*aj, y + 42 + 6 * k, *q, dydt + 42 + 6 * k);
  }
  return ok_status();
}

namespace {

// Stage rows for the state and matrix alone (42 components, the size of
// most runs, fixed at compile time) and for any number of columns beside.
struct StepWorkspace {
  integrate::FixedRkWorkspace<stm_augmented_size(0)> matrix;
  integrate::RkWorkspace with_columns;
};

// The right-hand side of a step: the augmented equations with the step's
// burn clock (see BurnClock).
struct StepRhs {
  const ForceList& forces;
  std::string_view observer;
  const std::vector<SensRequest>& sens;
  double burn_clock;
  // The end of the step and its direction: a failure at a stage beyond the
  // end is the trial step's (see stage_failure).
  double step_end;
  double dir;
  ForceStatus operator()(double ts, const double* ys, double* dydt) const {
    auto status = augmented_eom(forces, observer, ts, ys, sens, dydt, burn_clock);
    if (!status) return stage_failure(std::move(status).error(), ts, step_end, dir);
    return status;
  }
};

constexpr std::size_t kStateComponents = 6;

// A step of the state and matrix alone, with rows of fixed length so that
// its sums run to constants as the state propagator's do.
// NOTE: compiled, with the stages inlined, for AVX2 and AVX-512 as well (the
// same IEEE operations, the same bits).
TAVEX_WIDE_HOT_PATH
ForceResult<double> matrix_step(integrate::RkMethod method, const StepRhs& rhs, const double* y,
                                double t, double h, double* y_new,
                                integrate::FixedRkWorkspace<stm_augmented_size(0)>& ws) {
  return integrate::explicit_rk_step_fixed(method, y, stm_augmented_size(0), t, h, rhs,
                                           kStateComponents, y_new, ws);
}

// One step of the augmented state y of n components with the pair of
// `method`, its error measured on the state alone.
// NOTE: a run with columns steps with rows of run-time length and without
// the wide clones: compiled for AVX-512, it took a tenth more time.
ForceResult<double> step(integrate::RkMethod method, const StepRhs& rhs, const double* y,
                         std::size_t n, double t, double h, double* y_new, StepWorkspace& ws) {
  if (n == stm_augmented_size(0)) {
    return call_hot_path<matrix_step>(method, rhs, y, t, h, y_new, ws.matrix);
  }
  return integrate::explicit_rk_step_fixed(method, y, n, t, h, rhs, kStateComponents, y_new,
                                           ws.with_columns);
}

}  // namespace

}  // namespace compiled_stm

Result<CompiledStmResult, integrate::RunFailure> propagate_compiled_stm_sens(
    const ForceList& forces, std::string_view observer, std::pair<double, double> t_span,
    const std::vector<double>& t_eval, const std::array<double, 6>& y0, double rtol,
    double /*atol: the acceptance test is on rtol alone*/, std::optional<double> max_step_opt,
    std::optional<std::size_t> max_steps_opt, integrate::RkMethod method,
    const std::vector<SensRequest>& sens) {
  if (t_eval.empty()) return fail("t_eval must not be empty");
  if (auto fits = check_sens_indices(sens, forces.size()); !fits) {
    return fail(std::move(fits).error());
  }
  const auto [t0, t_end] = t_span;
  // A force model without a Jacobian cannot carry the matrix: say so before
  // any step.
  if (auto pre = compute_total_acceleration_and_jacobian(forces, y0.data(), observer, t0); !pre) {
    return fail(std::move(pre).error().text);
  }
  const double max_step = max_step_opt.value_or(std::numeric_limits<double>::infinity());
  const std::size_t max_steps = max_steps_opt.value_or(integrate::kDefaultMaxSteps);
  const double dir = t_end < t0 ? -1.0 : 1.0;
  // NOTE: the steps go on to the last output time, which bounds the run.
  auto controller = integrate::StepController::for_run(integrate::run_extent(t0, dir, t_eval),
                                                      {max_step});
  if (!controller) return fail(std::move(controller).error());
  integrate::StepController& control = *controller;

  const std::size_t n = stm_augmented_size(sens.size());
  std::vector<double> y(n, 0.0);
  std::copy(y0.begin(), y0.end(), y.begin());
  for (int i = 0; i < 6; ++i) y[6 + 7 * i] = 1.0;
  std::vector<double> y_new(n, 0.0);

  CompiledStmResult out;
  const std::size_t n_eval = t_eval.size();
  out.times.reserve(n_eval);
  out.states.reserve(n_eval);
  out.stms.reserve(n_eval);
  if (!sens.empty()) out.sensitivities.reserve(n_eval);
  auto record = [&](std::size_t i) {
    out.times.push_back(t_eval[i]);
    std::array<double, 6>& state = out.states.emplace_back();
    std::copy(y.begin(), y.begin() + 6, state.begin());
    Stm6& stm = out.stms.emplace_back();
    std::copy(y.begin() + 6, y.begin() + 42, stm.begin());
    if (!sens.empty()) out.sensitivities.emplace_back(y.begin() + 42, y.end());
  };

  integrate::OutputCursor outputs(t_eval, dir);
  // Every output already reached at t0 (repeated ones included) is recorded
  // now, each labelled t0: a step aimed at one would have no length.
  if (!outputs.record_reached(t0, record)) return fail(integrate::run_interrupted());
  for (double& label : out.times) label = t0;

  const double t_last = t_eval.back();
  double t = t0;
  if ((t_last - t0) * dir > 0.0 && !outputs.done()) {
    const integrate::ButcherTable& table = integrate::butcher_table(method);
    const unsigned q = table.embedded_order;
    const double span = std::abs(t_end - t0);
    // The step taken may be shorter than the controller's (landing, limit).
    control.start(std::min(span, max_step), kMinStepShare * span);
    // NOTE: the steps go on to the last output time, also past t_end, so
    // burn edges are searched up to whichever of the two lies further on:
    // an edge between t_end and a later output is integrated as it would be
    // with a longer span.
    const double edge_limit = (t_last - t_end) * dir > 0.0 ? t_last : t_end;
    compiled_stm::StepWorkspace ws;
    // The failure that rejected the last step when a shorter step may avoid
    // it (see shorter_step_may_avoid).
    std::optional<std::string> failure;
    // NOTE: once every output time is recorded nothing is left to integrate
    // for.
    while ((t_last - t) * dir > 0.0 && !outputs.done()) {
      if (out.outcome.steps >= max_steps) break;
      if (interrupt_requested()) return fail(integrate::run_interrupted());
      ++out.outcome.steps;
      const double target = step_target(forces, t, edge_limit, dir, outputs.next_time());
      const integrate::LoopStep next = control.plan(t, target);
      const integrate::PlannedStep& plan = next.plan;
      // A collapse after a force failure that shorter steps could not avoid
      // is that failure.
      const bool collapsed = control.collapsed(next);
      if (collapsed && failure) return fail(format("RK step error at t={}: {}", t, *failure));
      if (collapsed) {
        return fail(integrate::run_collapsed_after(out.outcome.steps));
      }
      const double step = plan.step;
      // NOTE: the step never straddles a burn edge, so its midpoint tells on
      // which side of every edge the whole step lies, end stages included.
      const double burn_clock = t + 0.5 * step;
      const compiled_stm::StepRhs rhs{forces, observer, sens, burn_clock, t + step, dir};
      auto err = attempt_error(
          compiled_stm::step(method, rhs, y.data(), n, t, step, y_new.data(), ws), failure);
      if (!err) return fail(format("RK step error at t={}: {}", t, err.error()));
      // NOTE: the error norm sees the state alone; a matrix or a column that
      // overflowed (a start at the centre of a point mass) would otherwise
      // come back as a success full of NaN.
      if (!failure && !tavex::all_finite(y_new.data(), n)) {
        return fail(integrate::run_not_finite(t));
      }
      const double proposed = integrate::suggest_next_step(q, step, *err, rtol);
      if (*err <= rtol) {
        // NOTE: a landing step ends exactly on its target: t + (target - t)
        // may round one ulp short, and the next attempt would then be a
        // sub-minimum step onto the same output time or burn edge.
        t = plan.lands ? target : t + step;
        y.swap(y_new);
        if (!outputs.record_reached(t, record)) {
          return fail(integrate::run_interrupted());
        }
        control.accepted(proposed);
      } else {
        ++out.outcome.rejected;
        control.rejected(proposed);
      }
    }
  }

  if (interrupt_stopped()) return fail(integrate::run_interrupted());
  if (out.times.size() != n_eval) {
    return fail(integrate::RunFailure(
        integrate::RunEnd::budget_spent,
        integrate::output_length_mismatch_text(out.times.size(), n_eval, max_steps, t)));
  }
  out.outcome.time = t;
  return out;
}

Result<CompiledStmResult, integrate::RunFailure> propagate_compiled_stm(
    const ForceList& forces, std::string_view observer, std::pair<double, double> t_span,
    const std::vector<double>& t_eval, const std::array<double, 6>& y0, double rtol, double atol,
    std::optional<double> max_step, std::optional<std::size_t> max_steps,
    integrate::RkMethod method) {
  return propagate_compiled_stm_sens(forces, observer, t_span, t_eval, y0, rtol, atol, max_step,
                                     max_steps, method, {});
}

}  // namespace tavex::forces
