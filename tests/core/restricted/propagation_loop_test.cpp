// The shared loop's edges seen from C++: a step of no length (refused by
// the Python entry points), a step that lands with h = 0, the kind of a
// propagate_cr3bp failure, and a late start time.
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>

#include "core/restricted/cr3bp.hpp"

using namespace tavex::restricted;

namespace {

PropagationRequest request_with(std::vector<double> t_eval) {
  PropagationRequest r;
  r.t_span = {0.0, 1.0};
  r.t_eval = std::move(t_eval);
  r.initial_state = {0.8, 0.0, 0.0, 0.0, 0.3, 0.0};
  r.rtol = 1e-10;
  return r;
}

}  // namespace

// NOTE: the Python entry points refuse both requests up front; the searches
// and family generators call the core directly, and must not see a run that
// spends its budget standing still.
TEST_CASE("a step of no length collapses at the first attempt") {
  PropagationRequest zero_max_step = request_with({0.0, 1.0});
  zero_max_step.max_step = 0.0;
  PropagationRequest zero_span = request_with({0.0, 1.0});
  zero_span.t_span = {0.0, 0.0};
  for (const PropagationRequest& r : {zero_max_step, zero_span}) {
    auto run = propagate_cr3bp(0.0121505856, r);
    REQUIRE_FALSE(run.ok());
    CHECK(run.error().end == tavex::integrate::RunEnd::collapsed);
    CHECK(run.error().message == "step size collapsed below minimum after 1 steps");
  }
}

TEST_CASE("a repeated first output time is recorded at the start with the initial state") {
  auto run = propagate_cr3bp(0.0121505856, request_with({0.0, 0.0, 0.5}));
  REQUIRE(run.ok());
  CHECK(run->time == std::vector<double>{0.0, 0.0, 0.5});
  CHECK(run->states[0] == run->states[1]);
}

TEST_CASE("a spent budget is an output length mismatch of its own kind") {
  PropagationRequest r = request_with({0.0, 0.5, 1.0});
  r.max_steps = 0;
  auto run = propagate_cr3bp(0.0121505856, r);
  REQUIRE_FALSE(run.ok());
  CHECK(run.error().end == tavex::integrate::RunEnd::budget_spent);
  CHECK(run.error().to_string() ==
        "output length mismatch: got 1 time points, expected 3 (max_steps=0, reached t=0.0)");
}

TEST_CASE("a late start costs no accuracy: the clock and the state take the same steps") {
  // The CR3BP does not depend on time, so a run from 2^20 must match the run
  // from 0. There t + h rounds by up to 1.2e-10; a state advanced by other
  // than the steps the clock takes drifts by that much of flight every step
  // (speeds are ~1 here). The two runs' steps differ by that rounding alone,
  // so they part by round-off only, a few 1e-16 per step.
  const double late = 1048576.0;  // 2^20: late + each output time is exact
  auto run_from = [](double t0) {
    PropagationRequest r = request_with({t0 + 1.0, t0 + 3.25, t0 + 6.5});
    r.t_span = {t0, t0 + 6.5};
    return propagate_cr3bp(0.0121505856, r);
  };
  auto early = run_from(0.0);
  auto later = run_from(late);
  REQUIRE(early.ok());
  REQUIRE(later.ok());
  for (std::size_t k = 0; k < 3; ++k) {
    double off = 0.0;
    for (std::size_t j = 0; j < 6; ++j) {
      off = std::max(off, std::abs(later->states[k][j] - early->states[k][j]));
    }
    CHECK(off < 1e-12);
  }
}

TEST_CASE("a finished run records its end at the last output time") {
  PropagationRequest r = request_with({0.0, 0.5, 1.0});
  r.max_step = 0.1;
  auto run = propagate_cr3bp(0.0121505856, r);
  REQUIRE(run.ok());
  CHECK(run->outcome.end == tavex::integrate::RunEnd::finished);
  CHECK(run->outcome.time == 1.0);
  // Ten steps at least, each at most the limit of 0.1.
  CHECK(run->outcome.steps >= 10 + run->outcome.rejected);
}
