// Halo, NRHO and axial walks: every member closes on an independent
// propagation, members are symmetric about the XZ plane, walks end where
// their rules say, and the refusal texts.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/families/axial_family.hpp"
#include "core/families/halo_family.hpp"
#include "core/families/nrho_family.hpp"
#include "core/restricted/cr3bp.hpp"
#include "families/family_test_support.hpp"

namespace fam = tavex::families;

namespace {

// DE421 Earth-Moon mass parameter and the length unit and lunar radius in km.
constexpr double kMu = 0.012150585350562453;
using family_test::kLengthKm;
using family_test::kMoonRadiusKm;

fam::FamilyContext earth_moon(double mu = kMu) { return family_test::earth_moon_context(mu); }

bool words_are(const fam::Outcome& o, const char* status, const char* cause) {
  return std::strcmp(o.status, status) == 0 && std::strcmp(o.cause, cause) == 0;
}

}  // namespace

TEST_CASE("halo walk: z0 from the seed to the target in steps of at most 0.001") {
  struct Case {
    std::uint8_t point;
    double max_amplitude_km;
    std::vector<double> z0;  // expected initial z of every member
  };
  const double target = 1500.0 / kLengthKm;
  const double back = 200.0 / kLengthKm;
  const Case cases[] = {
      {1, 1500.0, {0.001, 0.002, 0.003, target}},
      {2, -1500.0, {-0.001, -0.002, -0.003, -target}},
      {2, 200.0, {0.001, back}},  // a target below the seed walks back to it
  };
  for (const Case& k : cases) {
    CAPTURE(k.max_amplitude_km);
    auto out = fam::halo::generate(earth_moon(), k.point, 100, k.max_amplitude_km);
    REQUIRE(out.ok());
    CHECK(words_are(*out, "converged", "none"));
    CHECK(out->message == "轨道族生成完成");
    CHECK(std::string(out->family_type) == "halo");
    CHECK(out->requested_members == 100);
    REQUIRE(out->members.size() == k.z0.size());
    for (std::size_t i = 0; i < k.z0.size(); ++i) {
      const fam::Member& m = out->members[i];
      REQUIRE(m.states.size() == 1);
      // Sums of 0.001 steps: a few ulps of the amplitude.
      CHECK(m.states[0][2] == doctest::Approx(k.z0[i]).epsilon(1e-14));
      CHECK(m.states[0][1] == 0.0);
      CHECK(m.states[0][3] == 0.0);
      CHECK(m.states[0][5] == 0.0);
      CHECK(!m.amplitude_km.has_value());
      // The corrector's 1e-12 half-period residual grown by the instability
      // over one period (~1e3).
      CHECK(family_test::flow_closure(kMu, m.states[0], *m.period) < 1e-8);
      CHECK(*m.closure_error < 1e-8);
    }
    CHECK(out->members.back().states[0][2] == k.z0.back());
  }
}

TEST_CASE("halo walk: one member when asked for one or when the seed is the target") {
  for (double km : {5000.0, 0.001 * kLengthKm}) {
    auto out = fam::halo::generate(earth_moon(), 1, km == 5000.0 ? 1 : 7, km);
    REQUIRE(out.ok());
    CHECK(words_are(*out, "converged", "none"));
    CHECK(out->members.size() == 1);
    CHECK(out->members[0].states[0][2] == 0.001);
  }
}

TEST_CASE("halo, NRHO and axial refusals in their order") {
  const fam::FamilyContext c = earth_moon();
  const double nan = std::nan("");
  CHECK(fam::halo::generate(c, 3, 0, nan).error() == "Halo 平动点必须为 L1 或 L2");
  CHECK(fam::halo::generate(c, 1, 0, nan).error() == "n_orbits 必须大于 0");
  const double inf = std::numeric_limits<double>::infinity();
  const double bads[] = {0.0, nan, inf, -inf};
  for (double bad : bads) {
    CHECK(fam::halo::generate(c, 1, 1, bad).error() == "max_amplitude_km 必须为有限非零数");
    CHECK(fam::axial::generate(c, 1, 1, bad).error() == "max_amplitude_km 必须为有限非零数");
  }
  const fam::FamilyContext other = earth_moon(kMu + 2e-12);
  CHECK(fam::nrho::generate(other, 0, 0, 0, -1.0).error() == "NRHO 平动点必须为 L1 或 L2");
  CHECK(fam::nrho::generate(other, 1, 0, 0, -1.0).error() ==
        "NRHO 族当前只支持 DE421 地月 CR3BP 标定上下文");
  CHECK(fam::nrho::generate(earth_moon(kMu + 1e-13), 1, 3, 0, -1.0).error() ==
        "NRHO north_south 必须为 1 或 2");
  CHECK(fam::nrho::generate(c, 2, 2, 1, 0.0).error() == "NRHO 高度必须为正数且 n_orbits 必须大于 0");
  CHECK(fam::nrho::generate(c, 2, 2, 0, 10.0).error() == "NRHO 高度必须为正数且 n_orbits 必须大于 0");
  CHECK(fam::axial::generate(other, 3, 0, 0.0).error() == "Axial 平动点必须为 L1 或 L2");
  CHECK(fam::axial::generate(other, 2, 0, 0.0).error() ==
        "Axial 族当前只支持 DE421 地月 CR3BP 标定上下文");
  CHECK(fam::axial::generate(c, 2, 0, 0.0).error() == "n_orbits 必须大于 0");
}

