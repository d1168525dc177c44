// The circular restricted three-body Hamiltonian expanded about a collinear
// point: kinetic and Coriolis terms minus Σ c_n ρⁿ P_n(x/ρ), with
// c_n = ((−1)ⁿ/γ³)(μ + (1 − μ) rⁿ⁺¹) (Jorba & Masdemont, Physica D 132, 1999).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/normal_form/series.hpp"

namespace tavex::normal_form {

// x^e by binary exponentiation: about log2(e) products for any exponent.
double int_power(double x, std::uint64_t e);

// Rows of the truncated expansion (max_degree ≥ 2, checked by the caller),
// real coefficients, entries with |c| ≤ 1e-15 pruned; unordered.
std::vector<std::pair<MonomialKey, double>> expand_cr3bp_hamiltonian(double mu, double gamma,
                                                                    double rho_e_ratio,
                                                                    std::int64_t max_degree);

}  // namespace tavex::normal_form
