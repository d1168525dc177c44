// The correctors and checks that family generators share: the corrector run
// with fixed limits and a closure polish, one-period closure, orbit-metric
// ranges, one fixed-coordinate corrector per family walk, and the linear
// seed of the L4/L5 planar families.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/families/differential_correction.hpp"
#include "core/families/orbit_metric.hpp"
#include "core/families/outcome.hpp"

namespace tavex::families {

struct CorrectedOrbit {
  State6 state;
  double period;         // full orbital period
  double closure_error;  // largest |x(P) − x(0)| component; +inf for an uncorrected seed
};

// The three outcome texts of a failed correction or check.
struct Failure {
  std::string message;
  const char* status;
  const char* cause;

  // The raw result's words and message; solution and histories are dropped.
  static Failure from(CorrectionRawResult&& raw);
};

using Corrected = Result<CorrectedOrbit, Failure>;

// run_correction with tolerance 1e-12, stagnation 1e-14, divergence 1e10,
// 1000 samples and zero targets; then the full-period closure, polished by
// halving the vy defect when that helps. Without full_period the corrector
// solved for the half period.
Corrected correct(const FamilyContext& context, const State6& initial_state,
                  const std::vector<std::uint64_t>& constraints,
                  const std::vector<std::uint64_t>& free_variables, double t0, bool full_period,
                  bool recover_halo_time, std::uint64_t max_iterations);

// x(P) − x(0); the error is a text.
Result<State6> closure_diff(const FamilyContext& context, const State6& state, double period);
// Largest absolute component of closure_diff.
Result<double> closure_error(const FamilyContext& context, const State6& state, double period);

// Range of a named orbit metric over one period ("l45-distance" measures from
// L4 for point 4 and from L5 for any other point).
Result<MetricRange, Failure> metric_minmax(const FamilyContext& context, const State6& state,
                                           std::string_view metric, std::uint8_t point,
                                           double period, std::uint64_t sample_count);

Corrected correct_halo_fixed_z(const FamilyContext& context, std::uint8_t point,
                               const std::optional<CorrectedOrbit>& previous, double z0);
Corrected correct_halo_fixed_x(const FamilyContext& context, const CorrectedOrbit& previous,
                               double x0);
Corrected correct_axial_fixed_vz(const FamilyContext& context, const CorrectedOrbit& previous,
                                 double vz0);
Corrected correct_dro_fixed_x(const FamilyContext& context,
                              const std::optional<CorrectedOrbit>& previous, double x0);
Corrected correct_ro_fixed_x(const FamilyContext& context, const CorrectedOrbit& previous,
                             double x0);

// Linear short- or long-period orbit about L4 (point 4) or L5 (point 5) of
// the given amplitude: (initial state, period).
Result<std::pair<State6, double>, Failure> triangular_seed(const FamilyContext& context,
                                                           std::uint8_t point, bool short_period,
                                                           double amplitude_km);

}  // namespace tavex::families
