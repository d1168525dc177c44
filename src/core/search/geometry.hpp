// Transfer geometry in the rotating frame of the circular restricted
// three-body problem: nearest target-orbit samples along a trajectory, the
// global nearest point, intersection, strict local minima and collisions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tavex::search {

// Distance pairs per block of the series; larger products go block-wise.
inline constexpr std::size_t kDistancePairsPerBlock = 10'000'000;

struct DistanceSeries {
  std::vector<double> d_per_step;
  std::vector<std::size_t> orbit_idx_per_step;
};

struct MinDistance {
  double min_dist = 0.0;
  std::size_t step_idx = 0;
  std::size_t orbit_idx = 0;
};

struct IntersectionCheck {
  bool found = false;
  std::optional<std::array<double, 6>> point;
  std::int64_t step_idx = -1;
};

struct LocalMinimum {
  bool found = false;
  double dist = 0.0;
  std::int64_t idx = -1;
};

struct CollisionCheck {
  bool collision = false;
  std::optional<std::string> body;  // "earth" or "moon"
  std::int64_t idx = -1;
};

// Trajectory and orbit are flattened 6-states; lengths that are not a
// multiple of 6 fail with "states 展平长度必须是 6 的倍数，得到 {}", and a
// trajectory state holding a value that is not finite with
// kNonFiniteStatesText (the orbit's values are the caller's to check: a
// NaN distance never wins). Distances are finite wherever their value is, and
// not 0 where it is not.
inline constexpr const char* kNonFiniteStatesText = "轨迹状态含非有限值";
Result<DistanceSeries, std::string> compute_distance_series(std::span<const double> trajectory,
                                                            std::span<const double> orbit);
Result<DistanceSeries, std::string> compute_distance_series_chunked(
    std::span<const double> trajectory, std::span<const double> orbit);
// Fills rows [first, end) of the outputs: the nearest orbit sample (first
// of equal minima; NaN distances never win), +inf and 0 for an empty orbit.
// Fails with kInterruptedText when the run was interrupted, and with
// kNonFiniteStatesText at a trajectory state (velocities included) that is
// not finite, before every row was filled.
Status<std::string> nearest_range(const double* trajectory, const double* orbit,
                                  std::size_t n_orbit, std::size_t first, std::size_t end,
                                  double* d_out, std::size_t* idx_out);

// The first minimum of a non-empty series (strict comparison).
MinDistance min_distance_of(const DistanceSeries& series);
// The smallest strict interior local minimum of a distance history.
LocalMinimum local_minimum_of(const std::vector<double>& d);

// The trajectory must hold at least one state.
Result<MinDistance, std::string> compute_min_distance(std::span<const double> trajectory,
                                                      std::span<const double> orbit);
// Found when the global nearest distance is strictly below `threshold`.
Result<IntersectionCheck, std::string> detect_intersection(std::span<const double> trajectory,
                                                           std::span<const double> orbit,
                                                           double threshold);
Result<LocalMinimum, std::string> detect_local_minimum(std::span<const double> trajectory,
                                                       std::span<const double> orbit);
// First sample strictly inside the larger primary's sphere; only if none,
// the first inside the smaller primary's. Every state must be finite.
Result<CollisionCheck, std::string> check_collision(std::span<const double> trajectory, double mu,
                                                    double collision_earth_radius,
                                                    double collision_moon_radius);

}  // namespace tavex::search
