// The ephemeris cache on an analytic sampler: grid layout, interpolation
// error against the spline error bound, failure order and texts.
#include <doctest/doctest.h>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/interrupt.hpp"
#include "core/spice/ephem_cache.hpp"

using namespace tavex;
using namespace tavex::ephem;

namespace {

// A body on a circle of radius R with angular rate w, rising along z; a
// frame rotating about z at the same rate; UTC = et + 100 s.
constexpr double kR = 384400.0;
constexpr double kW = 2.6617e-6;  // rad/s, about one turn in 27.3 days
constexpr double kRise = 0.01;    // km/s

class AnalyticSampler : public EphemSampler {
 public:
  int body_calls = 0, rotation_calls = 0, sxform_calls = 0, utc_calls = 0;
  std::string fail_body, fail_frame;  // names that fail
  bool fail_utc = false;

  Result<State6> body_state(const std::string& target, const std::string&, double et) override {
    ++body_calls;
    if (target == fail_body) return fail("cspice read: body " + target);
    double c = std::cos(kW * et), s = std::sin(kW * et);
    return State6{kR * c, kR * s, kRise * et, -kR * kW * s, kR * kW * c, kRise};
  }
  Result<Mat3> rotation(const std::string& from, const std::string&, double et) override {
    ++rotation_calls;
    if (from == fail_frame) return fail("frame failure " + from);
    double c = std::cos(kW * et), s = std::sin(kW * et);
    return Mat3{c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0};
  }
  Result<Mat6> state_transform(const std::string&, const std::string&, double et) override {
    ++sxform_calls;
    Mat6 m{};
    for (int i = 0; i < 36; ++i) m[i] = std::sin(kW * et + i);
    return m;
  }
  Result<double> utc_seconds(double et) override {
    ++utc_calls;
    if (fail_utc) return fail("utc failure");
    return et + 100.0;
  }
};

CacheRequest request(double et_start, double et_end, double dt) {
  CacheRequest r;
  r.targets = {{"MOON", "EARTH"}};
  r.frame_pairs = {{"J2000", "IAU_MOON"}};
  r.sxform_pairs = {{"J2000", "IAU_EARTH"}};
  r.et_start = et_start;
  r.et_end = et_end;
  r.dt = dt;
  return r;
}

}  // namespace

TEST_CASE("grid is padded by five steps each side; the padded grid bounds every lookup") {
  AnalyticSampler sampler;
  auto cache = EphemCache::build(request(0.0, 7200.0, 3600.0), sampler);
  REQUIRE(cache.ok());
  // N = ceil((7200 + 18000 + 18000)/3600) = 12: thirteen times.
  CHECK(sampler.body_calls == 13);
  CHECK(sampler.rotation_calls == 13);
  CHECK(sampler.sxform_calls == 13);
  CHECK(sampler.utc_calls == 13);
  CHECK(cache->span_start() == -18000.0);
  CHECK(cache->span_end() == 25200.0);
  CHECK(cache->window() == std::pair{0.0, 7200.0});
  for (double et : {-18000.0, -0.5, 0.0, 7200.0, 7200.5, 25200.0}) {
    CAPTURE(et);
    CHECK(cache->body_position("MOON", "EARTH", et).has_value());
    CHECK(cache->body_acceleration("MOON", "EARTH", et).has_value());
    CHECK(cache->frame_matrix("J2000", "IAU_MOON", et).has_value());
    CHECK(cache->state_transform_matrix("J2000", "IAU_EARTH", et).has_value());
    CHECK(cache->utc_seconds(et).has_value());
  }
  // A sampled time is answered with its sample (the padding's first knot).
  CHECK((*cache->body_position("MOON", "EARTH", -18000.0))[0] == kR * std::cos(kW * -18000.0));
  CHECK_FALSE(cache->body_position("MOON", "EARTH", -18000.5).has_value());
  CHECK_FALSE(cache->body_velocity("MOON", "EARTH", 25200.5).has_value());
  CHECK_FALSE(cache->utc_seconds(25201.0).has_value());
  CHECK_FALSE(cache->body_position("MOON", "EARTH", std::nan("")).has_value());
  CHECK_FALSE(cache->body_position("moon", "EARTH", 0.0).has_value());
  CHECK_FALSE(cache->frame_matrix("IAU_MOON", "J2000", 0.0).has_value());
  REQUIRE(cache->utc_table().has_value());
  CHECK(cache->utc_table()->et.size() == 13);
}

