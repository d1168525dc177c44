// Drag: geodetic conversion, the cases without drag and the refusal below
// the surface.
#include <doctest/doctest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "core/forces/drag.hpp"

using namespace tavex::forces;

namespace {

// Rotation about z by 0.7 rad, then about x by 0.3 rad: a fixed ITRF93 → frame map.
Mat3 sample_rotation() {
  const double a = 0.7, b = 0.3;
  const Mat3 rz = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
  const Mat3 rx = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
  Mat3 out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) out[i * 3 + j] += rx[i * 3 + k] * rz[k * 3 + j];
  return out;
}

}  // namespace

TEST_CASE("geodetic coordinates of points built from known latitude and height") {
  const double a = 6378.137, e2 = 0.0066943799901413165;
  for (double lat : {-72.0, -10.0, 0.0, 33.3, 61.0, 88.0}) {
    for (double height : {0.0, 250.0, 800.0}) {
      const double phi = lat * std::numbers::pi / 180.0, lam = 1.1;
      const double n = a / std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi));
      const Vec3 r = {(n + height) * std::cos(phi) * std::cos(lam),
                      (n + height) * std::cos(phi) * std::sin(lam),
                      (n * (1.0 - e2) + height) * std::sin(phi)};
      const Geodetic g = geodetic_from_ecef(r);
      // One Bowring step is near-exact on the ellipsoid; its error grows
      // with height and stays below 1e-7 degree and 1e-5 km up to 800 km
      // (Bowring 1976). A wrong constant shows as metres to kilometres.
      const double tol_deg = height == 0.0 ? 1e-11 : 1e-7;
      const double tol_km = height == 0.0 ? 1e-8 : 1e-5;
      CHECK(std::abs(g.latitude_deg - lat) < tol_deg);
      CHECK(std::abs(g.height_km - height) < tol_km);
      CHECK(std::abs(g.longitude_deg - 1.1 * 180.0 / std::numbers::pi) < 1e-12);
    }
  }
  const Geodetic pole = geodetic_from_ecef({0.0, 0.0, -6800.0});
  CHECK(pole.latitude_deg == -90.0);
  CHECK(pole.height_km == 6800.0 - 6356.752314245179);
}

TEST_CASE("drag vanishes at zero velocity and above 1000 km") {
  DragEnvironment env;
  env.itrf93_to_frame = sample_rotation();
  const DragAtmosphere atm = ExponentialAtmosphere{150.0, 15.0};
  const Vec3 still = *drag_accel_in(env, {6700.0, 0.0, 0.0, 0.0, 0.0, 0.0}, atm, 1.0, 1.0, 2.0);
  const Vec3 high = *drag_accel_in(env, {7400.0, 0.0, 0.0, 0.0, 7.0, 0.0}, atm, 1.0, 1.0, 2.0);
  for (int i = 0; i < 3; ++i) {
    CHECK(still[i] == 0.0);
    CHECK(high[i] == 0.0);
  }
  CHECK_FALSE(storm_time_from_ap({4, 4, 4, 4, 4, 4, 4}));
  CHECK(storm_time_from_ap({4, 4, 4, 4, 4, 4, 5}));
}

TEST_CASE("drag below the surface is a failure naming the altitude and the epoch") {
  DragEnvironment env;
  env.itrf93_to_frame = sample_rotation();
  env.et = 86400.5;
  // On the equator the exponential model's altitude is |r| - 6378.1363 km
  // and the geodetic height |r| - a (a = 6378.137 km, WGS-84). The state is
  // given in the frame the rotation turns ITRF93 into.
  const Vec3 equator = mul(env.itrf93_to_frame, {6350.0, 0.0, 0.0});
  const State6 x = {equator[0], equator[1], equator[2], 0.0, 7.0, 0.0};
  const Nrlmsise00Atmosphere msis{150.0, 150.0, {4, 4, 4, 4, 4, 4, 4}};
  auto exp_fail = drag_accel_in(env, x, ExponentialAtmosphere{150.0, 15.0}, 1.0, 1.0, 2.0);
  REQUIRE_FALSE(exp_fail.ok());
  auto msis_fail = drag_accel_in(env, x, msis, 1.0, 1.0, 2.0);
  REQUIRE_FALSE(msis_fail.ok());
  auto altitude = [](const std::string& text) {
    const std::string head = "drag evaluated below the Earth's surface: altitude ";
    REQUIRE(text.rfind(head, 0) == 0);
    const std::size_t tail = text.find(" km at t=86400.5");
    REQUIRE(tail != std::string::npos);
    CHECK(tail + std::string(" km at t=86400.5").size() == text.size());
    return std::stod(text.substr(head.size(), tail - head.size()));
  };
  // The rotation rounds the position by a few ulps of 6350 km.
  CHECK(std::abs(altitude(exp_fail.error().text) - (6350.0 - 6378.1363)) < 1e-9);
  CHECK(std::abs(altitude(msis_fail.error().text) - (6350.0 - 6378.137)) < 1e-9);
  // Just above the surface the model answers.
  const Vec3 up = mul(env.itrf93_to_frame, {6378.2, 0.0, 0.0});
  CHECK(drag_accel_in(env, {up[0], up[1], up[2], 0.0, 7.0, 0.0},
                      ExponentialAtmosphere{150.0, 15.0}, 1.0, 1.0, 2.0)
            .ok());
}
