// The landing rule of the adaptive drivers: an output time counts as
// reached within the clock's rounding of the times compared, never within a
// share of a span.
#include <doctest/doctest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/interrupt.hpp"
#include "core/integrate/landing_steps.hpp"

using namespace tavex::integrate;

namespace {

double ulps_above(double t, int k) {
  for (int i = 0; i < k; ++i) t = std::nextafter(t, std::numeric_limits<double>::infinity());
  return t;
}

// At 1e9 s, in [2^29, 2^30), one tick of the clock is 2^-23 s, and the
// clock's rounding 4·eps·1e9 = 8.9e-7 s is 7.45 ticks.
constexpr double kEpoch = 1e9;
const double kTick = std::ldexp(1.0, -23);
constexpr double kInf = std::numeric_limits<double>::infinity();

bool always_stop(void*) { return true; }

}  // namespace

TEST_CASE("two times count as one only within a few units in the last place") {
  // 7e8 s lies in [2^29, 2^30): one unit in the last place is 2^-23 s, and
  // 4·eps·7e8 = 6.2e-7 s is five of them.
  for (const double t : {1e-300, 1e-4, 1.0, 5e8, 7e8, 1e300}) {
    CAPTURE(t);
    CHECK(output_at(ulps_above(t, 4), t));
    CHECK(output_reached(ulps_above(t, 4), t, 1.0));
    CHECK_FALSE(output_ahead(ulps_above(t, 4), t, 1.0));
    CHECK_FALSE(output_at(ulps_above(t, 9), t));
    CHECK_FALSE(output_reached(ulps_above(t, 9), t, 1.0));
    CHECK(output_ahead(ulps_above(t, 9), t, 1.0));
    // Passed in the direction of motion: reached however far.
    CHECK(output_reached(t, ulps_above(t, 9), 1.0));
    CHECK_FALSE(output_reached(t, ulps_above(t, 9), -1.0));
  }
  // Microseconds apart at 5e8 s are two times.
  CHECK_FALSE(output_at(5e8 + 5e-6, 5e8));
  // Zero and a tiny time are two times.
  CHECK_FALSE(output_at(1e-300, 0.0));
  CHECK(output_at(0.0, 0.0));
}

TEST_CASE("infinite and NaN output times are never reached nor ahead") {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CHECK_FALSE(output_reached(inf, 1e300, 1.0));
  CHECK_FALSE(output_at(inf, std::numeric_limits<double>::max()));
  CHECK(output_ahead(inf, 0.0, 1.0));
  CHECK_FALSE(output_reached(nan, 0.0, 1.0));
  CHECK_FALSE(output_ahead(nan, 0.0, 1.0));
  CHECK_FALSE(output_at(nan, 0.0));
}

TEST_CASE("a step too short to move the clock takes one tick") {
  // A hundredth of a microsecond at 7e8 s rounds to no step on the clock.
  const double t = 7e8;
  CHECK((t + 1e-8) - t == 0.0);
  CHECK(step_on_clock(t, 1e-8) == std::nextafter(t, 1e9) - t);
  CHECK(step_on_clock(t, -1e-8) == std::nextafter(t, 0.0) - t);
  // A step the clock can take is the one it takes.
  CHECK(step_on_clock(t, 1.3) == (t + 1.3) - t);
  CHECK(step_on_clock(t, 0.0) == 0.0);
  CHECK(std::isnan(step_on_clock(t, std::numeric_limits<double>::quiet_NaN())));
}

