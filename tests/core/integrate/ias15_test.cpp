// IAS15: the coefficient set against exact polynomial integrals and the
// Radau node equation, the step rules, and the driver against closed forms
// (Kepler orbits, oscillator, constant acceleration) and its landing rules.
#include <doctest/doctest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "core/integrate/ias15.hpp"
#include "ias15_coeff_reference.hpp"

using namespace tavex::integrate::ias15;
using tavex::Result;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kPi = std::numbers::pi;

// Monomial coefficients (ascending powers) of phi_j(tau) = prod_{i<j}(tau - h_i)
// in long double: an evaluation independent of the quadrature under test.
std::vector<long double> basis_monomials(int j) {
  std::vector<long double> p{1.0L};
  for (int i = 0; i < j; ++i) {
    std::vector<long double> q(p.size() + 1, 0.0L);
    for (std::size_t d = 0; d < p.size(); ++d) {
      q[d + 1] += p[d];
      q[d] -= p[d] * static_cast<long double>(radau_spacings[i]);
    }
    p = q;
  }
  return p;
}

// Exact integrals of a polynomial from 0 to T: once, and twice
// (int_0^T (T - tau) tau^d dtau = T^(d+2) / ((d+1)(d+2))).
long double single_exact(const std::vector<long double>& p, long double T) {
  long double sum = 0.0L;
  for (std::size_t d = 0; d < p.size(); ++d) sum += p[d] * std::pow(T, d + 1) / (d + 1);
  return sum;
}
long double double_exact(const std::vector<long double>& p, long double T) {
  long double sum = 0.0L;
  for (std::size_t d = 0; d < p.size(); ++d) sum += p[d] * std::pow(T, d + 2) / ((d + 1) * (d + 2));
  return sum;
}
// Sum of |terms|: the scale of the rounding in a double evaluation.
long double single_scale(const std::vector<long double>& p, long double T) {
  long double sum = 0.0L;
  for (std::size_t d = 0; d < p.size(); ++d) sum += std::fabs(p[d]) * std::pow(T, d + 1) / (d + 1);
  return sum;
}

// Legendre P_n at x in long double.
long double legendre(int n, long double x) {
  long double prev = 0.0L, cur = 1.0L;
  for (int k = 1; k <= n; ++k) {
    const long double next = ((2.0L * k - 1.0L) * x * cur - (k - 1.0L) * prev) / k;
    prev = cur;
    cur = next;
  }
  return cur;
}

// Two-body problem with mu = 1 in the plane z = 0: state (r, v).
Result<std::vector<double>> kepler_rhs(double, const std::vector<double>& y) {
  const double r = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
  const double k = -1.0 / (r * r * r);
  return std::vector<double>{y[3], y[4], y[5], k * y[0], k * y[1], k * y[2]};
}

// Closed form: periapsis on +x at t = 0, a = 1, mu = 1, mean motion 1.
std::array<double, 4> kepler_state(double e, double t) {
  double E = t;  // Kepler's equation M = E - e sin E, solved by Newton.
  for (int i = 0; i < 50; ++i) E -= (E - e * std::sin(E) - t) / (1.0 - e * std::cos(E));
  const double b = std::sqrt(1.0 - e * e);
  const double r = 1.0 - e * std::cos(E);
  return {std::cos(E) - e, b * std::sin(E), -std::sin(E) / r, b * std::cos(E) / r};
}

std::vector<double> kepler_initial(double e) {
  const auto s = kepler_state(e, 0.0);
  return {s[0], s[1], 0.0, s[2], s[3], 0.0};
}

// Harmonic oscillator x'' = -x with one first-order component q' = x.
Result<std::vector<double>> oscillator_rhs(double, const std::vector<double>& y) {
  return std::vector<double>{y[3], y[4], y[5], -y[0], 0.0, 0.0, y[0]};
}

}  // namespace

