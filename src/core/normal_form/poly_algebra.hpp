// Elementary algebra on polynomials with series coefficients: degree
// truncation, the canonical Poisson bracket, grouping of keys by degree and
// two simplifications that merge like monomials and prune small ones.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/normal_form/bracket.hpp"
#include "core/normal_form/series.hpp"

namespace tavex::normal_form {

// Terms of degree ≤ max_degree (the exponent sum taken exactly, however
// large); a repeated key keeps its last term.
OrderedPolyMap trim_degree(const TermList& terms, std::int64_t max_degree);

// {f, g} = Σ_i (∂f/∂q_i ∂g/∂p_i − ∂f/∂p_i ∂g/∂q_i) in the exchange form
// (terms whose doubles are all zero skipped); entries that end exactly zero
// are still present (the writer drops them). Fails when an exponent leaves
// the 64-bit range.
Result<BracketSum> poisson_bracket(const TermList& f, const TermList& g);

// Keys grouped by degree, groups ascending, each group in key order; fails
// on a key whose degree leaves the 64-bit range.
Result<std::vector<std::pair<std::int64_t, std::vector<MonomialKey>>>> keys_by_order(
    const std::vector<MonomialKey>& keys);

// Merges like monomials, then keeps an entry whose largest sample modulus
// exceeds eps (eps ≤ 0: whose doubles are not all zero).
PolyMap simplify_merged(const TermList& terms, double eps);

// Drops each input term whose mean sample modulus is at most eps, then
// merges the survivors without testing the sums again.
PolyMap simplify_per_term(const TermList& terms, double eps);

// sqrt(re² + im²), formed as written (no hypot scaling).
inline double modulus(const std::complex<double>& c) {
  return std::sqrt(c.real() * c.real() + c.imag() * c.imag());
}

// True when every sample has modulus exactly 0 (a NaN counts as non-zero).
inline bool all_zero_moduli(const std::complex<double>* s, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    if (modulus(s[i]) != 0.0) return false;
  }
  return true;
}

// Complex product formed as written, so that infinities and NaNs travel
// the same way on every compiler.
inline std::complex<double> mul(const std::complex<double>& a, const std::complex<double>& b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// z^e by binary exponentiation: about log2(e) products for any exponent.
inline std::complex<double> complex_power(std::complex<double> z, std::uint64_t e) {
  std::complex<double> result{1.0, 0.0};
  std::complex<double> base = z;
  while (e != 0) {
    if (e & 1U) result = mul(result, base);
    e >>= 1;
    if (e != 0) base = mul(base, base);
  }
  return result;
}

}  // namespace tavex::normal_form