TEST_CASE("a planned step lands on a target it passes or stops within the rounding of") {
  CHECK(std::nextafter(kEpoch, kInf) - kEpoch == kTick);
  const double E = kEpoch, tk = kTick;
  SUBCASE("passing the target") {
    const PlannedStep p = plan_step(E, 20 * tk, E + 8 * tk, 1.0, kInf);
    CHECK(p.lands);
    CHECK_FALSE(p.capped);
    CHECK(p.step == 8 * tk);
  }
  SUBCASE("a tick short of it, with max_step binding: a step of the limit, never past it") {
    const PlannedStep p = plan_step(E, 50 * tk, E + 21 * tk, 1.0, 20 * tk);
    CHECK_FALSE(p.lands);
    CHECK(p.capped);
    CHECK(p.step == 20 * tk);
    // The next step lands within the limit.
    const PlannedStep landing = plan_step(E + 20 * tk, 50 * tk, E + 21 * tk, 1.0, 20 * tk);
    CHECK(landing.lands);
    CHECK(landing.step == tk);
  }
  SUBCASE("a capped step the clock would round up rounds down to the limit") {
    // 20.6 ticks round to 21 to nearest: the longest step within the limit is 20.
    const PlannedStep p = plan_step(E, 50 * tk, E + 100 * tk, 1.0, 20.6 * tk);
    CHECK(p.step == 20 * tk);
    CHECK(plan_step(E, 20.6 * tk, E + 100 * tk, 1.0, 20.6 * tk).step == 20 * tk);
    // Backwards alike.
    CHECK(plan_step(E, -50 * tk, E - 100 * tk, -1.0, 20.6 * tk).step == -20 * tk);
    // A limit of exactly one tick is a step of one tick.
    CHECK(plan_step(E, 50 * tk, E + 100 * tk, 1.0, tk).step == tk);
  }
  SUBCASE("seven ticks short lands; nine ticks short is a step of its own") {
    CHECK(plan_step(E, 20 * tk, E + 27 * tk, 1.0, kInf).lands);
    const PlannedStep p = plan_step(E, 50 * tk, E + 29 * tk, 1.0, 20 * tk);
    CHECK_FALSE(p.lands);
    CHECK(p.capped);
    CHECK(p.step == 20 * tk);
  }
  SUBCASE("backwards, a tick short") {
    const PlannedStep p = plan_step(E, -20 * tk, E - 21 * tk, -1.0, kInf);
    CHECK(p.lands);
    CHECK(p.step == -21 * tk);
  }
  SUBCASE("a step the clock rounds is the step it takes") {
    // 1.3 s at 1e9 s rounds to a whole number of ticks.
    const PlannedStep p = plan_step(E, 1.3, E + 100.0, 1.0, kInf);
    CHECK_FALSE(p.lands);
    CHECK(p.step == (E + 1.3) - E);
    CHECK(p.step != 1.3);
    CHECK((E + p.step) - E == p.step);
  }
  SUBCASE("a loop's own cap is a step size: rounded to nearest, and stretched to land") {
    CHECK(plan_step(E, 50 * tk, E + 100 * tk, 1.0, 20.6 * tk, false).step == 21 * tk);
    const PlannedStep p = plan_step(E, 50 * tk, E + 21 * tk, 1.0, 20 * tk, false);
    CHECK(p.lands);
    CHECK(p.step == 21 * tk);
  }
  SUBCASE("a step below the clock's resolution takes one tick") {
    const PlannedStep p = plan_step(E, 1.0, E + 100.0, 1.0, 1e-8);
    CHECK(p.capped);
    CHECK(p.step == tk);
    CHECK(stall_of(p, 1.0, 0.0) == Stall::none);
  }
}

