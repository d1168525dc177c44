// Transfer grid search in the CR3BP: every (departure state, velocity scale)
// cell is propagated for a fixed time and classified against sampled states
// of a target orbit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/worker_pool.hpp"
#include "core/search/progress.hpp"

namespace tavex::search {

struct TransferGridParams {
  double mu = 0.0;
  double max_transfer_time = 0.0;
  double integration_dt = 0.0;
  double intersection_threshold = 0.0;
  double min_distance_threshold = 0.0;
  double collision_earth_radius = 0.0;
  double collision_moon_radius = 0.0;
  double rtol = 0.0;
  double atol = 0.0;
  double max_step = 0.0;
};

struct TransferPointResult {
  std::string status;
  std::string cause;
  std::string message;
  std::array<double, 6> departure_state{};
  double departure_time = 0.0;
  double alpha = 0.0;
  std::optional<std::vector<double>> transfer_trajectory;
  std::optional<std::vector<double>> transfer_times;
  std::optional<double> transfer_time;
  std::optional<double> min_distance;
  std::optional<std::int64_t> min_distance_idx;
  std::optional<std::int64_t> min_distance_orbit_idx;
  double dv_departure = 0.0;
  std::optional<double> dv_insertion;
  bool intersection_found = false;
  std::optional<std::array<double, 6>> intersection_point;
  std::int64_t intersection_idx = -1;
  std::optional<std::int64_t> first_intersection_idx;
  std::optional<double> first_intersection_time;
  std::optional<std::int64_t> first_min_distance_idx;
  std::optional<double> first_min_distance_time;
  bool local_minimum_found = false;
  double local_minimum_distance = 0.0;
  std::int64_t local_minimum_idx = -1;
  bool collision_found = false;
  std::optional<std::string> collision_body;
  std::int64_t collision_idx = -1;
};

// Samples of every cell: max(2, floor(max_transfer_time / integration_dt)
// + 1), 2 when the quotient is negative, NaN, infinite or at least 2^64.
std::size_t transfer_sample_count(double max_transfer_time, double integration_dt);

// Classifies one cell; a failed propagation is the "failed" outcome.
TransferPointResult evaluate_point(const std::array<double, 6>& departure_state,
                                   std::span<const double> arrival_states,
                                   const TransferGridParams& params, double departure_time,
                                   double alpha);

// Departure-major records (entry d * n_alpha + a). One progress unit per
// departure once all its cells are done. Shapes are checked first.
Result<std::vector<TransferPointResult>, std::string> transfer_grid_search_serial(
    std::span<const double> dep_states, std::span<const double> dep_times,
    std::span<const double> alpha_grid, std::span<const double> arrival_states,
    const TransferGridParams& params, const ProgressSender* progress);

// The same records computed on `pool` (the shared pool when null).
Result<std::vector<TransferPointResult>, std::string> transfer_grid_search_parallel(
    std::span<const double> dep_states, std::span<const double> dep_times,
    std::span<const double> alpha_grid, std::span<const double> arrival_states,
    const TransferGridParams& params, const ProgressSender* progress,
    WorkerPool* pool = nullptr);

}  // namespace tavex::search
