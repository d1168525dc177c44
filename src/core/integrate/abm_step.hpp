// One fourth-order Adams-Bashforth-Moulton step in predict-evaluate-correct-
// evaluate form with Milne's error estimate (E. Hairer, S. P. Nørsett,
// G. Wanner, Solving Ordinary Differential Equations I, 2nd ed., III.1).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/base/result.hpp"
#include "core/integrate/error_norm.hpp"
#include "core/integrate/rk_step.hpp"

namespace tavex::integrate {

struct AbmStep {
  std::vector<double> y_new;
  double err = 0.0;
  // (f_{n-2}, f_{n-1}, f_n, f(t+h, y_new)), oldest first.
  std::array<std::vector<double>, 4> history;
};

// From (t, y) with the derivative history (f_{n-3}, f_{n-2}, f_{n-1}, f_n),
// oldest first, each of y's length (checked by the caller). Calls f twice,
// both times at t + h; a failing f ends the step with its error.
template <class F>
Result<AbmStep, rhs_error_t<F>> abm_step(const std::vector<double>& y,
                                         const std::vector<std::vector<double>>& history, F&& f,
                                         double t, double h) {
  const std::size_t n = y.size();
  const std::vector<double>& f3 = history[0];
  const std::vector<double>& f2 = history[1];
  const std::vector<double>& f1 = history[2];
  const std::vector<double>& f0 = history[3];

  // Adams-Bashforth: y + h/24·(55 f_n − 59 f_{n−1} + 37 f_{n−2} − 9 f_{n−3}),
  // each coefficient times h before it multiplies its sample.
  std::vector<double> y_p = y;
  const double p3 = 9.0 / 24.0 * h, p2 = 37.0 / 24.0 * h, p1 = 59.0 / 24.0 * h,
               p0 = 55.0 / 24.0 * h;
  for (std::size_t l = 0; l < n; ++l) y_p[l] -= p3 * f3[l];
  for (std::size_t l = 0; l < n; ++l) y_p[l] += p2 * f2[l];
  for (std::size_t l = 0; l < n; ++l) y_p[l] -= p1 * f1[l];
  for (std::size_t l = 0; l < n; ++l) y_p[l] += p0 * f0[l];

  std::vector<double> f_p(n);
  if (auto st = f(t + h, y_p.data(), f_p.data()); !st) return fail(std::move(st).error());

  // Adams-Moulton: y + h/24·(9 f_p + 19 f_n − 5 f_{n−1} + f_{n−2}).
  AbmStep out;
  out.y_new = y;
  std::vector<double>& y_c = out.y_new;
  const double c_p = 9.0 / 24.0 * h, c2 = 1.0 / 24.0 * h, c1 = 5.0 / 24.0 * h,
               c0 = 19.0 / 24.0 * h;
  for (std::size_t l = 0; l < n; ++l) y_c[l] += c_p * f_p[l];
  for (std::size_t l = 0; l < n; ++l) y_c[l] += c2 * f2[l];
  for (std::size_t l = 0; l < n; ++l) y_c[l] -= c1 * f1[l];
  for (std::size_t l = 0; l < n; ++l) y_c[l] += c0 * f0[l];

  // Milne's estimate of the corrector's local error: 19/270 of the
  // predictor-corrector difference.
  constexpr double kMilne = 19.0 / 270.0;
  double sq = 0.0;
  for (std::size_t l = 0; l < n; ++l) {
    const double e = (y_c[l] - y_p[l]) * kMilne;
    sq += e * e;
  }
  out.err = euclidean_norm(sq, n, [&](std::size_t l) {
    // NOTE: two solutions near the largest double of opposite signs
    // overflow their difference, not its 19/270.
    const double e = (y_c[l] - y_p[l]) * kMilne;
    return std::isfinite(e) ? e : y_c[l] * kMilne - y_p[l] * kMilne;
  });

  std::vector<double> f_c(n);
  if (auto st = f(t + h, y_c.data(), f_c.data()); !st) return fail(std::move(st).error());
  out.history = {f2, f1, f0, std::move(f_c)};
  return out;
}

}  // namespace tavex::integrate
