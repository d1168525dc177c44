// Spherical-harmonic gravity acceleration in the body-fixed frame from fully
// normalized associated Legendre functions with the Condon-Shortley phase
// (P̄11 = −√3·cos φ) and their latitude derivatives.
#include "core/forces/spherical_harmonic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/base/format.hpp"
#include "core/base/thread_state.hpp"

namespace tavex::forces {

namespace {

// Integer power by binary exponentiation: about log2(n) roundings.
double pow_int(double base, std::size_t n) {
  double result = 1.0;
  while (true) {
    if (n & 1U) result *= base;
    n >>= 1U;
    if (n == 0) break;
    base *= base;
  }
  return result;
}

// Index of (n, m), m ≤ n, in a triangle stored row by row.
inline std::size_t tri(std::size_t n, std::size_t m) { return n * (n + 1) / 2 + m; }

// The square roots of the recurrences depend on (n, m) only: computed once
// per thread up to the largest degree it has seen, by the same expressions
// as inline, so the results do not change.
struct RecurrenceFactors {
  std::size_t n_built = 0;  // rows 0..n_built-1 present
  std::vector<double> a, b;        // column recurrence, per (n, m)
  std::vector<double> d_low, d_up;  // derivative factors, per (n, m)
  std::vector<double> sub, sect;    // per m: P̄m+1,m and P̄m+1,m+1 from P̄mm