TEST_CASE("a step that would leave the clock where it is") {
  const double E = kEpoch, tk = kTick;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  SUBCASE("no step: zero limit, zero or NaN proposal, backward, a landing of no length") {
    CHECK(stall_of(plan_step(E, 1.0, E + 100.0, 1.0, 0.0), 1.0, 0.0) == Stall::no_step);
    CHECK(stall_of(plan_step(E, 0.0, E + 100.0, 1.0, kInf), 1.0, 0.0) == Stall::no_step);
    CHECK(stall_of(plan_step(E, nan, E + 100.0, 1.0, kInf), 1.0, 0.0) == Stall::no_step);
    CHECK(stall_of(plan_step(E, -1.0, E + 100.0, 1.0, kInf), 1.0, 0.0) == Stall::no_step);
    // A zero-length span with an output time ahead of it: the end is the target.
    const PlannedStep zero = plan_step(0.0, 1e-3, 0.0, 1.0, kInf);
    CHECK(zero.lands);
    CHECK(stall_of(zero, 1.0, 0.0) == Stall::no_step);
  }
  SUBCASE("a shrunk step stretched back to the landing step just rejected") {
    // Rejected: the landing step of 21 ticks; the controller shrinks it to
    // 19, two ticks short of the target, which lands on it again.
    const PlannedStep again = plan_step(E, 19 * tk, E + 21 * tk, 1.0, kInf);
    CHECK(again.lands);
    CHECK(stall_of(again, 1.0, 21 * tk) == Stall::repeats_rejected);
    // Shrunk to 10 ticks it is shorter: no stall. Accepted, a landing step
    // of a tick is legitimate.
    CHECK(stall_of(plan_step(E, 10 * tk, E + 21 * tk, 1.0, kInf), 1.0, 21 * tk) == Stall::none);
    CHECK(stall_of(plan_step(E, tk, E + tk, 1.0, kInf), 1.0, 0.0) == Stall::none);
  }
  SUBCASE("a shrunk step the clock rounds back to the rejected length") {
    const PlannedStep p = plan_step(E, 2.6 * tk, E + 100.0, 1.0, kInf);
    CHECK(p.step == 3 * tk);
    CHECK(stall_of(p, 1.0, 3 * tk) == Stall::repeats_rejected);
    CHECK(stall_of(plan_step(-E, -2.6 * tk, -E - 100.0, -1.0, kInf), -1.0, 3 * tk) ==
          Stall::repeats_rejected);
  }
}

TEST_CASE("the output cursor records every output time reached, in order") {
  const double E = kEpoch, tk = kTick;
  SUBCASE("forwards: passed or on it exactly; ahead by a tick is not reached") {
    const std::vector<double> times{E - tk, E, E + 3 * tk, E + 9 * tk, E + 20 * tk};
    OutputCursor cursor(times, 1.0);
    std::vector<std::size_t> got;
    auto record = [&](std::size_t i) { got.push_back(i); };
    CHECK(cursor.record_reached(E, record));
    CHECK(got == std::vector<std::size_t>{0, 1});
    CHECK(cursor.next_index() == 2);
    CHECK(cursor.next_time() == E + 3 * tk);
    CHECK(cursor.record_reached(E + 2 * tk, record));
    CHECK(got.size() == 2);
    CHECK(cursor.record_reached(E + 25 * tk, record));
    CHECK(got == std::vector<std::size_t>{0, 1, 2, 3, 4});
    CHECK(cursor.done());
  }
  SUBCASE("a landing reaches its output time where the clock stops an ulp short") {
    const std::vector<double> times{E + 3 * tk, E + 3 * tk, E + 4 * tk};
    OutputCursor cursor(times, 1.0);
    std::vector<std::size_t> got;
    auto record = [&](std::size_t i) { got.push_back(i); };
    CHECK(cursor.record_landed(E + 2 * tk, record));
    CHECK(got == std::vector<std::size_t>{0, 1});
    // A clock past the output time landed on records what it has passed.
    CHECK(cursor.record_landed(E + 5 * tk, record));
    CHECK(got == std::vector<std::size_t>{0, 1, 2});
    CHECK(cursor.record_landed(E + 6 * tk, record));  // nothing left
  }
  SUBCASE("backwards, repeated times") {
    const std::vector<double> times{-1.0, -1.0, -2.0};
    OutputCursor cursor(times, -1.0);
    std::vector<std::size_t> got;
    auto record = [&](std::size_t i) { got.push_back(i); };
    CHECK(cursor.record_reached(-0.5, record));
    CHECK(got.empty());
    CHECK(cursor.record_reached(-1.0, record));
    CHECK(got == std::vector<std::size_t>{0, 1});
    CHECK_FALSE(cursor.done());
  }
  SUBCASE("no output times") {
    OutputCursor cursor({}, 1.0);
    CHECK(cursor.done());
  }
}

