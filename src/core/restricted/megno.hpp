// MEGNO, the Mean Exponential Growth factor of Nearby Orbits (Cincotta &
// Simó 2000, A&AS 147, 205), propagated with one tangent vector in the CR3BP
// and the BCR4BP.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/restricted/bcr4bp_field.hpp"
#include "core/restricted/propagation_request.hpp"

namespace tavex::restricted {

// Y(t) = 2·S1/t and Ybar(t) = S2/t at each output time, with
// S1 = ∫ s·(δ·δ̇)/|δ|² ds and S2 = ∫ 2·S1/s ds.
struct MegnoResult {
  std::vector<State6> states;
  std::vector<State6> deltas;  // tangent vectors, after any renormalisation
  std::vector<double> y;
  std::vector<double> ybar;
  std::vector<double> time;
  integrate::RunOutcome outcome;  // how the run ended, where, its steps
};

// The 14-value MEGNO state: state, tangent vector δ, S1, S2.
using MegnoState = std::array<double, 14>;

// The MEGNO derivative given the model's field (ds[0..6]) and variational
// matrix m at time t.
inline void megno_terms(const double* m, double t, const double* s, double* ds) {
  const double* delta = s + 6;
  double* delta_dot = ds + 6;
  for (std::size_t i = 0; i < 6; ++i) {
    double sum = m[6 * i] * delta[0];
    for (std::size_t k = 1; k < 6; ++k) sum += m[6 * i + k] * delta[k];
    delta_dot[i] = sum;
  }
  double norm_sq = 0.0;
  double dot = 0.0;
  for (std::size_t i = 0; i < 6; ++i) {
    norm_sq += delta[i] * delta[i];
    dot += delta[i] * delta_dot[i];
  }
  if (norm_sq > 0.0) {
    ds[12] = t * dot / norm_sq;
    ds[13] = t > 0.0 ? (s[12] + s[12]) / t : 0.0;
  } else {
    ds[12] = 0.0;
    ds[13] = 0.0;
  }
}

inline void cr3bp_megno_eom(double mu, double t, const double* s, double* ds) {
  const PrimaryDistances p = primary_distances(mu, s);
  cr3bp_field(mu, p, s, ds);
  double a[36];
  cr3bp_variational_matrix(mu, p, s, a);
  megno_terms(a, t, s, ds);
}

inline void bcr4bp_megno_eom(double mu, const SunModel& sun, double t, const double* s,
                             double* ds) {
  const PrimaryDistances p = primary_distances(mu, s);
  const SunGeometry g = sun_geometry(sun, t, s);
  bcr4bp_field(mu, sun, p, g, s, ds);
  double jac[36];
  bcr4bp_jacobian_6x6(mu, sun, p, g, s, jac);
  megno_terms(jac, t, s, ds);
}

// initial_delta none: (1, 0, 0, 0, 0, 0), not normalised.
Result<MegnoResult, PropagateError> propagate_cr3bp_megno(
    double mu, const PropagationRequest& request, const std::optional<State6>& initial_delta);

Result<MegnoResult, PropagateError> propagate_bcr4bp_megno(
    double mu, const SunModel& sun, const PropagationRequest& request,
    const std::optional<State6>& initial_delta);

}  // namespace tavex::restricted
