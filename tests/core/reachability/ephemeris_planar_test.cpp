// Ephemeris planar model on a synthetic cache: a Moon on a circular orbit in
// a tilted plane (so the frame has constant distance and rate and known
// axes) and a Sun off that plane; Hamiltonian and bounds against gravity
// summed directly in inertial coordinates.
#include <doctest/doctest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "core/reachability/ephemeris_planar.hpp"
#include "core/reachability/planar_models.hpp"
#include "core/spice/ephem_cache.hpp"

using namespace tavex;
using reachability::EphemerisPlanar;
using reachability::Vec3;

namespace {

constexpr double kR = 384400.0;     // km, Moon's orbit radius
constexpr double kW = 2.6617e-6;    // rad/s, its angular rate
constexpr double kIncl = 0.4;       // rad, tilt of the orbit plane about x
constexpr double kMuE = 398600.4418;
constexpr double kMuM = 4902.8;
constexpr double kMuS = 1.32712440018e11;
const Vec3 kSun{1.2e8, -8.0e7, 3.0e7};

Vec3 e1() { return {1.0, 0.0, 0.0}; }
Vec3 e2() { return {0.0, std::cos(kIncl), std::sin(kIncl)}; }
Vec3 comb(double a, const Vec3& u, double b, const Vec3& v) {
  return {a * u[0] + b * v[0], a * u[1] + b * v[1], a * u[2] + b * v[2]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

ephem::EphemView synthetic_cache() {
  std::vector<double> grid;
  ephem::BodySamples moon{{"MOON", "EARTH"}, {}};
  ephem::BodySamples sun{{"SUN", "EARTH"}, {}};
  for (int i = 0; i <= 200; ++i) {
    const double t = 600.0 * i;
    grid.push_back(t);
    const Vec3 r = comb(kR * std::cos(kW * t), e1(), kR * std::sin(kW * t), e2());
    const Vec3 v = comb(-kR * kW * std::sin(kW * t), e1(), kR * kW * std::cos(kW * t), e2());
    moon.states.push_back({r[0], r[1], r[2], v[0], v[1], v[2]});
    sun.states.push_back({kSun[0], kSun[1], kSun[2], 0.0, 0.0, 0.0});
  }
  auto cache = ephem::EphemCache::from_raw_grids(grid, {moon, sun}, {}, {});
  return ephem::EphemView(std::make_shared<const ephem::EphemCache>(std::move(cache).value()));
}

EphemerisPlanar::Params params(bool mass_axis) {
  EphemerisPlanar::Params p;
  p.forces = {forces::PointMass{kMuE}, forces::ThirdBody{"MOON", kMuM},
              forces::ThirdBody{"SUN", kMuS}};
  p.mass_axis = mass_axis;
  p.et0 = 1000.0;
  p.thrust = 0.5;
  p.isp = 3000.0;
  p.g0 = 9.81;
  p.fuel_weight = 0.3;
  p.fixed_mass = 400.0;
  return p;
}

}  // namespace

TEST_CASE("frame of a circular Moon orbit and gravity at planar points") {
  auto model = EphemerisPlanar::create(params(false), synthetic_cache(), 0.0, 50000.0).value();
  const double t = 40000.0, et = 41000.0;
  const auto f = model.frame(t).value();
  // Spline interpolation of 600 s samples: ~1e-8 relative in position,
  // ~1e-6 relative in the second derivative.
  CHECK(f.l == doctest::Approx(kR).epsilon(1e-10));
  CHECK(f.omega == doctest::Approx(kW).epsilon(1e-8));
  CHECK(std::fabs(f.l_rate) < 1e-12 * kW);
  CHECK(std::fabs(f.l_accel) < 1e-5 * kW * kW);
  CHECK(std::fabs(f.omega_dot) < 1e-5 * kW * kW);
  const Vec3 x_hat = comb(std::cos(kW * et), e1(), std::sin(kW * et), e2());
  const Vec3 y_hat = comb(-std::sin(kW * et), e1(), std::cos(kW * et), e2());
  for (int i = 0; i < 3; ++i) {
    CHECK(f.x_hat[i] == doctest::Approx(x_hat[i]).scale(1.0).epsilon(1e-9));
    CHECK(f.y_hat[i] == doctest::Approx(y_hat[i]).scale(1.0).epsilon(1e-9));
  }
  // The Sun enters projected into the orbit plane.
  const Vec3 z_hat{0.0, -std::sin(kIncl), std::cos(kIncl)};
  const Vec3 sun = comb(1.0, kSun, -dot(kSun, z_hat), z_hat);
  REQUIRE(f.bodies.size() == 2);
  CHECK(f.bodies[1].name == "SUN");
  for (int i = 0; i < 3; ++i) CHECK(f.bodies[1].position[i] == doctest::Approx(sun[i]));

  // Gravity summed in inertial coordinates (at the Earth's centre the
  // direct and indirect terms of each body cancel exactly).
  for (auto [x, y] : {std::array<double, 2>{0.3, -0.2}, {0.0, 0.0}, {1.0, 0.0}}) {
    const Vec3 rho = comb(f.l * x, f.x_hat, f.l * y, f.y_hat);
    const Vec3 moon = comb(f.l, f.x_hat, 0.0, f.y_hat);
    Vec3 a{0, 0, 0};
    auto add = [&](double mu, const Vec3& d, double scale) {
      for (int i = 0; i < 3; ++i) a[i] += mu * d[i] * scale;
    };
    const double rho_n = std::sqrt(dot(rho, rho));
    if (rho_n > 0) add(-kMuE, rho, 1.0 / std::pow(rho_n, 3));  // skipped at the Earth's centre
    const Vec3 dm = comb(1.0, rho, -1.0, moon);
    const double dm_n = std::sqrt(dot(dm, dm));
    if (dm_n > 1e-6) add(-kMuM, dm, 1.0 / std::pow(dm_n, 3));  // skipped at the Moon's centre
    add(-kMuM, moon, 1.0 / std::pow(f.l, 3));
    const Vec3 ds = comb(1.0, rho, -1.0, sun);
    add(-kMuS, ds, 1.0 / std::pow(std::sqrt(dot(ds, ds)), 3));
    add(-kMuS, sun, 1.0 / std::pow(std::sqrt(dot(sun, sun)), 3));
    const auto g = model.inertial_accel(f, x, y).value();
    const double scale = std::sqrt(dot(a, a));
    CHECK(std::fabs(g.along_x - dot(a, f.x_hat)) <= 1e-9 * scale);
    CHECK(std::fabs(g.along_y - dot(a, f.y_hat)) <= 1e-9 * scale);
  }
}

TEST_CASE("Hamiltonian and bounds in the uniformly rotating frame, with and without mass axis") {
  for (bool mass_axis : {false, true}) {
    auto model =
        EphemerisPlanar::create(params(mass_axis), synthetic_cache(), 0.0, 50000.0).value();
    const std::size_t nd = mass_axis ? 5 : 4;
    std::vector<double> lo{0.2, -0.3, -1e-6, -2e-6, 300.0}, hi{0.8, 0.3, 1e-6, 2e-6, 500.0};
    lo.resize(nd);
    hi.resize(nd);
    const auto grid = levelset::Grid::create(lo, hi, std::vector<std::size_t>(nd, 3)).value();
    const std::vector<double> p{2e-6, -1e-6, 300.0, -400.0, 0.01};
    std::vector<levelset::GridFunction> centrals;
    for (std::size_t d = 0; d < nd; ++d) centrals.emplace_back(grid.shape(), p[d]);
    const double t = 20000.0;
    const auto h = model.hamiltonian(grid, centrals[0], centrals, t).value();
    const auto f = model.frame(t).value();
    std::vector<levelset::GridFunction> bounds;
    for (std::size_t d = 0; d < nd; ++d) {
      bounds.push_back(model.partial_bound(grid, h, centrals, centrals, t, d).value());
    }
    std::size_t k = 0;
    reachability::for_each_node(grid, [&](std::size_t idx, const std::array<double, 5>& s) {
      CHECK(idx == k++);
      const double m = mass_axis ? s[4] : 400.0;
      const auto g = model.inertial_accel(f, s[0], s[1]).value();
      // Constant distance and rate: centrifugal and Coriolis terms only.
      const double w = kW;
      const double accx = w * w * s[0] + g.along_x / kR + 2 * w * s[3];
      const double accy = w * w * s[1] + g.along_y / kR - 2 * w * s[2];
      // Thrust acceleration in the frame's unit: km/s² over the distance.
      const double thrust = 0.5 / (1000.0 * m) / kR;
      double c = 0.3 - std::hypot(p[2], p[3]) * thrust;
      if (mass_axis) c -= p[4] * 0.5 / (3000.0 * 9.81);
      const double expect = p[0] * s[2] + p[1] * s[3] + p[2] * accx + p[3] * accy + std::fmin(c, 0);
      // Frame rates from the spline carry ~1e-6 relative error in l''.
      CHECK(h[idx] == doctest::Approx(expect).epsilon(1e-6));
      CHECK(bounds[0][idx] == std::fabs(s[2]));
      CHECK(bounds[2][idx] == doctest::Approx(std::fabs(accx) + thrust).epsilon(1e-6));
      CHECK(bounds[3][idx] == doctest::Approx(std::fabs(accy) + thrust).epsilon(1e-6));
      if (mass_axis) CHECK(bounds[4][idx] == 0.5 / (3000.0 * 9.81));
    });
    CHECK(model.partial_bound(grid, h, centrals, centrals, t, nd).error() ==
          "dim 超出状态维数 " + std::to_string(nd));
  }
}

TEST_CASE("construction checks: parameters, then the cache window") {
  auto p = params(false);
  p.forces.push_back(forces::CompiledForce(forces::IndirectTerm{"MOON", 1.0}));
  CHECK(EphemerisPlanar::create(p, synthetic_cache(), 0.0, 1.0).error() ==
        "EphemerisPlanar 只接受 PointMass 与 ThirdBody");
  CHECK(EphemerisPlanar::create(params(false), ephem::EphemView(), 0.0, 1.0).error() ==
        "EphemCache 未启用：求解前须 enable 覆盖 [1000, 1001]");
  // A window that ends exactly where the cache ends is accepted.
  CHECK(EphemerisPlanar::create(params(false), synthetic_cache(), 0.0, 119000.0).ok());
  CHECK(EphemerisPlanar::create(params(false), synthetic_cache(), 0.0, 119000.5).error() ==
        "EphemCache 覆盖 [0, 120000] 不含求解窗 [1000, 120000.5]");
  auto model = EphemerisPlanar::create(params(false), synthetic_cache(), -1000.0, 118000.0);
  CHECK(model.ok());
  CHECK(model->frame(119500.0).error() ==
        "EphemCache 查 (MOON, EARTH) et=120500 失败：ephem cache et 120500 out of range [0, 120000]");
}

TEST_CASE("a mass axis must start above zero") {
  struct Case {
    double low;
    const char* error;
  };
  for (const Case& c : {Case{0.0, "质量轴下界 0 必须为正（kg）"},
                        Case{-10.0, "质量轴下界 -10 必须为正（kg）"},
                        Case{std::nan(""), "质量轴下界 NaN 必须为正（kg）"}}) {
    CHECK(EphemerisPlanar::check_mass_floor(c.low).error() == c.error);
  }
  CHECK(EphemerisPlanar::check_mass_floor(1e-300).ok());
}