TEST_CASE("Radau spacings are the roots of P7 + P8 mapped to [0, 1]") {
  CHECK(radau_spacings[0] == 0.0);
  for (int k = 1; k < 8; ++k) {
    CHECK(radau_spacings[k] > radau_spacings[k - 1]);
    const long double x = 2.0L * radau_spacings[k] - 1.0L;
    const long double f = legendre(7, x) + legendre(8, x);
    // The derivative of P7 + P8 is at most 7·8/2 + 8·9/2 = 64 on [-1, 1];
    // a correctly rounded spacing (half an ulp of h, one ulp of x) leaves
    // |f| below 64 · 2 · eps.
    CHECK(std::fabs(f) < 64.0L * 2.0L * kEps);
  }
}

TEST_CASE("coefficient set matches exact integrals and check values") {
  const Coeff& c = coeff();
  for (int k = 0; k < 8; ++k) {
    for (int j = 0; j < 8; ++j) {
      long double phi = 1.0L;
      for (int i = 0; i < j; ++i) phi *= radau_spacings[k] - static_cast<long double>(radau_spacings[i]);
      CHECK(std::fabs(c.basis_at_node[k][j] - phi) <= 8 * kEps * std::fabs(phi));
    }
    CHECK(c.basis_diag[k] == c.basis_at_node[k][k]);
  }
  for (int j = 0; j < 8; ++j) {
    CHECK(c.single_integral[0][j] == 0.0);
    CHECK(c.double_integral[0][j] == 0.0);
    const auto p = basis_monomials(j);
    for (int k = 1; k <= 8; ++k) {
      const long double T = k < 8 ? radau_spacings[k] : 1.0L;
      // 16 quadrature terms of products of up to 9 factors: 64 eps of the
      // absolute-term scale bounds the rounding of either evaluation.
      const long double tol = 64 * kEps * single_scale(p, T);
      CHECK(std::fabs(c.single_integral[k][j] - single_exact(p, T)) <= tol);
      CHECK(std::fabs(c.double_integral[k][j] - double_exact(p, T)) <= tol);
    }
  }
  // Published check values: basis_diag and row 8 (to the last two bits).
  const double diag[8] = {1.0, 0.05626256053692215, 0.022345904127729826, 0.018014927346271224,
                          0.01917085946317005, 0.019681904565435646, 0.014087407789985134,
                          0.004331663985103309};
  const double v8[8] = {1.0, 0.5, 0.3052020530648723, 0.17623598399042698, 0.08210929054178218,
                        0.026107134619019524, 0.004448334733179307, 0.0002480068544022827};
  // NOTE: the last twofold integral is the double nearest the exact value;
  // the 5.575041919558416e-06 a double quadrature gives is 11 ulp above it
  // (50-digit value 5.5750419195584066682847e-06).
  const double x8[8] = {0.5, 0.16666666666666666, 0.07395623991051299, 0.0319815294488594,
                        0.011075759847397367, 0.0024906759506233152, 0.0002621239609414836,
                        5.575041919558407e-06};
  for (int j = 0; j < 8; ++j) {
    CHECK(std::fabs(c.basis_diag[j] - diag[j]) <= 4 * kEps * diag[j]);
    CHECK(std::fabs(c.single_integral[8][j] - v8[j]) <= 4 * kEps * v8[j]);
    CHECK(std::fabs(c.double_integral[8][j] - x8[j]) <= 4 * kEps * x8[j]);
  }
  CHECK(std::fabs(c.single_integral[1][1] - 0.0015827378590854149) <= 4 * kEps * 0.0015827378590854149);
  CHECK(std::fabs(c.double_integral[1][1] - 2.9682961536957242e-05) <= 4 * kEps * 2.9682961536957242e-05);
}

// True when x is a double nearest to the reference value: within half an ulp.
// The reference, 50 digits read into a 64-bit significand, is 2^-11 of an ulp
// of double from the exact value, far inside the margin any entry needs.
bool nearest_double(double x, long double exact) {
  const long double miss = std::fabs(x - exact);
  const double up = std::nextafter(x, std::numeric_limits<double>::infinity());
  const double down = std::nextafter(x, -std::numeric_limits<double>::infinity());
  return miss <= std::fabs(up - exact) && miss <= std::fabs(down - exact);
}

