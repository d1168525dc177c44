// Mass-augmented spacecraft model under a constant engine: the 7-state
// (r, v, m) equations of motion, and the same extended by the 6×6
// state-transition matrix and the sensitivities to throttle and the two
// direction angles (variational equations with control partials, e.g.
// Betts, Practical Methods for Optimal Control, 2nd ed., 2010, sec. 3.5).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/forces/evaluate.hpp"

namespace tavex::forces {

// Standard gravity of the mass-flow equation, m/s² (the rounded value, not
// the CGPM 9.80665).
inline constexpr double kLowThrustG0 = 9.81;

struct ThrustParams {
  double t_max = 0.0;     // N
  double isp = 0.0;       // s
  double throttle = 0.0;  // fraction of t_max, expected in [0, 1]
  Vec3 direction{};       // propagation axes, expected of unit length
};

// Unit thrust direction of the two angles: θ1 turns in the x-y plane, θ2
// lifts out of it.
Vec3 direction_from_angles(double theta1, double theta2);

using State7 = std::array<double, 7>;

// Layout of the 64-component sensitivity state: the 7-state, Φ (6×6,
// row-major, over r and v only), then S = ∂x/∂(throttle, θ1, θ2) (7×3).
inline constexpr std::size_t kSensStateSize = 64;
inline constexpr std::size_t kPhiOffset = 7;
inline constexpr std::size_t kSensOffset = 43;

// ẋ of the 7-state x = (r, v, m) at t: the forces' accelerations with the
// mass given, plus the engine along `direction` as given (not normalised);
// ṁ = −t_max·throttle/(isp·g0). Fails with the first force's text.
// `clock` decides the burn windows of the forces (see BurnClock).
ForceResult<State7> augmented_eom_7d(const ForceList& forces, std::string_view observer, double t,
                                     const double* state, const ThrustParams& thrust,
                                     BurnClock clock = std::nullopt);

// Derivative of the 64-component state y at t, the direction taken from
// the angles (thrust.direction is ignored). Fails with the force
// evaluation's text, or "spacecraft mass must be positive, got {}" when a
// force list is given and the mass is not positive.
ForceStatus augmented_eom_7d_with_sensitivity(const ForceList& forces, std::string_view observer,
                                              double t, const double* y, double theta1,
                                              double theta2, const ThrustParams& thrust,
                                              double* dydt, BurnClock clock = std::nullopt);

// The 64-component state followed by ψ = ∂x/∂m(start) (7), the mass column
// of the 7×7 transition matrix that Φ leaves out: a change of mass changes
// the thrust acceleration and so every later position and velocity.
inline constexpr std::size_t kMassSensOffset = 64;
inline constexpr std::size_t kMassSensStateSize = 71;

// Derivative of the 71-component state: as augmented_eom_7d_with_sensitivity
// for the first 64, then ψ' = (∂ẋ/∂x)·ψ.
ForceStatus augmented_eom_7d_with_mass_sensitivity(const ForceList& forces,
                                                   std::string_view observer, double t,
                                                   const double* y, double theta1, double theta2,
                                                   const ThrustParams& thrust, double* dydt,
                                                   BurnClock clock = std::nullopt);

}  // namespace tavex::forces
