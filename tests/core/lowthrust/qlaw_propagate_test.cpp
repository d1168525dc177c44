// How a Q-law run ended: reached tf, ran out of budget, or collapsed.
#include <doctest/doctest.h>

#include "core/lowthrust/qlaw_propagate.hpp"

using namespace tavex::lowthrust;
using tavex::integrate::RunEnd;

namespace {

QlawRun leo_raise(double tol, std::size_t max_steps) {
  QlawRun run;
  run.y0 = {7000.0, 0.0, 0.0, 0.0, 7.5, 0.5, 1000.0};
  run.target = {20000.0, 0.1, 0.5};
  run.max_steps = max_steps;
  run.tf = 3600.0;
  run.mu = 398600.4415;
  run.t_max = 1.0;
  run.isp = 3000.0;
  run.h_init = 1.0;
  run.tol = tol;
  return run;
}

}  // namespace

TEST_CASE("a Q-law run ends at tf, with its budget spent, or collapsed") {
  auto whole = qlaw_propagate(leo_raise(1e-8, 100000));
  REQUIRE(whole.ok());
  CHECK(whole->outcome.end == RunEnd::finished);
  CHECK(whole->outcome.time == 3600.0);

  auto spent = qlaw_propagate(leo_raise(1e-8, 5));
  REQUIRE_FALSE(spent.ok());
  CHECK(spent.error().end == RunEnd::budget_spent);

  // No step meets a tolerance of 1e-30 km: the steps shrink below 1e-6 s.
  auto collapsed = qlaw_propagate(leo_raise(1e-30, 100000));
  REQUIRE_FALSE(collapsed.ok());
  CHECK(collapsed.error().end == RunEnd::collapsed);
  CHECK(collapsed.error().message == "step size collapsed below 1e-6 at t=0.000000e0");
}