TEST_CASE("values up to the padded grid's ends meet the spline error bound") {
  const double h = 3600.0;
  const double end = 20 * 86400.0;
  AnalyticSampler sampler;
  auto cache = EphemCache::build(request(0.0, end, h), sampler);
  REQUIRE(cache.ok());
  // Error of a clamped cubic spline with exact end slopes: (5/384)·h⁴·
  // max|f''''| everywhere (Hall & Meyer, J. Approx. Theory 16, 1976). A
  // series clamped with the slope of its four end samples starts off by
  // that slope's error, h³·max|f''''|/4, times h; it decays by 2 - sqrt(3)
  // per knot over the five knots of padding, and in the padding itself it
  // is not decayed at all.
  std::vector<double> times = {0.0, 0.5 * h, end - 0.5 * h, end};
  for (int i = 0; i < 200; ++i) times.push_back(i * (end / 200) + 0.37 * h);
  const std::size_t n_window = times.size();
  for (double et : {-5.0 * h, -2.5 * h, -0.5 * h, end + 0.5 * h, end + 2.5 * h, end + 5.0 * h}) {
    times.push_back(et);
  }
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double et = times[i];
    CAPTURE(et);
    const double decay = i < n_window ? std::pow(2.0 - std::sqrt(3.0), 5) : 1.0;
    auto bound = [&](double m4) {
      return 5.0 / 384.0 * std::pow(h, 4) * m4 + 0.25 * std::pow(h, 4) * m4 * decay;
    };
    const double pos_tol = bound(kR * std::pow(kW, 4));
    const double vel_tol = bound(kR * std::pow(kW, 5));
    double c = std::cos(kW * et), s = std::sin(kW * et);
    auto p = cache->body_position("MOON", "EARTH", et);
    auto v = cache->body_velocity("MOON", "EARTH", et);
    auto a = cache->body_acceleration("MOON", "EARTH", et);
    auto rot = cache->frame_matrix("J2000", "IAU_MOON", et);
    REQUIRE(p);
    REQUIRE(v);
    REQUIRE(a);
    REQUIRE(rot);
    CHECK(std::abs((*p)[0] - kR * c) <= pos_tol);
    CHECK(std::abs((*p)[1] - kR * s) <= pos_tol);
    // A straight line is reproduced to rounding of its values (1e4 km).
    CHECK(std::abs((*p)[2] - kRise * et) <= 1e4 * 64 * std::numeric_limits<double>::epsilon());
    CHECK(std::abs((*v)[0] + kR * kW * s) <= vel_tol);
    CHECK(std::abs((*v)[1] - kR * kW * c) <= vel_tol);
    // S'' of a clamped cubic spline: (3/8)·h²·max|f''''| (same reference).
    double acc_tol = 3.0 / 8.0 * h * h * kR * std::pow(kW, 4);
    CHECK(std::abs((*a)[0] + kR * kW * kW * c) <= acc_tol);
    CHECK(std::abs((*a)[1] + kR * kW * kW * s) <= acc_tol);
    CHECK(std::abs((*rot)[0] - c) <= bound(std::pow(kW, 4)));
    CHECK(std::abs((*rot)[3] - s) <= bound(std::pow(kW, 4)));
    CHECK((*rot)[8] == 1.0);
  }
}

