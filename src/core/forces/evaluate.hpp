// Evaluation of force models: accelerations, accelerations with their
// Jacobians, coefficient partials, totals over a force list and the burn
// edges of finite-burn forces.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/forces/force_failure.hpp"

namespace tavex::forces {

// Local orbital basis: radial, transverse (or along-velocity when the
// angular momentum vanishes) and normal (absent in that case).
struct OrbitalBasis {
  Vec3 r_hat;
  Vec3 t_hat;
  std::optional<Vec3> n_hat;
};
Result<OrbitalBasis> rtn_lvlh_basis(const double* r, const double* v, std::string_view frame_name);

// When the evaluation belongs to one propagation step, the time that
// decides whether a burn window is open: any time strictly inside the step.
// Steps land on burn edges, so the whole step lies on one side of each
// edge, and every stage (the end stages included) sees the same thrust.
// Without it the window is tested at the evaluation epoch itself.
using BurnClock = std::optional<double>;

Result<Vec3> finite_burn_acceleration(const LowThrust& burn, const double* state, double et,
                                      BurnClock clock = std::nullopt);
Result<Vec3> uniform_acceleration(const UniformAccel& force, const double* state);

ForceResult<Vec3> acceleration_of(const CompiledForce& force, const double* state,
                                  std::string_view observer, double et, std::optional<double> mass,
                                  BurnClock clock = std::nullopt);

ForceResult<AccelWithJacobian> acceleration_and_jacobian_with_optional_mass(
    const CompiledForce& force, const double* state, std::optional<double> mass,
    std::string_view observer, double et, BurnClock clock = std::nullopt);

ForceResult<Vec3> compute_total_acceleration(const ForceList& forces, const double* state,
                                             std::string_view observer, double et,
                                             BurnClock clock = std::nullopt);
ForceResult<AccelWithJacobian> compute_total_acceleration_and_jacobian(
    const ForceList& forces, const double* state, std::string_view observer, double et,
    BurnClock clock = std::nullopt);
ForceResult<AccelWithJacobian> compute_total_acceleration_and_jacobian_with_mass(
    const ForceList& forces, const double* state, std::string_view observer, double et,
    double mass, BurnClock clock = std::nullopt);

// ∂a/∂p of one force for p = Cr (SRP) or Cd (Drag), km/s² per unit.
ForceResult<Vec3> param_accel_derivative(const CompiledForce& force, SensParam param,
                                         const double* state, std::string_view observer, double et);

// Fails with "sens force index {} out of range ({} forces)" for the first
// request whose force index is not below n_forces.
Status<> check_sens_indices(const std::vector<SensRequest>& sens, std::size_t n_forces);

// Earliest burn edge e with t < e ≤ t_limit / latest with t_limit ≤ e < t.
std::optional<double> next_force_discontinuity(const ForceList& forces, double t, double t_limit);
std::optional<double> prev_force_discontinuity(const ForceList& forces, double t, double t_limit);

// The error of one step attempt for the acceptance test: its estimate, or
// +inf for a failure of the kind a shorter step may avoid (see
// ForceFailureKind), which is kept in `failure` (reset otherwise); any other
// failure comes back as the attempt's. NOTE: the drivers reject such an
// attempt as they would one of infinite error, and end with the failure only
// once the step can shrink no further.
Result<double> attempt_error(ForceResult<double> attempt, std::optional<std::string>& failure);
// A plain text has lost its kind: a step loop whose right-hand side gives
// one does not compile.
Result<double> attempt_error(Result<double> attempt, std::optional<std::string>& failure) = delete;

// The time a step from t towards t_limit (in direction dir, +1 or −1) must
// end on: the nearer of `target` and the next burn edge on the way; a NaN
// target gives way to the edge.
double step_target(const ForceList& forces, double t, double t_limit, double dir, double target);

}  // namespace tavex::forces
