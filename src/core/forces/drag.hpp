// Atmospheric drag of a spacecraft about the Earth with the exponential or
// the NRLMSISE-00 density, and its finite-difference Jacobian. The drag is
// linear in cd, so the force evaluation takes ∂a/∂cd as a/cd.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "core/forces/compiled_force.hpp"
#include "core/forces/force_failure.hpp"
#include "core/forces/spherical_harmonic.hpp"
#include "core/forces/vec3.hpp"
#include "core/spice/spice_ffi.hpp"

namespace tavex::forces {

using spice_ffi::FfiResult;
using spice_ffi::UtcCalendar;
using State6 = std::array<double, 6>;

// Year, day of year and seconds of the UTC day at et: the ephemeris cache's
// UTC table first, the toolkit's conversion otherwise.
FfiResult<UtcCalendar> et_to_utc_doy(double et);

// True when any of ap[1..6] differs from ap[0]: the 3-hour history carries
// information beyond the daily value.
bool storm_time_from_ap(const std::array<double, 7>& ap);

// What a drag evaluation reads from the ephemeris at one epoch: the
// rotation from ITRF93 to the state's frame and, for NRLMSISE-00, the UTC
// calendar fields; the epoch itself names the evaluation in failures.
struct DragEnvironment {
  Mat3 itrf93_to_frame{};
  UtcCalendar calendar{};
  double et = 0.0;
};

// Queries the rotation, then (NRLMSISE-00 only) the UTC fields.
FfiResult<DragEnvironment> drag_environment(const DragAtmosphere& atmosphere,
                                            const std::string& frame, double et);

// Drag acceleration in a prepared environment; queries nothing. A state
// below the surface (the altitude of the density model negative) fails with
// "drag evaluated below the Earth's surface: altitude {} km at t={}", of the
// kind a shorter step may avoid.
ForceResult<Vec3> drag_accel_in(const DragEnvironment& env, const State6& state,
                                const DragAtmosphere& atmosphere, double area_m2, double mass_kg,
                                double cd);

// Central-difference Jacobian of an acceleration function of the state, as
// the acceleration (3) then ∂a/∂r and ∂a/∂v (3×3 row-major each):
// the nominal value first, then for k = 0..5 the plus side, then the minus
// side with step max(max(|xₖ|, 1)·2⁻²⁶, 1e-6); the first failure ends it.
template <class AccelFn>
ForceResult<AccelWithJacobian> central_difference_jacobian(const State6& state, AccelFn&& accel);

// Drag acceleration (km/s², axes of `frame`) of a geocentric state (km,
// km/s, axes of `frame`); area in m², mass in kg. The atmosphere does not
// co-rotate: the velocity relative to the air is the inertial velocity.
// Fails with the debug form of a failed ephemeris query, or as
// drag_accel_in does below the surface.
ForceResult<Vec3> drag_accel(const State6& state, const DragAtmosphere& atmosphere,
                             const std::string& frame, double et, double area_m2, double mass_kg,
                             double cd);

// The acceleration with ∂a/∂r and ∂a/∂v from central differences, one
// state component at a time (step max(max(|xₖ|, 1)·2⁻²⁶, 1e-6)).
ForceResult<AccelWithJacobian> drag_accel_and_jacobian(const State6& state,
                                                       const DragAtmosphere& atmosphere,
                                                       const std::string& frame, double et,
                                                       double area_m2, double mass_kg, double cd);

struct Geodetic {
  double latitude_deg;
  double longitude_deg;
  double height_km;
};

// Geodetic latitude, longitude and height over the WGS-84 ellipsoid of an
// Earth-fixed position (km), from one step of Bowring's method (Bowring,
// Survey Review 23(181), 1976).
Geodetic geodetic_from_ecef(const Vec3& r);

template <class AccelFn>
ForceResult<AccelWithJacobian> central_difference_jacobian(const State6& state, AccelFn&& accel) {
  auto nominal = accel(state);
  if (!nominal) return fail(std::move(nominal).error());
  AccelWithJacobian out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = (*nominal)[i];
  for (std::size_t k = 0; k < 6; ++k) {
    // 2⁻²⁶ = 1.4901161193847656e-8, about the square root of the unit
    // roundoff scaled for a central difference.
    const double x = state[k] < 0.0 ? -state[k] : state[k];
    const double scaled = (x > 1.0 ? x : 1.0) * 1.4901161193847656e-8;
    const double h = scaled > 1e-6 ? scaled : 1e-6;
    State6 plus = state, minus = state;
    plus[k] += h;
    minus[k] -= h;
    auto a_plus = accel(plus);
    if (!a_plus) return fail(std::move(a_plus).error());
    auto a_minus = accel(minus);
    if (!a_minus) return fail(std::move(a_minus).error());
    const std::size_t block = k < 3 ? 3 : 12;
    for (std::size_t i = 0; i < 3; ++i) {
      out[block + i * 3 + k % 3] = ((*a_plus)[i] - (*a_minus)[i]) / (2.0 * h);
    }
  }
  return out;
}

}  // namespace tavex::forces