TEST_CASE("every coefficient is the double nearest its 50-digit value") {
  const Coeff& c = coeff();
  for (int k = 0; k < 8; ++k) {
    for (int j = 0; j < 8; ++j) {
      INFO("basis_at_node[", k, "][", j, "] = ", c.basis_at_node[k][j]);
      CHECK(nearest_double(c.basis_at_node[k][j], ias15_reference::basis_at_node[k][j]));
    }
    CHECK(c.basis_diag[k] == c.basis_at_node[k][k]);
  }
  for (int k = 0; k <= 8; ++k) {
    for (int j = 0; j < 8; ++j) {
      INFO("row ", k, ", column ", j, ": ", c.single_integral[k][j], ", ", c.double_integral[k][j]);
      CHECK(nearest_double(c.single_integral[k][j], ias15_reference::single_integral[k][j]));
      CHECK(nearest_double(c.double_integral[k][j], ias15_reference::double_integral[k][j]));
    }
  }
  // Closed forms of row 8: int_0^1 1 = 1, int_0^1 (1 - tau) = 1/2, int_0^1 (1 - tau) tau = 1/6.
  CHECK(c.single_integral[8][0] == 1.0);
  CHECK(c.double_integral[8][0] == 0.5);
  CHECK(c.single_integral[8][1] == 0.5);
  CHECK(c.double_integral[8][1] == 1.0 / 6.0);
}

TEST_CASE("the step-end remainders are the doubles nearest their 50-digit values") {
  // A rounded weight biases every step alike; its remainder, added in, leaves
  // half an ulp of the remainder itself.
  const Coeff& c = coeff();
  for (int j = 0; j < 8; ++j) {
    INFO("column ", j, ": ", c.single_end_low[j], ", ", c.double_end_low[j]);
    CHECK(nearest_double(c.single_end_low[j], ias15_reference::single_end_low[j]));
    CHECK(nearest_double(c.double_end_low[j], ias15_reference::double_end_low[j]));
  }
  // Closed forms: 1/2 is a double, 1/6 leaves 1/6 - fl(1/6) = 2^-55/3.
  CHECK(c.single_end_low[1] == 0.0);
  CHECK(c.double_end_low[1] == std::ldexp(1.0, -55) / 3.0);
}

TEST_CASE("step-size rule") {
  CHECK(next_h(2.0, 0.0, 1e-9) == 20.0);
  CHECK(next_h(-2.0, 0.0, 1e-9) == -20.0);
  CHECK(next_h(1.0, 1e-9 / 128.0, 1e-9) == doctest::Approx(0.9 * 2.0).epsilon(4 * kEps));
  CHECK(next_h(1.0, 1e-30, 1e-9) == 10.0);
  CHECK(next_h(1.0, 1.0, 1e-30) == 0.1);
  CHECK(std::isnan(next_h(1.0, 1.0, -1e-9)));
}

