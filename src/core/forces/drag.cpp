// Drag acceleration with the exponential and NRLMSISE-00 atmospheres
// (Montenbruck & Gill, Satellite Orbits, 2000, sec. 3.5), its central-
// difference Jacobian and the drag-coefficient partial.
#include "core/forces/drag.hpp"

#include <cmath>
#include <numbers>

#include "core/base/format.hpp"
#include "core/forces/atmosphere.hpp"
#include "core/forces/nrlmsise00.hpp"
#include "core/forces/ephemeris.hpp"
#include "core/spice/ephem_source.hpp"

namespace tavex::forces {

namespace {

// WGS-84 ellipsoid (NIMA TR8350.2, 3rd ed., 2000): semi-major and
// semi-minor axes (km), first eccentricity squared, and the products
// e′²·b and e²·a of Bowring's formula.
constexpr double kWgs84A = 6378.137;
constexpr double kWgs84B = 6356.752314245179;
constexpr double kWgs84E2 = 0.0066943799901413165;
constexpr double kWgs84Ep2B = 42.84131151331357;
constexpr double kWgs84E2A = 42.69767270717996;

// Equatorial radius of the spherical Earth of the exponential model (km),
// the IERS Conventions (2003) value.
constexpr double kEarthRadiusKm = 6378.1363;

}  // namespace

FfiResult<UtcCalendar> et_to_utc_doy(double et) {
  return with_thread_ephem_source(
      [&](const ephem::EphemSource& source) { return source.utc_calendar(et); });
}

bool storm_time_from_ap(const std::array<double, 7>& ap) {
  for (std::size_t i = 1; i < ap.size(); ++i) {
    if (ap[i] != ap[0]) return true;
  }
  return false;
}

Geodetic geodetic_from_ecef(const Vec3& r) {
  const double x = r[0], y = r[1], z = r[2];
  const double lon = std::atan2(y, x) * (180.0 / std::numbers::pi);
  const double p = std::sqrt(x * x + y * y);
  if (p == 0.0) {
    const double lat = z > 0.0 ? 90.0 : (z < 0.0 ? -90.0 : 0.0);
    return {lat, lon, std::abs(z) - kWgs84B};
  }
  const double theta = std::atan2(kWgs84A * z, kWgs84B * p);
  const double st = std::sin(theta), ct = std::cos(theta);
  const double phi = std::atan2(z + kWgs84Ep2B * st * st * st, p - kWgs84E2A * ct * ct * ct);
  const double sp = std::sin(phi);
  const double n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * sp * sp);
  const double height = p / std::cos(phi) - n;
  return {phi * (180.0 / std::numbers::pi), lon, height};
}

FfiResult<DragEnvironment> drag_environment(const DragAtmosphere& atmosphere,
                                            const std::string& frame, double et) {
  DragEnvironment env;
  env.et = et;
  auto rot = with_thread_ephem_source([&](const ephem::EphemSource& source) {
    return source.frame_matrix("ITRF93", frame, et);
  });
  if (!rot) return fail(std::move(rot).error());
  env.itrf93_to_frame = *rot;
  if (std::holds_alternative<Nrlmsise00Atmosphere>(atmosphere)) {
    auto calendar = et_to_utc_doy(et);
    if (!calendar) return fail(std::move(calendar).error());
    env.calendar = *calendar;
  }
  return env;
}

ForceResult<Vec3> drag_accel_in(const DragEnvironment& env, const State6& state,
                                const DragAtmosphere& atmosphere, double area_m2, double mass_kg,
                                double cd) {
  const Mat3& rot = env.itrf93_to_frame;
  const Vec3 r_f = mul_transposed(rot, {state[0], state[1], state[2]});
  const Vec3 v_f = mul_transposed(rot, {state[3], state[4], state[5]});

  // NOTE: the density models read a negative altitude as sea level, which
  // let an orbit that decayed into the Earth fly on through it as a
  // success; a drag evaluation there is a failure. NaN altitudes pass.
  // NOTE: of the kind a shorter step may avoid: a stage of a trial step far
  // longer than the motion allows can stray below the surface while the
  // trajectory stays above it.
  auto below_surface = [&](double altitude) {
    return ForceFailure(ForceFailureKind::stage_out_of_domain,
                        tavex::format("drag evaluated below the Earth's surface: altitude {} km "
                                      "at t={}",
                                      altitude, env.et));
  };
  double rho = 0.0;
  if (const auto* exp_model = std::get_if<ExponentialAtmosphere>(&atmosphere)) {
    const double altitude =
        std::sqrt(r_f[0] * r_f[0] + r_f[1] * r_f[1] + r_f[2] * r_f[2]) - kEarthRadiusKm;
    if (altitude < 0.0) return fail(below_surface(altitude));
    rho = atmosphere::density(altitude, exp_model->f107, exp_model->ap);
  } else {
    const auto& msis = std::get<Nrlmsise00Atmosphere>(atmosphere);
    const Geodetic geo = geodetic_from_ecef(r_f);
    if (geo.height_km < 0.0) return fail(below_surface(geo.height_km));
    nrlmsise00::Input input;
    input.seconds_of_day = env.calendar.seconds_of_day;
    input.altitude_km = geo.height_km;
    input.geodetic_lat_deg = geo.latitude_deg;
    input.geodetic_lon_deg = geo.longitude_deg;
    input.f107_daily = msis.f107_daily;
    input.f107_avg = msis.f107_avg;
    input.ap = msis.ap;
    input.day_of_year = env.calendar.day_of_year;
    rho = nrlmsise00::density(input, storm_time_from_ap(msis.ap)).density_kg_m3;
  }

  const double v2 = v_f[0] * v_f[0] + v_f[1] * v_f[1] + v_f[2] * v_f[2];
  Vec3 a_f{0.0, 0.0, 0.0};
  if (v2 != 0.0 && rho != 0.0) {
    // 1000 turns the ballistic factor cd·A/m (m²/kg) times a density in
    // kg/m³ into 1/km.
    const double k = -0.5 * rho * (cd * area_m2 / mass_kg) * 1000.0 * std::sqrt(v2);
    a_f = {k * v_f[0], k * v_f[1], k * v_f[2]};
  }
  return mul(rot, a_f);
}

ForceResult<Vec3> drag_accel(const State6& state, const DragAtmosphere& atmosphere,
                             const std::string& frame, double et, double area_m2, double mass_kg,
                             double cd) {
  auto env = drag_environment(atmosphere, frame, et);
  if (!env) return fail(fatal_force_failure(env.error().debug()));
  return drag_accel_in(*env, state, atmosphere, area_m2, mass_kg, cd);
}

ForceResult<AccelWithJacobian> drag_accel_and_jacobian(const State6& state,
                                                       const DragAtmosphere& atmosphere,
                                                       const std::string& frame, double et,
                                                       double area_m2, double mass_kg, double cd) {
  // NOTE: every one of the thirteen evaluations makes its own queries, as a
  // plain evaluation does; with the cache enabled they are table look-ups.
  return central_difference_jacobian(state, [&](const State6& x) {
    return drag_accel(x, atmosphere, frame, et, area_m2, mass_kg, cd);
  });
}

}  // namespace tavex::forces
