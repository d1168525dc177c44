// How a compiled force-model run ended, as its record says: every output
// reached, or the budget spent with the outputs short, and where.
#include <doctest/doctest.h>

#include <vector>

#include "core/forces/propagate.hpp"

using namespace tavex::forces;
using tavex::integrate::RkMethod;
using tavex::integrate::RunEnd;

namespace {

const State6 kLeo{7000.0, 0.0, 0.0, 0.0, 7.5, 0.5};
constexpr double kMu = 398600.4418;  // km³/s², EGM96

}  // namespace

TEST_CASE("a compiled run records how it ended, where, and its steps") {
  const ForceList forces{PointMass{kMu}};
  // Steps of h_init = 10 s, which a low orbit at tol 1e-6 accepts: the
  // outputs at 5 and 100 s cost 1 landing and 10 steps of 10 s.
  auto whole = propagate_compiled_core(RkMethod::PD78, kLeo, {5.0, 100.0}, 0.0, 10.0, 1e-6,
                                       "EARTH", forces, 1000);
  REQUIRE(whole.ok());
  CHECK(whole->outcome.end == RunEnd::finished);
  CHECK(whole->outcome.time == 100.0);
  CHECK(whole->outcome.rejected == 0);
  CHECK(whole->outcome.steps == 11);
  // Three steps: 5 s, then two of 10 s, the run stopped at 25 s with one
  // output of two, and no failure.
  auto short_run = propagate_compiled_core(RkMethod::PD78, kLeo, {5.0, 100.0}, 0.0, 10.0, 1e-6,
                                           "EARTH", forces, 3);
  REQUIRE(short_run.ok());
  CHECK(short_run->times == std::vector<double>{5.0});
  CHECK(short_run->outcome.end == RunEnd::budget_spent);
  CHECK(short_run->outcome.time == 25.0);
  CHECK(short_run->outcome.steps == 3);
  // No budget at all: the start, and nothing else.
  auto none = propagate_compiled_core(RkMethod::PD78, kLeo, {5.0}, 0.0, 10.0, 1e-6, "EARTH",
                                      forces, 0);
  REQUIRE(none.ok());
  CHECK(none->outcome.end == RunEnd::budget_spent);
  CHECK(none->outcome.time == 0.0);
}
