// The shared step controller: the resume after a landing that cut the
// step short, and a caller's step limit that the clock cannot take.
#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <span>

#include "core/integrate/step_controller.hpp"

using namespace tavex::integrate;

namespace {

// At 3e15 s, in [2^51, 2^52), one tick of the clock is 0.5 s.
constexpr double kLate = 3e15;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A controller for a run from 0 in the direction dir whose first step is h
// under the limit max_step, with the minimum step h_min.
StepController controller(double h, double dir, double max_step, double h_min = 0.0,
                          MinimumJudges judges = MinimumJudges::rejections) {
  const double far = 1e3 * dir;
  StepController ctl = *StepController::for_run(run_extent(0.0, dir, std::span(&far, 1)),
                                               {max_step});
  ctl.start(h, h_min, judges);
  return ctl;
}

}  // namespace

TEST_CASE("a step limit shorter than one tick anywhere between two times") {
  CHECK(limit_below_clock_in(0.0, kLate, 0.2));  // below half a tick
  CHECK(limit_below_clock_in(0.0, kLate, 0.3));  // above half a tick: one tick, 0.5 s
  CHECK(limit_below_clock_in(-kLate, 0.0, 0.3));
  CHECK_FALSE(limit_below_clock_in(0.0, kLate, 0.5));
  CHECK_FALSE(limit_below_clock_in(0.0, kLate, kInf));
  CHECK_FALSE(limit_below_clock_in(0.0, kLate, 0.0));  // no step at all: the loop's collapse
  CHECK(limit_below_clock_in(0.0, 1e15, 0.01));  // 0.125 s ticks at the far end
  CHECK_FALSE(limit_below_clock_in(0.0, 1e15, 0.125));
  // A run that ends on a power of two passes through the finer side only.
  CHECK_FALSE(limit_below_clock_in(0.0, 0x1p50, 0.125));
  CHECK(limit_below_clock_in(0.0, 0x1p50, 0.1));
  CHECK(limit_check_time(-1e15, 10.0) == -1e15);
  CHECK(limit_below_clock_in_text("h_init", 0.01, 1e15) ==
        "h_init (0.01) is below one tick of the clock at t=1000000000000000 (0.125): no step of "
        "it can move the run");
  CHECK(limit_below_clock_in_text("max_step", 1e-300, 1.0) ==
        "max_step (1e-300) is below one tick of the clock at t=1 (1.1102230246251565e-16): no "
        "step of it can move the run");
}

TEST_CASE("the controller resumes its step after a landing that cut it short") {
  // A step of 100 towards an output time 1 ahead lands on it; the next
  // step is the controller's 100 again, not one grown from the landing.
  StepController ctl = controller(100.0, 1.0, kInf);
  const LoopStep landing = ctl.plan(0.0, 1.0);
  CHECK(landing.plan.lands);
  CHECK(landing.plan.step == 1.0);
  ctl.accepted(5.0);
  CHECK(ctl.step() == 100.0);
  // A proposal longer than the step before the cut is taken.
  ctl.plan(1.0, 2.0);
  ctl.accepted(300.0);
  CHECK(ctl.step() == 300.0);
  // A step that lands because the step limit ends on the target is the
  // controller's own: the next grows from the proposal.
  StepController capped = controller(100.0, 1.0, 1.0);
  CHECK(capped.plan(0.0, 1.0).plan.lands);
  capped.accepted(5.0);
  CHECK(capped.step() == 5.0);
}

TEST_CASE("after a rejection the controller tries a shorter step") {
  StepController ctl = controller(10.0, -1.0, kInf);
  const LoopStep first = ctl.plan(0.0, -100.0);
  CHECK(first.plan.step == -10.0);
  ctl.rejected(4.0);
  CHECK(ctl.step() == -4.0);  // the step keeps the run's direction
  CHECK(ctl.plan(0.0, -100.0).plan.step == -4.0);
  // A proposal no shorter than the rejected step is shortened.
  ctl.rejected(4.0);
  CHECK(std::abs(ctl.plan(0.0, -100.0).plan.step) < 4.0);
  // An accepted step forgets the rejection.
  ctl.accepted(8.0);
  CHECK(ctl.plan(-4.0, -100.0).plan.step == -8.0);
}

