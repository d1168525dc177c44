// Weak-stability-boundary search: ballistic Earth-Moon transfers in the
// bicircular restricted four-body problem over a Sun phase × time of flight
// × departure phase grid, filtered by perilune altitude, two-body energy
// about the Moon and delta-v (Belbruno & Miller 1993; Koon, Lo, Marsden &
// Ross 2001).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/worker_pool.hpp"
#include "core/restricted/propagation_request.hpp"
#include "core/search/progress.hpp"

namespace tavex::search {

struct WsbSearchConfig {
  double sun_phase_min = 0.0, sun_phase_max = 0.0;  // rad, upper bound excluded
  std::uint64_t n_sun_phase = 0;
  double departure_phase_min = 0.0, departure_phase_max = 0.0;  // rad, upper excluded
  std::uint64_t n_departure_phase = 0;
  double tof_min_sec = 0.0, tof_max_sec = 0.0;  // both bounds included
  std::uint64_t n_tof = 0;
  double perilune_alt_min = 0.0, perilune_alt_max = 0.0;  // km, inclusive window
  double max_total_dv = 0.0;                             // km/s
  double h2_energy_threshold = 0.0;                      // exclusive upper bound
  double tli_speed_factor = 0.0;
  std::uint64_t n_propagation_samples = 0;
  double rtol = 0.0, atol = 0.0;
  double max_step = 0.0;
  std::uint64_t max_steps = 0;
  double secondary_radius_km = 0.0;
  double characteristic_length_km = 0.0;  // L*
  double characteristic_time_sec = 0.0;   // T*
};

struct WsbCandidate {
  double sun_phase0 = 0.0;
  double departure_phase = 0.0;
  double tof_sec = 0.0;  // T* · arrival_time_dim
  restricted::State6 departure_state{};
  restricted::State6 perilune_state{};
  double perilune_alt_km = 0.0;
  double perilune_time_dim = 0.0;
  restricted::State6 arrival_state{};
  double h2_kepler = 0.0;
  double dv_departure = 0.0;
  double dv_arrival = 0.0;
  double total_dv = 0.0;  // the ranking key
  double arrival_time_dim = 0.0;
};

struct WsbSearchResult {
  std::vector<WsbCandidate> candidates;
  std::uint64_t n_failures = 0;  // tolerated propagation failures
  std::uint64_t n_perilune = 0;  // perilunes inside the altitude window
};

// What every task shares, computed once per search.
struct WsbTaskContext {
  restricted::State6 departure_state{};
  double v_tli = 0.0;  // TLI speed
  restricted::State6 target_state{};
  double target_radius = 0.0;  // |target position| from the origin
  WsbSearchConfig config;
  double mu = 0.0, mu_sun = 0.0, sun_distance = 0.0, sun_angular_rate = 0.0;
};

// One (Sun phase, time of flight) task over all departure phases;
// candidates in departure-phase order.
Result<WsbSearchResult, std::string> evaluate_task(const WsbTaskContext& context,
                                                   double sun_phase0, double tof_sec);

// Stable ascending order of total_dv; a NaN total ranks after every number.
void sort_candidates(std::vector<WsbCandidate>& candidates);

// Whole searches; one progress unit per task. Successful serial and
// parallel runs return identical results.
Result<WsbSearchResult, std::string> wsb_search_serial(
    const restricted::State6& departure_state, const restricted::State6& target_state,
    const WsbSearchConfig& config, const ProgressSender* progress, double mu, double mu_sun,
    double sun_distance, double sun_angular_rate);
Result<WsbSearchResult, std::string> wsb_search_parallel(
    const restricted::State6& departure_state, const restricted::State6& target_state,
    const WsbSearchConfig& config, const ProgressSender* progress, double mu, double mu_sun,
    double sun_distance, double sun_angular_rate, WorkerPool* pool = nullptr);

}  // namespace tavex::search
