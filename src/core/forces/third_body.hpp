// Third-body perturbation of a spacecraft orbiting an observer body: the
// direct and indirect terms and the position Jacobian (e.g. Montenbruck &
// Gill, Satellite Orbits, 2000, eq. 3.37 and 7.75).
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/forces/ephemeris.hpp"
#include "core/forces/vec3.hpp"

namespace tavex::forces {

// Distance floor every force model passes to the routines below (km).
inline constexpr double kThirdBodyFloorKm = 1e-6;

// a = −mu·(d/ρd³ + rb/ρb³) with d = r − rb and both distances floored.
// NOTE: inline, as it runs for every body at every stage.
inline Vec3 third_body_accel_at(const Vec3& r, const Vec3& rb, double mu, double floor) {
  const Vec3 d{r[0] - rb[0], r[1] - rb[1], r[2] - rb[2]};
  const double rho_d = std::max(norm3(d), floor);
  const double rho_b = std::max(norm3(rb), floor);
  const double kd = 1.0 / (rho_d * rho_d * rho_d);
  const double kb = 1.0 / (rho_b * rho_b * rho_b);
  Vec3 a{};
  for (int i = 0; i < 3; ++i) a[i] = -mu * (d[i] * kd + rb[i] * kb);
  return a;
}

// a = −mu·rb/ρb³.
inline Vec3 indirect_term_at(const Vec3& rb, double mu, double floor) {
  const double rho_b = std::max(norm3(rb), floor);
  const double kb = 1.0 / (rho_b * rho_b * rho_b);
  return {-mu * (rb[0] * kb), -mu * (rb[1] * kb), -mu * (rb[2] * kb)};
}

// ∂a/∂r = −mu·(I/ρd³ − 3·d·dᵀ/ρd⁵), row-major.
std::array<double, 9> third_body_jacobian_at(const Vec3& r, const Vec3& rb, double mu,
                                             double floor);

// The same with the body position `target` − `observer` at `et` from the
// cache or the locked SPICE wrapper; errors are the wrapper's record in
// debug form. `sc_pos` holds at least 3 values.
Result<Vec3> third_body_acceleration(std::string_view target, std::string_view observer,
                                     const double* sc_pos, double et, double mu, double floor);
Result<Vec3> indirect_term_acceleration(std::string_view target, std::string_view observer,
                                        double et, double mu, double floor);
struct AccelAndJacobian3 {
  Vec3 acceleration;
  std::array<double, 9> jacobian;
};
Result<AccelAndJacobian3> third_body_acceleration_and_jacobian(std::string_view target,
                                                               std::string_view observer,
                                                               const double* sc_pos, double et,
                                                               double mu, double floor);

// The pull of a force's body read from its bound group into `out`; false,
// and nothing written, where the general road must answer (see
// read_bound_body).
inline bool bound_third_body_acceleration(const ThirdBody& force, std::string_view observer,
                                          const double* sc_pos, double et, Vec3& out) {
  Vec3 rb;
  if (!read_bound_body(force.cached, observer, et, rb)) return false;
  out = third_body_accel_at({sc_pos[0], sc_pos[1], sc_pos[2]}, rb, force.mu, kThirdBodyFloorKm);
  return true;
}

// The same pull for a force: its body read through the group bound to it
// for the run (see bind_cached_bodies), else by the general road, with the
// floor kThirdBodyFloorKm. NOTE: inline, so that the read and the formula
// join the force's evaluation at every stage.
inline Result<Vec3> third_body_acceleration(const ThirdBody& force, std::string_view observer,
                                            const double* sc_pos, double et) {
  if (Vec3 a; bound_third_body_acceleration(force, observer, sc_pos, et, a)) return a;
  return third_body_acceleration(force.body, observer, sc_pos, et, force.mu, kThirdBodyFloorKm);
}
inline Result<Vec3> indirect_term_acceleration(const IndirectTerm& force,
                                               std::string_view observer, double et) {
  if (Vec3 rb; read_bound_body(force.cached, observer, et, rb)) {
    return indirect_term_at(rb, force.mu, kThirdBodyFloorKm);
  }
  return indirect_term_acceleration(force.body, observer, et, force.mu, kThirdBodyFloorKm);
}
Result<AccelAndJacobian3> third_body_acceleration_and_jacobian(const ThirdBody& force,
                                                               std::string_view observer,
                                                               const double* sc_pos, double et);

}  // namespace tavex::forces
