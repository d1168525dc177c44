// The adaptive loop shared by every restricted-problem propagator: steps of
// the Prince-Dormand 8(7) pair with unweighted error control on rtol, landing
// on the output times, a minimum step and a step budget.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/finite.hpp"
#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/base/result.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/prince_dormand_87.hpp"
#include "core/integrate/rk_step.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/integrate/step_budget.hpp"
#include "core/integrate/step_controller.hpp"
#include "core/restricted/propagation_request.hpp"

namespace tavex::restricted {

// Embedded order of the 8(7) pair, the exponent base of the step-size rule.
inline constexpr unsigned kEmbeddedOrder = 7;

// The right-hand sides of this subsystem never fail.
struct NeverFails {};
using RhsStatus = Status<NeverFails>;

// How the loop decides to continue.
enum class Continuation {
  // While some output time is unrecorded; lands on every attempt.
  index,
  // While some output time is unrecorded and t is short of the last output
  // time in the direction of integration (output times out of order may be
  // left unrecorded).
  time,
};

struct LoopSettings {
  double t0 = 0.0;
  double t1 = 0.0;
  const std::vector<double>* t_eval = nullptr;
  double rtol = 0.0;
  std::optional<double> max_step;
  std::optional<std::uint64_t> max_steps;
  Continuation continuation = Continuation::time;
  // Leading components that enter the error norm; none means all.
  std::optional<std::size_t> error_dim;
};

// The loop settings of a propagator run.
inline LoopSettings loop_settings(const PropagationRequest& request, Continuation continuation,
                           std::optional<std::size_t> error_dim) {
  LoopSettings s;
  s.t0 = request.t_span.first;
  s.t1 = request.t_span.second;
  s.t_eval = &request.t_eval;
  s.rtol = request.rtol;
  s.max_step = request.max_step;
  s.max_steps = request.max_steps;
  s.continuation = continuation;
  s.error_dim = error_dim;
  return s;
}


// Record buffers are sized for every output at the start; a size beyond
// what can ever be allocated is an allocation failure like any other.
template <class T>
void reserve_records(std::vector<T>& v, std::size_t n) {
  if (n > v.max_size()) throw std::bad_alloc();
  v.reserve(n);
}

// Runs the loop on the N-value state y (updated in place).
//   rhs(t, y, dydt) -> RhsStatus          the right-hand side
//   after_accept(y)                        runs after each accepted step
//   record(label, t, y)                    appends one output record
template <std::size_t N, class Rhs, class AfterAccept, class Record>
Result<integrate::RunOutcome, PropagateError> run_propagation_loop(const LoopSettings& settings,
                                                     std::array<double, N>& y, Rhs&& rhs,
                                                     AfterAccept&& after_accept, Record&& record) {
  const std::vector<double>& t_eval = *settings.t_eval;
  const std::size_t n = t_eval.size();
  if (n == 0) return fail(PropagateError("t_eval must not be empty"));

  const double max_step = settings.max_step.value_or(std::numeric_limits<double>::infinity());
  const std::uint64_t max_steps = settings.max_steps.value_or(integrate::kDefaultMaxSteps);
  const double rtol = settings.rtol;
  const bool index_rule = settings.continuation == Continuation::index;

  // NOTE: the loop reads the settings through locals only: a lambda that
  // captured `settings` itself (for t0) kept the compiler from knowing its
  // error_dim for the loop, and the CR3BP loop's error norm, no longer free
  // of branches, ran a tenth slower.
  const double t0 = settings.t0;
  const std::optional<std::size_t> error_dim = settings.error_dim;
  double t = t0;
  const double dir = settings.t1 - t0 >= 0.0 ? 1.0 : -1.0;
  const double span = std::abs(settings.t1 - t0);
  const double t_last = t_eval[n - 1];
  auto controller = integrate::StepController::for_run(integrate::run_extent(t0, dir, t_eval),
                                                      {max_step});
  if (!controller) return fail(std::move(controller).error());
  // NOTE: the loop's own copy, not a reference into the result that built
  // it: the compiler then keeps the controller's fields out of memory.
  integrate::StepController control = *controller;
  auto interrupted = [] {
    return fail(integrate::run_interrupted());
  };
  auto collapsed = [](std::uint64_t attempts) {
    return fail(integrate::run_collapsed_after(attempts));
  };

  integrate::OutputCursor outputs(t_eval, dir);
  // Every output already reached at t0 (repeated ones included) is recorded
  // now: those at t0 within the clock's rounding labelled t0 itself, so that
  // labels never run backwards; one behind it beyond the rounding (out of
  // order) keeps its own time. A step aimed at any of them would have no
  // length.
  auto record_at_t = [&](std::size_t k) { record(t_eval[k], t, y); };
  auto record_at_start = [&](std::size_t k) {
    const double label = integrate::output_at(t_eval[k], t0) ? t0 : t_eval[k];
    record(label, t, y);
  };
  if (integrate::output_at(t_eval[0], t0) &&
      !outputs.record_reached(t, record_at_start)) {
    return interrupted();
  }

  // NOTE: under the time rule a run past its last output time ends (output
  // times out of order may then be missing), as does a NaN one; a run short
  // of it by less than the clock's rounding, after a step that stopped
  // short, goes on to land on it.
  auto should_continue = [&]() {
    return !outputs.done() && (index_rule || (t_last - t) * dir > 0.0);
  };

  // NOTE: a finite error norm over every component proves every component
  // of the new state finite (an infinite or NaN one makes its difference of
  // the two solutions infinite or NaN), so only a step whose norm is not
  // finite, or leaves components out, reads the state again.
  const bool norm_covers_state = !error_dim || *error_dim >= N;
  integrate::RunOutcome outcome;
  integrate::FixedRkWorkspace<N> workspace;
  std::array<double, N> y_new;
  control.start(std::min(span, max_step), 1e-12 * span, integrate::MinimumJudges::every_step);
  while (outcome.steps < max_steps && should_continue()) {
    if (interrupt_requested()) return interrupted();
    ++outcome.steps;
    const double target = outputs.next_time();  // some output is unrecorded (should_continue)
    const integrate::LoopStep next = control.plan(t, target);
    const integrate::PlannedStep& plan = next.plan;
    if (control.collapsed(next)) {
      return collapsed(outcome.steps);
    }
    const double step = plan.step;
    const double err = *integrate::explicit_rk_step(integrate::kPrinceDormand87, y.data(), N, t,
                                                    step, rhs, error_dim,
                                                    y_new.data(), workspace);
    if (std::isnan(err) || (!(norm_covers_state && std::isfinite(err)) &&
                            !tavex::all_finite(y_new.data(), N))) {
      return fail(integrate::run_not_finite(t));
    }
    const double proposed = integrate::suggest_next_step(kEmbeddedOrder, step, err, rtol);
    if (!(err <= rtol)) {
      control.rejected(proposed);
      ++outcome.rejected;
      continue;
    }
    // A landing step ends exactly on its output time (t + step may round one
    // ulp short of it).
    t = plan.lands ? target : t + step;
    y = y_new;
    after_accept(y);
    if (!outputs.record_reached(t, record_at_t)) return interrupted();
    control.accepted(proposed);
  }

  if (interrupt_stopped()) return interrupted();
  if (!outputs.done()) {
    return fail(PropagateError(
        integrate::RunEnd::budget_spent,
        integrate::output_length_mismatch_text(outputs.next_index(), n, max_steps, t)));
  }
  outcome.time = t;
  return outcome;
}

}  // namespace tavex::restricted
