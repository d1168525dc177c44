// Cubic splines with natural (zero second derivative) or clamped (given
// slope) ends, solved by the Thomas algorithm; Press et al., Numerical
// Recipes, 3rd ed., section 3.3.
#include "core/spice/cubic_spline.hpp"

#include <array>
#include <utility>

#include "core/base/interrupt.hpp"

namespace tavex::ephem {

namespace {

constexpr std::size_t kRowsPerPoll = 4096;

void poll_row(std::size_t row) {
  if (row % kRowsPerPoll == 0 && interrupt_requested()) throw Interrupted{};
}

}  // namespace

void natural_second_derivatives(const double* t, const double* y, std::size_t n,
                                std::size_t stride, double* m) {
  for (std::size_t i = 0; i < n; ++i) m[i] = 0.0;
  if (n <= 2) return;
  // Row r of the tridiagonal system holds the unknown m[r+1]; c' is kept in
  // m itself (shifted by one) and d' in a scratch array, so that the solve
  // needs one allocation of n - 2 doubles.
  const std::size_t rows = n - 2;
  std::vector<double> d(rows);
  auto yv = [&](std::size_t i) { return y[i * stride]; };
  double c_prev = 0.0;
  double d_prev = 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    poll_row(r);
    double h0 = t[r + 1] - t[r];
    double h1 = t[r + 2] - t[r + 1];
    double diag = 2.0 * (h0 + h1);
    double lower = r >= 1 ? h0 : 0.0;
    double upper = r + 1 < rows ? h1 : 0.0;
    double rhs = 6.0 * ((yv(r + 2) - yv(r + 1)) / h1 - (yv(r + 1) - yv(r)) / h0);
    double w = r == 0 ? diag : diag - lower * c_prev;
    c_prev = r + 1 < rows ? upper / w : 0.0;
    d_prev = r == 0 ? rhs / diag : (rhs - lower * d_prev) / w;
    m[r + 1] = c_prev;  // c'[r], replaced by the solution below
    d[r] = d_prev;
  }
  double next = d[rows - 1];
  m[rows] = next;
  for (std::size_t r = rows - 1; r-- > 0;) {
    next = d[r] - m[r + 1] * next;
    m[r + 1] = next;
  }
}

void clamped_second_derivatives(const double* t, const double* y, std::size_t n,
                                std::size_t stride, double slope_first, double slope_last,
                                double* m) {
  // Row i: h[i-1]·m[i-1] + 2·(h[i-1] + h[i])·m[i] + h[i]·m[i+1] = 6·(s[i] - s[i-1]),
  // s[i] the secant slope of interval i; the end rows put the given slopes
  // in place of the missing secants (and drop the missing spacing). c' is
  // kept in a scratch array, d' in m itself.
  std::vector<double> c(n);
  auto secant = [&](std::size_t i) {
    return (y[(i + 1) * stride] - y[i * stride]) / (t[i + 1] - t[i]);
  };
  double c_prev = 0.0;
  double d_prev = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    poll_row(i);
    const double lower = i > 0 ? t[i] - t[i - 1] : 0.0;
    const double upper = i + 1 < n ? t[i + 1] - t[i] : 0.0;
    const double diag = 2.0 * (lower + upper);
    const double rhs =
        6.0 * ((i + 1 < n ? secant(i) : slope_last) - (i > 0 ? secant(i - 1) : slope_first));
    const double w = diag - lower * c_prev;
    c_prev = upper / w;
    d_prev = (rhs - lower * d_prev) / w;
    c[i] = c_prev;
    m[i] = d_prev;
  }
  for (std::size_t i = n - 1; i-- > 0;) m[i] -= c[i] * m[i + 1];
}

namespace {

// Slope at xs[0] of the polynomial through (xs[j], ys[j]), j < p: the
// derivatives of the Lagrange basis at their own first node.
double lagrange_slope_at_first(const double* xs, const double* ys, std::size_t p) {
  double slope = 0.0;
  for (std::size_t j = 0; j < p; ++j) {
    double weight = 0.0;
    if (j == 0) {
      for (std::size_t k = 1; k < p; ++k) weight += 1.0 / (xs[0] - xs[k]);
    } else {
      double num = 1.0;
      double den = 1.0;
      for (std::size_t k = 0; k < p; ++k) {
        if (k == j) continue;
        if (k != 0) num *= xs[0] - xs[k];
        den *= xs[j] - xs[k];
      }
      weight = num / den;
    }
    slope += weight * ys[j];
  }
  return slope;
}

}  // namespace

std::pair<double, double> end_slopes(const double* t, const double* y, std::size_t n,
                                     std::size_t stride) {
  const std::size_t p = n < 4 ? n : 4;
  std::array<double, 4> xs{}, ys{};
  for (std::size_t j = 0; j < p; ++j) {
    xs[j] = t[j];
    ys[j] = y[j * stride];
  }
  const double first = lagrange_slope_at_first(xs.data(), ys.data(), p);
  for (std::size_t j = 0; j < p; ++j) {
    xs[j] = t[n - 1 - j];
    ys[j] = y[(n - 1 - j) * stride];
  }
  return {first, lagrange_slope_at_first(xs.data(), ys.data(), p)};
}

std::size_t bisect_interval(const double* t, std::size_t n, double x) {
  std::size_t lo = 0;
  std::size_t hi = n - 1;
  while (hi - lo > 1) {
    std::size_t mid = (lo + hi) / 2;
    if (x >= t[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

CubicSpline::CubicSpline(std::vector<double> knots, std::vector<double> values)
    : t_(std::move(knots)), y_(std::move(values)), m_(t_.size(), 0.0) {
  natural_second_derivatives(t_.data(), y_.data(), t_.size(), 1, m_.data());
}

double CubicSpline::eval(double x) const {
  const std::size_t n = t_.size();
  if (x <= t_[0]) return y_[0];
  if (x >= t_[n - 1]) return y_[n - 1];
  std::size_t lo = spline_interval(t_.data(), n, x);
  return spline_value(spline_weights(t_.data(), lo, x), y_[lo], y_[lo + 1], m_[lo], m_[lo + 1]);
}

double CubicSpline::eval_second(double x) const {
  const std::size_t n = t_.size();
  if (x <= t_[0]) return m_[0];
  if (x >= t_[n - 1]) return m_[n - 1];
  std::size_t lo = spline_interval(t_.data(), n, x);
  return spline_second(spline_weights(t_.data(), lo, x), m_[lo], m_[lo + 1]);
}

}  // namespace tavex::ephem
