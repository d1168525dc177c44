// Equations of motion of the mass-augmented low-thrust model, plain and
// with the state-transition matrix and control sensitivities.
#include "core/forces/augmented_state.hpp"

#include <cmath>
#include <variant>

#include "core/base/format.hpp"
#include "core/forces/evaluate.hpp"

namespace tavex::forces {

Vec3 direction_from_angles(double theta1, double theta2) {
  const double c1 = std::cos(theta1), s1 = std::sin(theta1);
  const double c2 = std::cos(theta2), s2 = std::sin(theta2);
  return {c2 * c1, c2 * s1, s2};
}

ForceResult<State7> augmented_eom_7d(const ForceList& forces, std::string_view observer, double t,
                                     const double* state, const ThrustParams& thrust,
                                     BurnClock clock) {
  const double m = state[6];
  Vec3 a{0.0, 0.0, 0.0};
  for (const CompiledForce& force : forces) {
    auto af = acceleration_of(force, state, observer, t, m, clock);
    if (!af) return fail(std::move(af).error());
    for (int i = 0; i < 3; ++i) a[i] += (*af)[i];
  }
  // N/kg is m/s²; 1/1000 gives km/s².
  const double k = ((thrust.t_max / m) * thrust.throttle) / 1000.0;
  State7 out{};
  for (int i = 0; i < 3; ++i) {
    out[i] = state[3 + i];
    out[3 + i] = a[i] + k * thrust.direction[i];
  }
  out[6] = (thrust.t_max * thrust.throttle) / (thrust.isp * (-kLowThrustG0));
  return out;
}

namespace {

// The 64 derivatives of the sensitivity state and, with `mass_column`, the
// 7 of the mass column ψ that follows it.
ForceStatus sensitivity_rates(const ForceList& forces, std::string_view observer, double t,
                              const double* y, double theta1, double theta2,
                              const ThrustParams& thrust, bool mass_column, double* dydt,
                              BurnClock clock) {
  const double m = y[6];
  const double T = thrust.t_max;
  const double throttle = thrust.throttle;
  auto total = compute_total_acceleration_and_jacobian_with_mass(forces, y, observer, t, m,
                                                                  clock);
  if (!total) return fail(std::move(total).error());
  if (!forces.empty() && m <= 0.0) {
    return fail(fatal_force_failure(tavex::format("spacecraft mass must be positive, got {}", m)));
  }
  const double* a = total->data();
  const double* j_r = a + 3;   // ∂a/∂r, 3×3 row-major
  const double* j_v = a + 12;  // ∂a/∂v

  // ∂a/∂m of the forces: only a radiation-pressure force whose mass comes
  // with the state depends on it, as 1/m.
  Vec3 da_dm{0.0, 0.0, 0.0};
  for (const CompiledForce& force : forces) {
    if (!std::holds_alternative<SRPVariableMass>(force.model)) continue;
    auto af = acceleration_of(force, y, observer, t, m);
    if (!af) return fail(std::move(af).error());
    for (int i = 0; i < 3; ++i) da_dm[i] += -(*af)[i] / m;
  }

  const double c1 = std::cos(theta1), s1 = std::sin(theta1);
  const double c2 = std::cos(theta2), s2 = std::sin(theta2);
  const Vec3 d = direction_from_angles(theta1, theta2);
  const double k = ((T / m) * throttle) / 1000.0;
  const double dk_dm = -(T * throttle) / (m * m) / 1000.0;
  for (int i = 0; i < 3; ++i) da_dm[i] += dk_dm * d[i];

  // B = ∂ẋ/∂(throttle, θ1, θ2), 7×3 row-major; rows 0-2 are zero.
  const double q = T / (1000.0 * m);
  double b[21] = {};
  b[9] = c2 * c1 * q;
  b[10] = -c2 * s1 * q * throttle;
  b[11] = -c1 * s2 * q * throttle;
  b[12] = c2 * s1 * q;
  b[13] = c2 * c1 * q * throttle;
  b[14] = -s1 * s2 * q * throttle;
  b[15] = s2 * q;
  b[16] = 0.0;
  b[17] = c2 * q * throttle;
  b[18] = -T / (thrust.isp * kLowThrustG0);

  for (int i = 0; i < 3; ++i) {
    dydt[i] = y[3 + i];
    dydt[3 + i] = a[i] + k * d[i];
  }
  dydt[6] = (T * (-throttle)) / (thrust.isp * kLowThrustG0);

  // Φ' = [[0, I], [J_r, J_v]]·Φ.
  const double* phi = y + kPhiOffset;
  double* dphi = dydt + kPhiOffset;
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 6; ++c) dphi[i * 6 + c] = phi[(3 + i) * 6 + c];
  }
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 6; ++c) {
      double sum = 0.0;
      for (int l = 0; l < 3; ++l) sum += j_r[i * 3 + l] * phi[l * 6 + c];
      for (int l = 0; l < 3; ++l) sum += j_v[i * 3 + l] * phi[(3 + l) * 6 + c];
      dphi[(3 + i) * 6 + c] = sum;
    }
  }

  // S' = A·S + B with A = ∂ẋ/∂x (7×7): rows 0-2 pick the velocity rows of
  // S, rows 3-5 are [J_r, J_v, ∂a/∂m], row 6 is zero.
  const double* s = y + kSensOffset;
  double* ds = dydt + kSensOffset;
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) ds[i * 3 + c] = s[(3 + i) * 3 + c] + b[i * 3 + c];
  }
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int l = 0; l < 3; ++l) sum += j_r[i * 3 + l] * s[l * 3 + c];
      for (int l = 0; l < 3; ++l) sum += j_v[i * 3 + l] * s[(3 + l) * 3 + c];
      sum += da_dm[i] * s[6 * 3 + c];
      ds[(3 + i) * 3 + c] = sum + b[(3 + i) * 3 + c];
    }
  }
  for (int c = 0; c < 3; ++c) ds[6 * 3 + c] = b[6 * 3 + c];

  if (mass_column) {
    // ψ' = A·ψ: the mass flow does not depend on the mass, so ψ_m stays 1.
    const double* psi = y + kMassSensOffset;
    double* dpsi = dydt + kMassSensOffset;
    for (int i = 0; i < 3; ++i) {
      dpsi[i] = psi[3 + i];
      double sum = 0.0;
      for (int l = 0; l < 3; ++l) sum += j_r[i * 3 + l] * psi[l];
      for (int l = 0; l < 3; ++l) sum += j_v[i * 3 + l] * psi[3 + l];
      dpsi[3 + i] = sum + da_dm[i] * psi[6];
    }
    dpsi[6] = 0.0;
  }
  return ok_status();
}

}  // namespace

ForceStatus augmented_eom_7d_with_sensitivity(const ForceList& forces, std::string_view observer,
                                              double t, const double* y, double theta1,
                                              double theta2, const ThrustParams& thrust,
                                              double* dydt, BurnClock clock) {
  return sensitivity_rates(forces, observer, t, y, theta1, theta2, thrust, false, dydt, clock);
}

ForceStatus augmented_eom_7d_with_mass_sensitivity(const ForceList& forces,
                                                   std::string_view observer, double t,
                                                   const double* y, double theta1, double theta2,
                                                   const ThrustParams& thrust, double* dydt,
                                                   BurnClock clock) {
  return sensitivity_rates(forces, observer, t, y, theta1, theta2, thrust, true, dydt, clock);
}

}  // namespace tavex::forces
