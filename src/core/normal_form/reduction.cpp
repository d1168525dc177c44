// Center-manifold reduction driver: real Hamiltonian between steps, each
// step run in the complex coordinates that diagonalise the centre pairs.
#include "core/normal_form/reduction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <complex>
#include <map>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/normal_form/basis_change.hpp"
#include "core/normal_form/lie_step.hpp"

namespace tavex::normal_form {

namespace {

void add_into(PolyMap& poly, const MonomialKey& key, const CSeries& series) {
  auto [it, inserted] = poly.try_emplace(key, series);
  if (inserted) return;
  CSeries& acc = it->second;
  const std::size_t len = std::min(acc.size(), series.size());
  for (std::size_t s = 0; s < len; ++s) {
    acc[s] = {acc[s].real() + series[s].real(), acc[s].imag() + series[s].imag()};
  }
}

CSeries real_series(double value, std::size_t n) { return CSeries(n, {value, 0.0}); }


DegreeMap real_parts(const DegreeMap& h) {
  DegreeMap out;
  for (const auto& [degree, poly] : h) {
    PolyMap& target = out[degree];
    for (const auto& [k, s] : poly) {
      CSeries re(s.size());
      for (std::size_t i = 0; i < s.size(); ++i) re[i] = {s[i].real(), 0.0};
      target.emplace(k, std::move(re));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> check_period_grid(const std::vector<double>& tlist) {
  if (tlist.size() < 2) return std::nullopt;
  const double step = tlist[1] - tlist[0];
  for (std::size_t k = 0; k + 1 < tlist.size(); ++k) {
    const double gap = tlist[k + 1] - tlist[k];
    // Spacing error allowed: 1e-9 of the step plus the rounding of the times.
    const double slack = 1e-9 * std::abs(step) +
                         16.0 * std::numeric_limits<double>::epsilon() *
                             (std::abs(tlist[k]) + std::abs(tlist[k + 1]));
    if (!(step > 0.0) || !(std::abs(gap - step) <= slack)) {
      return tavex::format("tlist 须为等距递增的一个周期采样：第 {} 个间隔为 {}，首个间隔为 {}", k, gap,
                           step);
    }
  }
  return std::nullopt;
}

double reduction_bytes(std::int64_t max_order, std::size_t n) {
  double monomials = 1.0;
  for (int j = 1; j <= 6; ++j) {
    monomials *= static_cast<double>(max_order + j) / static_cast<double>(j);
  }
  return monomials * (static_cast<double>(sizeof(MonomialKey)) +
                      static_cast<double>(n) * static_cast<double>(sizeof(std::complex<double>)));
}

bool reduction_can_grow(const std::vector<MonomialKey>& keys,
                        const std::vector<std::vector<double>>& coefs, std::int64_t max_order) {
  for (std::size_t i = 0; i < keys.size() && i < coefs.size(); ++i) {
    const WideDegree degree = wide_degree(keys[i]);
    if (degree < 3 || degree > max_order) continue;
    if (std::any_of(coefs[i].begin(), coefs[i].end(), [](double c) { return c != 0.0; })) {
      return true;
    }
  }
  return false;
}

double coupling_measure(const std::vector<MonomialKey>& keys,
                        const std::vector<std::vector<double>>& coefs) {
  double best = 0.0;
  for (std::size_t t = 0; t < keys.size() && t < coefs.size(); ++t) {
    const MonomialKey& k = keys[t];
    const WideDegree centre = WideDegree{k[1]} + k[2] + k[4] + k[5];
    if (k[0] == k[3] || centre < 1) continue;
    // A one-sample row repeated to N samples has the same maximum.
    for (double c : coefs[t]) {
      const double a = std::abs(c);
      if (a > best) best = a;
    }
  }
  return best;
}

Result<DegreeMap> assemble_hamiltonian(const ReductionInput& in) {
  const std::size_t n = in.tlist.size();
  DegreeMap h;
  add_into(h[2], {1, 0, 0, 1, 0, 0}, real_series(in.lam, n));
  add_into(h[2], {0, 2, 0, 0, 0, 0}, real_series(in.wp / 2.0, n));
  add_into(h[2], {0, 0, 0, 0, 2, 0}, real_series(in.wp / 2.0, n));
  add_into(h[2], {0, 0, 2, 0, 0, 0}, real_series(in.wv / 2.0, n));
  add_into(h[2], {0, 0, 0, 0, 0, 2}, real_series(in.wv / 2.0, n));
  for (std::size_t t = 0; t < in.higher_keys.size(); ++t) {
    const MonomialKey& k = in.higher_keys[t];
    const WideDegree wide = wide_degree(k);
    if (wide <= 0 || wide > in.max_order) continue;
    const auto degree = static_cast<std::int64_t>(wide);
    // NOTE: the basis change expands non-negative powers only; a negative
    // exponent of a centre variable would silently vanish from the term.
    if (std::any_of(k.begin(), k.end(), [](std::int64_t e) { return e < 0; })) {
      return fail(tavex::format("pows 幂次不能为负，得到 {}", key_debug(k)));
    }
    const std::vector<double>& row = in.higher_coefs[t];
    CSeries series;
    if (row.size() == 1) {
      series = real_series(row[0], n);
    } else if (row.size() == n) {
      series.reserve(n);
      for (double v : row) series.emplace_back(v, 0.0);
    } else {
      return fail(tavex::format("hamiltonian_terms 系数长度 {} 与 tlist 长度 {} 不一致（pow={}）",
                                row.size(), n, key_debug(k)));
    }
    add_into(h[degree], k, series);
  }
  return h;
}

Result<ReductionResult> center_manifold_reduce(const ReductionInput& in) {
  ReductionResult out;
  out.pre_coupling = coupling_measure(in.higher_keys, in.higher_coefs);
  auto assembled = assemble_hamiltonian(in);
  if (!assembled) return fail(std::move(assembled).error());
  DegreeMap h = std::move(*assembled);

  for (std::size_t step = 0; step < in.steps.size(); ++step) {
    DegreeMap hc = linear_basis_change(h, 0);
    auto g = lie_transform_step(hc, in.max_order, in.tlist, in.steps[step], in.lam, in.wp, in.wv);
    if (!g) return fail(std::move(g).error());
    h = real_parts(linear_basis_change(hc, 1));
    if (interrupt_requested()) return fail(kInterruptedText);
    for (auto& [degree, poly] : *g) {
      for (auto& [k, w] : poly) out.generators.push_back({step, degree, k, std::move(w)});
    }
  }

  std::map<std::int64_t, const PolyMap*> by_degree;
  for (const auto& [degree, poly] : h) by_degree.emplace(degree, &poly);
  PolyMap merged;
  for (const auto& [degree, poly] : by_degree) {
    for (const auto& [k, s] : *poly) add_into(merged, k, s);
  }
  const PolyMap simplified = polylist_simplify(merged);
  out.h_keys.reserve(simplified.size());
  out.h_coefs.reserve(simplified.size());
  for (const auto& [k, s] : simplified) {
    out.h_keys.push_back(k);
    std::vector<double> re(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) re[i] = s[i].real();
    out.h_coefs.push_back(std::move(re));
  }
  return out;
}

}  // namespace tavex::normal_form
