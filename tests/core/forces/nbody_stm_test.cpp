// Failure texts of the point-mass N-body propagation under strict mode
// without a cache, where no body position may come from SPICE (so none of
// these cases reaches the toolkit).
#include <doctest/doctest.h>

#include <optional>
#include <string>

#include "core/forces/nbody_stm.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/spice/cache_state.hpp"

using namespace tavex;
using namespace tavex::forces;

TEST_CASE("N-body failures under strict mode name the strict region") {
  ephem::disable();
  ephem::StrictGuard strict;
  const NBodyConfig config{{"EARTH", "MOON"}, "EARTH", {398600.4418, 4902.800066}};
  const NBodyState y0{7000.0, 0.0, 0.0, 0.0, 7.5, 0.0};
  auto run = propagate_with_state(config, {60.0}, y0,
                                  {.t_span = {0.5, 60.0}, .rtol = 1e-9, .atol = 1e-9});
  REQUIRE_FALSE(run.ok());
  CHECK(run.error().message.rfind(
            "initial RHS evaluation failed at t=0.5; cause: ephem cache not enabled (strict "
            "region forbids cspice fallback): SPICE query failed for MOON: Error { "
            "short_message: \"EPHEM_CACHE_MISS\"",
            0) == 0);

  // The central body alone needs no ephemeris and runs under strict mode.
  const NBodyConfig central{{"EARTH"}, "EARTH", {398600.4418}};
  CHECK(propagate_with_stm(central, {60.0}, y0,
                           {.t_span = {0.0, 60.0}, .rtol = 1e-9, .atol = 1e-9})
            .ok());
}

TEST_CASE("N-body failure texts without a failure") {
  CHECK(classify_failure(std::nullopt) ==
        "step size collapsed or max steps reached (integrator exited early, force model "
        "reported no error)");
  CHECK(truncation_failure_message(2, 5, std::nullopt, -1.25, 86400.0625) ==
        "propagation truncated: got 2 of 5 time points (t_span=(-1.250, 86400.062)); cause: "
        "step size collapsed or max steps reached (integrator exited early, force model "
        "reported no error)");
}

TEST_CASE("a truncated N-body run ends as the driver stopped") {
  // A day of a 7000 km orbit takes far more than three steps: the budget
  // ends the run, with no failure of the force model.
  const NBodyConfig central{{"EARTH"}, "EARTH", {398600.4418}};
  const NBodyState y0{7000.0, 0.0, 0.0, 0.0, 7.5, 0.0};
  auto run = propagate_with_state(
      central, {60.0, 86400.0}, y0,
      {.t_span = {0.0, 86400.0}, .rtol = 1e-9, .atol = 1e-9, .max_steps = 3});
  REQUIRE_FALSE(run.ok());
  CHECK(run.error().end == integrate::RunEnd::budget_spent);
  CHECK(run.error().message.rfind("propagation truncated: got ", 0) == 0);
}
