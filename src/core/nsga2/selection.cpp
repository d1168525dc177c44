// Binary tournament and environmental selection of NSGA-II (Deb et al. 2002).
#include "core/nsga2/selection.hpp"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include "core/base/interrupt.hpp"
#include "core/nsga2/total_order.hpp"

namespace tavex::nsga2 {

Result<std::vector<std::size_t>> tournament_selection(const std::vector<long long>& rank,
                                                      const std::vector<double>& crowd,
                                                      const std::vector<unsigned long long>& draws) {
  if (rank.empty() || rank.size() != crowd.size() || draws.size() % 2 != 0) {
    return fail("invalid rank, crowd or tournament draws");
  }
  const std::size_t n = rank.size();
  std::vector<std::size_t> winners;
  winners.reserve(draws.size() / 2);
  for (std::size_t k = 0; k + 1 < draws.size(); k += 2) {
    const unsigned long long a = draws[k];
    const unsigned long long b = draws[k + 1];
    if (a >= n || b >= n) return fail("tournament draw is outside population");
    // NOTE: in a rank tie a NaN crowding distance fails the comparison on
    // either side and hands the win to the second draw.
    const bool first_wins = rank[a] < rank[b] || (rank[a] == rank[b] && crowd[a] >= crowd[b]);
    winners.push_back(static_cast<std::size_t>(first_wins ? a : b));
  }
  return winners;
}

Result<std::vector<std::size_t>> environmental_selection(const std::vector<long long>& rank,
                                                         const std::vector<double>& crowd,
                                                         unsigned long long n_keep) {
  if (n_keep > rank.size() || rank.size() != crowd.size()) {
    return fail("invalid rank, crowd or n_keep");
  }
  // Comparing (rank, reversed crowding key, index) gives the stable order by
  // rank ascending and crowding distance descending; the index settles every
  // remaining tie, so only the kept prefix needs sorting.
  struct Keyed {
    long long rank;
    std::int64_t crowd_key;
    std::size_t index;
  };
  std::vector<Keyed> keyed(rank.size());
  for (std::size_t i = 0; i < rank.size(); ++i) keyed[i] = {rank[i], total_order_key(crowd[i]), i};
  auto before = [](const Keyed& a, const Keyed& b) {
    return std::tie(a.rank, b.crowd_key, a.index) < std::tie(b.rank, a.crowd_key, b.index);
  };
  const auto keep = static_cast<std::size_t>(n_keep);
  const bool sorted = sort_unless_interrupted(before, [&](auto less) {
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(keep),
                      keyed.end(), less);
  });
  if (!sorted) return fail(kInterruptedText);
  std::vector<std::size_t> survivors(keep);
  for (std::size_t q = 0; q < keep; ++q) survivors[q] = keyed[q].index;
  return survivors;
}

}  // namespace tavex::nsga2
