// Lissajous family members: the reduced state (u, vx, z, vz) integrated by
// classical fourth-order Runge-Kutta with y and vy slaved to the in-plane
// centre mode (y = (κ/ω)·vx, vy = −κω·u), which keeps the hyperbolic
// direction of the collinear point out of the motion.
#include "core/families/lissajous_family.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

#include "core/base/interrupt.hpp"
#include "core/families/arguments.hpp"
#include "core/families/center_modes.hpp"
#include "core/families/propagation.hpp"

namespace tavex::families::lissajous {

namespace {

constexpr std::uint64_t kSamplesPerPeriod = 60;
constexpr int kSubsteps = 8;

using Reduced = std::array<double, 4>;  // u, vx, z, vz

State6 full_state(const Reduced& q, const CenterModes& m) {
  return {m.x_l + q[0], (m.y_ratio / m.omega_xy) * q[1], q[2],
          q[1],         -m.y_ratio * m.omega_xy * q[0],  q[3]};
}

Reduced derivative(const Reduced& q, const CenterModes& m, double mu) {
  const State6 s = full_state(q, m);
  const double x = s[0], y = s[1], z = s[2], vy = s[4];
  const double r1 = std::sqrt((x + mu) * (x + mu) + y * y + z * z);
  const double r2 = std::sqrt((x - 1.0 + mu) * (x - 1.0 + mu) + y * y + z * z);
  const double r1_3 = r1 * r1 * r1, r2_3 = r2 * r2 * r2;
  return {q[1], 2.0 * vy + x - (1.0 - mu) * (x + mu) / r1_3 - mu * (x - 1.0 + mu) / r2_3, q[3],
          -(1.0 - mu) * z / r1_3 - mu * z / r2_3};
}

Reduced rk4_step(const Reduced& q, double h, const CenterModes& m, double mu) {
  auto shifted = [&](const Reduced& k, double factor) {
    Reduced r;
    for (int i = 0; i < 4; ++i) r[i] = q[i] + factor * k[i];
    return r;
  };
  const Reduced k1 = derivative(q, m, mu);
  const Reduced k2 = derivative(shifted(k1, h / 2.0), m, mu);
  const Reduced k3 = derivative(shifted(k2, h / 2.0), m, mu);
  const Reduced k4 = derivative(shifted(k3, h), m, mu);
  Reduced out;
  for (int i = 0; i < 4; ++i) out[i] = q[i] + h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
  return out;
}

bool is_phase(double p) { return p >= 0.0 && p <= 1.0; }

}  // namespace

Result<Outcome> generate(const FamilyContext& context, std::uint8_t point, std::uint64_t n_orbits,
                         std::uint64_t n_periods, double amplitude_in_km,
                         double amplitude_out_km, double phase_in, double phase_out) {
  if (point < 1 || point > 3) return fail("Lissajous 平动点必须为 L1、L2 或 L3");
  if (n_orbits == 0) return fail("n_orbits 必须大于 0");
  if (n_periods == 0) return fail("n_periods 必须大于 0");
  if (!finite_positive(amplitude_in_km) || !finite_positive(amplitude_out_km)) {
    return fail("Lissajous 振幅必须为正数");
  }
  if (!is_phase(phase_in) || !is_phase(phase_out)) return fail("Lissajous 相位必须在 [0, 1] 内");

  constexpr const char* kType = "lissajous";
  constexpr const char* kPeriodicity = "quasi-periodic";
  auto modes = collinear_center_modes(point, context.mu);
  if (!modes) {
    return Outcome::soft_failure(kType, kPeriodicity, n_orbits, {}, words::failed,
                                 words::backend_failure, std::move(modes.error()));
  }
  const CenterModes& m = *modes;
  if (n_periods > std::numeric_limits<std::uint64_t>::max() / kSamplesPerPeriod) {
    throw std::bad_alloc();
  }
  const std::uint64_t n_samples = kSamplesPerPeriod * n_periods;
  const double period = 2.0 * std::numbers::pi / m.omega_xy;
  const std::vector<double> times = sample_times(static_cast<double>(n_periods) * period,
                                                 static_cast<std::size_t>(n_samples));
  const double in_plane_norm = std::sqrt(m.y_ratio * m.y_ratio + 1.0);
  const double two_pi = 2.0 * std::numbers::pi;

  std::vector<Member> members;
  members.reserve(n_orbits);
  for (std::uint64_t k = 1; k <= n_orbits; ++k) {
    if (interrupt_requested()) return fail(kInterruptedText);
    const double s = static_cast<double>(k) / static_cast<double>(n_orbits);
    const double ax = s * amplitude_in_km / context.characteristic_length_km / in_plane_norm;
    const double az = s * amplitude_out_km / context.characteristic_length_km;
    Reduced q = {ax * std::cos(two_pi * phase_in), -ax * m.omega_xy * std::sin(two_pi * phase_in),
                 az * std::cos(two_pi * phase_out), -az * m.omega_z * std::sin(two_pi * phase_out)};
    Member member;
    member.period = period;
    member.sampling_fraction = s;
    member.times = times;
    member.states.reserve(times.size());
    member.states.push_back(full_state(q, m));
    for (std::size_t i = 1; i < times.size(); ++i) {
      const double h = (times[i] - times[i - 1]) / kSubsteps;
      for (int j = 0; j < kSubsteps; ++j) q = rk4_step(q, h, m, context.mu);
      member.states.push_back(full_state(q, m));
    }
    // NOTE: a length unit tiny against the amplitudes overflows the
    // dimensionless start, or the integration of it: the states came back
    // as ±inf and NaN.
    for (const State6& state : member.states) {
      for (double v : state) {
        if (std::isfinite(v)) continue;
        return fail(lissajous_overflow_text(amplitude_in_km, amplitude_out_km,
                                            "characteristic_length_km",
                                            context.characteristic_length_km));
      }
    }
    members.push_back(std::move(member));
  }
  return Outcome::converged(kType, kPeriodicity, n_orbits, std::move(members));
}

}  // namespace tavex::families::lissajous
