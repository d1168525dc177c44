// Pareto front numbers by efficient non-dominated sorting (ENS-BS, Zhang et
// al. 2015): members visited in lexicographic order can only be dominated by
// members visited before them.
#include "core/nsga2/pareto_fronts.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/base/interrupt.hpp"

namespace tavex::nsga2 {

namespace {

bool has_nan(const double* row, std::size_t m) {
  for (std::size_t k = 0; k < m; ++k) {
    if (std::isnan(row[k])) return true;
  }
  return false;
}

// Smallest front k in [0, n_fronts) that does not dominate the member, or
// n_fronts. NOTE: a member dominated by front k is dominated by front k-1
// too (its dominator has a dominator there, and domination is transitive),
// so "dominated by front k" is monotone in k and bisection finds the edge.
template <class Dominated>
std::size_t first_free_front(std::size_t n_fronts, Dominated&& dominated) {
  std::size_t lo = 0;
  std::size_t hi = n_fronts;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (dominated(mid)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

std::vector<long long> pareto_fronts(const FitMatrix& fit, const std::vector<std::size_t>& members) {
  const std::size_t m = fit.m;
  std::vector<long long> front(members.size(), 0);

  // Lexicographic order; the first objective is kept beside the position so
  // that most comparisons need not reach into the rows.
  struct Keyed {
    double first;
    std::size_t p;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(members.size());
  for (std::size_t p = 0; p < members.size(); ++p) {
    const double* row = fit.row(members[p]);
    if (!has_nan(row, m)) keyed.push_back({row[0], p});
  }
  // An interrupted run returns whatever it has: its caller drops it.
  const bool sorted = sort_unless_interrupted(
      [&](const Keyed& a, const Keyed& b) {
        if (a.first != b.first) return a.first < b.first;
        const double* ra = fit.row(members[a.p]);
        const double* rb = fit.row(members[b.p]);
        return std::lexicographical_compare(ra + 1, ra + m, rb + 1, rb + m);
      },
      [&](auto less) { std::sort(keyed.begin(), keyed.end(), less); });
  if (!sorted) return front;
  const std::size_t count = keyed.size();
  std::vector<std::size_t> order(count);
  std::vector<double> rows(count * m);
  for (std::size_t q = 0; q < count; ++q) {
    order[q] = keyed[q].p;
    std::copy_n(fit.row(members[order[q]]), m, rows.data() + q * m);
  }

  if (m == 1) {
    // One objective: a dominates b exactly when a < b.
    long long f = 0;
    for (std::size_t q = 0; q < count; ++q) {
      if (q > 0 && rows[q - 1] < rows[q]) ++f;
      front[order[q]] = f;
    }
    return front;
  }

  if (m == 2) {
    // NOTE: within a front visited in lexicographic order the second
    // objective never increases, so the member added last dominates a newcomer
    // whenever any member of that front does.
    std::vector<double> last0;
    std::vector<double> last1;
    const InterruptPoll interrupt;
    for (std::size_t q = 0; q < count; ++q) {
      if (interrupt.requested()) return front;
      const double s0 = rows[2 * q];
      const double s1 = rows[2 * q + 1];
      const std::size_t k = first_free_front(last0.size(), [&](std::size_t f) {
        return last1[f] <= s1 && !(last0[f] == s0 && last1[f] == s1);
      });
      if (k == last0.size()) {
        last0.push_back(s0);
        last1.push_back(s1);
      } else {
        last0[k] = s0;
        last1[k] = s1;
      }
      front[order[q]] = static_cast<long long>(k);
    }
    return front;
  }

  if (m == 3) {
    // NOTE: earlier members have no larger first objective, so one of them
    // dominates a newcomer when its (second, third) projection is no larger
    // and the rows differ. Each front keeps the staircase of its minimal
    // projections (third objective strictly falling as the second rises); the
    // staircase point with the largest second objective not above the
    // newcomer's has the smallest third among all candidates, so it alone
    // decides. Equal projections within a front belong to identical rows.
    struct Corner {
      double third;
      double first;
    };
    std::vector<std::map<double, Corner>> stairs;
    const InterruptPoll interrupt;
    for (std::size_t q = 0; q < count; ++q) {
      if (interrupt.requested()) return front;
      const double* s = rows.data() + 3 * q;
      const std::size_t k = first_free_front(stairs.size(), [&](std::size_t f) {
        const auto& stair = stairs[f];
        auto it = stair.upper_bound(s[1]);
        if (it == stair.begin()) return false;
        --it;
        if (it->second.third > s[2]) return false;
        return !(it->first == s[1] && it->second.third == s[2] && it->second.first == s[0]);
      });
      if (k == stairs.size()) stairs.emplace_back();
      auto& stair = stairs[k];
      auto it = stair.lower_bound(s[1]);
      while (it != stair.end() && it->second.third >= s[2]) it = stair.erase(it);
      stair.emplace_hint(it, s[1], Corner{s[2], s[0]});
      front[order[q]] = static_cast<long long>(k);
    }
    return front;
  }

  // t precedes s lexicographically, so t[0] <= s[0]; t dominates s when it is
  // no worse in every other objective and the rows differ.
  auto dominates_later = [m](const double* t, const double* s) {
    bool same = t[0] == s[0];
    for (std::size_t k = 1; k < m; ++k) {
      if (t[k] > s[k]) return false;
      same = same && t[k] == s[k];
    }
    return !same;
  };
  std::vector<std::vector<std::size_t>> fronts;
  const InterruptPoll interrupt;
  for (std::size_t q = 0; q < count; ++q) {
    // NOTE: a member may be compared with every member before it: a large
    // population takes many seconds here.
    if (interrupt.requested()) return front;
    const double* s = rows.data() + q * m;
    const std::size_t k = first_free_front(fronts.size(), [&](std::size_t f) {
      // The latest members of a front are the closest to s in the visiting
      // order and the likeliest to dominate it: scan them first.
      const auto& members_f = fronts[f];
      for (auto it = members_f.rbegin(); it != members_f.rend(); ++it) {
        if (dominates_later(rows.data() + *it * m, s)) return true;
      }
      return false;
    });
    if (k == fronts.size()) fronts.emplace_back();
    fronts[k].push_back(q);
    front[order[q]] = static_cast<long long>(k);
  }
  return front;
}

}  // namespace tavex::nsga2
