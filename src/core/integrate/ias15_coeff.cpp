// IAS15 coefficient set: Newton-basis values at the Gauss-Radau nodes and
// their single and twofold integrals by 16-point Gauss-Legendre quadrature,
// carried in extended precision and rounded once to double.
#include "core/integrate/ias15_coeff.hpp"

#include <cmath>
#include <numbers>

namespace tavex::integrate::ias15 {

namespace {

// NOTE: the energy error of IAS15 grows with every ulp of its weights. A
// double quadrature leaves entries up to tens of ulps off; the 64-bit
// significand of long double keeps the whole computation well below half an
// ulp of double, so rounding once at the end gives the nearest double.
using Wide = long double;

struct GaussLegendre16 {
  std::array<Wide, 16> node{};
  std::array<Wide, 16> weight{};
};

// P_16 and P_15 at x by the three-term recurrence
// k·P_k = (2k - 1)·x·P_{k-1} - (k - 1)·P_{k-2}.
void legendre_16_15(Wide x, Wide& p16, Wide& p15) {
  Wide prev = 0.0L;  // P_{-1}
  Wide cur = 1.0L;   // P_0
  for (int k = 1; k <= 16; ++k) {
    const Wide next = ((2.0L * k - 1.0L) * x * cur - (k - 1.0L) * prev) / k;
    prev = cur;
    cur = next;
  }
  p16 = cur;
  p15 = prev;
}

// Nodes ascending on [-1, 1] with their weights, by Newton iteration from
// the classical first guess cos(pi·(i + 3/4)/(n + 1/2)) (Abramowitz & Stegun
// 25.4.29 for the weights). Newton converges quadratically: once a correction
// is below 1e-15 the next iterate is exact to the working precision.
GaussLegendre16 gauss_legendre_16() {
  GaussLegendre16 rule;
  for (int i = 0; i < 8; ++i) {
    Wide x = std::cos(std::numbers::pi_v<Wide> * (i + 0.75L) / 16.5L);
    Wide p16 = 0.0L;
    Wide p15 = 0.0L;
    for (;;) {
      legendre_16_15(x, p16, p15);
      const Wide dp16 = 16.0L * (x * p16 - p15) / (x * x - 1.0L);
      const Wide x_new = x - p16 / dp16;
      const bool done = std::fabs(x_new - x) < 1e-15L;
      x = x_new;
      if (done) break;
    }
    legendre_16_15(x, p16, p15);
    const Wide dp16 = 16.0L * (x * p16 - p15) / (x * x - 1.0L);
    const Wide w = 2.0L / ((1.0L - x * x) * dp16 * dp16);
    rule.node[i] = -x;
    rule.node[15 - i] = x;
    rule.weight[i] = w;
    rule.weight[15 - i] = w;
  }
  return rule;
}

// phi_j(tau), the product taken in increasing i from 1.0.
Wide basis(int j, Wide tau) {
  Wide phi = 1.0L;
  for (int i = 0; i < j; ++i) phi *= tau - static_cast<Wide>(radau_spacings[i]);
  return phi;
}

}  // namespace

Coeff build_coeff() {
  Coeff c;
  for (int k = 0; k < 8; ++k) {
    for (int j = 0; j < 8; ++j) c.basis_at_node[k][j] = static_cast<double>(basis(j, radau_spacings[k]));
    c.basis_diag[k] = c.basis_at_node[k][k];
  }
  const GaussLegendre16 rule = gauss_legendre_16();
  for (int k = 1; k <= 8; ++k) {
    const Wide T = k < 8 ? radau_spacings[k] : 1.0L;
    for (int j = 0; j < 8; ++j) {
      Wide single = 0.0L;
      Wide twofold = 0.0L;
      for (int i = 0; i < 16; ++i) {
        const Wide tau = (rule.node[i] + 1.0L) * T / 2.0L;
        const Wide w = rule.weight[i] * T / 2.0L;
        const Wide phi = basis(j, tau);
        single += phi * w;
        twofold += phi * (T - tau) * w;
      }
      c.single_integral[k][j] = static_cast<double>(single);
      c.double_integral[k][j] = static_cast<double>(twofold);
      if (k == 8) {
        c.single_end_low[j] = static_cast<double>(single - c.single_integral[k][j]);
        c.double_end_low[j] = static_cast<double>(twofold - c.double_integral[k][j]);
      }
    }
  }
  return c;
}

const Coeff& coeff() {
  // NOTE: a function-local static is initialised exactly once; threads that
  // arrive during the build block until it is complete.
  static const Coeff set = build_coeff();
  return set;
}

}  // namespace tavex::integrate::ias15
