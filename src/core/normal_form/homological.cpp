// Homological equation of a time-periodic normal-form step solved on the
// periodic DFT of one sampled period: W' − dW = c has the unique periodic
// solution Ŵ_j = Ĉ_j/(iω_j − d), ω_j = 2πj/T, when no iω_j − d vanishes.
#include "core/normal_form/homological.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <unsupported/Eigen/FFT>

#include "core/base/format.hpp"
#include "core/normal_form/poly_algebra.hpp"

namespace tavex::normal_form {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// A divisor within 64 machine epsilons of its terms' size is round-off.
constexpr double kResonanceRel = 64.0 * kEps;
// Samples that differ by no more than 16 machine epsilons of the largest
// count as one constant.
constexpr double kConstancyRel = 16.0 * kEps;
// Noise floor of a length-N transform relative to its largest line: N·16ε
// bounds the round-off of every line (each is a sum of N products).
constexpr double kNoiseRel = 16.0 * kEps;
// Gain above which, relative to the median gain, a noise line is capped.
constexpr double kGainCap = 1e6;

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size();
  if (m % 2 == 1) return v[m / 2];
  return (v[m / 2 - 1] + v[m / 2]) * 0.5;
}

// x·conj(y)/|y|², the quotient formed as written.
std::complex<double> divide(std::complex<double> x, std::complex<double> y) {
  const double y2 = y.real() * y.real() + y.imag() * y.imag();
  const std::complex<double> num = mul(x, {y.real(), -y.imag()});
  return {num.real() / y2, num.imag() / y2};
}

// (+ 0.0 writes a negative zero as 0.)
std::string resonance_text(const MonomialKey& k, double omega, std::complex<double> d) {
  return tavex::format("同调方程共振：单项式 {} 的除数 iω−d 在 ω={} 处为零或低于舍入误差（d=({}, {})）",
                       key_debug(k), omega + 0.0, d.real() + 0.0, d.imag() + 0.0);
}

bool resonant(double omega, std::complex<double> d, double d_scale) {
  const std::complex<double> div{-d.real(), omega - d.imag()};
  return modulus(div) <= kResonanceRel * (d_scale + std::abs(omega));
}

// Angular frequency of the fundamental line of the n samples spaced like
// t_0, t_1: ω_1 = 2π/(n·Δ).
double fundamental_omega(std::size_t n, const std::vector<double>& tlist) {
  return 2.0 * std::numbers::pi / (static_cast<double>(n) * (tlist[1] - tlist[0]));
}

// Signed line number of DFT index j of n: 0, 1, …, then the negative lines.
double signed_line(std::size_t j, std::size_t n) {
  return 2 * j < n ? static_cast<double>(j) : static_cast<double>(j) - static_cast<double>(n);
}

}  // namespace

std::complex<double> homological_divisor(const MonomialKey& k, double lam, double wp, double wv) {
  const double re = static_cast<double>(k[3] - k[0]) * lam;
  const double im = static_cast<double>(k[4] - k[1]) * wp + static_cast<double>(k[5] - k[2]) * wv;
  return {re, im};
}

double divisor_scale(const MonomialKey& k, double lam, double wp, double wv) {
  return std::abs(static_cast<double>(k[3] - k[0]) * lam) +
         std::abs(static_cast<double>(k[4] - k[1]) * wp) +
         std::abs(static_cast<double>(k[5] - k[2]) * wv);
}

CSeries fft_forward(const CSeries& x) {
  Eigen::FFT<double> fft;
  CSeries out;
  fft.fwd(out, x);
  return out;
}

CSeries fft_inverse(const CSeries& x) {
  Eigen::FFT<double> fft;  // the inverse is scaled by 1/length unless told otherwise
  CSeries out;
  fft.inv(out, x);
  return out;
}

