// Shared family correctors. The fixed-coordinate correctors solve for the
// half period of an orbit symmetric about the XZ plane (Howell 1984) and
// reject a correction whose period jumps to another branch.
#include "core/families/correctors.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "core/base/format.hpp"
#include "core/families/center_modes.hpp"
#include "core/families/propagation.hpp"

namespace tavex::families {

namespace {

constexpr double kTolerance = 1e-12;
constexpr double kStagnationLimit = 1e-14;
constexpr double kDivergenceLimit = 1e10;
constexpr std::uint64_t kSampleCount = 1000;
// A closure above this is worth one polish of vy.
constexpr double kPolishThreshold = 1e-10;
// Differences at or below this count as zero when deciding to polish.
constexpr double kPolishFloor = 1e-14;
// A corrected period beyond 1.2 reference periods belongs to another branch.
constexpr double kPeriodJump = 1.2;

// First DRO guess without a previous orbit: a member near x0 = 0.8 of the
// Earth-Moon family, half period of its period 3.47.
constexpr double kDroSeedVy = 0.536819842572739;
constexpr double kDroSeedPeriod = 3.472535773770595;

// 3√3/4, the mixed second derivative of the potential at L4 over (1 − 2mu).
constexpr double kTriangularMixed = 1.299038105676658;

Failure failure(std::string message, const char* status, const char* cause) {
  return Failure{std::move(message), status, cause};
}

Corrected refuse(std::string message, const char* status, const char* cause) {
  return fail(failure(std::move(message), status, cause));
}

Corrected correct_half_period(const FamilyContext& context, const State6& guess,
                              double reference_period, std::vector<std::uint64_t> constraints,
                              std::vector<std::uint64_t> free, bool recover_halo_time,
                              std::uint64_t max_iterations) {
  return correct(context, guess, constraints, free, reference_period / 2.0, false,
                 recover_halo_time, max_iterations);
}

}  // namespace

Failure Failure::from(CorrectionRawResult&& raw) {
  return Failure{std::move(raw.message), raw.status, raw.cause};
}

Result<State6> closure_diff(const FamilyContext& context, const State6& state, double period) {
  auto run = propagate_from_zero(context.mu, state, {period}, context.rtol, context.atol,
                                 context.max_step);
  if (!run) return fail(std::move(run.error()));
  if (run->states.empty()) return fail("周期传播未返回末态");
  State6 d;
  for (int i = 0; i < 6; ++i) d[i] = run->states.back()[i] - state[i];
  return d;
}

namespace {
double largest_abs(const State6& d) {
  double e = 0.0;
  for (double v : d) {
    if (std::abs(v) > e) e = std::abs(v);
  }
  return e;
}
}  // namespace

Result<double> closure_error(const FamilyContext& context, const State6& state, double period) {
  auto d = closure_diff(context, state, period);
  if (!d) return fail(std::move(d.error()));
  return largest_abs(*d);
}

Corrected correct(const FamilyContext& context, const State6& initial_state,
                  const std::vector<std::uint64_t>& constraints,
                  const std::vector<std::uint64_t>& free_variables, double t0, bool full_period,
                  bool recover_halo_time, std::uint64_t max_iterations) {
  CorrectionProblem p;
  p.mu = context.mu;
  p.initial_state = initial_state;
  p.initial_time = t0;
  p.constraint_indices = constraints;
  p.target_values.assign(constraints.size(), 0.0);
  p.free_variable_indices = free_variables;
  p.full_period = full_period;
  p.recover_halo_time = recover_halo_time;
  p.max_iterations = max_iterations;
  p.tolerance = kTolerance;
  p.stagnation_limit = kStagnationLimit;
  p.divergence_limit = kDivergenceLimit;
  p.rtol = context.rtol;
  p.atol = context.atol;
  p.max_step = context.max_step;
  p.sample_count = kSampleCount;
  CorrectionRawResult raw = run_correction(p);
  if (!raw.solution_state || !raw.solution_time) return fail(Failure::from(std::move(raw)));

  State6 x = *raw.solution_state;
  const double period = full_period ? *raw.solution_time : 2.0 * *raw.solution_time;
  auto d = closure_diff(context, x, period);
  if (!d) return refuse(std::move(d.error()), words::failed, words::integration_failed);
  double e = largest_abs(*d);
  const State6& diff = *d;
  const bool position_moved = std::abs(diff[0]) > kPolishFloor || std::abs(diff[1]) > kPolishFloor ||
                              std::abs(diff[2]) > kPolishFloor;
  const bool velocity_moved = std::abs(diff[3]) > kPolishFloor || std::abs(diff[4]) > kPolishFloor ||
                              std::abs(diff[5]) > kPolishFloor;
  if (e > kPolishThreshold && position_moved && velocity_moved) {
    State6 polished = x;
    polished[4] = x[4] - diff[4] / 2.0;
    auto e_polished = closure_error(context, polished, period);
    if (e_polished && *e_polished < e) {
      x = polished;
      e = *e_polished;
    }
  }
  return CorrectedOrbit{x, period, e};
}

Result<MetricRange, Failure> metric_minmax(const FamilyContext& context, const State6& state,
                                           std::string_view metric, std::uint8_t point,
                                           double period, std::uint64_t sample_count) {
  const std::size_t n = sample_count < 2 ? 2 : static_cast<std::size_t>(sample_count);
  auto run = propagate_from_zero(context.mu, state, sample_times(period, n), context.rtol,
                                 context.atol, context.max_step);
  if (!run) return fail(failure(std::move(run.error()), words::failed, words::integration_failed));
  std::optional<OrbitMetric> kind = parse_orbit_metric(metric);
  if (!kind) {
    return fail(failure(format("未知轨道族度量 {}", metric), words::failed, words::invalid_input));
  }
  return orbit_metric_range(*kind, context.mu, point == 4, run->states);
}

Corrected correct_halo_fixed_z(const FamilyContext& context, std::uint8_t point,
                               const std::optional<CorrectedOrbit>& previous, double z0) {
  State6 guess;
  double reference_period = 0.0;
  if (previous) {
    guess = {previous->state[0], 0.0, z0, 0.0, previous->state[4], 0.0};
    reference_period = previous->period;
  } else {
    auto modes = collinear_center_modes(point, context.mu);
    if (!modes) return refuse(std::move(modes.error()), words::failed, words::invalid_input);
    const double offset = 0.05 * std::abs(z0);
    const double speed = 0.5 * modes->omega_xy * std::sqrt(std::abs(z0));
    double x = 0.0, vy = 0.0;
    if (point == 1) {
      x = modes->x_l - offset, vy = speed;
    } else if (point == 2) {
      x = modes->x_l + offset, vy = -speed;
    } else {
      return refuse("Halo 平动点必须为 L1 或 L2", words::failed, words::invalid_input);
    }
    guess = {x, 0.0, z0, 0.0, vy, 0.0};
    reference_period = 2.0 * std::numbers::pi / modes->omega_xy;
  }
  Corrected c = correct_half_period(context, guess, reference_period, {1, 3, 5}, {0, 4, 6}, true,
                                    150);
  if (!c) return c;
  if (previous && c->period > kPeriodJump * previous->period) {
    return refuse("Halo 修正跳到长周期伪解", words::diverged, words::divergence_detected);
  }
  return c;
}

Corrected correct_halo_fixed_x(const FamilyContext& context, const CorrectedOrbit& previous,
                               double x0) {
  const State6 guess = {x0, 0.0, previous.state[2], 0.0, previous.state[4], 0.0};
  return correct_half_period(context, guess, previous.period, {1, 3, 5}, {2, 4, 6}, true, 150);
}

Corrected correct_axial_fixed_vz(const FamilyContext& context, const CorrectedOrbit& previous,
                                 double vz0) {
  const State6 guess = {previous.state[0], 0.0, 0.0, 0.0, previous.state[4], vz0};
  Corrected c = correct_half_period(context, guess, previous.period, {1, 2, 3}, {0, 4, 6}, false,
                                    150);
  if (c && c->period > kPeriodJump * previous.period) {
    return refuse("Axial 修正跳到长周期伪解", words::diverged, words::divergence_detected);
  }
  return c;
}

Corrected correct_dro_fixed_x(const FamilyContext& context,
                              const std::optional<CorrectedOrbit>& previous, double x0) {
  if (x0 >= 1.0 - context.mu) {
    return refuse(format("DRO x0={} 越过月心位置，超出族参数域", fmt_fixed(x0, 6)), words::failed,
                  words::invalid_input);
  }
  const double z = previous ? previous->state[2] : 0.0;
  const double vy = previous ? previous->state[4] : kDroSeedVy;
  const double reference_period = previous ? previous->period : kDroSeedPeriod;
  Corrected c = correct_half_period(context, {x0, 0.0, z, 0.0, vy, 0.0}, reference_period, {1, 3},
                                    {4, 6}, false, 50);
  if (c && c->period > kPeriodJump * reference_period) {
    return refuse(format("DRO(x0={}) 修正跳到长周期伪解", fmt_fixed(x0, 6)), words::diverged,
                  words::divergence_detected);
  }
  return c;
}

Corrected correct_ro_fixed_x(const FamilyContext& context, const CorrectedOrbit& previous,
                             double x0) {
  const State6 guess = {x0, 0.0, previous.state[2], 0.0, previous.state[4], 0.0};
  Corrected c = correct_half_period(context, guess, previous.period, {1, 3}, {4, 6}, false, 50);
  if (c && std::abs(c->period - previous.period) > (kPeriodJump - 1.0) * previous.period) {
    return refuse(format("RO(x0={}) 修正跳到异周期伪解", fmt_fixed(x0, 6)), words::diverged,
                  words::divergence_detected);
  }
  return c;
}

Result<std::pair<State6, double>, Failure> triangular_seed(const FamilyContext& context,
                                                           std::uint8_t point, bool short_period,
                                                           double amplitude_km) {
  if (point != 4 && point != 5) {
    return fail(failure("三角族平动点必须为 L4 或 L5", words::failed, words::invalid_input));
  }
  const double mu = context.mu;
  const double d = 1.0 - 27.0 * mu * (1.0 - mu);
  if (d <= 0.0) {
    return fail(failure("质量参数超过 L4/L5 线性稳定范围", words::failed, words::invalid_input));
  }
  const double omega2 = short_period ? (1.0 + std::sqrt(d)) / 2.0 : (1.0 - std::sqrt(d)) / 2.0;
  const double omega = std::sqrt(omega2);
  const double g = (1.0 - 2.0 * mu) * (point == 4 ? kTriangularMixed : -kTriangularMixed);
  const double h = 4.0 * omega2 + g * g;
  const double l = 2.0 * (-0.75 - omega2) * omega / h;
  const double k = (0.75 + omega2) * g / h;
  const double xi = (amplitude_km / context.characteristic_length_km) / std::sqrt(1.0 + k * k + l * l);
  const double y_l = point == 4 ? std::sqrt(3.0) / 2.0 : -std::sqrt(3.0) / 2.0;
  const State6 state = {0.5 - mu - xi, y_l + k * xi, 0.0, 0.0, -xi * omega * l, 0.0};
  return std::make_pair(state, 2.0 * std::numbers::pi / omega);
}

}  // namespace tavex::families
