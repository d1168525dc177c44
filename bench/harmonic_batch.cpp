// The cores' spherical-harmonic field over a batch of points in one foreign
// call, so that forces_gravity.py can time the evaluation without the reading
// of Python arguments. Built by that script from the cores' own sources with
// the flags of the module's release build.
#include <cstddef>

#include "core/forces/spherical_harmonic.hpp"

// Accelerations (km/s², 3 per point) at `n_points` body-fixed positions
// (km, 3 per point), the field given as spherical_harmonic_accel takes it.
extern "C" __attribute__((visibility("default"))) void harmonic_accel_points(
    const double* points, std::size_t n_points, const double* c_flat, const double* s_flat,
    double mu, double radius, std::size_t degree, std::size_t order, double* accelerations) {
  const std::size_t count = (degree + 1) * (degree + 1);
  for (std::size_t i = 0; i < n_points; ++i) {
    const double* r = points + 3 * i;
    const tavex::forces::Vec3 acc = tavex::forces::spherical_harmonic_accel(
        {r[0], r[1], r[2]}, {c_flat, count}, {s_flat, count}, mu, radius, degree, order);
    for (std::size_t k = 0; k < 3; ++k) accelerations[3 * i + k] = acc[k];
  }
}
