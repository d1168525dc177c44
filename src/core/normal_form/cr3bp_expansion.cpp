// Legendre expansion of the CR3BP Hamiltonian about a collinear point
// (Jorba & Masdemont, Physica D 132, 189-213, 1999, eqs. 4-7): the
// homogeneous Q_n = ρⁿ P_n(x/ρ) come from the recursion
// Q_n = ((2n−1)/n) x Q_{n−1} − ((n−1)/n) ρ² Q_{n−2}.
#include "core/normal_form/cr3bp_expansion.hpp"

#include <array>
#include <cmath>
#include <string>
#include <unordered_map>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"

namespace tavex::normal_form {

namespace {

using Key3 = std::array<std::int64_t, 3>;

struct Key3Hash {
  std::size_t operator()(const Key3& k) const noexcept {
    MonomialKey full{k[0], k[1], k[2], 0, 0, 0};
    return MonomialKeyHash{}(full);
  }
};

using RealMap3 = std::unordered_map<Key3, double, Key3Hash>;
using RealMap6 = std::unordered_map<MonomialKey, double, MonomialKeyHash>;

constexpr double kPruneAbs = 1e-15;

template <class Map>
void prune(Map& map) {
  // NOTE: written as "keep when |c| > tol" so that NaN entries go as well.
  std::erase_if(map, [](const auto& e) { return !(std::abs(e.second) > kPruneAbs); });
}

std::string overflow_text(std::int64_t degree) {
  return tavex::format("展开系数在 {} 次超出双精度范围（非有限值）", degree);
}

}  // namespace

double int_power(double x, std::uint64_t e) {
  double result = 1.0;
  double base = x;
  std::uint64_t bits = e;
  while (bits != 0) {
    if (bits & 1U) result *= base;
    bits >>= 1;
    if (bits != 0) base *= base;
  }
  return result;
}

double expansion_terms(std::int64_t max_degree) {
  double terms = 0.0;
  for (std::int64_t n = 2; n <= max_degree; ++n) {
    const auto m = static_cast<double>(n / 2);
    terms += (m + 1.0) * (m + 2.0) / 2.0;
  }
  return terms;
}

double expansion_bytes(std::int64_t max_degree) {
  const double terms = expansion_terms(max_degree);
  return terms * static_cast<double>(sizeof(Key3) + sizeof(double)) +
         terms * static_cast<double>(sizeof(MonomialKey) + sizeof(double));
}

Result<std::vector<std::pair<MonomialKey, double>>> expand_cr3bp_hamiltonian(
    double mu, double gamma, double rho_e_ratio, std::int64_t max_degree) {
  // −c_n for n = 2 … max_degree, formed before any polynomial work so that a
  // factor beyond double precision is refused at once.
  const double g3 = (gamma * gamma) * gamma;
  const double m = 1.0 - mu;
  std::vector<double> minus_c(static_cast<std::size_t>(max_degree) + 1, 0.0);
  for (std::int64_t n = 2; n <= max_degree; ++n) {
    const double t = int_power(rho_e_ratio, static_cast<std::uint64_t>(n + 1)) * m + mu;
    const double s = int_power(-1.0, static_cast<std::uint64_t>(n));
    minus_c[n] = (s / g3) * (-t);
    if (!std::isfinite(minus_c[n])) return fail(overflow_text(n));
  }

  RealMap6 h;
  h[{0, 0, 0, 2, 0, 0}] += 0.5;
  h[{0, 0, 0, 0, 2, 0}] += 0.5;
  h[{0, 0, 0, 0, 0, 2}] += 0.5;
  h[{0, 1, 0, 1, 0, 0}] += 1.0;
  h[{1, 0, 0, 0, 1, 0}] += -1.0;

  std::vector<RealMap3> q;
  q.reserve(static_cast<std::size_t>(max_degree) + 1);
  q.push_back(RealMap3{{Key3{0, 0, 0}, 1.0}});
  q.push_back(RealMap3{{Key3{1, 0, 0}, 1.0}});
  for (std::int64_t n = 2; n <= max_degree; ++n) {
    if (interrupt_requested()) return fail(kInterruptedText);
    const double nd = static_cast<double>(n);
    const double a = static_cast<double>(2 * n - 1) / nd;
    const double b = static_cast<double>(n - 1) / nd;
    RealMap3 qn;
    for (const auto& [k, c] : q[n - 1]) qn[{k[0] + 1, k[1], k[2]}] += c * a;
    for (const auto& [k, c] : q[n - 2]) {
      qn[{k[0] + 2, k[1], k[2]}] -= c * b;
      qn[{k[0], k[1] + 2, k[2]}] -= c * b;
      qn[{k[0], k[1], k[2] + 2}] -= c * b;
    }
    prune(qn);
    q.push_back(std::move(qn));
  }

  for (std::int64_t n = 2; n <= max_degree; ++n) {
    if (interrupt_requested()) return fail(kInterruptedText);
    for (const auto& [k, c] : q[n]) {
      // NOTE: a product that overflows is an error, never a row pruned or
      // kept in silence.
      const double term = c * minus_c[n];
      if (!std::isfinite(term)) return fail(overflow_text(n));
      h[{k[0], k[1], k[2], 0, 0, 0}] += term;
    }
    // Q_n is spent: freed here, between polls, and not all at once at the end.
    RealMap3().swap(q[n]);
  }
  // NOTE: at high degree the rows number millions; they are pruned, moved
  // out and their nodes freed one by one, so that an interrupt is noticed
  // here too.
  std::vector<std::pair<MonomialKey, double>> rows;
  rows.reserve(h.size());
  const InterruptPoll interrupt;
  while (!h.empty()) {
    if (interrupt.requested()) return fail(kInterruptedText);
    const auto first = h.begin();
    if (std::abs(first->second) > kPruneAbs) rows.push_back(*first);
    h.erase(first);
  }
  return rows;
}

}  // namespace tavex::normal_form