CSeries periodic_derivative(const CSeries& w, const std::vector<double>& tlist) {
  const std::size_t n = w.size();
  if (std::all_of(w.begin(), w.end(), [&](const auto& v) { return v == w[0]; })) {
    return CSeries(n, {0.0, 0.0});
  }
  CSeries spectrum = fft_forward(w);
  const double omega_unit = fundamental_omega(n, tlist);
  for (std::size_t j = 0; j < n; ++j) {
    // NOTE: on an even grid the Nyquist line ν = n·ω_1/2 stands for e^{iνt}
    // and e^{−iνt} alike: a·cos νt and every alias a·cos(νt + φ)/cos φ pass
    // through the same samples, with grid slopes −νa·tan φ of any size. The
    // samples fix no slope; the one multiplier that keeps d/dt odd under
    // t ↦ −t (which maps this line onto itself) and keeps a real W's
    // derivative real is 0, the slope of the even interpolant a·cos νt. Only
    // an under-resolved W has content there.
    const double omega = 2 * j == n ? 0.0 : omega_unit * signed_line(j, n);
    spectrum[j] = {-omega * spectrum[j].imag(), omega * spectrum[j].real()};
  }
  return fft_inverse(spectrum);
}

bool cap_amplified_noise(const CSeries& spectrum, const std::vector<double>& gains,
                         CSeries& w_hat) {
  double largest = 0.0;
  for (const auto& e : spectrum) largest = std::max(largest, modulus(e));
  const double noise = kNoiseRel * static_cast<double>(spectrum.size()) * largest;
  const double gain_cap = kGainCap * median_of(gains);
  bool capped = false;
  for (std::size_t j = 0; j < w_hat.size(); ++j) {
    if (!(gains[j] > gain_cap) || modulus(spectrum[j]) > noise) continue;
    const double scale = gain_cap / gains[j];
    w_hat[j] = {w_hat[j].real() * scale, w_hat[j].imag() * scale};
    capped = true;
  }
  return capped;
}

Result<CSeries> solve_homological(const MonomialKey& k, const CSeries& c, std::complex<double> d,
                                  double d_scale, const std::vector<double>& tlist,
                                  StepKind kind) {
  const std::size_t n = c.size();
  double h_max = 0.0, delta_max = 0.0;
  for (const auto& v : c) {
    if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) {
      return fail(tavex::format("单项式 {} 的系数含非有限值", key_debug(k)));
    }
    h_max = std::max(h_max, modulus(v));
    delta_max = std::max(delta_max, modulus(v - c[0]));
  }
  if (h_max == 0.0) return CSeries(n, {0.0, 0.0});
  if (delta_max <= kConstancyRel * h_max) {
    // One sample is an autonomous coefficient; equal samples are one too.
    if (resonant(0.0, d, d_scale)) return fail(resonance_text(k, 0.0, d));
    CSeries w(n);
    for (std::size_t s = 0; s < n; ++s) w[s] = -divide(c[s], d);
    return w;
  }
  const CSeries spectrum = fft_forward(c);
  const double omega_unit = fundamental_omega(n, tlist);
  CSeries w_hat(n);
  std::vector<double> gains(n);
  for (std::size_t j = 0; j < n; ++j) {
    const bool nyquist = 2 * j == n;
    const double omega = omega_unit * signed_line(j, n);
    if (resonant(omega, d, d_scale)) return fail(resonance_text(k, omega, d));
    const std::complex<double> div{-d.real(), omega - d.imag()};
    if (!nyquist) {
      w_hat[j] = divide(spectrum[j], div);
      gains[j] = 1.0 / modulus(div);
      continue;
    }
    // NOTE: the Nyquist line of an even N is both +N/2 and −N/2; half of its
    // content goes to each, so that real data with a real divisor keep a
    // real W.
    if (resonant(-omega, d, d_scale)) return fail(resonance_text(k, -omega, d));
    const std::complex<double> div_plus{-d.real(), -omega - d.imag()};
    const std::complex<double> half = 0.5 * spectrum[j];
    w_hat[j] = divide(half, div) + divide(half, div_plus);
    gains[j] = 0.5 / modulus(div) + 0.5 / modulus(div_plus);
  }
  if (kind == StepKind::center) cap_amplified_noise(spectrum, gains, w_hat);
  return fft_inverse(w_hat);
}

}  // namespace tavex::normal_form