TEST_CASE("utc seconds interpolate linearly in the table") {
  AnalyticSampler sampler;
  auto cache = EphemCache::build(request(0.0, 7200.0, 3600.0), sampler);
  REQUIRE(cache.ok());
  // UTC = et + 100 is linear, so the interpolation is exact up to rounding.
  for (double et : {-18000.0, -0.5, 0.0, 1234.5, 5000.25, 7200.0, 7200.5, 25200.0}) {
    CAPTURE(et);
    auto u = cache->utc_seconds(et);
    REQUIRE(u);
    CHECK(std::abs(*u - (et + 100.0)) <= 4 * std::numeric_limits<double>::epsilon() * 25300.0);
  }
  // The table ends where the padded grid does.
  CHECK_FALSE(cache->utc_seconds(-18000.5).has_value());
  CHECK_FALSE(cache->utc_seconds(25200.5).has_value());
}

TEST_CASE("build checks and failure order") {
  AnalyticSampler sampler;
  auto r = EphemCache::build(request(10.0, 10.0, 3600.0), sampler);
  REQUIRE_FALSE(r.ok());
  CHECK(r.error().message == "et_end must be > et_start");
  CHECK(r.error().debug() == "Failed(\"et_end must be > et_start\")");
  r = EphemCache::build(request(0.0, 10.0, 0.0), sampler);
  REQUIRE_FALSE(r.ok());
  CHECK(r.error().message == "dt must be positive");
  r = EphemCache::build(request(0.0, 10.0, -1.0), sampler);
  CHECK(r.error().message == "dt must be positive");
  CHECK(sampler.body_calls == 0);

  // Bodies come first, then frames, then UTC.
  AnalyticSampler failing;
  failing.fail_body = "MOON";
  failing.fail_frame = "J2000";
  failing.fail_utc = true;
  r = EphemCache::build(request(0.0, 7200.0, 3600.0), failing);
  CHECK(r.error().message == "cspice read: body MOON");
  CHECK(failing.rotation_calls == 0);
  failing.fail_body.clear();
  r = EphemCache::build(request(0.0, 7200.0, 3600.0), failing);
  CHECK(r.error().message == "frame failure J2000");
  failing.fail_frame.clear();
  r = EphemCache::build(request(0.0, 7200.0, 3600.0), failing);
  CHECK(r.error().message == "utc failure");
  CHECK_FALSE(r.error().out_of_memory);
}

TEST_CASE("non-finite grids end on the grid-length check") {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    double start, end, dt;
    std::size_t count;
  };
  // NaN counts give one grid time; an infinite span saturates N, and N + 1
  // wraps to no grid time.
  for (Case c : {Case{0.0, inf, 3600.0, 0}, Case{-inf, 0.0, 3600.0, 0}, Case{0.0, 1.0, nan, 1},
                 Case{0.0, 1.0, inf, 1}}) {
    CAPTURE(c.start);
    CAPTURE(c.end);
    CAPTURE(c.dt);
    CHECK(plan_grid(c.start, c.end, c.dt).count == c.count);
    AnalyticSampler sampler;
    CacheRequest req;
    req.et_start = c.start;
    req.et_end = c.end;
    req.dt = c.dt;
    auto r = EphemCache::build(req, sampler);
    REQUIRE_FALSE(r.ok());
    CHECK(r.error().message == "t_grid 至少需要 2 个采样点");
  }
}

TEST_CASE("a grid too large to allocate is an out-of-memory failure") {
  // 1e17 grid times (8e17 bytes, beyond any address space); 1e25 and an
  // overflowing span of finite ends saturate the count itself.
  for (auto [start, end, dt] : {std::array{0.0, 3.6e20, 3600.0}, std::array{0.0, 1e25, 1.0},
                                std::array{-1e308, 1e308, 1.0}}) {
    CAPTURE(end);
    AnalyticSampler sampler;
    auto r = EphemCache::build(request(start, end, dt), sampler);
    REQUIRE_FALSE(r.ok());
    CHECK(r.error().out_of_memory);
    CHECK(sampler.body_calls == 0);
  }
}

