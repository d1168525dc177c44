// Force models that need no ephemeris, against closed forms: the conical
// shadow's circle-overlap area, point-mass and burn Jacobians by central
// differences, the Schwarzschild term at a stated point, burn edges.
#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/forces/evaluate.hpp"
#include "core/forces/relativistic.hpp"
#include "core/forces/srp.hpp"
#include "core/forces/third_body.hpp"

using namespace tavex::forces;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// Lens area of two circles of radii a, b at centre distance d, written with
// the symmetric square-root form (E. W. Weisstein, "Circle-Circle
// Intersection", MathWorld, eq. 14) rather than the chord form in use.
double lens_area(double a, double b, double d) {
  const double k = std::sqrt((-d + a + b) * (d + a - b) * (d - a + b) * (d + a + b));
  return a * a * std::acos((d * d + a * a - b * b) / (2 * d * a)) +
         b * b * std::acos((d * d + b * b - a * a) / (2 * d * b)) - 0.5 * k;
}

// Spacecraft at the origin, Sun 1 AU along +x, a body of radius R at
// distance v whose direction makes the angle gamma with the Sun's.
double visible(double radius, double v, double gamma) {
  const Vec3 sun{kAstronomicalUnitKm, 0.0, 0.0};
  const Vec3 body{v * std::cos(gamma), v * std::sin(gamma), 0.0};
  return flux_factor_geometry({0.0, 0.0, 0.0}, sun, {{body, radius}});
}

}  // namespace

TEST_CASE("conical shadow against the circle-overlap area") {
  const double alpha = std::asin(kSolarRadiusKm / kAstronomicalUnitKm);
  const double v = 20000.0;
  const double beta = std::asin(6378.1363 / v);  // the Earth seen from 20000 km
  SUBCASE("partial overlap") {
    for (double f : {0.2, 0.5, 0.9}) {
      // gamma between |alpha - beta| and alpha + beta.
      const double gamma = (beta - alpha) + f * 2 * alpha;
      const double expect = 1.0 - lens_area(alpha, beta, gamma) / (std::numbers::pi * alpha * alpha);
      // The two area forms differ by rounding in acos near ±1: 1e-9 relative
      // to the solar disk covers it at these separations.
      CHECK(visible(6378.1363, v, gamma) == doctest::Approx(expect).epsilon(1e-9));
      CHECK(visible(6378.1363, v, gamma) > 0.0);
      CHECK(visible(6378.1363, v, gamma) < 1.0);
    }
  }
  SUBCASE("full, none and annular") {
    CHECK(visible(6378.1363, v, 0.0) == 0.0);
    CHECK(visible(6378.1363, v, alpha + beta + 1e-6) == 1.0);
    // A small body centred on the Sun: annulus 1 - (beta/alpha)^2.
    const double small_v = 1e6, small_r = 1.0;
    const double b = std::asin(small_r / small_v);
    CHECK(visible(small_r, small_v, 0.0) == doctest::Approx(1.0 - (b / alpha) * (b / alpha)));
  }
  SUBCASE("inside the body") { CHECK(visible(6378.1363, 6000.0, 1.0) == 0.0); }
  SUBCASE("a body beyond the Sun hides nothing") {
    CHECK(visible(71492.0, 2.0 * kAstronomicalUnitKm, 0.0) == 1.0);
  }
  SUBCASE("two bodies: disjoint disks add, overlapping ones take the minimum") {
    const Vec3 sun{kAstronomicalUnitKm, 0.0, 0.0};
    const double g1 = beta - alpha + 0.9 * 2 * alpha;
    const double n1 = visible(6378.1363, v, g1);
    const double n2 = visible(6378.1363, v, -g1);
    const Vec3 b1{v * std::cos(g1), v * std::sin(g1), 0.0};
    const Vec3 b2{v * std::cos(g1), -v * std::sin(g1), 0.0};
    // Directions 2·g1 = 2·beta + 1.6·alpha apart: more than the two apparent
    // radii 2·beta, so the disks are disjoint.
    CHECK(flux_factor_geometry({0, 0, 0}, sun, {{b1, 6378.1363}, {b2, 6378.1363}}) ==
          doctest::Approx(n1 + n2 - 1.0));
    CHECK(flux_factor_geometry({0, 0, 0}, sun, {{b1, 6378.1363}, {b1, 6378.1363}}) ==
          doctest::Approx(n1));
  }
}

