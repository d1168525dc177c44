// Cubic splines with natural (zero second derivative) or clamped (given
// slope) ends, solved by the Thomas algorithm; Press et al., Numerical
// Recipes, 3rd ed., section 3.3.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tavex::ephem {

// Second derivatives m[0..n) of the natural spline through (t[i], y[i]);
// m[0] = m[n-1] = 0. Knots must be strictly increasing (not checked). The
// values are read with stride `stride` (1 for a plain array), so that one
// series can be read out of interleaved samples. Both solves throw
// Interrupted once the run is interrupted (a series of 1e8 knots takes a
// good part of a second).
void natural_second_derivatives(const double* t, const double* y, std::size_t n,
                                std::size_t stride, double* m);

// Second derivatives m[0..n) of the clamped spline through (t[i], y[i])
// whose slopes at t[0] and t[n-1] are `slope_first` and `slope_last`; with
// exact slopes its error is at most (5/384)·h⁴·max|f''''| up to both ends
// (Hall & Meyer, J. Approx. Theory 16, 1976). n ≥ 2; values read with
// stride `stride`.
void clamped_second_derivatives(const double* t, const double* y, std::size_t n,
                                std::size_t stride, double slope_first, double slope_last,
                                double* m);

// Slopes at t[0] and t[n-1] of the cubics through the first and through the
// last min(n, 4) samples (exact for cubics): end slopes for a clamped spline
// of a series whose derivative is not sampled. n ≥ 2.
std::pair<double, double> end_slopes(const double* t, const double* y, std::size_t n,
                                     std::size_t stride);

// The knot interval [t[lo], t[lo+1]] that holds x, for t[0] < x < t[n-1],
// by bisection: a time exactly on an interior knot falls into the interval
// that starts there.
std::size_t bisect_interval(const double* t, std::size_t n, double x);

// The same interval. NOTE: a guess from the position inside the span lands
// on the right interval at once on a uniform grid; the bisection is the
// general rule and gives the same interval whenever the guess misses.
inline std::size_t spline_interval(const double* t, std::size_t n, double x) {
  const double guess = (x - t[0]) / (t[n - 1] - t[0]) * static_cast<double>(n - 1);
  if (guess >= 0.0 && guess < static_cast<double>(n - 1)) {
    const auto g = static_cast<std::size_t>(guess);
    if (t[g] <= x && x < t[g + 1]) return g;
  }
  return bisect_interval(t, n, x);
}

// Weights of one interval: A = (t[lo+1] - x)/h, B = (x - t[lo])/h.
struct SplineWeights {
  double a = 0.0;
  double b = 0.0;
  double h = 0.0;
};

inline SplineWeights spline_weights(const double* t, std::size_t lo, double x) {
  double h = t[lo + 1] - t[lo];
  return {(t[lo + 1] - x) / h, (x - t[lo]) / h, h};
}

// The terms of a spline's value that every series on one grid shares at
// one point: A, B, A³ - A, B³ - B and h². NOTE: found once per point, they
// leave each series only its own products, with the same operations in the
// same order as the formula written out.
struct SplineTerms {
  double a = 0.0;
  double b = 0.0;
  double cubic_a = 0.0;
  double cubic_b = 0.0;
  double h2 = 0.0;
};

inline SplineTerms spline_terms(const SplineWeights& w) {
  return {w.a, w.b, w.a * w.a * w.a - w.a, w.b * w.b * w.b - w.b, w.h * w.h};
}

// S = A·y0 + B·y1 + ((A³ - A)·m0 + (B³ - B)·m1)·h²/6.
inline double spline_value_at(const SplineTerms& k, double y0, double y1, double m0, double m1) {
  return k.a * y0 + k.b * y1 + (k.cubic_a * m0 + k.cubic_b * m1) * k.h2 / 6.0;
}

inline double spline_value(const SplineWeights& w, double y0, double y1, double m0, double m1) {
  return spline_value_at(spline_terms(w), y0, y1, m0, m1);
}

// S'' = A·m0 + B·m1: piecewise linear in time.
inline double spline_second(const SplineWeights& w, double m0, double m1) {
  return w.a * m0 + w.b * m1;
}

// One natural cubic spline that owns its knots, values and second
// derivatives. Outside its knots it is held constant (no extrapolation).
class CubicSpline {
 public:
  // Equal lengths, knots strictly increasing (the caller's guarantee).
  CubicSpline(std::vector<double> knots, std::vector<double> values);

  double eval(double x) const;
  double eval_second(double x) const;

  const std::vector<double>& knots() const { return t_; }
  const std::vector<double>& second_derivatives() const { return m_; }

 private:
  std::vector<double> t_;
  std::vector<double> y_;
  std::vector<double> m_;
};

}  // namespace tavex::ephem
