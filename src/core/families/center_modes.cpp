// Collinear points by bisection on the x-axis equilibrium condition; the
// centre frequencies from the characteristic equation of the linearised
// planar motion, λ² + (2 − c2)λ + (1 + 2c2)(1 − c2) = 0 in λ = s².
#include "core/families/center_modes.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"

namespace tavex::families {

namespace {

// Keeps the bracket ends off the primaries, where the equilibrium function
// has its poles.
constexpr double kBracketMargin = 1e-8;
constexpr int kMaxHalvings = 100;
constexpr double kBisectionStop = 1e-14;

double equilibrium(double x, double mu) {
  const double d1 = x + mu, d2 = x - 1.0 + mu;
  return x - (1.0 - mu) * d1 / std::pow(std::abs(d1), 3) - mu * d2 / std::pow(std::abs(d2), 3);
}

}  // namespace

Result<CenterModes> collinear_center_modes(std::uint8_t point, double mu) {
  if (!std::isfinite(mu) || mu < 0.0 || mu >= 0.5) {
    return fail(format("质量参数 mu 必须在 (0, 0.5) 内，当前 {}", mu));
  }
  double lo = 0.0, hi = 0.0;
  switch (point) {
    case 1:
      lo = -mu + kBracketMargin, hi = 1.0 - mu - kBracketMargin;
      break;
    case 2:
      lo = 1.0 - mu + kBracketMargin, hi = 2.0;
      break;
    case 3:
      lo = -2.0, hi = -mu - kBracketMargin;
      break;
    default:
      return fail(format("collinear_point 必须为 1、2 或 3，当前 {}", static_cast<unsigned>(point)));
  }
  const unsigned label = point;
  double f_lo = equilibrium(lo, mu);
  const double f_hi = equilibrium(hi, mu);
  if (!std::isfinite(f_lo) || !std::isfinite(f_hi) || f_lo * f_hi > 0.0) {
    return fail(format("L{} 平动点求根区间未包围根", label));
  }
  double m = 0.5 * (lo + hi);
  for (int i = 0; i < kMaxHalvings; ++i) {
    m = 0.5 * (lo + hi);
    const double f_m = equilibrium(m, mu);
    if (std::abs(f_m) < kBisectionStop || std::abs(hi - lo) < kBisectionStop) break;
    if (f_lo * f_m <= 0.0) {
      hi = m;
    } else {
      lo = m;
      f_lo = f_m;
    }
  }
  const double x_l = m;
  const double c2 =
      (1.0 - mu) / std::pow(std::abs(x_l + mu), 3) + mu / std::pow(std::abs(x_l - 1.0 + mu), 3);
  const double disc = (2.0 - c2) * (2.0 - c2) - 4.0 * (1.0 + 2.0 * c2) * (1.0 - c2);
  if (c2 <= 0.0 || disc <= 0.0) return fail(format("L{} 线性中心模态不存在", label));
  const double lambda = (-(2.0 - c2) - std::sqrt(disc)) / 2.0;
  if (lambda >= 0.0) return fail(format("L{} 面内中心频率无效", label));
  CenterModes modes;
  modes.x_l = x_l;
  modes.omega_xy = std::sqrt(-lambda);
  modes.omega_z = std::sqrt(c2);
  modes.y_ratio = (2.0 * c2 + modes.omega_xy * modes.omega_xy + 1.0) / (2.0 * modes.omega_xy);
  return modes;
}

std::string lissajous_overflow_text(double amplitude_in_km, double amplitude_out_km,
                                    const char* length_name, double length_km) {
  return format("Lissajous 振幅与 {} 之比超出浮点范围：amplitude_in_km = {}，amplitude_out_km = {}，{} = {}",
                length_name, fmt_debug_float(amplitude_in_km), fmt_debug_float(amplitude_out_km),
                length_name, fmt_debug_float(length_km));
}

Result<LissajousTrajectory> lissajous_bounded_trajectory(std::uint8_t point, double mu,
                                                         const LissajousRequest& q) {
  if (!std::isfinite(q.char_length_km) || !(q.char_length_km > 0.0)) {
    return fail("char_length_km 必须为正数");
  }
  if (!std::isfinite(q.amplitude_in_km) || !(q.amplitude_in_km > 0.0) ||
      !std::isfinite(q.amplitude_out_km) || !(q.amplitude_out_km > 0.0)) {
    return fail("Lissajous 振幅必须为正数");
  }
  if (!(q.phase_in >= 0.0 && q.phase_in <= 1.0) || !(q.phase_out >= 0.0 && q.phase_out <= 1.0)) {
    return fail("Lissajous 相位必须在 [0, 1] 内");
  }
  if (q.n_periods == 0 || q.points_per_period < 2) {
    return fail("n_periods 必须大于 0，points_per_period 必须至少为 2");
  }
  auto modes = collinear_center_modes(point, mu);
  if (!modes) return fail(std::move(modes.error()));
  const CenterModes& c = *modes;

  constexpr std::uint64_t kMinSamples = 30;
  const std::uint64_t product = q.n_periods * q.points_per_period;
  // NOTE: a product that wraps around (or exceeds memory) must not become a
  // small count; the vectors below then refuse it as an allocation failure.
  const bool wrapped = product / q.points_per_period != q.n_periods;
  const std::uint64_t n = wrapped ? UINT64_MAX : std::max(product, kMinSamples);

  const double ax = q.amplitude_in_km / q.char_length_km / std::sqrt(c.y_ratio * c.y_ratio + 1.0);
  const double az = q.amplitude_out_km / q.char_length_km;
  // NOTE: a length unit tiny against the amplitudes overflows the
  // dimensionless amplitudes, or a component's amplitude (each sample is it
  // times a cosine, in the same order of products below): the states came
  // back as ±inf and NaN.
  const double component_amplitudes[] = {std::abs(c.x_l) + ax,   -c.y_ratio * ax, az,
                                         -ax * c.omega_xy,        -c.y_ratio * ax * c.omega_xy,
                                         -az * c.omega_z};
  for (double amplitude : component_amplitudes) {
    if (std::isfinite(amplitude)) continue;
    return fail(lissajous_overflow_text(q.amplitude_in_km, q.amplitude_out_km, "char_length_km",
                                        q.char_length_km));
  }

  LissajousTrajectory out;
  out.period = 2.0 * std::numbers::pi / c.omega_xy;
  const double t_end = static_cast<double>(q.n_periods) * out.period;
  if (n > out.states.max_size()) throw std::bad_alloc();
  out.times.resize(n);
  out.states.reserve(n);
  const double dt = t_end / static_cast<double>(n - 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (interrupt_requested()) return fail(kInterruptedText);
    const double t = i + 1 < n ? static_cast<double>(i) * dt : t_end;
    const double theta = c.omega_xy * t + 2.0 * std::numbers::pi * q.phase_in;
    const double phi = c.omega_z * t + 2.0 * std::numbers::pi * q.phase_out;
    out.times[i] = t;
    out.states.push_back({c.x_l + ax * std::cos(theta), -c.y_ratio * ax * std::sin(theta),
                          az * std::cos(phi), -ax * c.omega_xy * std::sin(theta),
                          -c.y_ratio * ax * c.omega_xy * std::cos(theta),
                          -az * c.omega_z * std::sin(phi)});
  }
  return out;
}

}  // namespace tavex::families
