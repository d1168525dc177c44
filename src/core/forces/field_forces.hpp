// The gravity-field and drag force models as the force evaluation calls
// them: acceleration and acceleration with Jacobian of one such force.
#pragma once

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/forces/force_failure.hpp"

namespace tavex::forces {

Result<Vec3> gravity_field_force_acceleration(const GravityField& field, const double* state,
                                              double et);
Result<AccelWithJacobian> gravity_field_force_jacobian(const GravityField& field,
                                                       const double* state, double et);
ForceResult<Vec3> drag_force_acceleration(const Drag& drag, const double* state, double et);
ForceResult<AccelWithJacobian> drag_force_jacobian(const Drag& drag, const double* state,
                                                   double et);

}  // namespace tavex::forces
