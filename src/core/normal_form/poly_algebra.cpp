// Degree truncation, Poisson bracket, grouping by degree and simplification
// of polynomials with series coefficients.
#include "core/normal_form/poly_algebra.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"

namespace tavex::normal_form {

OrderedPolyMap trim_degree(const TermList& terms, std::int64_t max_degree) {
  OrderedPolyMap out;
  for (const auto& [key, series] : terms) {
    if (wide_degree(key) <= max_degree) out[key] = series;
  }
  return out;
}

Result<BracketSum> poisson_bracket(const TermList& f, const TermList& g) {
  auto nonzero = [](const TermList& terms) {
    std::vector<BracketTerm> out;
    out.reserve(terms.size());
    for (const auto& [key, series] : terms) {
      if (!all_zero_doubles(series)) out.push_back({key, series.data(), series.size()});
    }
    return out;
  };
  return bracket_sum(nonzero(f), nonzero(g), BracketForm::exchange);
}

Result<std::vector<std::pair<std::int64_t, std::vector<MonomialKey>>>> keys_by_order(
    const std::vector<MonomialKey>& keys) {
  std::map<std::int64_t, std::vector<MonomialKey>> groups;
  for (const auto& k : keys) {
    const auto degree = checked_degree(k);
    if (!degree) return fail(tavex::format("幂次之和超出 64 位整数范围：{}", key_debug(k)));
    groups[*degree].push_back(k);
  }
  std::vector<std::pair<std::int64_t, std::vector<MonomialKey>>> out;
  out.reserve(groups.size());
  for (auto& [order, rows] : groups) {
    std::stable_sort(rows.begin(), rows.end());
    out.emplace_back(order, std::move(rows));
  }
  return out;
}

namespace {

void add_into(PolyMap& map, const MonomialKey& key, const CSeries& series) {
  auto [it, inserted] = map.try_emplace(key);
  if (inserted) it->second.assign(series.size(), {0.0, 0.0});
  CSeries& acc = it->second;
  const std::size_t len = std::min(acc.size(), series.size());
  for (std::size_t s = 0; s < len; ++s) {
    acc[s] = {acc[s].real() + series[s].real(), acc[s].imag() + series[s].imag()};
  }
}

bool negligible(const CSeries& s, double eps) {
  if (eps <= 0.0) return all_zero_doubles(s);
  // A NaN eps compares false everywhere and so keeps nothing.
  bool keep = false;
  for (const auto& c : s) keep = keep || modulus(c) > eps;
  return !keep;
}

// NOTE: sized for every term at once: growing by rehashes moves millions of
// entries in one go, too long a stretch without a poll.
PolyMap map_for(const TermList& terms) {
  PolyMap map;
  map.reserve(terms.size());
  return map;
}

}  // namespace

// Both simplifications return what they have once interrupted; their
// caller drops it.
PolyMap simplify_merged(const TermList& terms, double eps) {
  PolyMap merged = map_for(terms);
  const InterruptPoll interrupt;
  for (const auto& [key, series] : terms) {
    if (interrupt.requested()) return merged;
    add_into(merged, key, series);
  }
  for (auto it = merged.begin(); it != merged.end();) {
    if (interrupt.requested()) return merged;
    it = negligible(it->second, eps) ? merged.erase(it) : std::next(it);
  }
  return merged;
}

PolyMap simplify_per_term(const TermList& terms, double eps) {
  PolyMap merged = map_for(terms);
  const InterruptPoll interrupt;
  for (const auto& [key, series] : terms) {
    if (interrupt.requested()) return merged;
    double sum = 0.0;
    for (const auto& c : series) sum += modulus(c);
    const double mean = sum / static_cast<double>(series.size());
    if (eps >= mean) continue;  // a NaN on either side keeps the term
    add_into(merged, key, series);
  }
  return merged;
}

}  // namespace tavex::normal_form
