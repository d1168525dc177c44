// Evaluation of force models: accelerations, accelerations with their
// Jacobians, coefficient partials, totals over a force list and the burn
// edges of finite-burn forces.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/forces/force_failure.hpp"
#include "core/forces/vec3.hpp"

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

// Distance from the centre of a point mass within which its field is
// singular, km.
inline constexpr double kPointMassFloorKm = 1e-6;

// NOTE: the field of a point mass is unbounded at its centre (~mu·1e6 km/s²
// a floor's width away, its Jacobian ~mu·1e18 per second squared), so a run
// that meets it could only collapse its steps or carry the overflow into a
// transition matrix. A position within the floor is refused as the singular
// point it is; a NaN position passes on as NaN, which the drivers name.
inline bool within_point_mass_floor(double rho) { return rho <= kPointMassFloorKm; }

// The pull of a point mass at r = (x, y, z), rho = |r| already found off
// its centre.
inline Vec3 point_mass_pull(double mu, double x, double y, double z, double rho) {
  const double k = -mu / (rho * rho * rho);
  return {k * x, k * y, k * z};
}

// The pull of a point mass at r into `pull`; false, and nothing written,
// within its floor (see point_mass_force for the failure).
// NOTE: always inlined, so that the sum of the forces keeps the pull in
// registers and forms no result around it. Its components are read one by
// one (see read_each): read as a pair, the distance waited on the step's
// stores of r, and the one-layer point mass took a tenth more time than the
// three layers it replaced.
[[gnu::always_inline]] inline bool point_mass_pull_off_floor(double mu, const double* r,
                                                             Vec3& pull) {
  double x, y, z;
  read_each(r, x, y, z);
  const double rho = std::sqrt(x * x + y * y + z * z);  // norm3's operations
  if (within_point_mass_floor(rho)) return false;
  pull = point_mass_pull(mu, x, y, z, rho);
  return true;
}

// The failure of a point mass at r within its floor.
[[gnu::cold, gnu::noinline]] ForceFailure point_mass_singular(const double* r);

// The pull of a point mass at r, or the failure within its floor.
[[gnu::always_inline]] inline ForceResult<Vec3> point_mass_force(double mu, const double* r) {
  if (Vec3 pull; point_mass_pull_off_floor(mu, r, pull)) return pull;
  return fail(point_mass_singular(r));
}

// total += a, component by component: how the sum of a force list takes
// each force.
[[gnu::always_inline]] inline void add_to(Vec3& total, const Vec3& a) {
  for (int i = 0; i < 3; ++i) total[i] += a[i];
}

ForceResult<Vec3> compute_total_acceleration(const ForceList& forces, const double* state,
                                             std::string_view observer, double et,
                                             BurnClock clock = std::nullopt);

// The gravitational parameter of a list that holds one point mass and
// nothing else, else null.
inline const double* sole_point_mass(const ForceList& forces) {
  if (forces.size() != 1) return nullptr;
  const auto* point_mass = std::get_if<PointMass>(&forces.front().model);
  return point_mass != nullptr ? &point_mass->mu : nullptr;
}

// compute_total_acceleration of a list that holds the point mass mu alone,
// bit for bit, into `total`; false, and nothing written, within the point
// mass's floor. For a step loop that evaluates it in its own body.
[[gnu::always_inline]] inline bool sole_point_mass_total(double mu, const double* state,
                                                         Vec3& total) {
  Vec3 pull;
  if (!point_mass_pull_off_floor(mu, state, pull)) return false;
  total = {0.0, 0.0, 0.0};
  add_to(total, pull);
  return true;
}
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
