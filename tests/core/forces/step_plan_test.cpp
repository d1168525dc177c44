// The force-model loops' additions to the shared step planning: the step
// after a rejected landing step, and a step limit the clock cannot take.
#include <doctest/doctest.h>

#include <limits>

#include "core/forces/step_plan.hpp"

using namespace tavex::forces;
using tavex::integrate::Stall;

namespace {

// At 3e15 s, in [2^51, 2^52), one tick of the clock is 0.5 s and its
// rounding 4·eps·3e15 = 2.66 s.
constexpr double kLate = 3e15;
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST_CASE("a shrunk step stretched back onto the rejected landing step stops short instead") {
  // A step of 4 s ends 2 s short of the target, within the rounding, so
  // the planner lands with the 6 s step that was just rejected.
  const LoopStep next = plan_loop_step(kLate, 4.0, kLate + 6.0, 1.0, kInf, 6.0);
  CHECK(next.stall == Stall::none);
  CHECK(next.stops_short);
  CHECK_FALSE(next.plan.lands);
  CHECK(next.plan.step == 4.0);
  // After an accepted step, or with a shorter landing, the planner's step.
  const LoopStep first = plan_loop_step(kLate, 4.0, kLate + 6.0, 1.0, kInf, 0.0);
  CHECK(first.plan.lands);
  CHECK(first.plan.step == 6.0);
  CHECK_FALSE(first.stops_short);
}

TEST_CASE("a shrunk step the clock rounds back to the rejected length is a tick shorter") {
  // 1.3 s is 2.6 ticks, which the clock rounds to the 3 ticks rejected.
  const LoopStep next = plan_loop_step(kLate, 1.3, kLate + 100.0, 1.0, kInf, 1.5);
  CHECK(next.stall == Stall::none);
  CHECK(next.plan.step == 1.0);
  CHECK_FALSE(next.plan.lands);
  CHECK_FALSE(next.stops_short);
  // Backwards alike; and a landing of 3 ticks, rejected, stops a tick short.
  CHECK(plan_loop_step(kLate, -1.3, kLate - 100.0, -1.0, kInf, 1.5).plan.step == -1.0);
  const LoopStep landing = plan_loop_step(kLate, 1.3, kLate + 1.5, 1.0, kInf, 1.5);
  CHECK(landing.plan.step == 1.0);
  CHECK(landing.stops_short);
}

TEST_CASE("a rejected step the clock cannot take any shorter still stalls") {
  // One tick rejected: half a tick rounds to the same tick.
  const LoopStep next = plan_loop_step(kLate, 0.3, kLate + 10.0, 1.0, kInf, 0.5);
  CHECK(next.stall == Stall::repeats_rejected);
  // A landing of one tick, rejected, and a shrunk step of less than half a
  // tick: the shorter step would be a tick again.
  const LoopStep landing = plan_loop_step(kLate, 0.2, kLate + 0.5, 1.0, kInf, 0.5);
  CHECK(landing.stall == Stall::repeats_rejected);
  CHECK_FALSE(landing.stops_short);
}

TEST_CASE("a step limit below the clock's resolution at t") {
  CHECK(limit_below_clock(kLate, 1.0, 0.2));  // below half a tick
  CHECK(limit_below_clock(kLate, -1.0, 0.2));
  CHECK_FALSE(limit_below_clock(kLate, 1.0, 0.5));
  CHECK_FALSE(limit_below_clock(kLate, 1.0, kInf));
  CHECK_FALSE(limit_below_clock(kLate, 1.0, 0.0));  // no step at all: the loop's collapse
  CHECK(limit_below_clock_text("h_init", 0.01, 1e15, 1.0) ==
        "h_init (0.01) is below one tick of the clock at t=1000000000000000 (0.125): no step of "
        "it can move the run");
}
