// Third-body perturbation: direct term, indirect term and position Jacobian.
#include "core/forces/third_body.hpp"

#include <algorithm>
#include <cmath>

#include "core/forces/ephemeris.hpp"
#include "core/forces/vec3.hpp"

namespace tavex::forces {

std::array<double, 9> third_body_jacobian_at(const Vec3& r, const Vec3& rb, double mu,
                                             double floor) {
  const Vec3 d{r[0] - rb[0], r[1] - rb[1], r[2] - rb[2]};
  const double rho = std::max(norm3(d), floor);
  const double rho3 = rho * rho * rho;
  const double rho5 = rho3 * rho * rho;
  std::array<double, 9> j{};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double identity = i == k ? 1.0 / rho3 : 0.0;
      j[i * 3 + k] = -mu * (identity - 3.0 * d[i] * d[k] / rho5);
    }
  }
  return j;
}

Result<Vec3> third_body_acceleration(std::string_view target, std::string_view observer,
                                     const double* sc_pos, double et, double mu, double floor) {
  auto rb = locked_body_position(target, observer, et);
  if (!rb) return fail(std::move(rb).error());
  return third_body_accel_at({sc_pos[0], sc_pos[1], sc_pos[2]}, *rb, mu, floor);
}

Result<Vec3> indirect_term_acceleration(std::string_view target, std::string_view observer,
                                        double et, double mu, double floor) {
  auto rb = locked_body_position(target, observer, et);
  if (!rb) return fail(std::move(rb).error());
  return indirect_term_at(*rb, mu, floor);
}

Result<AccelAndJacobian3> third_body_acceleration_and_jacobian(std::string_view target,
                                                               std::string_view observer,
                                                               const double* sc_pos, double et,
                                                               double mu, double floor) {
  auto rb = locked_body_position(target, observer, et);
  if (!rb) return fail(std::move(rb).error());
  const Vec3 r{sc_pos[0], sc_pos[1], sc_pos[2]};
  return AccelAndJacobian3{third_body_accel_at(r, *rb, mu, floor),
                           third_body_jacobian_at(r, *rb, mu, floor)};
}

Result<AccelAndJacobian3> third_body_acceleration_and_jacobian(const ThirdBody& force,
                                                               std::string_view observer,
                                                               const double* sc_pos, double et) {
  if (Vec3 rb; read_bound_body(force.cached, observer, et, rb)) {
    const Vec3 r{sc_pos[0], sc_pos[1], sc_pos[2]};
    return AccelAndJacobian3{third_body_accel_at(r, rb, force.mu, kThirdBodyFloorKm),
                             third_body_jacobian_at(r, rb, force.mu, kThirdBodyFloorKm)};
  }
  return third_body_acceleration_and_jacobian(force.body, observer, sc_pos, et, force.mu,
                                              kThirdBodyFloorKm);
}

}  // namespace tavex::forces
