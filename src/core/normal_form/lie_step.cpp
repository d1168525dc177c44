// Lie-transform step of the time-periodic center-manifold reduction.
#include "core/normal_form/lie_step.hpp"

#include <algorithm>

#include "core/base/interrupt.hpp"
#include "core/normal_form/bracket.hpp"
#include "core/normal_form/poly_algebra.hpp"

namespace tavex::normal_form {

namespace {

// Mean sample modulus at or below which a term is dropped.
constexpr double kPruneMean = 1e-15;

void add_series(PolyMap& map, const MonomialKey& key, const CSeries& series) {
  auto [it, inserted] = map.try_emplace(key, series);
  if (inserted) return;
  CSeries& acc = it->second;
  const std::size_t len = std::min(acc.size(), series.size());
  for (std::size_t s = 0; s < len; ++s) {
    acc[s] = {acc[s].real() + series[s].real(), acc[s].imag() + series[s].imag()};
  }
}

double mean_modulus(const CSeries& s) {
  double sum = 0.0;
  for (const auto& c : s) sum += modulus(c);
  return sum / static_cast<double>(s.size());
}

}  // namespace

bool is_invariant_term(const MonomialKey& k) { return k[0] == k[3]; }
bool is_center_term(const MonomialKey& k) {
  return k[0] == k[3] && k[1] == k[4] && k[2] == k[5];
}

namespace {

bool kept_by(StepKind kind, const MonomialKey& k) {
  return kind == StepKind::invariant ? is_invariant_term(k) : is_center_term(k);
}

// Whether the pass of one degree deletes term k from it: an invariant pass
// every term it does not keep, a center pass only the terms it solved for
// (those of the generator), not others the brackets brought in.
bool deleted_by_pass(StepKind kind, const MonomialKey& k, const PolyMap& generator) {
  if (kept_by(kind, k)) return false;
  return kind == StepKind::invariant || generator.contains(k);
}

std::vector<BracketTerm> nonzero_terms(const PolyMap& map) {
  std::vector<BracketTerm> out;
  out.reserve(map.size());
  for (const auto& [k, s] : map) {
    if (!all_zero_moduli(s.data(), s.size())) out.push_back({k, s.data(), s.size()});
  }
  return out;
}

std::vector<BracketTerm> nonzero_terms(const BracketSum& sum) {
  std::vector<BracketTerm> out;
  out.reserve(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i) {
    if (!all_zero_moduli(sum.samples(i), sum.lengths[i])) {
      out.push_back({sum.keys[i], sum.samples(i), sum.lengths[i]});
    }
  }
  return out;
}

// A polynomial map as a flat sum, its terms in the map's iteration order.
BracketSum flatten(const PolyMap& map) {
  BracketSum out;
  for (const auto& [k, s] : map) {
    out.keys.push_back(k);
    out.offsets.push_back(out.coefs.size());
    out.lengths.push_back(s.size());
    out.coefs.insert(out.coefs.end(), s.begin(), s.end());
  }
  return out;
}

// Adds sum/divisor into target; an empty sum adds the zero term.
void add_scaled(PolyMap& target, const BracketSum& sum, double divisor, std::size_t n) {
  if (sum.size() == 0) {
    add_series(target, MonomialKey{}, CSeries(n, {0.0, 0.0}));
    return;
  }
  CSeries scaled;
  for (std::size_t i = 0; i < sum.size(); ++i) {
    const auto* s = sum.samples(i);
    scaled.resize(sum.lengths[i]);
    for (std::size_t j = 0; j < scaled.size(); ++j) {
      scaled[j] = {s[j].real() / divisor, s[j].imag() / divisor};
    }
    add_series(target, sum.keys[i], scaled);
  }
}

// The generator of one degree: zero for kept monomials, the homological
// solution for the others.
Result<PolyMap> solve_degree(const PolyMap& hn, const std::vector<double>& tlist, StepKind kind,
                             double lam, double wp, double wv) {
  const std::size_t n = tlist.size();
  PolyMap wn;
  for (const auto& [k, c] : hn) {
    if (kept_by(kind, k)) {
      wn[k] = CSeries(n, {0.0, 0.0});
      continue;
    }
    auto w = solve_homological(k, c, homological_divisor(k, lam, wp, wv),
                               divisor_scale(k, lam, wp, wv), tlist, kind);
    if (!w) return fail(std::move(w).error());
    wn[k] = std::move(*w);
  }
  return wn;
}

// Adds sign·L_W^k(B_0)/(k + shift)! into H at degree start + k·(deg − 2)
// for k = 1, 2, … while that degree is at most max_order; b holds B_0. The
// chain runs on flat copies: brackets of brackets never become maps.
Status<> add_lie_chain(DegreeMap& h, BracketSum b, std::int64_t start, std::int64_t deg,
                       std::int64_t max_order, const std::vector<BracketTerm>& w_terms,
                       double sign, int shift, std::size_t n) {
  double factorial = 1.0;
  std::int64_t target = start;
  for (std::int64_t k = 1;; ++k) {
    // A target past max_order, or past 64 bits, ends the chain.
    if (__builtin_add_overflow(target, deg - 2, &target) || target > max_order) break;
    auto next = bracket_sum(nonzero_terms(b), w_terms, BracketForm::lie);
    if (!next) return fail(std::move(next).error());
    b = std::move(*next);
    factorial *= static_cast<double>(k + shift);
    add_scaled(h[target], b, sign * factorial, n);
  }
  return ok_status();
}

// ∂W/∂t of the nonzero generator terms; empty when W does not depend on t.
PolyMap generator_rate(const PolyMap& wn, const std::vector<double>& tlist) {
  PolyMap rate;
  if (tlist.size() < 2) return rate;
  for (const auto& [k, w] : wn) {
    CSeries dw = periodic_derivative(w, tlist);
    if (!all_zero_doubles(dw)) rate.emplace(k, std::move(dw));
  }
  return rate;
}

}  // namespace

Result<PolyMap> lie_bracket(const PolyMap& x, const PolyMap& w, std::size_t n) {
  auto sum = bracket_sum(nonzero_terms(x), nonzero_terms(w), BracketForm::lie);
  if (!sum) return fail(std::move(sum).error());
  PolyMap out;
  for (std::size_t i = 0; i < sum->size(); ++i) {
    const auto* s = sum->samples(i);
    out.emplace(sum->keys[i], CSeries(s, s + sum->lengths[i]));
  }
  if (out.empty()) out.emplace(MonomialKey{}, CSeries(n, {0.0, 0.0}));
  return out;
}

PolyMap polylist_simplify(const PolyMap& map) {
  PolyMap out;
  std::size_t last_len = 0;
  for (const auto& [k, s] : map) {
    last_len = s.size();
    if (!s.empty() && mean_modulus(s) > kPruneMean) add_series(out, k, s);
  }
  std::erase_if(out, [](const auto& e) {
    return e.second.empty() || !(mean_modulus(e.second) > kPruneMean);
  });
  if (out.empty()) {
    out.emplace(MonomialKey{}, CSeries(last_len == 0 ? 1 : last_len, {0.0, 0.0}));
  }
  return out;
}

Result<DegreeMap> lie_transform_step(DegreeMap& h, std::int64_t max_order,
                                     const std::vector<double>& tlist, StepKind kind, double lam,
                                     double wp, double wv) {
  DegreeMap generators;
  const std::size_t n = tlist.size();
  for (std::int64_t deg = 3; deg <= max_order; ++deg) {
    if (interrupt_requested()) return fail(kInterruptedText);
    auto solved = solve_degree(h[deg], tlist, kind, lam, wp, wv);
    if (!solved) return fail(std::move(solved).error());
    const PolyMap& wn = generators[deg] = std::move(*solved);
    const std::vector<BracketTerm> w_terms = nonzero_terms(wn);

    // NOTE: every bracket chain starts from H as it stood before this pass
    // (a snapshot), so the pass adds exactly exp(L_W)H − H; chaining from
    // degrees already updated in the pass would count brackets twice.
    // Only degrees that a first bracket can carry to max_order or below.
    std::vector<std::pair<std::int64_t, BracketSum>> snapshot;
    for (const auto& [m, poly] : h) {
      if (m >= 2 && m <= max_order - (deg - 2) && !poly.empty()) snapshot.emplace_back(m, flatten(poly));
    }
    std::sort(snapshot.begin(), snapshot.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [m, b] : snapshot) {
      auto chained = add_lie_chain(h, std::move(b), m, deg, max_order, w_terms, 1.0, 0, n);
      if (!chained) return fail(std::move(chained).error());
    }
    // NOTE: a generator that depends on t adds −Σ_k L_W^k(∂W/∂t)/(k + 1)!
    // (the flow of W in the phase space extended by t and its conjugate).
    // The homological equation cancels the k = 0 term in H[deg]; the others
    // are added here; the first lands at degree 2·deg − 2.
    const PolyMap rate = 2 * deg - 2 <= max_order ? generator_rate(wn, tlist) : PolyMap{};
    if (!rate.empty()) {
      auto chained = add_lie_chain(h, flatten(rate), deg, deg, max_order, w_terms, -1.0, 1, n);
      if (!chained) return fail(std::move(chained).error());
    }

    PolyMap& hn = h[deg];
    std::erase_if(hn, [&](const auto& e) { return deleted_by_pass(kind, e.first, wn); });
    if (hn.empty()) hn.emplace(MonomialKey{}, CSeries(n, {0.0, 0.0}));
  }

  for (auto it = h.begin(); it != h.end();) {
    if (it->second.empty()) {
      it = h.erase(it);
    } else {
      it->second = polylist_simplify(it->second);
      ++it;
    }
  }
  return generators;
}

}  // namespace tavex::normal_form
