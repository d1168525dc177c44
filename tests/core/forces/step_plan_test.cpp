// The force-model loops' additions to the shared step planning: a step
// limit the clock cannot take.
#include <doctest/doctest.h>

#include <limits>

#include "core/forces/step_plan.hpp"

using namespace tavex::forces;

namespace {

// At 3e15 s, in [2^51, 2^52), one tick of the clock is 0.5 s.
constexpr double kLate = 3e15;
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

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