TEST_CASE("the output cursor stops recording when interrupted") {
  // A million output times at one time, over and over, until the hook is
  // asked (at most some tens of milliseconds apart).
  const std::vector<double> times(1 << 20, 0.0);
  tavex::InterruptScope scope(&always_stop, nullptr);
  const auto start = std::chrono::steady_clock::now();
  bool stopped = false;
  std::size_t recorded = 0;
  while (!stopped && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    OutputCursor cursor(times, 1.0);
    recorded = 0;
    stopped = !cursor.record_reached(0.0, [&](std::size_t) { ++recorded; });
    if (stopped) CHECK_FALSE(cursor.done());
  }
  CHECK(stopped);
  CHECK(recorded < times.size());
}

// At 3e15 s, in [2^51, 2^52), one tick of the clock is 0.5 s and its
// rounding 4·eps·3e15 = 2.66 s.
constexpr double kLate = 3e15;

TEST_CASE("a shrunk step stretched back onto the rejected landing step stops short instead") {
  // A step of 4 s ends 2 s short of the target, within the rounding, so
  // the planner lands with the 6 s step that was just rejected.
  const LoopStep next = plan_loop_step(kLate, 4.0, kLate + 6.0, 1.0, kInf, 6.0);
  CHECK(next.stall == Stall::none);
  CHECK_FALSE(next.plan.lands);
  CHECK(next.plan.step == 4.0);
  // The step limit bounds the shorter step too.
  const LoopStep capped = plan_loop_step(kLate, 5.0, kLate + 6.0, 1.0, 4.0, 6.0);
  CHECK(capped.plan.capped);
  CHECK(capped.plan.step == 4.0);
  // After an accepted step, or after a longer rejected one, the planner's step.
  for (const double rejected : {0.0, 8.0}) {
    const LoopStep planned = plan_loop_step(kLate, 4.0, kLate + 6.0, 1.0, kInf, rejected);
    CHECK(planned.stall == Stall::none);
    CHECK(planned.plan.lands);
    CHECK(planned.plan.step == 6.0);
  }
}

TEST_CASE("a shrunk step the clock rounds back to the rejected length is a tick shorter") {
  // 1.3 s is 2.6 ticks, which the clock rounds to the 3 ticks rejected.
  const LoopStep next = plan_loop_step(kLate, 1.3, kLate + 100.0, 1.0, kInf, 1.5);
  CHECK(next.stall == Stall::none);
  CHECK(next.plan.step == 1.0);
  CHECK_FALSE(next.plan.lands);
  // Backwards alike; and a landing of 3 ticks, rejected, stops a tick short.
  CHECK(plan_loop_step(kLate, -1.3, kLate - 100.0, -1.0, kInf, 1.5).plan.step == -1.0);
  const LoopStep landing = plan_loop_step(kLate, 1.3, kLate + 1.5, 1.0, kInf, 1.5);
  CHECK(landing.plan.step == 1.0);
  CHECK_FALSE(landing.plan.lands);
}

TEST_CASE("a rejected step of one tick still stalls") {
  // One tick rejected: a shrunk step of less than one rounds up to the tick.
  CHECK(plan_loop_step(kLate, 0.3, kLate + 10.0, 1.0, kInf, 0.5).stall ==
        Stall::repeats_rejected);
  // A landing of one tick, rejected: the shorter step would be no step.
  CHECK(plan_loop_step(kLate, 0.2, kLate + 0.5, 1.0, kInf, 0.5).stall ==
        Stall::repeats_rejected);
  // A step of no length stays no step.
  CHECK(plan_loop_step(kLate, 0.0, kLate + 10.0, 1.0, kInf, 0.0).stall == Stall::no_step);
}
