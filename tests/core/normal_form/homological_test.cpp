// Homological-equation solver against closed forms: W = −c/d for constant
// coefficients, and the periodic solution of W' − dW = e^{iνt} on one
// sampled period, W = e^{iνt}/(iν − d).
#include <doctest/doctest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/normal_form/homological.hpp"

using namespace tavex::normal_form;
using C = std::complex<double>;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// n samples of one period 2π starting at t0, end point excluded.
std::vector<double> period_grid(std::size_t n, double t0 = 0.3) {
  std::vector<double> t(n);
  for (std::size_t k = 0; k < n; ++k) t[k] = t0 + kTwoPi * double(k) / double(n);
  return t;
}

// c(t) = Σ a·e^{iνt} and its periodic solution Σ a·e^{iνt}/(iν − d).
struct Tones {
  std::vector<std::pair<double, C>> lines;  // (ν, a)
  C c(double t) const {
    C sum = 0;
    for (auto [nu, a] : lines) sum += a * std::polar(1.0, nu * t);
    return sum;
  }
  C w(double t, C d) const {
    C sum = 0;
    for (auto [nu, a] : lines) sum += a * std::polar(1.0, nu * t) / (C(0, nu) - d);
    return sum;
  }
};

double max_error(const Tones& tones, C d, std::size_t n, StepKind kind, double t0 = 0.3) {
  const auto t = period_grid(n, t0);
  CSeries c(n);
  for (std::size_t k = 0; k < n; ++k) c[k] = tones.c(t[k]);
  const auto w = solve_homological({2, 0, 0, 1, 0, 0}, c, d, std::abs(d), t, kind);
  REQUIRE(w.ok());
  double err = 0;
  for (std::size_t k = 0; k < n; ++k) err = std::max(err, std::abs((*w)[k] - tones.w(t[k], d)));
  return err;
}

}  // namespace

TEST_CASE("transforms: forward unnormalised, inverse scaled") {
  const CSeries x = {C(1, 2), C(-3, 0.5), C(0.25, -1), C(2, 2), C(-1, 0)};
  const CSeries e = fft_forward(x);
  for (std::size_t j = 0; j < x.size(); ++j) {
    C sum = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
      sum += x[n] * std::polar(1.0, -2.0 * std::numbers::pi * double(j * n) / double(x.size()));
    }
    CHECK(std::abs(e[j] - sum) < 16 * kEps * 10);
  }
  const CSeries back = fft_inverse(e);
  for (std::size_t n = 0; n < x.size(); ++n) CHECK(std::abs(back[n] - x[n]) < 16 * kEps * 10);
}

TEST_CASE("constant and single-sample coefficients take the closed form -c/d") {
  const C d(2, 3);
  // 1 → −(2 − 3i)/13; a purely imaginary coefficient is solved as well
  for (const C c : {C(1, 0), C(0, 1)}) {
    const C truth = -c / d;
    for (std::size_t n : {1, 3}) {
      for (auto kind : {StepKind::invariant, StepKind::center}) {
        const auto w = solve_homological({}, CSeries(n, c), d, std::abs(d), period_grid(n), kind);
        REQUIRE(w.ok());
        REQUIRE(w->size() == n);
        for (const auto& v : *w) CHECK(std::abs(v - truth) < 4 * kEps);
      }
    }
  }
}

TEST_CASE("periodic forcing: the DFT of one period solves W' - dW = c exactly") {
  struct Case {
    const char* name;
    Tones tones;
    C d;
    std::size_t n;
    double t0;
  };
  const Case cases[] = {
      {"cos t, real divisor", {{{1.0, 0.5}, {-1.0, 0.5}}}, C(-5.1, 0), 16, 0.3},
      {"complex tone and mean", {{{3.0, C(0.2, -0.7)}, {0.0, C(1, 1)}}}, C(0.4, 1.9), 16, 0.3},
      {"odd length", {{{-2.0, C(1, 0)}, {1.0, C(0, 0.3)}}}, C(-0.8, 0.25), 9, 0.3},
      // N = 4 over 2π: ν = 2 is the Nyquist line, shared by ±2; from t0 = 0
      // the samples of cos 2t hold all of it (sin 2t vanishes there)
      {"Nyquist line", {{{2.0, 0.5}, {-2.0, 0.5}}}, C(-1.5, 0), 4, 0.0},
  };
  for (const auto& cs : cases) {
    CAPTURE(cs.name);
    for (auto kind : {StepKind::invariant, StepKind::center}) {
      // a few dozen roundings in transforms of length ≤ 16
      CHECK(max_error(cs.tones, cs.d, cs.n, kind, cs.t0) < 100 * kEps);
    }
  }
}

