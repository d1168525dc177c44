// Real-complex substitution of the centre pairs, applied monomial by
// monomial through expanded products of the substituted variables.
#include "core/normal_form/basis_change.hpp"

#include "core/base/interrupt.hpp"
#include "core/normal_form/poly_algebra.hpp"

namespace tavex::normal_form {

namespace {

// 1/√2 rounded to the nearest double.
constexpr double kS = 0.7071067811865475;
constexpr std::complex<double> kOne{1.0, 0.0};
constexpr std::complex<double> kReal{kS, 0.0};
constexpr std::complex<double> kPlusI{0.0, kS};
constexpr std::complex<double> kMinusI{0.0, -kS};

using ProductMap = std::unordered_map<MonomialKey, std::complex<double>, MonomialKeyHash>;

// product × (Σ v y_c) once.
ProductMap times_linear(const ProductMap& product,
                        const std::vector<std::pair<std::size_t, std::complex<double>>>& row) {
  ProductMap next;
  next.reserve(product.size() * row.size());
  for (const auto& [k, a] : product) {
    for (const auto& [c, v] : row) {
      MonomialKey target = k;
      target[c] += 1;
      auto [it, inserted] = next.try_emplace(target, 0.0);
      const std::complex<double> term = mul(a, v);
      it->second = {it->second.real() + term.real(), it->second.imag() + term.imag()};
    }
  }
  return next;
}

}  // namespace

const std::vector<SubstitutionEntry>& substitution_matrix(BasisDirection direction) {
  static const std::vector<SubstitutionEntry> forward = {
      {0, 0, kOne},  {1, 1, kReal}, {1, 4, kPlusI}, {2, 2, kReal},  {2, 5, kPlusI},
      {3, 3, kOne},  {4, 4, kReal}, {4, 1, kPlusI}, {5, 5, kReal},  {5, 2, kPlusI}};
  static const std::vector<SubstitutionEntry> backward = {
      {0, 0, kOne},  {1, 1, kReal},   {1, 4, kMinusI}, {2, 2, kReal}, {2, 5, kMinusI},
      {3, 3, kOne},  {4, 1, kMinusI}, {4, 4, kReal},   {5, 2, kMinusI}, {5, 5, kReal}};
  return direction == BasisDirection::to_complex ? forward : backward;
}

std::vector<std::pair<std::size_t, std::complex<double>>> row_nonzeros(
    const std::vector<SubstitutionEntry>& m, std::size_t r) {
  std::vector<std::pair<std::size_t, std::complex<double>>> out;
  for (const auto& e : m) {
    if (e.row == r) out.emplace_back(e.column, e.value);
  }
  return out;
}

DegreeMap linear_basis_change(const DegreeMap& h, int flag) {
  const auto& m =
      substitution_matrix(flag == 0 ? BasisDirection::to_complex : BasisDirection::to_real);
  std::array<std::vector<std::pair<std::size_t, std::complex<double>>>, 6> rows;
  for (std::size_t r = 0; r < 6; ++r) rows[r] = row_nonzeros(m, r);
  DegreeMap out;
  for (const auto& [degree, poly] : h) {
    PolyMap& target = out[degree];
    for (const auto& [k, c] : poly) {
      // An interrupted change is incomplete; its caller drops it.
      if (interrupt_requested()) return out;
      ProductMap product{{MonomialKey{}, kOne}};
      for (std::size_t r = 0; r < 6; ++r) {
        if (k[r] == 0) continue;
        if (rows[r].size() == 1) {
          // A single-entry row contributes v^k · y_c^k.
          const auto [col, v] = rows[r][0];
          const std::complex<double> vk = complex_power(v, static_cast<std::uint64_t>(k[r]));
          ProductMap moved;
          moved.reserve(product.size());
          for (const auto& [pk, a] : product) {
            MonomialKey shifted = pk;
            shifted[col] += k[r];
            moved.emplace(shifted, mul(a, vk));
          }
          product = std::move(moved);
          continue;
        }
        for (std::int64_t e = 0; e < k[r]; ++e) product = times_linear(product, rows[r]);
      }
      for (const auto& [pk, a] : product) {
        auto [it, inserted] = target.try_emplace(pk);
        if (inserted) it->second.assign(c.size(), {0.0, 0.0});
        CSeries& acc = it->second;
        for (std::size_t s = 0; s < c.size() && s < acc.size(); ++s) {
          const std::complex<double> term = mul(c[s], a);
          acc[s] = {acc[s].real() + term.real(), acc[s].imag() + term.imag()};
        }
      }
    }
  }
  return out;
}

}  // namespace tavex::normal_form
