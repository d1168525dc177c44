// Spectral solution of the homological equation dW/dt − d·W = c of a
// time-periodic Lie-transform step. The N samples are one period on the grid
// t_k = t_0 + k·T/N (k = 0 … N − 1, the end point t_0 + T excluded), so the
// periodic solution is Ŵ_j = Ĉ_j/(iω_j − d) on the length-N DFT.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "core/base/result.hpp"
#include "core/normal_form/series.hpp"

namespace tavex::normal_form {

enum class StepKind { invariant, center };

// Divisor d: Re d = (k3 − k0)λ, Im d = (k4 − k1)ω_p + (k5 − k2)ω_v.
std::complex<double> homological_divisor(const MonomialKey& k, double lam, double wp, double wv);

// |k3 − k0|·|λ| + |k4 − k1|·|ω_p| + |k5 − k2|·|ω_v|: the size of the terms
// that cancel in d, the scale of its round-off.
double divisor_scale(const MonomialKey& k, double lam, double wp, double wv);

// Unnormalised forward transform and the inverse scaled by 1/length.
CSeries fft_forward(const CSeries& x);
CSeries fft_inverse(const CSeries& x);

// ∂W/∂t of the periodic interpolant through the n samples of w (grid as in
// solve_homological): iω_j·Ŵ_j on every line, the Nyquist line of an even n
// set to zero. One sample, or samples that are all equal, give exact zeros.
CSeries periodic_derivative(const CSeries& w, const std::vector<double>& tlist);

// In a "center" step, lines whose input is round-off (|Ĉ_j| at the noise
// floor of the transform) and whose gain 1/|iω_j − d| exceeds 1e6 times the
// median gain are near-resonant amplifications of noise: their gain is
// capped at that bound, phase kept. A well-conditioned solve (gains within
// 1e6 of their median) is never touched. Returns whether anything was capped.
bool cap_amplified_noise(const CSeries& spectrum, const std::vector<double>& gains,
                         CSeries& w_hat);

// The periodic W over the n samples of c; only t_0 and t_1 of tlist are
// read (Δ = t_1 − t_0 = T/n). One sample, or samples constant to round-off,
// give W = −c/d. A resonant divisor (|d|, or |iω_j − d| on some line, zero
// or below round-off of divisor_scale) or a non-finite coefficient is an
// error naming the monomial; an all-zero coefficient gives W = 0.
Result<CSeries> solve_homological(const MonomialKey& k, const CSeries& c, std::complex<double> d,
                                  double d_scale, const std::vector<double>& tlist, StepKind kind);

}  // namespace tavex::normal_form