TEST_CASE("compensated update keeps increments far below one ulp") {
  const Coeff& c = coeff();
  std::vector<double> y{1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  std::vector<double> comp(6, 0.0);
  const std::vector<double> g(3 * 8, 0.0);
  // Constant velocity 2^-60 with h = 1: each position increment is a
  // sixteenth of an ulp of 1, lost by plain addition.
  y[3] = std::ldexp(1.0, -60);
  for (int i = 0; i < 4096; ++i) accept_step(y, comp, g, 1.0, c, 0);
  CHECK(y[0] == 1.0 + std::ldexp(1.0, -48));  // 4096 · 2^-60 exactly
}

TEST_CASE("two-body orbits match the Kepler closed form") {
  for (double e : {0.0, 0.5}) {
    CAPTURE(e);
    const double period = 2.0 * kPi;
    std::vector<double> t_eval;
    for (int i = 1; i <= 12; ++i) t_eval.push_back(period * i / 4.0 + 0.1 * i);
    auto res = integrate(kepler_rhs, 0.0, t_eval.back(), kepler_initial(e), t_eval, 1e-9,
                         std::nullopt, std::nullopt, {});
    REQUIRE(res.ok());
    REQUIRE(res->times == t_eval);
    for (std::size_t i = 0; i < t_eval.size(); ++i) {
      const auto truth = kepler_state(e, t_eval[i]);
      const auto& y = res->states[i];
      // Three orbits of at most ~200 steps whose truncation error sits below
      // round-off: a few ulps per step, 1000 ulps of the unit orbit in all.
      CHECK(std::hypot(y[0] - truth[0], y[1] - truth[1]) < 1000 * kEps);
      CHECK(std::hypot(y[3] - truth[2], y[4] - truth[3]) < 1000 * kEps);
    }
  }
}

TEST_CASE("an unattainable tolerance is raised to the round-off level, not a collapse") {
  // err cannot reach 1e-30: each step is rejected until the error stops
  // halving, then accepted with the working tolerance raised.
  const double period = 2.0 * kPi;
  auto res = integrate(kepler_rhs, 0.0, period, kepler_initial(0.5), {period}, 1e-30, std::nullopt,
                       std::nullopt, {});
  REQUIRE(res.ok());
  CHECK(res->outcome.rejected > 0);
  const auto truth = kepler_state(0.5, period);
  CHECK(std::hypot(res->states[0][0] - truth[0], res->states[0][1] - truth[1]) < 1000 * kEps);
}

TEST_CASE("companions limited by the noise of their derivatives leave the motion exact") {
  // q' = x plus a deterministic noise of 1e-9 (a finite-difference Jacobian
  // is good to about that): q cannot meet 1e-12, the oscillator can.
  Rhs rhs = [](double t, const std::vector<double>& y) {
    const double noise = 1e-9 * (std::fmod(t * 6.180339887e8, 1.0) - 0.5);
    return Result<std::vector<double>>(
        std::vector<double>{y[3], y[4], y[5], -y[0], 0.0, 0.0, y[0] + noise});
  };
  auto res = integrate(rhs, 0.0, 7.0, {1.0, 0, 0, 0.0, 0, 0, 0.0}, {7.0}, 1e-12, std::nullopt,
                       std::nullopt, {});
  REQUIRE(res.ok());
  CHECK(std::fabs(res->states[0][0] - std::cos(7.0)) < 1e-13);
  CHECK(std::fabs(res->states[0][6] - std::sin(7.0)) < 1e-8);  // q = sin t up to the noise
}

TEST_CASE("a jump inside a step is crossed with a short step, to the tolerance") {
  // x'' = -x + kick_x·H and q' = x with H switching from 0 to 1 at t = 3.3,
  // which is not a stop time: in the step across it the share of the last
  // term of the motion cannot fall. Each step taken stays within tol of the
  // state, and the companion follows the motion. Closed forms after the
  // switch, d = t - 3.3: x = cos t + kick_x (1 - cos d), q = sin t + kick_x (d - sin d).
  // (A jump in a companion alone has no source in a force model: the motion
  // drives the steps.)
  const double on = 3.3;
  for (auto [kick_x, kick_q] : {std::pair{0.5, 0.0}}) {
    CAPTURE(kick_x);
    Rhs rhs = [=](double t, const std::vector<double>& y) {
      const double switched = t >= on ? 1.0 : 0.0;
      return Result<std::vector<double>>(
          std::vector<double>{y[3], y[4], y[5], -y[0] + kick_x * switched, 0.0, 0.0,
                              y[0] + kick_q * switched});
    };
    auto res = integrate(rhs, 0.0, 7.0, {1.0, 0, 0, 0.0, 0, 0, 0.0}, {7.0}, 1e-9, std::nullopt,
                         std::nullopt, {});
    REQUIRE(res.ok());
    const double d = 7.0 - on;
    CHECK(std::fabs(res->states[0][0] - (std::cos(7.0) + kick_x * (1.0 - std::cos(d)))) < 1e-8);
    CHECK(std::fabs(res->states[0][6] -
                    (std::sin(7.0) + kick_x * (d - std::sin(d)) + kick_q * d)) < 1e-8);
  }
}

TEST_CASE("a second-order companion block that obeys the motion's equation follows it exactly") {
  // State (r, v, q, u) with v' = a(r) and, for the block {6, 3}, u' = a(q),
  // started with q = r and u = v: integrated as the motion is, the block is
  // the motion to the last bit, at the long steps of a loose tolerance too
  // (as plain first-order components it drifted far off there).
  Rhs twin = [](double t, const std::vector<double>& y) -> Result<std::vector<double>> {
    auto motion = kepler_rhs(t, {y.begin(), y.begin() + 6});
    auto copy = kepler_rhs(t, {y.begin() + 6, y.end()});
    std::vector<double> both = *motion;
    both.insert(both.end(), copy->begin(), copy->end());
    return both;
  };
  const std::vector<SecondOrderBlock> block{{6, 3}};
  for (double tol : {1e-3, 1e-9}) {
    CAPTURE(tol);
    std::vector<double> y0 = kepler_initial(0.5);
    y0.insert(y0.end(), y0.begin(), y0.end());
    const std::vector<double> t_eval{2.0, 9.0, 20.0};
    auto res = integrate(twin, 0.0, 20.0, y0, t_eval, tol, std::nullopt, std::nullopt, {}, {}, {},
                         block);
    REQUIRE(res.ok());
    for (const auto& y : res->states) CHECK(std::equal(y.begin(), y.begin() + 6, y.begin() + 6));
  }
}

TEST_CASE("backward oscillator with a first-order component") {
  // x = cos t, v = -sin t, q = sin t (q' = x) from t = 0 back to t = -7.
  const std::vector<double> t_eval{-1.0, -3.5, -7.0};
  auto res = integrate(oscillator_rhs, 0.0, -7.0, {1.0, 0, 0, 0.0, 0, 0, 0.0}, t_eval, 1e-9,
                       std::nullopt, std::nullopt, {});
  REQUIRE(res.ok());
  CHECK(res->times == t_eval);
  for (std::size_t i = 0; i < t_eval.size(); ++i) {
    const double t = t_eval[i];
    CHECK(std::fabs(res->states[i][0] - std::cos(t)) < 1e-13);  // step error at round-off
    CHECK(std::fabs(res->states[i][3] + std::sin(t)) < 1e-13);
    CHECK(std::fabs(res->states[i][6] - std::sin(t)) < 1e-13);
  }
}

TEST_CASE("steps start exactly on output and stop times") {
  // Times whose differences are not representable sums of the steps.
  const std::vector<double> t_eval{0.1, 0.7, 1.3, 2.9};
  const std::vector<double> stops{0.45, 2.0 / 3.0 + 1.0};
  std::vector<double> called;
  Rhs rhs = [&](double t, const std::vector<double>& y) {
    called.push_back(t);
    return oscillator_rhs(t, y);
  };
  auto res = integrate(rhs, 0.0, 2.9, {1.0, 0, 0, 0.0, 0, 0, 0.0}, t_eval, 1e-9, std::nullopt,
                       std::nullopt, stops);
  REQUIRE(res.ok());
  CHECK(res->times == t_eval);
  for (double landing : {0.1, 0.45, 0.7, 1.3, 2.0 / 3.0 + 1.0}) {
    CAPTURE(landing);
    CHECK(std::find(called.begin(), called.end(), landing) != called.end());
  }
  for (std::size_t i = 0; i < t_eval.size(); ++i) {
    CHECK(std::fabs(res->states[i][0] - std::cos(t_eval[i])) < 1e-13);
  }
}

TEST_CASE("a landing step shorter than the minimum step is not a collapse") {
  // Span 1e10 makes the minimum step 1e-2; the output 1e-3 after 5e9 forces
  // a landing step of 1e-3. Constant acceleration: x = t^2 / 2 exactly.
  Rhs rhs = [](double, const std::vector<double>& y) {
    return Result<std::vector<double>>(std::vector<double>{y[3], y[4], y[5], 1.0, 0.0, 0.0});
  };
  const std::vector<double> t_eval{5e9, 5e9 + 1e-3, 1e10};
  auto res = integrate(rhs, 0.0, 1e10, {0, 0, 0, 0, 0, 0}, t_eval, 1e-9, std::nullopt,
                       std::nullopt, {});
  REQUIRE(res.ok());
  CHECK(res->times == t_eval);
  for (std::size_t i = 0; i < t_eval.size(); ++i) {
    const double t = t_eval[i];
    // The Newton form holds a parabola exactly: rounding only.
    CHECK(res->states[i][0] == doctest::Approx(0.5 * t * t).epsilon(64 * kEps));
    CHECK(res->states[i][3] == doctest::Approx(t).epsilon(64 * kEps));
  }
}

TEST_CASE("driver edge rules") {
  const std::vector<double> y0{1.0, 0, 0, 0.0, 0, 0, 0.0};
  SUBCASE("t1 = t0 records the initial state and takes no step") {
    auto res = integrate(oscillator_rhs, 2.0, 2.0, y0, {2.0}, 1e-9, std::nullopt, std::nullopt, {});
    REQUIRE(res.ok());
    CHECK(res->times == std::vector<double>{2.0});
    CHECK(res->states[0] == y0);
    CHECK(res->outcome.steps == 0);
    auto more = integrate(oscillator_rhs, 2.0, 2.0, y0, {2.0, 3.0}, 1e-9, std::nullopt, std::nullopt, {});
    REQUIRE_FALSE(more.ok());
    CHECK(more.error().message == "ias15: output length mismatch: got 1 time points, expected 2 "
                          "(max_steps=500000, reached t=2.0)");
  }
  SUBCASE("repeated output times share a state, at t0 the initial one") {
    auto res = integrate(oscillator_rhs, 0.0, 1.0, y0, {0.0, 0.0, 1.0, 1.0}, 1e-9, std::nullopt,
                         std::nullopt, {});
    REQUIRE(res.ok());
    CHECK(res->times == std::vector<double>{0.0, 0.0, 1.0, 1.0});
    CHECK(res->states[0] == y0);
    CHECK(res->states[1] == y0);
    CHECK(res->states[2] == res->states[3]);
    CHECK(std::fabs(res->states[2][0] - std::cos(1.0)) < 1e-13);
  }
  SUBCASE("an output time beyond t1 is never reached") {
    auto res = integrate(oscillator_rhs, 0.0, 1.0, y0, {1.0 + 1e-6}, 1e-9, std::nullopt, std::nullopt, {});
    REQUIRE_FALSE(res.ok());
    CHECK(res.error().message == "ias15: output length mismatch: got 0 time points, expected 1 "
                         "(max_steps=500000, reached t=1.0)");
    // Within the clock's rounding, two units in the last place of t1: the
    // run goes on to land on it.
    auto near = integrate(oscillator_rhs, 0.0, 1.0, y0, {1.0 + 0x1p-51}, 1e-9, std::nullopt, std::nullopt, {});
    REQUIRE(near.ok());
    CHECK(near->times == std::vector<double>{1.0 + 0x1p-51});
    CHECK(std::fabs(near->states[0][0] - std::cos(1.0 + 0x1p-51)) < 1e-13);
  }
  SUBCASE("max_steps and max_step") {
    auto res = integrate(oscillator_rhs, 0.0, 10.0, y0, {10.0}, 1e-9, std::nullopt, std::size_t{1}, {});
    REQUIRE_FALSE(res.ok());
    CHECK(res.error().message == "ias15: output length mismatch: got 0 time points, expected 1 "
                         "(max_steps=1, reached t=0.1)");
    auto capped = integrate(oscillator_rhs, 0.0, 10.0, y0, {10.0}, 1e-9, 0.25, std::nullopt, {});
    REQUIRE(capped.ok());
    CHECK(capped->outcome.steps >= 40);  // no step longer than 0.25
  }
  SUBCASE("right-hand-side failures pass through") {
    Rhs failing = [](double, const std::vector<double>&) -> Result<std::vector<double>> {
      return tavex::fail("force failed");
    };
    auto res = integrate(failing, 0.0, 1.0, y0, {1.0}, 1e-9, std::nullopt, std::nullopt, {});
    REQUIRE_FALSE(res.ok());
    CHECK(res.error().message == "force failed");
    Rhs short_rhs = [](double, const std::vector<double>&) {
      return Result<std::vector<double>>(std::vector<double>(5, 0.0));
    };
    auto bad = integrate(short_rhs, 0.0, 1.0, y0, {1.0}, 1e-9, std::nullopt, std::nullopt, {});
    REQUIRE_FALSE(bad.ok());
    CHECK(bad.error().message == "ias15: rhs returned length 5, expected 7");
  }
}
