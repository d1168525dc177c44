// Family requests: context checks, the family settings built from loose
// arguments with its refusal texts, the trace length of windowed requests,
// and the split of a halo trace into Jacobi windows.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <variant>

#include "core/families/family_generation.hpp"

namespace fam = tavex::families;

namespace {

constexpr double kMu = 0.012150585350562453;

fam::FamilyContext earth_moon() {
  fam::FamilyContext c;
  c.mu = kMu;
  c.characteristic_length_km = 384400.0;
  c.secondary_radius_km = 1737.4;
  c.rtol = 1e-12;
  c.atol = 1e-12;
  return c;
}

fam::FamilyRequest request(const char* type) {
  fam::FamilyRequest q;
  q.family_type = type;
  q.point = 1;
  q.n_orbits = 2;
  return q;
}

}  // namespace

TEST_CASE("context: mu in [0, 0.5), other values fail only when <= 0") {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  fam::FamilyContext c = earth_moon();
  CHECK(fam::valid_context(c));
  c.mu = 0.0;
  CHECK(fam::valid_context(c));
  for (double bad : {0.5, -1e-300, nan}) {
    c.mu = bad;
    CHECK(!fam::valid_context(c));
  }
  c = earth_moon();
  c.characteristic_length_km = nan;
  CHECK(fam::valid_context(c));
  c.atol = 0.0;
  CHECK(!fam::valid_context(c));
  c = earth_moon();
  c.max_step = 0.0;
  CHECK(!fam::valid_context(c));
  c.max_step = nan;
  CHECK(fam::valid_context(c));
}

TEST_CASE("specification: kinds, required fields in order, directions") {
  CHECK(fam::build_spec(request("Halo")).error() ==
        "未知 orbit family Halo（可选：halo, nrho, axial, lissajous, spo, lpo, horseshoe, dro, ro）");
  CHECK(fam::build_spec(request("ro")).error() == "ro 缺少必需字段 resonance_p");
  fam::FamilyRequest nrho = request("nrho");
  nrho.perilune_height_max_km = 1.0;
  CHECK(fam::build_spec(nrho).error() == "nrho 缺少必需字段 north_south");

  fam::FamilyRequest spo = request("spo");
  spo.continuation_direction = "up";
  CHECK(fam::build_spec(spo).error() == "未知 continuation_direction up");
  spo.continuation_direction.reset();
  spo.min_amplitude_km = 1.0;
  spo.max_amplitude_km = 2.0;
  CHECK(fam::build_spec(spo).error() == "spo 缺少必需字段 match_tolerance_km");
  spo.match_tolerance_km = 3.0;
  auto triangular = fam::build_spec(spo);
  REQUIRE(triangular.ok());
  const auto& t = std::get<fam::TriangularSpec>(*triangular);
  CHECK(t.continuation_direction == "decrease-x0");
  CHECK(t.kind == "spo");

  fam::FamilyRequest halo = request("halo");
  halo.continuation_direction = "up";  // not a halo parameter
  halo.max_amplitude_km = -7.0;
  auto h = fam::build_spec(halo);
  REQUIRE(h.ok());
  CHECK(std::get<fam::HaloSpec>(*h).max_amplitude_km == -7.0);

  fam::FamilyRequest lissajous = request("lissajous");
  lissajous.amplitude_in_km = lissajous.amplitude_out_km = 1.0;
  lissajous.phase_in = 0.0;
  CHECK(fam::build_spec(lissajous).error() == "lissajous 缺少必需字段 phase_out");
  lissajous.phase_out = 0.0;
  CHECK(std::get<fam::LissajousSpec>(*fam::build_spec(lissajous)).n_periods == 3);
}

TEST_CASE("windowed trace length and admission") {
  CHECK(*fam::window_trace_length("halo", 10, 3) == 200);
  CHECK(*fam::window_trace_length("axial", 100, 3) == 300);
  CHECK(*fam::window_trace_length("spo", 10, 3) == 30);
  CHECK(*fam::window_trace_length("nrho", std::numeric_limits<std::uint64_t>::max(), 2) ==
        std::numeric_limits<std::uint64_t>::max());
  CHECK(fam::window_trace_length("lissajous", 1, 1).error() ==
        "Lissajous 族是参数采样而非延拓 trace，不参与 Jacobi 能量窗口");
  CHECK(fam::window_trace_length("dro", 1, 1).error() ==
        "未知 orbit family dro（可选：halo, nrho, axial, spo, lpo, horseshoe）");
}

TEST_CASE("windows: inclusive bounds, per-window cap, empty windows infeasible") {
  const fam::FamilyContext c = earth_moon();
  fam::FamilyRequest q = request("halo");
  q.n_orbits = 200;
  q.max_amplitude_km = 1500.0;
  auto spec = fam::build_spec(q);
  REQUIRE(spec.ok());
  auto trace = fam::family_generation::generate(c, *spec);
  REQUIRE(trace.ok());
  REQUIRE(trace->members.size() == 4);
  const double c0 = fam::jacobi_constant(kMu, trace->members[0].states[0]);
  auto windows = fam::generate_windowed(c, *spec, {{c0, c0 + 1.0}, {c0 - 1.0, c0}, {10.0, 11.0},
                                                   {-100.0, 100.0}},
                                        2);
  REQUIRE(windows.ok());
  REQUIRE(windows->size() == 4);
  for (const fam::Outcome& w : *windows) {
    CHECK(w.requested_members == 2);
    CHECK(std::string(w.family_type) == "halo");
  }
  // The seed sits on both windows' bound.
  CHECK((*windows)[0].members.front().states == trace->members[0].states);
  CHECK((*windows)[1].members.front().states == trace->members[0].states);
  CHECK(std::strcmp((*windows)[2].status, "infeasible") == 0);
  CHECK(std::strcmp((*windows)[2].cause, "constraint_violation") == 0);
  CHECK((*windows)[2].message == "Jacobi 窗口 [10, 11] 内零成员命中：族能量包络未覆盖该区间");
  CHECK((*windows)[2].members.empty());
  CHECK((*windows)[3].members.size() == 2);
  CHECK((*windows)[3].message == "轨道族生成完成");
  CHECK((*windows)[3].members[1].states == trace->members[1].states);
}