namespace {

bool always(void*) { return true; }

long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

TEST_CASE("an interrupted run stops while the grid is still being laid out") {
  // 6e7 grid times: 480 MB of grid alone, laid out before any sample.
  // NOTE: the bound is half the grid, not near zero: under AddressSanitizer
  // the shadow of the reserved grid is resident too (about 175 MB here),
  // while a grid laid out in full exceeds the bound in any build.
  constexpr long kGridKib = 60'000'000L * 8 / 1024;
  tavex::InterruptScope scope(&always, nullptr);
  while (!tavex::interrupt_requested()) {
  }
  const long peak_before = peak_resident_kib();
  AnalyticSampler sampler;
  auto r = EphemCache::build(request(0.0, 6e7, 1.0), sampler);
  REQUIRE_FALSE(r.ok());
  CHECK(r.error().message == "interrupted");
  CHECK(sampler.body_calls == 0);
  CHECK(peak_resident_kib() - peak_before < kGridKib / 2);
}

TEST_CASE("an interrupted run stops while the splines are solved") {
  // Every sample is in: the solve of the first series stops at once.
  const std::vector<double> grid = {0.0, 1.0, 2.0};
  const std::vector<BodySamples> bodies = {{{"MOON", "EARTH"}, std::vector<State6>(3)}};
  tavex::InterruptScope scope(&always, nullptr);
  while (!tavex::interrupt_requested()) {
  }
  auto r = EphemCache::from_raw_grids(grid, bodies, {}, {});
  REQUIRE_FALSE(r.ok());
  CHECK(r.error() == "interrupted");
}

TEST_CASE("from_raw_grids checks") {
  std::vector<double> grid = {0.0, 1.0, 2.0};
  CHECK(EphemCache::from_raw_grids({0.0}, {}, {}, {}).error() == "t_grid 至少需要 2 个采样点");
  CHECK(EphemCache::from_raw_grids({0.0, 1.0, 1.0}, {}, {}, {}).error() == "t_grid 必须严格递增");
  CHECK(EphemCache::from_raw_grids({0.0, std::nan(""), 2.0}, {}, {}, {}).error() ==
        "t_grid 必须严格递增");
  std::vector<BodySamples> bodies = {{{"MOON", "EARTH"}, std::vector<State6>(2)}};
  CHECK(EphemCache::from_raw_grids(grid, bodies, {}, {}).error() ==
        "body (MOON, EARTH) 状态数 2 != 网格长度 3");
  std::vector<FrameSamples> frames = {{{"J2000", "ITRF93"}, std::vector<Mat3>(4)}};
  CHECK(EphemCache::from_raw_grids(grid, {}, frames, {}).error() ==
        "frame (J2000, ITRF93) 矩阵数 4 != 网格长度 3");
  std::vector<SxformSamples> sx = {{{"A", "B"}, std::vector<Mat6>(1)}};
  CHECK(EphemCache::from_raw_grids(grid, {}, {}, sx).error() == "sxform (A, B) 矩阵数 1 != 网格长度 3");

  // A repeated key keeps the later entry.
  std::vector<BodySamples> twice = {
      {{"SUN", "EARTH"}, std::vector<State6>(3, State6{1, 1, 1, 1, 1, 1})},
      {{"SUN", "EARTH"}, std::vector<State6>(3, State6{2, 2, 2, 2, 2, 2})}};
  auto cache = EphemCache::from_raw_grids(grid, twice, {}, {});
  REQUIRE(cache.ok());
  CHECK(cache->body_count() == 1);
  CHECK((*cache->body_position("SUN", "EARTH", 1.5))[0] == 2.0);
  CHECK_FALSE(cache->utc_table().has_value());
}