TEST_CASE("the controller of a run judges the caller's limit against its extent") {
  const double ends[] = {1e15, 1e15 + 100.0};
  const RunExtent run = run_extent(1e15, 1.0, ends);
  CHECK(run.far == 1e15 + 100.0);
  CHECK(run.moves);
  // A caller's limit below the 0.125 s tick is refused, naming its argument.
  auto refused = StepController::for_run(run, {0.01, LimitOwner::caller, "h_init"});
  REQUIRE_FALSE(refused.ok());
  CHECK(refused.error().end == RunEnd::limit_refused);
  CHECK(refused.error().message ==
        "h_init (0.01) is below one tick of the clock at t=1000000000000100 (0.125): no step of "
        "it can move the run");
  // One tick is kept; a loop's own cap is never refused.
  CHECK(StepController::for_run(run, {0.125}).ok());
  CHECK(StepController::for_run(run, {0.01, LimitOwner::loop}).ok());
  // No output ahead of t0: no step, any limit.
  const double behind[] = {1e15 - 0.125, 1e15};
  CHECK_FALSE(run_extent(1e15, 1.0, behind).moves);
  CHECK(StepController::for_run(run_extent(1e15, 1.0, behind), {0.01}).ok());
}

TEST_CASE("only the steps the error control shrank are judged against a minimum step") {
  // Limit 1e-7 under a minimum of 1e-6: the capped step is the caller's,
  // rejected or not.
  StepController capped = controller(1.0, 1.0, 1e-7, 1e-6);
  CHECK(capped.plan(0.0, 1.0).plan.step == 1e-7);
  capped.rejected(5e-8);
  CHECK(capped.plan(0.0, 1.0).plan.step == 5e-8);
  capped.rejected(5e-6);  // a proposal past the limit is the limit again
  CHECK_FALSE(capped.collapsed(capped.plan(0.0, 1.0)));
  // A landing on a close output is as short as the caller asked.
  StepController free = controller(1.0, 1.0, kInf, 1e-6);
  free.plan(0.0, 1.0);
  free.rejected(1e-7);
  const LoopStep landing = free.plan(0.0, 1e-9);
  CHECK(landing.plan.lands);
  CHECK_FALSE(free.collapsed(landing));
  // A short first step (the caller's h_init), and the steps growing from it.
  StepController small = controller(1e-7, 1.0, kInf, 1e-6);
  CHECK_FALSE(small.collapsed(small.plan(0.0, 1.0)));
  small.accepted(5e-7);
  CHECK_FALSE(small.collapsed(small.plan(1e-7, 1.0)));
  // An accepted step met the tolerance, however short the next one.
  StepController shrunk = small;
  small.accepted(4e-7);
  CHECK_FALSE(small.collapsed(small.plan(6e-7, 1.0)));
  // Shrunk below the minimum by a rejection: a collapse; NaN likewise.
  shrunk.rejected(5e-8);
  CHECK(shrunk.collapsed(shrunk.plan(1e-7, 1.0)));
  StepController nan = controller(1.0, 1.0, kInf, 1e-6);
  nan.plan(0.0, 1.0);
  nan.rejected(std::numeric_limits<double>::quiet_NaN());
  CHECK(nan.collapsed(nan.plan(0.0, 1.0)));
  // Without a minimum only a stalled clock collapses.
  StepController none = controller(1.0, 1.0, kInf);
  none.plan(0.0, 1.0);
  none.rejected(1e-300);
  CHECK_FALSE(none.collapsed(none.plan(0.0, 1.0)));
}

TEST_CASE("a loop that judges every step collapses on an accepted step below its minimum") {
  StepController every = controller(1.0, 1.0, kInf, 1e-6, MinimumJudges::every_step);
  CHECK_FALSE(every.collapsed(every.plan(0.0, 1.0)));
  every.accepted(5e-7);
  CHECK(every.collapsed(every.plan(1e-3, 1.0)));
  // A landing on a close output, or a step the caller's limit bound, stays
  // as short as the caller asked.
  CHECK_FALSE(every.collapsed(every.plan(1e-3, 1e-3 + 1e-9)));
  StepController capped = controller(1e-7, 1.0, 1e-7, 1e-6, MinimumJudges::every_step);
  CHECK_FALSE(capped.collapsed(capped.plan(0.0, 1.0)));
  capped.accepted(1e-3);
  CHECK_FALSE(capped.collapsed(capped.plan(1e-7, 1.0)));
}