TEST_CASE("point-mass Jacobian against central differences") {
  const double state[6] = {7000.0, -1200.0, 300.0, 1.0, 7.0, 0.5};
  const CompiledForce f = PointMass{398600.4418};
  auto aj = acceleration_and_jacobian_with_optional_mass(f, state, std::nullopt, "EARTH", 0.0);
  REQUIRE(aj);
  const double h = 1e-3;  // km: truncation error ~ h²·|a'''| ≈ 1e-18 1/s²
  for (int j = 0; j < 3; ++j) {
    double plus[6], minus[6];
    std::copy(state, state + 6, plus);
    std::copy(state, state + 6, minus);
    plus[j] += h;
    minus[j] -= h;
    auto ap = f.acceleration(plus, "EARTH", 0.0);
    auto am = f.acceleration(minus, "EARTH", 0.0);
    for (int i = 0; i < 3; ++i) {
      const double fd = ((*ap)[i] - (*am)[i]) / (2 * h);
      CHECK((*aj)[3 + i * 3 + j] == doctest::Approx(fd).epsilon(1e-7));
    }
  }
  // The field and its Jacobian are unbounded at the centre; a NaN position
  // is no centre and passes on as NaN.
  const std::string singular =
      "point mass is singular at its centre: |r| = 0 km is within the 0.000001 km floor";
  const double origin[6] = {0, 0, 0, 0, 0, 0};
  auto field_at_origin = f.acceleration(origin, "", 0.0);
  REQUIRE_FALSE(field_at_origin);
  CHECK(field_at_origin.error() == singular);
  auto at_origin = acceleration_and_jacobian_with_optional_mass(f, origin, std::nullopt, "", 0.0);
  REQUIRE_FALSE(at_origin);
  CHECK(at_origin.error().text == singular);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double lost[6] = {nan, 0, 0, 0, 0, 0};
  auto at_nan = acceleration_and_jacobian_with_optional_mass(f, lost, std::nullopt, "", 0.0);
  REQUIRE(at_nan);
  CHECK(std::isnan((*at_nan)[3]));
}

