// Triangular-point families: the refusals, the budget of the one
// continuation, the word translation, and members whose periods match the
// closed-form short- and long-period frequencies of L4/L5, and the sweep
// that tells a horseshoe.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "core/families/triangular_family.hpp"
#include "families/family_test_support.hpp"

namespace fam = tavex::families;
namespace tri = tavex::families::triangular;

namespace {

// Earth-Moon mass parameter (JPL DE405 value).
constexpr double kMu = 0.012150585609624;

fam::FamilyContext earth_moon() { return family_test::earth_moon_context(kMu); }

std::string refusal(const std::string& kind, std::uint8_t point, std::uint64_t n, double lo,
                    double hi, double match, const std::string& direction) {
  auto r = tri::generate(earth_moon(), kind, point, n, lo, hi, match, direction);
  REQUIRE(!r.ok());
  return r.error();
}

}  // namespace

TEST_CASE("triangular refusals, in order") {
  CHECK(refusal("SPO", 3, 0, 0, 0, 0, "up") == "未知三角轨道族 SPO");
  CHECK(refusal("spo", 3, 0, 0, 0, 0, "up") == "SPO/LPO/Horseshoe 平动点必须为 L4 或 L5");
  CHECK(refusal("lpo", 5, 0, 0, 0, 0, "up") == "n_orbits 必须大于 0");
  const char* window = "振幅范围必须满足 0 < min_amplitude_km < max_amplitude_km";
  CHECK(refusal("lpo", 5, 1, 0, 10, 0, "up") == window);
  CHECK(refusal("lpo", 5, 1, 10, 10, 0, "up") == window);
  CHECK(refusal("horseshoe", 4, 1, 1, 10, 0, "up") ==
        "continuation_direction 必须为 increase-x0 或 decrease-x0");
  CHECK(refusal("horseshoe", 4, 1, 1, 10, 0, "increase-x0") == "match_tolerance_km 必须为正数");
}

TEST_CASE("continuation budget: min(400, max(10, 2n, ceil((max + match)/D) + 8))") {
  const double inf = std::numeric_limits<double>::infinity();
  CHECK(tri::member_budget("spo", 3, 5000, 500) == 11);        // ceil(2.75) + 8
  CHECK(tri::member_budget("lpo", 3, 5000, 500) == 10);        // ceil(1.83) + 8 < 10
  CHECK(tri::member_budget("horseshoe", 3, 60000, 1) == 29);   // ceil(20.0003) + 8
  CHECK(tri::member_budget("spo", 30, 1000, 1) == 60);         // 2n
  CHECK(tri::member_budget("spo", 1, 1e6, 1) == 400);          // cap
  CHECK(tri::member_budget("spo", 1, inf, 1) == 400);          // saturates
  CHECK(tri::member_budget("spo", 1ull << 63, 1, 1) == 400);   // 2n would wrap
  CHECK(tri::member_budget("spo", 2, std::nan(""), 1) == 10);  // NaN reach adds nothing
}

TEST_CASE("continuation words: kept lists, everything else failed/unknown") {
  struct Case {
    const char *status, *cause, *want_status, *want_cause;
  };
  for (const Case& c : {Case{"failed", "invalid_input", "failed", "unknown"},
                        Case{"infeasible", "invalid_period", "infeasible", "invalid_period"},
                        Case{"bogus", "stagnation_detected", "failed", "stagnation_detected"},
                        Case{"max_iterations", "closure_error", "max_iterations", "unknown"}}) {
    const auto [status, cause] = tri::status_contract(c.status, c.cause);
    CHECK(std::strcmp(status, c.want_status) == 0);
    CHECK(std::strcmp(cause, c.want_cause) == 0);
  }
}

TEST_CASE("members near L4/L5 have the linear short- and long-period frequencies") {
  // Linearised motion about L4/L5: λ⁴ + λ² + (27/4)mu(1 − mu) = 0, so
  // ω² = (1 ± √(1 − 27mu(1 − mu)))/2 (Szebehely 1967, §5.4).
  const double root = std::sqrt(1.0 - 27.0 * kMu * (1.0 - kMu));
  struct Case {
    const char* kind;
    std::uint8_t point;
    double omega;
  };
  for (const Case& k : {Case{"spo", 4, std::sqrt((1.0 + root) / 2.0)},
                        Case{"lpo", 5, std::sqrt((1.0 - root) / 2.0)}}) {
    CAPTURE(k.kind);
    // The 1000 km seed alone lies in [500, 1500] km; n_orbits 1 keeps it.
    auto r = tri::generate(earth_moon(), k.kind, k.point, 1, 500, 1500, 100, "increase-x0");
    REQUIRE(r.ok());
    CHECK(std::strcmp(r->status, "converged") == 0);
    CHECK(std::strcmp(r->family_type, k.kind) == 0);
    REQUIRE(r->members.size() == 1);
    const fam::Member& m = r->members[0];
    CHECK(*m.amplitude_km >= 500);
    CHECK(*m.amplitude_km <= 1500);
    // The nonlinear period shift is second order in the amplitude,
    // (1000/384400)² ≈ 7e-6 relative, times a coefficient of order 10.
    CHECK(std::abs(*m.period - 2.0 * std::numbers::pi / k.omega) <
          1e-4 * 2.0 * std::numbers::pi / k.omega);
    CHECK(*m.closure_error < 1e-9);
    CHECK(m.newton_iterations == 0u);  // the corrected seed
    CHECK(m.step_size == 0.01);
    CHECK(m.tangent_system_rank == 4u);
    CHECK(m.augmented_system_rank == 5u);
    CHECK(m.jacobi_drift.has_value());
  }
}

TEST_CASE("a horseshoe sweeps L4, L3 and L5 seen from the primary; other orbits do not") {
  // mu = 1e-4: started 0.02 outside the unit circle on the far side of the
  // primary at the circular speed, the orbit crosses the x axis again near
  // x = −0.98 after 177.22 (scipy DOP853, rtol 1e-12), having turned short of
  // the secondary at 14° on the L4 side; over twice that time it turns back
  // at 346° on the L5 side and returns to its start.
  constexpr double mu = 1e-4;
  fam::FamilyContext c = family_test::earth_moon_context(mu);
  const double r0 = 1.02;
  const fam::State6 horseshoe = {-mu - r0, 0, 0, 0, r0 - std::sqrt((1 - mu) / r0), 0};
  auto yes = tri::sweeps_l4_l3_l5(c, horseshoe, 354.44642863111517);
  REQUIRE(yes.ok());
  CHECK(*yes);
  // Half of it sweeps from L3 to 14° only.
  auto half = tri::sweeps_l4_l3_l5(c, horseshoe, 354.44642863111517 / 2);
  REQUIRE(half.ok());
  CHECK(!*half);
  // A circle of radius 1/2 about the primary, over one synodic turn: every
  // bearing, but around the primary.
  const double v = std::sqrt((1 - mu) / 0.5);
  const fam::State6 inner = {0.5 - mu, 0, 0, 0, v - 0.5, 0};
  auto around = tri::sweeps_l4_l3_l5(c, inner, 2.0 * std::numbers::pi / (v / 0.5 - 1.0));
  REQUIRE(around.ok());
  CHECK(!*around);
}
