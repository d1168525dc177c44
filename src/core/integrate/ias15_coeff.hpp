// Coefficient set of the IAS15 integrator: Gauss-Radau spacings (Everhart
// 1985; Rein & Spiegel 2015, MNRAS 446, 1424) and the Newton-basis values and
// integrals derived from them.
#pragma once

#include <array>

namespace tavex::integrate::ias15 {

// The eight Gauss-Radau spacings h_k = (x_k + 1)/2 on [0, 1], x_k the roots
// of P_7(x) + P_8(x) with x_0 = -1, ascending (Everhart 1985; Rein &
// Spiegel 2015).
using RadauSpacings = std::array<double, 8>;
inline constexpr RadauSpacings radau_spacings = {
    0.0,
    0.05626256053692215,
    0.18024069173689236,
    0.3526247171131696,
    0.5471536263305554,
    0.7342101772154105,
    0.8853209468390958,
    0.9775206135612875,
};

// Newton basis over one step: phi_0 = 1, phi_j(tau) = prod_{i<j} (tau - h_i).
struct Coeff {
  // phi_j(h_k), zero for j > k.
  std::array<std::array<double, 8>, 8> basis_at_node{};
  // phi_k(h_k).
  std::array<double, 8> basis_diag{};
  // Row k: integral of phi_j from 0 to T_k (T_k = h_k, T_8 = 1); row 0 zero.
  std::array<std::array<double, 8>, 9> single_integral{};
  // Row k: twofold integral of phi_j from 0 to T_k, i.e. of (T_k - tau) phi_j.
  std::array<std::array<double, 8>, 9> double_integral{};
  // What the exact step-end integrals (row 8) hold beyond their doubles:
  // single_integral[8][j] + single_end_low[j] is the exact value to half an
  // ulp of the remainder, and likewise for the twofold ones. NOTE: a rounded
  // step-end weight, however close, biases every step of a steady orbit the
  // same way, and the accepted step adds these remainders in (see
  // accept_step).
  std::array<double, 8> single_end_low{};
  std::array<double, 8> double_end_low{};
};

// The coefficient set, every entry the double nearest its exact value for the
// stored spacings: constant data (ias15_coeff_table.hpp), the same on every
// platform and ready before any caller.
const Coeff& coeff();

}  // namespace tavex::integrate::ias15