  void ensure(std::size_t n_max) {
    if (n_max < n_built) return;
    const std::size_t rows = n_max + 1;
    a.resize(tri(rows, 0));
    b.resize(tri(rows, 0));
    d_low.resize(tri(rows, 0));
    d_up.resize(tri(rows, 0));
    sub.resize(rows);
    sect.resize(rows);
    for (std::size_t n = n_built; n < rows; ++n) {
      const double nd = static_cast<double>(n);
      sub[n] = std::sqrt(2.0 * nd + 3.0);
      sect[n] = std::sqrt((2.0 * nd + 3.0) / (2.0 * nd + 2.0));
      for (std::size_t m = 0; m <= n; ++m) {
        const double md = static_cast<double>(m);
        double an = 0.0, bn = 0.0;
        if (m == 0 && n >= 2) {
          an = std::sqrt((2.0 * nd - 1.0) * (2.0 * nd + 1.0)) / nd;
          bn = (nd - 1.0) / nd * std::sqrt((2.0 * nd + 1.0) / (2.0 * nd - 3.0));
        } else if (m >= 1 && n >= m + 2) {
          const double npm = (nd + md) * (nd - md);
          an = std::sqrt((2.0 * nd - 1.0) * (2.0 * nd + 1.0) / npm);
          bn = std::sqrt((nd - md - 1.0) * (nd + md - 1.0) * (2.0 * nd + 1.0) /
                         ((2.0 * nd - 3.0) * npm));
        }
        a[tri(n, m)] = an;
        b[tri(n, m)] = bn;
        d_low[tri(n, m)] = m == 0 ? std::sqrt(nd * (nd + 1.0) / 2.0)
                                  : std::sqrt((nd + md) * (nd - md + 1.0));
        d_up[tri(n, m)] = std::sqrt((nd + md + 1.0) * (nd - md));
      }
    }
    n_built = rows;
  }
};

// Per-thread scratch tables, grown as needed, so one evaluation allocates
// nothing once the thread has seen its largest degree.
struct Scratch {
  RecurrenceFactors factors;
  std::vector<double> p;
  std::vector<double> dp;
  std::vector<double> cos_ml;
  std::vector<double> sin_ml;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}
// Its destructor is registered at a thread's first use, an allocation: done
// when a worker starts.
[[maybe_unused]] const bool scratch_set_up = register_thread_state([] { (void)scratch(); });

// P̄nm(sin φ) for 0 ≤ m ≤ min(n, m_max), row length `row`, into p (zeroed
// first). Columns are independent once their sectorial start is known, so
// stopping at m_max leaves the computed values unchanged.
void legendre_table(const RecurrenceFactors& f, double s, double c, std::size_t n_max,
                    std::size_t m_max, std::size_t row, double* p) {
  std::fill(p, p + row * row, 0.0);
  p[0] = 1.0;
  if (n_max == 0) return;
  const double sqrt3 = std::sqrt(3.0);
  p[row] = sqrt3 * s;
  p[row + 1] = -sqrt3 * c;
  for (std::size_t n = 2; n <= n_max; ++n) {
    p[n * row] = f.a[tri(n, 0)] * s * p[(n - 1) * row] - f.b[tri(n, 0)] * p[(n - 2) * row];
  }
  const std::size_t m_last = std::min(m_max, n_max - 1);
  for (std::size_t m = 1; m <= m_last; ++m) {
    const double pmm = p[m * row + m];
    p[(m + 1) * row + m] = f.sub[m] * s * pmm;
    for (std::size_t n = m + 2; n <= n_max; ++n) {
      p[n * row + m] =
          f.a[tri(n, m)] * s * p[(n - 1) * row + m] - f.b[tri(n, m)] * p[(n - 2) * row + m];
    }
    p[(m + 1) * row + m + 1] = -f.sect[m] * c * pmm;
  }
}

// ∂P̄nm/∂φ for 0 ≤ m ≤ min(n, m_max) from the table p (which must hold the
// columns up to m_max + 1); P̄n,n+1 is 0.
void legendre_derivative(const RecurrenceFactors& f, std::size_t n_max, std::size_t m_max,
                         std::size_t row, const double* p, double* dp) {
  std::fill(dp, dp + row * row, 0.0);
  const double sqrt2 = std::sqrt(2.0);
  for (std::size_t n = 1; n <= n_max; ++n) {
    dp[n * row] = -f.d_low[tri(n, 0)] * p[n * row + 1];
    const std::size_t m_top = std::min(n, m_max);
    for (std::size_t m = 1; m <= m_top; ++m) {
      const double k = m == 1 ? sqrt2 : 1.0;
      const double up = m < n ? p[n * row + m + 1] : 0.0;
      dp[n * row + m] =
          0.5 * (k * f.d_low[tri(n, m)] * p[n * row + m - 1] - f.d_up[tri(n, m)] * up);
    }
  }
}

}  // namespace

std::optional<std::size_t> coefficient_count(unsigned long long degree) {
  constexpr unsigned long long limit = std::numeric_limits<std::size_t>::max();
  if (degree >= limit) return std::nullopt;
  const unsigned long long row = degree + 1;
  if (row > limit / row) return std::nullopt;
  return static_cast<std::size_t>(row * row);
}

Status<std::string> check_coefficient_lengths(unsigned long long degree, std::size_t c_len,
                                              std::size_t s_len) {
  const auto count = coefficient_count(degree);
  if (!count) {
    return fail(format("degree ({}) too large: (degree+1)^2 does not fit in memory", degree));
  }
  if (c_len != *count || s_len != *count) {
    return fail(format("C/S flattened length must be (degree+1)^2 = {}, got C={} S={}", *count,
                       c_len, s_len));
  }
  return ok_status();
}

Vec3 spherical_harmonic_accel(const Vec3& r, std::span<const double> c_flat,
                              std::span<const double> s_flat, double mu, double radius,
                              std::size_t degree, std::size_t order) {
  const double x = r[0], y = r[1], z = r[2];
  const double r2 = x * x + y * y + z * z;
  if (r2 == 0.0) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan};
  }
  const double rn = std::sqrt(r2);
  const double lambda = std::atan2(y, x);
  const double s = z / rn;
  const double c = std::sqrt(std::max(1.0 - s * s, 0.0));

  const std::size_t n_max = degree;
  const std::size_t m_max = std::min(order, degree);
  const std::size_t row = n_max + 1;
  Scratch& w = scratch();
  w.p.resize(row * row);
  w.dp.resize(row * row);
  w.cos_ml.resize(m_max + 1);
  w.sin_ml.resize(m_max + 1);
  // The derivative of column m reads column m + 1.
  w.factors.ensure(n_max);
  legendre_table(w.factors, s, c, n_max, std::min(m_max + 1, n_max), row, w.p.data());
  legendre_derivative(w.factors, n_max, m_max, row, w.p.data(), w.dp.data());
  for (std::size_t m = 0; m <= m_max; ++m) {
    const double ml = static_cast<double>(m) * lambda;
    w.cos_ml[m] = std::cos(ml);
    w.sin_ml[m] = std::sin(ml);
  }

  // NOTE: exactly on the polar axis (cos φ = 0) the longitude term is 0/0.
  // Its limit keeps only order 1, where P̄n1/cos φ → −(∂P̄n1/∂φ)/sin φ; the
  // other orders carry a higher power of cos φ and vanish.
  const bool on_axis = c == 0.0;
  const double ratio = radius / rn;
  double sum_r = 0.0, sum_phi = 0.0, sum_lambda = 0.0;
  for (std::size_t n = 0; n <= n_max; ++n) {
    const double q = pow_int(ratio, n);
    const double np1 = static_cast<double>(n + 1);
    const std::size_t m_top = std::min(n, m_max);
    for (std::size_t m = 0; m <= m_top; ++m) {
      const double cnm = c_flat[n * row + m];
      const double snm = s_flat[n * row + m];
      if (cnm == 0.0 && snm == 0.0) continue;
      const double cm = w.cos_ml[m], sm = w.sin_ml[m];
      const double a = cnm * cm + snm * sm;
      const double b = snm * cm - cnm * sm;
      const double pnm = w.p[n * row + m];
      sum_r += a * pnm * np1 * q;
      sum_phi += a * w.dp[n * row + m] * q;
      if (!on_axis) {
        sum_lambda += b * static_cast<double>(m) * q * pnm;
      } else if (m == 1) {
        sum_lambda += b * q * (-w.dp[n * row + 1] / s);
      }
    }
  }

  const double g_r = -mu / r2 * sum_r;
  const double g_phi = mu / rn * sum_phi / rn;
  const double g_lambda = on_axis ? mu / rn * sum_lambda / rn : mu / rn * sum_lambda / (rn * c);
  const double cl = std::cos(lambda), sl = std::sin(lambda);
  const double horizontal = c * g_r - s * g_phi;
  return {horizontal * cl - g_lambda * sl, horizontal * sl + g_lambda * cl, s * g_r + c * g_phi};
}

}  // namespace tavex::forces