TEST_CASE("NRHO L1: members continue the halo family, the southern ones mirrored") {
  auto north = fam::nrho::generate(earth_moon(), 1, 1, 2, 45000.0);
  auto south = fam::nrho::generate(earth_moon(), 1, 2, 2, 45000.0);
  REQUIRE(north.ok());
  REQUIRE(south.ok());
  CHECK(words_are(*north, "converged", "none"));
  REQUIRE(north->members.size() == 2);
  REQUIRE(south->members.size() == 2);
  for (std::size_t i = 0; i < 2; ++i) {
    const fam::State6& n = north->members[i].states[0];
    const fam::State6& s = south->members[i].states[0];
    CHECK(n[2] > 0.001);
    CHECK(s[2] == -n[2]);
    CHECK(s[5] == -n[5]);
    CHECK(s[0] == n[0]);
    CHECK(s[4] == n[4]);
    CHECK(family_test::flow_closure(kMu, n, *north->members[i].period) < 1e-8);
    CHECK(family_test::flow_closure(kMu, s, *south->members[i].period) < 1e-8);
    const double h = *north->members[i].perilune_height_km;
    CHECK(h <= 45000.0);
    CHECK(h > 500.0);
    // The perilune can be no farther than the start's distance to the Moon.
    const double r0 = std::hypot(n[0] - (1.0 - kMu), n[1], n[2]) * kLengthKm - kMoonRadiusKm;
    CHECK(h <= r0);
  }
}

TEST_CASE("NRHO L2: the seed is kept when inside the limit; no member below the floor is infeasible") {
  auto seed = fam::nrho::generate(earth_moon(), 2, 2, 1, 40000.0);
  REQUIRE(seed.ok());
  CHECK(words_are(*seed, "converged", "none"));
  REQUIRE(seed->members.size() == 1);
  CHECK(seed->members[0].states[0][2] == -0.17883236940616654);
  // The fixed seed is periodic to the accuracy it was tabulated with.
  CHECK(*seed->members[0].closure_error < 1e-6);

  auto none = fam::nrho::generate(earth_moon(), 2, 1, 3, 100.0);
  REQUIRE(none.ok());
  CHECK(words_are(*none, "infeasible", "constraint_violation"));
  CHECK(none->message == "NRHO(L2) 未到达 100 km 近月点高度上限内的成员");
  CHECK(none->members.empty());
}

TEST_CASE("axial walk: vz0 steps of 0.005 from the planar seed, amplitude growing") {
  for (std::uint8_t point : {1, 2}) {
    for (double sign : {1.0, -1.0}) {
      CAPTURE(int(point));
      CAPTURE(sign);
      auto out = fam::axial::generate(earth_moon(), point, 3, sign * 50000.0);
      REQUIRE(out.ok());
      CHECK(words_are(*out, "converged", "none"));
      REQUIRE(out->members.size() == 3);
      double last = 0.0;
      for (std::size_t i = 0; i < 3; ++i) {
        const fam::Member& m = out->members[i];
        CHECK(m.states[0][5] == doctest::Approx(sign * (0.001 + 0.005 * i)).epsilon(1e-14));
        CHECK(m.states[0][1] == 0.0);
        CHECK(m.states[0][2] == 0.0);
        CHECK(family_test::flow_closure(kMu, m.states[0], *m.period) < 1e-8);
        CHECK(*m.amplitude_km > last);
        last = *m.amplitude_km;
      }
    }
  }
}

TEST_CASE("axial walk: a target below the first amplitude is infeasible, later it ends the walk") {
  auto none = fam::axial::generate(earth_moon(), 1, 5, -100.0);
  REQUIRE(none.ok());
  CHECK(words_are(*none, "infeasible", "constraint_violation"));
  CHECK(none->message == "Axial(L1) 未生成振幅不超过 100 km 的成员");
  CHECK(none->members.empty());

  auto some = fam::axial::generate(earth_moon(), 1, 50, 2000.0);
  REQUIRE(some.ok());
  CHECK(words_are(*some, "converged", "none"));
  CHECK(some->members.size() == 2);
  CHECK(*some->members.back().amplitude_km <= 2000.0);
}

TEST_CASE("NRHO perilune: the same closest approach whatever phase the period starts at") {
  // A closed member of the L2 walk starts at apolune; by its mirror symmetry
  // the perilune is at half period, in the middle of a sample gap of the
  // 1000 samples. Started 0.3 of a gap before or after it instead, the
  // nearest sample is the first or the last one and the closest approach
  // lies in a gap beside the period's wrap. The closest approach is a
  // property of the orbit, not of where its period starts.
  auto walk = fam::nrho::generate(earth_moon(), 2, 1, 2, 40000.0);
  REQUIRE(walk.ok());
  REQUIRE(walk->members.size() == 2);
  const fam::Member& m = walk->members[1];
  REQUIRE(*m.closure_error < 1e-10);
  const double period = *m.period;
  const fam::CorrectedOrbit orbit{m.states[0], period, *m.closure_error};
  auto from_apolune = fam::nrho::perilune(earth_moon(), orbit);
  REQUIRE(from_apolune.ok());
  const double gap = period / 999.0;
  for (double shift : {0.3, -0.3}) {
    const double t = period / 2.0 + shift * gap;
    const fam::State6 start = family_test::flow(kMu, m.states[0], t, 1).back();
    auto wrapped = fam::nrho::perilune(earth_moon(), {start, period, *m.closure_error});
    REQUIRE(wrapped.ok());
    // 1e-3 km, the accuracy asked of the refinement; the sampled minima of
    // the two phases differ by 0.34 km.
    CHECK(std::abs(*wrapped - *from_apolune) * kLengthKm < 1e-3);
  }
}
