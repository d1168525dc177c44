// Constrained ranking and crowding distance of NSGA-II (Deb et al. 2002):
// feasibility first, then Pareto fronts, then violation.
#include "core/nsga2/nondominated_sort.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "core/base/interrupt.hpp"
#include "core/nsga2/pareto_fronts.hpp"
#include "core/nsga2/total_order.hpp"

namespace tavex::nsga2 {

namespace {

// Ranks `members` from `base` by violation, ascending under totalOrder with
// ties in member order; a rank is shared only by violations that compare
// equal, so every NaN starts a rank of its own.
void rank_by_violation(const std::vector<std::size_t>& members, const std::vector<double>& viol,
                       long long base, std::vector<long long>& rank) {
  std::vector<std::pair<std::int64_t, std::size_t>> keyed;
  keyed.reserve(members.size());
  for (std::size_t i : members) keyed.emplace_back(total_order_key(viol[i]), i);
  // Pairs of (key, index) sort exactly as a stable sort on the key. An
  // interrupted run's ranks are dropped by its caller.
  if (!sort_unless_interrupted(std::less<>(),
                               [&](auto less) { std::sort(keyed.begin(), keyed.end(), less); })) {
    return;
  }
  long long r = base;
  for (std::size_t q = 0; q < keyed.size(); ++q) {
    const std::size_t i = keyed[q].second;
    if (q > 0 && viol[i] != viol[keyed[q - 1].second]) ++r;
    rank[i] = r;
  }
}

}  // namespace

std::vector<long long> constrained_rank(const FitMatrix& fit, const std::vector<double>& viol) {
  std::vector<std::size_t> feasible;
  std::vector<std::size_t> infeasible;
  for (std::size_t i = 0; i < fit.n; ++i) {
    (viol[i] <= 0.0 ? feasible : infeasible).push_back(i);
  }
  std::vector<long long> rank(fit.n, 0);
  if (feasible.empty()) {
    rank_by_violation(infeasible, viol, 0, rank);
    return rank;
  }
  const std::vector<long long> fronts = pareto_fronts(fit, feasible);
  long long base = 0;
  for (std::size_t p = 0; p < feasible.size(); ++p) {
    rank[feasible[p]] = fronts[p];
    base = std::max(base, fronts[p] + 1);
  }
  rank_by_violation(infeasible, viol, base, rank);
  return rank;
}

std::vector<double> crowding_distance(const FitMatrix& fit, const std::vector<long long>& rank) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::size_t n = fit.n;
  std::vector<double> crowd(n, 0.0);
  if (n == 0) return crowd;

  // Group members by rank with a counting sort: ascending member index
  // within each group.
  const auto n_groups = static_cast<std::size_t>(*std::max_element(rank.begin(), rank.end()) + 1);
  std::vector<std::size_t> start(n_groups + 1, 0);
  for (long long r : rank) ++start[static_cast<std::size_t>(r) + 1];
  for (std::size_t g = 0; g < n_groups; ++g) start[g + 1] += start[g];
  std::vector<std::size_t> grouped(n);
  {
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) grouped[next[static_cast<std::size_t>(rank[i])]++] = i;
  }

  // Numbers ascending, NaN after every number, ties in member order. Sorting
  // on (value, index) makes the order independent of the group size.
  struct Entry {
    double value;
    std::size_t index;
  };
  auto before = [](const Entry& a, const Entry& b) {
    const bool a_nan = std::isnan(a.value);
    const bool b_nan = std::isnan(b.value);
    if (a_nan || b_nan) return a_nan == b_nan ? a.index < b.index : b_nan;
    if (a.value != b.value) return a.value < b.value;
    return a.index < b.index;
  };

  std::vector<Entry> sorted;
  for (std::size_t g = 0; g < n_groups; ++g) {
    const std::size_t size = start[g + 1] - start[g];
    const std::size_t* members = grouped.data() + start[g];
    if (size <= 2) {
      for (std::size_t q = 0; q < size; ++q) crowd[members[q]] = inf;
      continue;
    }
    for (std::size_t k = 0; k < fit.m; ++k) {
      sorted.clear();
      for (std::size_t q = 0; q < size; ++q) sorted.push_back({fit.row(members[q])[k], members[q]});
      if (!sort_unless_interrupted(
              before, [&](auto less) { std::sort(sorted.begin(), sorted.end(), less); })) {
        return crowd;
      }
      crowd[sorted.front().index] = inf;
      crowd[sorted.back().index] = inf;
      const double range = sorted.back().value - sorted.front().value;
      // NOTE: a NaN range is not below the threshold: it spreads NaN to the
      // interior members, as IEEE arithmetic says.
      if (range < 1e-30) continue;
      for (std::size_t p = 1; p + 1 < size; ++p) {
        crowd[sorted[p].index] += (sorted[p + 1].value - sorted[p - 1].value) / range;
      }
    }
  }
  return crowd;
}

Result<SortResult> sort_population(const std::vector<std::vector<double>>& fit,
                                   const std::vector<double>& viol) {
  if (fit.empty()) return fail("fit must not be empty");
  if (viol.size() != fit.size()) return fail("fit and viol must have the same length");
  const std::size_t m = fit.front().size();
  for (const auto& row : fit) {
    if (m == 0 || row.size() != m) return fail("fit must be a non-empty rectangular matrix");
  }
  FitMatrix matrix;
  matrix.n = fit.size();
  matrix.m = m;
  matrix.values.reserve(matrix.n * m);
  for (const auto& row : fit) matrix.values.insert(matrix.values.end(), row.begin(), row.end());
  SortResult result;
  result.rank = constrained_rank(matrix, viol);
  if (interrupt_stopped()) return fail(kInterruptedText);
  result.crowd = crowding_distance(matrix, result.rank);
  if (interrupt_stopped()) return fail(kInterruptedText);
  return result;
}

}  // namespace tavex::nsga2
