// Natural cubic splines against scipy and against a dense solve of the same
// end conditions.
#include <doctest/doctest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <vector>

#include "core/spice/cubic_spline.hpp"

using tavex::ephem::CubicSpline;

namespace {

const std::vector<double> kKnots = {0.0, 0.7, 1.5, 2.0, 3.2, 4.0, 5.5};
const std::vector<double> kValues = {1.0, -0.3, 2.2, 0.5, 0.0, 1.7, -1.1};
constexpr double kEps = std::numeric_limits<double>::epsilon();

}  // namespace

TEST_CASE("natural spline matches scipy CubicSpline(bc_type='natural')") {
  // (x, S(x), S''(x)) printed by scipy 1.17.1:
  //   CubicSpline(kKnots, kValues, bc_type='natural'); s(x), s(x, 2)
  struct Row {
    double x, value, second;
  };
  const Row rows[] = {
      {0.1, 0.6354879076551503, 2.2349725828820493},
      {0.7, -0.3, 15.644808080174347},
      {1.2, 1.5901018014223527, -7.446921264986095},
      {1.9, 0.9211537524980677, 1.6904027908229864},
      {2.5, -0.6198702067617576, 5.471101083602899},
      {3.9, 1.5760707615696488, -4.629531307377116},
      {4.4, 1.6751973800102553, -4.164600269289937},
      {5.49, -1.0671364634153413, -0.03786000244808907},
  };
  CubicSpline s(kKnots, kValues);
  // Two solvers of the same diagonally dominant 5x5 system with different
  // operation orders: agreement to 64 ulps of the largest magnitude (16).
  const double tol = 64 * kEps * 16.0;
  for (const Row& r : rows) {
    CAPTURE(r.x);
    CHECK(std::abs(s.eval(r.x) - r.value) <= tol);
    CHECK(std::abs(s.eval_second(r.x) - r.second) <= tol);
  }
}

TEST_CASE("second derivatives solve the natural end-condition system") {
  // Dense LU of the full n x n system (end rows m0 = m_{n-1} = 0): a second
  // algorithm for the Thomas solve.
  std::vector<double> t = {-3.0, -1.0, 0.5, 0.75, 2.0, 6.0, 6.5, 9.0, 12.0};
  std::vector<double> y;
  for (double x : t) y.push_back(std::sin(x) + 0.1 * x * x);
  const int n = static_cast<int>(t.size());
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(n);
  a(0, 0) = 1.0;
  a(n - 1, n - 1) = 1.0;
  for (int i = 1; i + 1 < n; ++i) {
    double h0 = t[i] - t[i - 1], h1 = t[i + 1] - t[i];
    a(i, i - 1) = h0;
    a(i, i) = 2.0 * (h0 + h1);
    a(i, i + 1) = h1;
    rhs(i) = 6.0 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
  }
  Eigen::VectorXd m = a.partialPivLu().solve(rhs);
  CubicSpline s(t, y);
  for (int i = 0; i < n; ++i) {
    CAPTURE(i);
    // 64 ulps of the largest second derivative (about 10).
    CHECK(std::abs(s.second_derivatives()[i] - m(i)) <= 64 * kEps * 10.0);
  }
  CHECK(s.second_derivatives().front() == 0.0);
  CHECK(s.second_derivatives().back() == 0.0);
}

TEST_CASE("knots, ends and outside values") {
  CubicSpline s(kKnots, kValues);
  for (std::size_t i = 0; i < kKnots.size(); ++i) {
    CAPTURE(i);
    CHECK(std::abs(s.eval(kKnots[i]) - kValues[i]) <= 4 * kEps * 2.2);
  }
  CHECK(s.eval(kKnots.front()) == kValues.front());
  CHECK(s.eval(kKnots.back()) == kValues.back());
  CHECK(s.eval(-10.0) == kValues.front());
  CHECK(s.eval(99.0) == kValues.back());
  CHECK(s.eval_second(kKnots.front()) == 0.0);
  CHECK(s.eval_second(kKnots.back()) == 0.0);
  CHECK(s.eval_second(-1.0) == 0.0);
}

TEST_CASE("two knots interpolate linearly, one knot is constant") {
  CubicSpline two({1.0, 3.0}, {2.0, 6.0});
  CHECK(two.eval(2.0) == 4.0);
  CHECK(two.eval(1.5) == 3.0);
  CHECK(two.eval_second(2.0) == 0.0);
  CubicSpline one({1.0}, {5.0});
  CHECK(one.eval(0.0) == 5.0);
  CHECK(one.eval(7.0) == 5.0);
}

TEST_CASE("a straight line is its own natural spline") {
  std::vector<double> t = {0.0, 0.3, 1.1, 1.2, 2.9, 4.0};
  std::vector<double> y;
  for (double x : t) y.push_back(3.0 * x - 2.0);
  CubicSpline s(t, y);
  for (double x : {0.05, 0.7, 1.15, 2.0, 3.99}) {
    CAPTURE(x);
    CHECK(std::abs(s.eval(x) - (3.0 * x - 2.0)) <= 16 * kEps * 10.0);
    CHECK(std::abs(s.eval_second(x)) <= 64 * kEps * 10.0);
  }
}

TEST_CASE("clamped ends reproduce a cubic, with given slopes or four-sample slopes") {
  // A cubic is its own clamped spline when the end slopes are exact, and
  // the slope of the cubic through four samples is exact for a cubic.
  auto f = [](double x) { return 0.5 * x * x * x - 2.0 * x * x + x - 3.0; };
  auto f1 = [](double x) { return 1.5 * x * x - 4.0 * x + 1.0; };
  auto f2 = [](double x) { return 3.0 * x - 4.0; };
  std::vector<double> y;
  for (double x : kKnots) y.push_back(f(x));
  const std::size_t n = kKnots.size();
  const auto [first, last] = tavex::ephem::end_slopes(kKnots.data(), y.data(), n, 1);
  CHECK(std::abs(first - f1(kKnots.front())) <= 256 * kEps * 10.0);
  CHECK(std::abs(last - f1(kKnots.back())) <= 256 * kEps * 10.0);
  std::vector<double> m(n);
  tavex::ephem::clamped_second_derivatives(kKnots.data(), y.data(), n, 1, f1(0.0), f1(5.5),
                                           m.data());
  for (std::size_t i = 0; i < n; ++i) {
    CAPTURE(i);
    // Second derivatives of size ~13 from a solve over values of size ~30.
    CHECK(std::abs(m[i] - f2(kKnots[i])) <= 256 * kEps * 30.0);
  }
}