TEST_CASE("finite burn: window, frames and failures") {
  LowThrust burn{1000.0, 2.0, 100.0, 200.0, {1.0, 0.0, 0.0}, std::nullopt};
  const double state[6] = {7000.0, 0.0, 0.0, 0.0, 7.5, 0.0};
  const double full = 2.0 / 1000.0 / 1000.0;
  CHECK((*finite_burn_acceleration(burn, state, 99.999))[0] == 0.0);
  CHECK((*finite_burn_acceleration(burn, state, 100.0))[0] == full);
  CHECK((*finite_burn_acceleration(burn, state, 200.0))[0] == 0.0);
  // The step's own clock decides, whatever the stage time says.
  CHECK((*finite_burn_acceleration(burn, state, 200.0, 150.0))[0] == full);
  burn.direction_frame = "VNB";
  auto vnb = finite_burn_acceleration(burn, state, 150.0);
  CHECK((*vnb)[1] == doctest::Approx(full));  // along the velocity
  const double radial[6] = {7000.0, 0.0, 0.0, 7.5, 0.0, 0.0};
  CHECK(finite_burn_acceleration(burn, radial, 150.0).error() ==
        "VNB frame requires non-zero angular momentum");
  const double at_rest[6] = {7000.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  CHECK(finite_burn_acceleration(burn, at_rest, 150.0).error() ==
        "VNB frame requires non-zero velocity");
  burn.direction_frame = "LVLH";
  burn.direction = {0.0, 0.0, 1.0};
  CHECK(finite_burn_acceleration(burn, radial, 150.0).error() == "thrust direction must be non-zero");
  burn.thrust = 0.0;
  CHECK((*finite_burn_acceleration(burn, at_rest, 150.0))[0] == 0.0);
  UniformAccel u{{1e-9, 0.0, 0.0}, "RTN"};
  CHECK(uniform_acceleration(u, radial).error() == "RTN frame requires non-zero angular momentum");
}

TEST_CASE("central-difference Jacobian of a burn in orbital axes") {
  const LowThrust burn{500.0, 1.0, std::nullopt, std::nullopt, {0.3, 0.9, 0.1}, "LVLH"};
  const CompiledForce f = burn;
  const double state[6] = {7000.0, 500.0, 100.0, -0.5, 7.4, 0.3};
  auto aj = acceleration_and_jacobian_with_optional_mass(f, state, std::nullopt, "EARTH", 0.0);
  REQUIRE(aj);
  // An independent difference with larger steps (1e-2 km, 1e-5 km/s): the
  // burn direction turns smoothly, so the two agree to ~(step/|r|)², far
  // below 1e-4 relative to the largest entry.
  for (int k = 0; k < 6; ++k) {
    const double h = k < 3 ? 1e-2 : 1e-5;
    double plus[6], minus[6];
    std::copy(state, state + 6, plus);
    std::copy(state, state + 6, minus);
    plus[k] += h;
    minus[k] -= h;
    const Vec3 ap = *finite_burn_acceleration(burn, plus, 0.0);
    const Vec3 am = *finite_burn_acceleration(burn, minus, 0.0);
    const int block = k < 3 ? 3 : 12;
    for (int i = 0; i < 3; ++i) {
      const double fd = (ap[i] - am[i]) / (2 * h);
      const double scale = k < 3 ? 2e-6 / 7000.0 : 2e-6 / 7.4;  // |a|/|r|, |a|/|v|
      CHECK(std::abs((*aj)[block + i * 3 + k % 3] - fd) <= 1e-4 * scale);
    }
  }
  CHECK(std::abs((*aj)[3 + 1 * 3 + 0]) > 0.0);
}

TEST_CASE("burn edges") {
  ForceList forces{PointMass{1.0}, LowThrust{1.0, 1.0, 100.0, 200.0, {1, 0, 0}, std::nullopt},
                   LowThrust{1.0, 1.0, 150.0, 150.0, {1, 0, 0}, std::nullopt}};
  CHECK(*next_force_discontinuity(forces, 0.0, 1000.0) == 100.0);
  CHECK(*next_force_discontinuity(forces, 100.0, 1000.0) == 150.0);
  CHECK(*next_force_discontinuity(forces, 150.0, 1000.0) == 200.0);
  CHECK(*next_force_discontinuity(forces, 0.0, 100.0) == 100.0);
  CHECK(!next_force_discontinuity(forces, 200.0, 1000.0));
  CHECK(*prev_force_discontinuity(forces, 1000.0, 0.0) == 200.0);
  CHECK(*prev_force_discontinuity(forces, 200.0, 0.0) == 150.0);
  CHECK(*prev_force_discontinuity(forces, 1000.0, 200.0) == 200.0);
  CHECK(!prev_force_discontinuity(forces, 100.0, 0.0));
}

TEST_CASE("Schwarzschild term at a stated point") {
  // Circular orbit, r ⊥ v, |v|² = mu/r: a = mu/(c²r³)·(4mu/r − mu/r)·r, that
  // is 3·mu²/(c²·r³) along r̂ (outward).
  const double mu = 398600.4418, r = 7000.0;
  const double v = std::sqrt(mu / r);
  const double state[6] = {0.0, r, 0.0, -v, 0.0, 0.0};
  Relativistic p;
  p.central_body = "EARTH";
  p.mu_central = mu;
  p.schwarzschild = true;
  p.schwarzschild_scale = 1.0;
  auto a = relativistic_acceleration(state, p, 0.0);
  REQUIRE(a);
  const double expect = 3.0 * mu * mu / (89875517873.68175 * r * r * r);
  CHECK((*a)[1] == doctest::Approx(expect).epsilon(8 * kEps));
  CHECK(std::abs((*a)[0]) <= 8 * kEps * expect);
  p.schwarzschild_scale = 0.0;
  CHECK((*relativistic_acceleration(state, p, 0.0))[1] == 0.0);
  p.schwarzschild = false;
  p.lense_thirring = true;
  p.central_body = "VENUS";
  CHECK(relativistic_acceleration(state, p, 0.0).error() ==
        "Failed(\"no default body radius for \\\"VENUS\\\"; provide override\")");
}

TEST_CASE("third-body Jacobian against central differences of its acceleration") {
  const Vec3 r{7000.0, -1500.0, 800.0};
  const Vec3 rb{-3.0e5, 2.2e5, 1.1e5};  // a Moon-like position, km
  const double mu = 4902.800066;
  const auto jac = third_body_jacobian_at(r, rb, mu, kThirdBodyFloorKm);
  const double h = 1.0;  // km, against |rb − r| ≈ 4e5 km: truncation ~1e-11 relative
  for (int j = 0; j < 3; ++j) {
    Vec3 plus = r, minus = r;
    plus[j] += h;
    minus[j] -= h;
    const Vec3 ap = third_body_accel_at(plus, rb, mu, kThirdBodyFloorKm);
    const Vec3 am = third_body_accel_at(minus, rb, mu, kThirdBodyFloorKm);
    for (int i = 0; i < 3; ++i) {
      CHECK(jac[i * 3 + j] == doctest::Approx((ap[i] - am[i]) / (2 * h)).epsilon(1e-6));
    }
  }
  // At the body itself only the indirect term is left.
  const Vec3 at_body = third_body_accel_at(rb, rb, mu, kThirdBodyFloorKm);
  const Vec3 indirect = indirect_term_at(rb, mu, kThirdBodyFloorKm);
  for (int i = 0; i < 3; ++i) CHECK(at_body[i] == indirect[i]);
}

TEST_CASE("coefficient partials refuse what they cannot differentiate") {
  const double state[6] = {7000.0, 0.0, 0.0, 0.0, 7.5, 0.0};
  CHECK(param_accel_derivative(EcomSrp{}, SensParam::Cr, state, "EARTH", 0.0).error().text ==
        "force does not support sensitivity parameter Cr");
  CHECK(param_accel_derivative(SRP{}, SensParam::Cd, state, "EARTH", 0.0).error().text ==
        "force does not support sensitivity parameter Cd");
  CHECK(param_accel_derivative(SRPVariableMass{}, SensParam::Cr, state, "EARTH", 0.0).error().text ==
        "force does not support sensitivity parameter Cr");
  const CompiledForce relativistic = Relativistic{};
  CHECK(acceleration_and_jacobian_with_optional_mass(relativistic, state, std::nullopt, "EARTH", 0.0)
            .error().text == "Jacobian not supported for this force type");
  const CompiledForce variable = SRPVariableMass{1.0, 1.0, {}};
  CHECK(variable.acceleration(state, "EARTH", 0.0).error() ==
        "SRPVariableMass requires acceleration_with_mass");
  CHECK(variable.acceleration_with_mass(state, "EARTH", 0.0, 0.0).error() ==
        "spacecraft mass must be positive, got 0");
  CHECK(acceleration_and_jacobian_with_optional_mass(variable, state, std::nullopt, "EARTH", 0.0)
            .error().text == "SRPVariableMass requires acceleration_and_jacobian_with_mass");
}

TEST_CASE("orbital basis") {
  const double r[3] = {7000.0, 0.0, 0.0}, v[3] = {0.0, 7.5, 1.0};
  auto b = rtn_lvlh_basis(r, v, "RTN");
  REQUIRE(b);
  REQUIRE(b->n_hat);
  CHECK(b->r_hat == Vec3{1.0, 0.0, 0.0});
  // T̂ = N̂ × R̂ lies in the orbit plane, perpendicular to R̂, on the side of v.
  CHECK(b->t_hat[0] == doctest::Approx(0.0));
  CHECK(b->t_hat[1] * 7.5 + b->t_hat[2] * 1.0 > 0.0);
  const double zero[3] = {0.0, 0.0, 0.0};
  CHECK(rtn_lvlh_basis(zero, v, "LVLH").error() == "LVLH frame requires non-zero position");
  CHECK(rtn_lvlh_basis(r, zero, "RTN").error() == "RTN frame requires non-zero velocity");
  const double radial_v[3] = {2.0, 0.0, 0.0};
  auto degenerate = rtn_lvlh_basis(r, radial_v, "LVLH");
  REQUIRE(degenerate);
  CHECK(!degenerate->n_hat);
  CHECK(degenerate->t_hat == Vec3{1.0, 0.0, 0.0});
}

TEST_CASE("Lense-Thirring and de Sitter terms at stated points") {
  const double c2 = 89875517873.68175, mu = 398600.4418, r = 7000.0, v = 7.5, j = 9.8e8;
  // r ⟂ J, v ⟂ J: a_LT = 2mu/(c²r³)·(v × J) = 2mu/(c²r³)·(v·J, 0, 0).
  const double state[6] = {r, 0.0, 0.0, 0.0, v, 0.0};
  const Vec3 lt = lense_thirring_term(state, mu, {0.0, 0.0, j});
  CHECK(lt[0] == doctest::Approx(2 * mu / (c2 * r * r * r) * v * j).epsilon(8 * kEps));
  CHECK(lt[1] == 0.0);
  CHECK(lt[2] == 0.0);
  // The Earth about the Sun: R = (1 AU, 0, 0), V = (0, 30, 0) so R × V =
  // (0, 0, 30 AU); with v = (0, v, 0): (R × V) × v = (−30·AU·v, 0, 0).
  const double au = 149597870.7, mu_sun = 132712440041.93938;
  const Vec3 ds = de_sitter_term(state, mu_sun, {au, 0.0, 0.0}, {0.0, 30.0, 0.0});
  CHECK(ds[0] == doctest::Approx(3 * mu_sun / (c2 * au * au * au) * (-30.0 * au * v)).epsilon(8 * kEps));
  // A body spinning about its z axis at omega, body z along J2000 z:
  // J = 0.4·R²·omega·ẑ.
  const double omega = 7.292115e-5, t = 0.3;
  std::array<double, 36> x{};
  const double c = std::cos(omega * t), s = std::sin(omega * t);
  const double rot[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
  const double drot[3][3] = {{-s * omega, -c * omega, 0}, {c * omega, -s * omega, 0}, {0, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      x[i * 6 + k] = rot[i][k];
      x[(i + 3) * 6 + k + 3] = rot[i][k];
      x[(i + 3) * 6 + k] = drot[i][k];
    }
  }
  const Vec3 spin = spin_from_sxform(x, 6378.1363);
  CHECK(spin[2] == doctest::Approx(0.4 * 6378.1363 * 6378.1363 * omega).epsilon(8 * kEps));
  CHECK(spin[0] == 0.0);
  CHECK(spin[1] == 0.0);
}
