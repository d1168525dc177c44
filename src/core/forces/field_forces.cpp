// Gravity-field and drag force models as the force evaluation calls them:
// failures of the direct SPICE road reach the caller in their debug form.
#include "core/forces/field_forces.hpp"

#include "core/forces/drag.hpp"
#include "core/forces/gravity_field.hpp"

namespace tavex::forces {

Result<Vec3> gravity_field_force_acceleration(const GravityField& field, const double* state,
                                              double et) {
  auto acc = gravity_field_acceleration({state[0], state[1], state[2]}, et, field);
  if (!acc) return fail(acc.error().debug());
  return *acc;
}

Result<AccelWithJacobian> gravity_field_force_jacobian(const GravityField& field,
                                                       const double* state, double et) {
  auto ctx = GravityFieldContext::build(et, field);
  if (!ctx) return fail(ctx.error().debug());
  const Vec3 r = {state[0], state[1], state[2]};
  const Vec3 acc = ctx->accel(r);
  const Mat3 jac = ctx->jacobian_fd(r);
  AccelWithJacobian out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = acc[i];
  for (std::size_t i = 0; i < 9; ++i) out[3 + i] = jac[i];
  return out;
}

ForceResult<Vec3> drag_force_acceleration(const Drag& drag, const double* state, double et) {
  const State6 x = {state[0], state[1], state[2], state[3], state[4], state[5]};
  return drag_accel(x, drag.atmosphere, drag.frame, et, drag.area, drag.mass, drag.cd);
}

ForceResult<AccelWithJacobian> drag_force_jacobian(const Drag& drag, const double* state,
                                                   double et) {
  const State6 x = {state[0], state[1], state[2], state[3], state[4], state[5]};
  return drag_accel_and_jacobian(x, drag.atmosphere, drag.frame, et, drag.area, drag.mass,
                                 drag.cd);
}

}  // namespace tavex::forces
