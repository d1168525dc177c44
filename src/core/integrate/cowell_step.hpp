// One eighth-order Störmer-Cowell step for x'' = a(t, x): the explicit
// Störmer predictor and the implicit Cowell corrector in backward-difference
// form (E. Hairer, S. P. Nørsett, G. Wanner, Solving Ordinary Differential
// Equations I, 2nd ed., III.10, Tables 10.1 and 10.2).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/base/result.hpp"
#include "core/integrate/error_norm.hpp"
#include "core/integrate/multistep.hpp"
#include "core/integrate/rk_step.hpp"

namespace tavex::integrate {

struct CowellStep {
  std::vector<double> x_new;
  double err = 0.0;
  // (x_n, x_new, a_{n-6}, …, a_n, a(t+h, x_new)), oldest first.
  std::array<std::vector<double>, 10> history;
};

// Störmer coefficients σ_k of x_{n+1} − 2x_n + x_{n−1} = h² Σ σ_k ∇ᵏ a_n.
inline constexpr double kStormerSigma[8] = {1.0,         0.0,         1.0 / 12.0,
                                            1.0 / 12.0,  19.0 / 240.0, 3.0 / 40.0,
                                            863.0 / 12096.0, 275.0 / 4032.0};
// Cowell coefficients δ_k of x_{n+1} − 2x_n + x_{n−1} = h² Σ δ_k ∇ᵏ a_{n+1}.
inline constexpr double kCowellDelta[8] = {1.0,           -1.0,           1.0 / 12.0,
                                           0.0,           -1.0 / 240.0,   -1.0 / 240.0,
                                           -221.0 / 60480.0, -19.0 / 6048.0};

// From the history (x_{n−1}, x_n, a_{n−7}, …, a_n), oldest first, all of one
// positive dimension d (checked by the caller), t being the time of x_n.
// Calls a twice, both times at t + h; a failing a ends the step with its
// error.
template <class A>
Result<CowellStep, rhs_error_t<A>> cowell_step(const std::vector<std::vector<double>>& history,
                                               A&& a, double t, double h) {
  const std::vector<double>& x_prev = history[0];
  const std::vector<double>& x_n = history[1];
  const std::size_t d = x_prev.size();
  const double h2 = h * h;

  std::vector<double> base(d);
  for (std::size_t i = 0; i < d; ++i) base[i] = 2.0 * x_n[i] - x_prev[i];

  std::vector<double> diff(d);
  std::vector<const double*> samples;
  for (std::size_t j = 2; j < 10; ++j) samples.push_back(history[j].data());
  std::vector<double> x_p = base;
  for (std::size_t k = 0; k < 8; ++k) {
    if (k == 1) continue;  // σ_1 = 0
    backward_difference(samples, d, k, diff.data());
    const double coeff = kStormerSigma[k] * h2;
    for (std::size_t i = 0; i < d; ++i) x_p[i] += coeff * diff[i];
  }

  std::vector<double> a_p(d);
  if (auto st = a(t + h, x_p.data(), a_p.data()); !st) return fail(std::move(st).error());

  samples.erase(samples.begin());
  samples.push_back(a_p.data());
  CowellStep out;
  out.x_new = base;
  std::vector<double>& x_c = out.x_new;
  for (std::size_t k = 0; k < 8; ++k) {
    if (kCowellDelta[k] == 0.0) continue;
    backward_difference(samples, d, k, diff.data());
    const double coeff = kCowellDelta[k] * h2;
    for (std::size_t i = 0; i < d; ++i) x_c[i] += coeff * diff[i];
  }

  double sq = 0.0;
  for (std::size_t i = 0; i < d; ++i) sq += (x_c[i] - x_p[i]) * (x_c[i] - x_p[i]);
  out.err = euclidean_norm(sq, d, [&](std::size_t i) { return x_c[i] - x_p[i]; });

  std::vector<double> a_c(d);
  if (auto st = a(t + h, x_c.data(), a_c.data()); !st) return fail(std::move(st).error());
  out.history[0] = x_n;
  out.history[1] = x_c;
  for (std::size_t j = 0; j < 7; ++j) out.history[2 + j] = history[3 + j];
  out.history[9] = std::move(a_c);
  return out;
}

}  // namespace tavex::integrate
