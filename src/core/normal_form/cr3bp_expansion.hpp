// The circular restricted three-body Hamiltonian expanded about a collinear
// point: kinetic and Coriolis terms minus Σ c_n ρⁿ P_n(x/ρ), with
// c_n = ((−1)ⁿ/γ³)(μ + (1 − μ) rⁿ⁺¹) (Jorba & Masdemont, Physica D 132, 1999).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/normal_form/series.hpp"

namespace tavex::normal_form {

// x^e by binary exponentiation: about log2(e) products for any exponent.
double int_power(double x, std::uint64_t e);

// Largest expansion degree: the monomial coefficients of Q_n grow like
// 2^(1.26n) (about 1e192 at n = 512) and overflow a double near n = 816; the
// bound keeps them and their products with c_n finite with a wide margin.
inline constexpr std::int64_t kMaxExpansionDegree = 512;

// The potential monomials the expansion to max_degree holds: Q_n keeps
// x^a y^b z^c with a + b + c = n and b, c even, (m + 1)(m + 2)/2 of them for
// m = ⌊n/2⌋; summed over n = 2 … max_degree.
double expansion_terms(std::int64_t max_degree);

// The bytes an expansion to max_degree needs at least: every Q_n kept until
// the potential is added (a three-exponent key and a value per monomial),
// and the Hamiltonian's rows (a six-exponent key and a value each).
double expansion_bytes(std::int64_t max_degree);

// Rows of the truncated expansion (2 ≤ max_degree ≤ kMaxExpansionDegree and
// finite γ > 0, checked by the caller), real coefficients, entries with
// |c| ≤ 1e-15 pruned; unordered. Fails, naming the degree, when a c_n or a
// coefficient is not finite in double precision (checked for every c_n
// before the Legendre table is built).
Result<std::vector<std::pair<MonomialKey, double>>> expand_cr3bp_hamiltonian(
    double mu, double gamma, double rho_e_ratio, std::int64_t max_degree);

}  // namespace tavex::normal_form
