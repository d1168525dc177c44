// The landing rule of the adaptive drivers: an output time counts as
// reached within the clock's rounding of the times compared, never within a
// share of a span.
#include <doctest/doctest.h>

#include <cmath>
#include <limits>

#include "core/integrate/landing_steps.hpp"

using namespace tavex::integrate;

namespace {

double ulps_above(double t, int k) {
  for (int i = 0; i < k; ++i) t = std::nextafter(t, std::numeric_limits<double>::infinity());
  return t;
}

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