TEST_CASE("noise amplified by a near-resonant line is capped in center steps only") {
  // cos t with d = i(3 + 1e-9): line 3 holds only round-off, divided by 1e-9
  const Tones tones{{{1.0, 0.5}, {-1.0, 0.5}}};
  const C d(0, 3 + 1e-9);
  CHECK(max_error(tones, d, 16, StepKind::center) < 1e-10);
  CHECK(max_error(tones, d, 16, StepKind::invariant) > 1e-9);
}

TEST_CASE("the limiter leaves a well-conditioned solve alone") {
  const std::size_t n = 16;
  const auto t = period_grid(n);
  CSeries c(n);
  for (std::size_t k = 0; k < n; ++k) c[k] = std::cos(t[k]);
  const CSeries spectrum = fft_forward(c);
  std::vector<double> gains(n);
  CSeries w_hat(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double omega = 2 * j < n ? double(j) : double(j) - double(n);
    gains[j] = 1.0 / std::abs(C(5.1, omega));
    w_hat[j] = spectrum[j] / C(5.1, omega);
  }
  const CSeries before = w_hat;
  CHECK_FALSE(cap_amplified_noise(spectrum, gains, w_hat));
  CHECK(w_hat == before);
}

TEST_CASE("resonant divisors and non-finite coefficients are errors naming the monomial") {
  const MonomialKey k{1, 1, 0, 1, 0, 0};
  auto message = [&](const CSeries& c, C d, std::size_t n) {
    const auto w = solve_homological(k, c, d, 1.0, period_grid(n), StepKind::center);
    REQUIRE_FALSE(w.ok());
    return w.error();
  };
  // constant coefficient, d = 0
  CHECK(message(CSeries(2, C(1, 0)), C(0, 0), 2).find("[1, 1, 0, 1, 0, 0]") != std::string::npos);
  // cos t over 4 samples: the line ν = −1 meets d = −i
  CSeries c(4);
  const auto t = period_grid(4);
  for (std::size_t i = 0; i < 4; ++i) c[i] = std::cos(t[i]) + 0.5;
  CHECK(message(c, C(0, -1), 4).find("ω=-1") != std::string::npos);
  // a divisor below round-off of its terms counts as zero
  CHECK(message(CSeries(1, C(1, 0)), C(1e-17, 0), 1).find("单项式 [1, 1, 0, 1, 0, 0]") !=
        std::string::npos);
  CHECK(message(CSeries{C(1, 0), C(std::nan(""), 0)}, C(1, 0), 2) ==
        "单项式 [1, 1, 0, 1, 0, 0] 的系数含非有限值");
  // an all-zero coefficient needs no generator, resonant or not
  const auto zero = solve_homological(k, CSeries(3, C(0, 0)), C(0, 0), 1.0, period_grid(3),
                                      StepKind::center);
  REQUIRE(zero.ok());
  CHECK(*zero == CSeries(3, C(0, 0)));
}

TEST_CASE("the periodic derivative is iν per tone; the Nyquist line and constants give 0") {
  // d/dt Σ a·e^{iνt} = Σ iν·a·e^{iνt}; on 8 samples ν = 4 is the Nyquist line
  const Tones tones{{{1.0, C(0.5, 0.25)}, {-3.0, C(-1, 0.5)}, {0.0, C(2, 0)}}};
  for (std::size_t n : {8, 9}) {
    const auto t = period_grid(n);
    CSeries w(n), nyquist(n);
    for (std::size_t k = 0; k < n; ++k) {
      w[k] = tones.c(t[k]);
      nyquist[k] = w[k] + std::cos(4.0 * t[k]);
    }
    const CSeries dw = periodic_derivative(w, t);
    const CSeries dw_nyquist = periodic_derivative(nyquist, t);
    for (std::size_t k = 0; k < n; ++k) {
      C truth = 0;
      for (auto [nu, a] : tones.lines) truth += C(0, nu) * a * std::polar(1.0, nu * t[k]);
      // a few roundings in transforms of length ≤ 9, lines up to 3
      CHECK(std::abs(dw[k] - truth) < 100 * kEps);
      if (n == 8) CHECK(std::abs(dw_nyquist[k] - truth) < 100 * kEps);
    }
  }
  CHECK(periodic_derivative(CSeries(5, C(0.3, -1)), period_grid(5)) == CSeries(5, C(0, 0)));
  CHECK(periodic_derivative(CSeries(1, C(0.3, -1)), period_grid(1)) == CSeries(1, C(0, 0)));
}
