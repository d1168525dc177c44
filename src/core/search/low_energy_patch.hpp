// Low-energy patch search: every pair of two sets of section-crossing
// states, ranked by a weighted sum of position and velocity mismatch.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/base/worker_pool.hpp"
#include "core/search/progress.hpp"

namespace tavex::search {

struct LowEnergyPatchCandidate {
  std::array<double, 6> state_a{};
  std::array<double, 6> state_b{};
  std::size_t i_a = 0;
  std::size_t i_b = 0;
  double delta_r = 0.0;
  double delta_v = 0.0;
  double cost = 0.0;  // weight_r * delta_r + weight_v * delta_v
};

// One pair; requires i_a < n_a and i_b < n_b.
LowEnergyPatchCandidate candidate_at(std::span<const double> states_a,
                                     std::span<const double> states_b, std::size_t i_a,
                                     std::size_t i_b, double weight_r, double weight_v);

// Stable ascending sort by cost under `<`; a NaN cost ranks after every
// number, NaN costs keep their pair order among themselves.
void stable_sort_by_cost(std::vector<LowEnergyPatchCandidate>& candidates);

// All n_a * n_b pairs in ranking order; one progress unit per pair.
// Preconditions: both lengths are multiples of 6, n_a * n_b fits size_t.
std::vector<LowEnergyPatchCandidate> low_energy_patch_serial(std::span<const double> states_a,
                                                             std::span<const double> states_b,
                                                             const ProgressSender* progress,
                                                             double weight_r, double weight_v);
std::vector<LowEnergyPatchCandidate> low_energy_patch_parallel(
    std::span<const double> states_a, std::span<const double> states_b,
    const ProgressSender* progress, double weight_r, double weight_v,
    WorkerPool* pool = nullptr);

}  // namespace tavex::search
