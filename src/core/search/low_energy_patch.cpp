// Low-energy patch pairing: Cartesian product of two state sets, mismatch
// norms, weighted cost and a stable ranking; serial and parallel forms build
// the same pre-sort list, so their rankings agree.
#include "core/search/low_energy_patch.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/interrupt.hpp"
#include "core/base/worker_pool.hpp"

namespace tavex::search {

LowEnergyPatchCandidate candidate_at(std::span<const double> states_a,
                                     std::span<const double> states_b, std::size_t i_a,
                                     std::size_t i_b, double weight_r, double weight_v) {
  LowEnergyPatchCandidate c;
  std::copy_n(states_a.begin() + 6 * i_a, 6, c.state_a.begin());
  std::copy_n(states_b.begin() + 6 * i_b, 6, c.state_b.begin());
  c.i_a = i_a;
  c.i_b = i_b;
  double d[6];
  for (int k = 0; k < 6; ++k) d[k] = c.state_a[k] - c.state_b[k];
  c.delta_r = std::sqrt(d[2] * d[2] + (d[1] * d[1] + d[0] * d[0]));
  c.delta_v = std::sqrt(d[5] * d[5] + (d[4] * d[4] + d[3] * d[3]));
  c.cost = weight_r * c.delta_r + weight_v * c.delta_v;
  return c;
}

void stable_sort_by_cost(std::vector<LowEnergyPatchCandidate>& candidates) {
  // NOTE: `<` alone is no strict weak ordering once a cost is NaN; NaN
  // costs are placed after all numbers so the ranking stays well defined.
  // An interrupted sort leaves the list in no order; its caller drops it.
  (void)sort_unless_interrupted(
      [](const LowEnergyPatchCandidate& x, const LowEnergyPatchCandidate& y) {
        if (std::isnan(x.cost)) return false;
        if (std::isnan(y.cost)) return true;
        return x.cost < y.cost;
      },
      [&](auto less) { std::stable_sort(candidates.begin(), candidates.end(), less); });
}

std::vector<LowEnergyPatchCandidate> low_energy_patch_serial(std::span<const double> states_a,
                                                             std::span<const double> states_b,
                                                             const ProgressSender* progress,
                                                             double weight_r, double weight_v) {
  const std::size_t n_a = states_a.size() / 6;
  const std::size_t n_b = states_b.size() / 6;
  std::vector<LowEnergyPatchCandidate> out;
  out.reserve(n_a * n_b);
  for (std::size_t i = 0; i < n_a; ++i) {
    // An interrupted run's list is incomplete; its caller drops it.
    if (interrupt_requested()) return out;
    for (std::size_t j = 0; j < n_b; ++j) {
      out.push_back(candidate_at(states_a, states_b, i, j, weight_r, weight_v));
      report_progress(progress, 1);
    }
  }
  stable_sort_by_cost(out);
  return out;
}

std::vector<LowEnergyPatchCandidate> low_energy_patch_parallel(
    std::span<const double> states_a, std::span<const double> states_b,
    const ProgressSender* progress, double weight_r, double weight_v, WorkerPool* pool) {
  const std::size_t n_b = states_b.size() / 6;
  const std::size_t n_pairs = n_b == 0 ? 0 : (states_a.size() / 6) * n_b;
  std::vector<LowEnergyPatchCandidate> out = parallel_map<LowEnergyPatchCandidate>(
      n_pairs, true,
      [&](std::size_t q) {
        LowEnergyPatchCandidate c =
            candidate_at(states_a, states_b, q / n_b, q % n_b, weight_r, weight_v);
        report_progress(progress, 1);
        return c;
      },
      pool);
  stable_sort_by_cost(out);
  return out;
}

}  // namespace tavex::search
