// WSB grid search: one BCR4BP propagation per departure phase, perilune
// and arrival found on the stored records by bracketing, bisection and
// linear interpolation; serial and parallel forms over (Sun phase, time of
// flight) tasks.
#include "core/search/wsb.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <numbers>

#include "core/base/interrupt.hpp"
#include "core/base/unrecoverable.hpp"
#include "core/base/worker_pool.hpp"
#include "core/restricted/bcr4bp.hpp"

namespace tavex::search {

using restricted::State6;

namespace {

double norm3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// Half the time derivative of the squared distance to the Moon.
double moon_range_rate(double mu, const State6& s) {
  return (s[0] - (1.0 - mu)) * s[3] + s[1] * s[4] + s[2] * s[5];
}

// |r - r_moon| |v|: the range rate of a state moving straight at the Moon.
double moon_rate_scale(double mu, const State6& s) {
  return norm3(s[0] - (1.0 - mu), s[1], s[2]) * norm3(s[3], s[4], s[5]);
}

// Relative range rate below which a departure by phase theta counts as
// moving across the line to the Moon: the rounding of the rotation (some
// ulps of the sine and cosine of the reduced phase) and that of the phase
// itself. A phase of many turns, such as pi + 2 pi k formed by the caller,
// is off its intended value by an ulp or two of its magnitude, and turns
// the velocity by as much.
double departure_rate_rounding(double theta) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  return 64.0 * eps + 8.0 * eps * std::abs(theta);
}

// The phase reduced to [-pi, pi] by whole turns: phases that differ by
// turns of 2 pi (in doubles, as callers form them) rotate alike, and the
// sine and cosine see a small argument.
// NOTE: std::remainder is exact; the reported phase stays the one given.
double reduced_phase(double theta) { return std::remainder(theta, 2.0 * std::numbers::pi); }

// Index k of the first record pair that brackets a minimum of the distance
// to the Moon: the distance falls at record k and no longer falls at k + 1.
// Returns x.size() when there is none.
// NOTE: "falls" follows the record order, so the range rate changes sign
// for a backward flight (times decreasing). A departure moving across the
// line to the Moon is a turning point of the distance, but not an
// approach: its range rate is zero up to the rounding of the rotated
// state and of the phase (sin(pi) is 1.2e-16, not 0), so a rate that small
// at the first record counts as zero and cannot open a bracket: the
// departure instant is never a perilune.
std::size_t perilune_bracket(double mu, double tof_dim, double theta,
                             const std::vector<State6>& x) {
  if (x.size() < 2) return x.size();
  const double sense = tof_dim < 0.0 ? -1.0 : 1.0;
  double f_prev = sense * moon_range_rate(mu, x.front());
  if (std::abs(f_prev) <= departure_rate_rounding(theta) * moon_rate_scale(mu, x.front())) {
    f_prev = 0.0;
  }
  for (std::size_t k = 0; k + 1 < x.size(); ++k) {
    const double f_next = sense * moon_range_rate(mu, x[k + 1]);
    if (f_prev < 0.0 && f_next >= 0.0) return k;
    f_prev = f_next;
  }
  return x.size();
}

State6 interpolate(const State6& a, const State6& b, double p) {
  State6 out;
  for (int i = 0; i < 6; ++i) out[i] = a[i] + p * (b[i] - a[i]);
  return out;
}

// Propagation failures that cost a grid point only: a collapsed step or a
// spent step budget. Every other failure (a state that is no longer finite,
// an interrupt) ends the search.
bool is_tolerated(const restricted::PropagateError& error) {
  using integrate::RunEnd;
  return error.end == RunEnd::collapsed || error.end == RunEnd::budget_spent;
}

void require_counts(const WsbSearchConfig& c) {
  if (c.n_sun_phase == 0) throw UnrecoverableFailure("n_sun_phase 必须大于 0");
  if (c.n_departure_phase == 0) throw UnrecoverableFailure("n_departure_phase 必须大于 0");
  if (c.n_tof == 0) throw UnrecoverableFailure("n_tof 必须大于 0");
  if (c.n_propagation_samples == 0) throw UnrecoverableFailure("n_propagation_samples 必须大于 0");
}

// Periodic grid: the upper bound is excluded.
double periodic_point(double lo, double hi, std::uint64_t i, std::uint64_t n) {
  return lo + static_cast<double>(i) * (hi - lo) / static_cast<double>(n);
}

double tof_point(const WsbSearchConfig& c, std::uint64_t j) {
  if (c.n_tof == 1) return c.tof_min_sec;
  const double span = c.tof_max_sec - c.tof_min_sec;
  return c.tof_min_sec + static_cast<double>(j) * span / static_cast<double>(c.n_tof - 1);
}

WsbTaskContext make_context(const State6& departure_state, const State6& target_state,
                            const WsbSearchConfig& config, double mu, double mu_sun,
                            double sun_distance, double sun_angular_rate) {
  WsbTaskContext ctx;
  ctx.departure_state = departure_state;
  // NOTE: |r0| is taken from the origin of the rotating frame, not from
  // the larger primary.
  const double r0 = norm3(departure_state[0], departure_state[1], departure_state[2]);
  ctx.v_tli = config.tli_speed_factor * std::sqrt(2.0 * (1.0 - mu) / r0);
  ctx.target_state = target_state;
  ctx.target_radius = norm3(target_state[0], target_state[1], target_state[2]);
  ctx.config = config;
  ctx.mu = mu;
  ctx.mu_sun = mu_sun;
  ctx.sun_distance = sun_distance;
  ctx.sun_angular_rate = sun_angular_rate;
  return ctx;
}

double budget_dim(const WsbSearchConfig& c) {
  return c.max_total_dv * c.characteristic_time_sec / c.characteristic_length_km;
}

void append(WsbSearchResult& total, WsbSearchResult&& part) {
  total.candidates.insert(total.candidates.end(), std::make_move_iterator(part.candidates.begin()),
                          std::make_move_iterator(part.candidates.end()));
  total.n_failures += part.n_failures;
  total.n_perilune += part.n_perilune;
}

}  // namespace

Result<WsbSearchResult, std::string> evaluate_task(const WsbTaskContext& ctx, double sun_phase0,
                                                   double tof_sec) {
  const WsbSearchConfig& c = ctx.config;
  const double mu = ctx.mu;
  const double t_star = c.characteristic_time_sec;
  const double tof_dim = tof_sec / t_star;
  const double budget = budget_dim(c);
  const std::size_t n = c.n_propagation_samples;

  restricted::PropagationRequest request;
  request.t_span = {0.0, tof_dim};
  // NOTE: a count no vector can hold is a memory failure like any other.
  if (n > request.t_eval.max_size()) throw std::bad_alloc();
  request.t_eval.resize(n);
  if (n == 1) {
    request.t_eval[0] = 0.0;
  } else {
    for (std::size_t m = 0; m < n; ++m) {
      request.t_eval[m] = static_cast<double>(m) * tof_dim / static_cast<double>(n - 1);
    }
  }
  request.rtol = c.rtol;
  request.atol = c.atol;
  request.max_step = c.max_step;
  request.max_steps = c.max_steps;
  const restricted::SunModel sun{ctx.mu_sun, ctx.sun_distance, ctx.sun_angular_rate, sun_phase0};
  const State6& s0 = ctx.departure_state;

  WsbSearchResult out;
  for (std::uint64_t k_phase = 0; k_phase < c.n_departure_phase; ++k_phase) {
    if (interrupt_requested()) return fail(kInterruptedText);
    const double theta = periodic_point(c.departure_phase_min, c.departure_phase_max, k_phase,
                                        c.n_departure_phase);
    const double turn = reduced_phase(theta);
    const double s = std::sin(turn);
    const double co = std::cos(turn);
    const double v_rot[3] = {co * s0[3] - s * s0[4], s * s0[3] + co * s0[4], s0[5]};
    const double speed = norm3(v_rot[0], v_rot[1], v_rot[2]);
    if (speed < 1e-12) continue;
    State6 departure = {co * s0[0] - s * s0[1], s * s0[0] + co * s0[1], s0[2], 0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i) departure[3 + i] = ctx.v_tli * v_rot[i] / speed;

    request.initial_state = departure;
    auto run = restricted::propagate_bcr4bp(mu, sun, request);
    if (!run) {
      if (!is_tolerated(run.error())) return fail(std::move(run).error().message);
      ++out.n_failures;
      continue;
    }
    const std::vector<double>& t = run->time;
    const std::vector<State6>& x = run->states;
    const double dv_departure =
        norm3(departure[3] - v_rot[0], departure[4] - v_rot[1], departure[5] - v_rot[2]);

    // Perilune bracket: the first closest approach to the Moon after the
    // departure.
    const std::size_t n_rec = x.size();
    const std::size_t k0 = perilune_bracket(mu, tof_dim, theta, x);
    if (k0 + 1 >= n_rec) continue;
    const double f_k = moon_range_rate(mu, x[k0]);
    const double f_next = moon_range_rate(mu, x[k0 + 1]);

    double t_peri;
    State6 peri;
    if (f_next == 0.0) {
      t_peri = t[k0 + 1];
      peri = x[k0 + 1];
    } else {
      // NOTE: the interval is kept as (near, far) from record k0 rather
      // than (min, max), so that a backward propagation (times decreasing)
      // narrows onto the sign change as a forward one does; forward, near
      // and far are the lower and upper bounds.
      double near = t[k0], far = t[k0 + 1];
      double f_prev = f_k;
      const double dt = t[k0 + 1] - t[k0];
      t_peri = near;
      peri = x[k0];
      for (int pass = 0; pass < 50; ++pass) {
        const double mid = (near + far) * 0.5;
        const double half_width = std::abs(far - near) * 0.5;
        peri = interpolate(x[k0], x[k0 + 1], (mid - t[k0]) / dt);
        t_peri = mid;
        const double f = moon_range_rate(mu, peri);
        if (f == 0.0 || half_width < 1e-14) break;
        if (f_prev * f < 0.0) {
          far = mid;
        } else {
          near = mid;
          f_prev = f;
        }
      }
    }

    const double dxm = peri[0] - (1.0 - mu);
    const double moon_distance = norm3(dxm, peri[1], peri[2]);
    const double alt = c.characteristic_length_km * moon_distance - c.secondary_radius_km;
    // NOTE: each filter states what a kept candidate meets, so a NaN value
    // or a NaN threshold fails it.
    if (!(c.perilune_alt_min <= alt && alt <= c.perilune_alt_max)) continue;
    ++out.n_perilune;

    // Two-body energy about the Moon from the inertial velocity relative
    // to it (rotating velocity plus ω × r, ω = ẑ).
    const double wx = peri[3] - peri[1];
    const double wy = peri[4] + peri[0] - (1.0 - mu);
    const double h2 = 0.5 * (wx * wx + wy * wy + peri[5] * peri[5]) - mu / moon_distance;
    if (!(h2 < c.h2_energy_threshold)) continue;

    // Arrival: the first crossing of the target radius from the bracket on.
    const double r_target = ctx.target_radius;
    double t_arr = tof_dim;
    State6 arrival = x.back();
    if (std::isnan(r_target)) {
      // NOTE: a NaN target radius is crossed nowhere, and the last record
      // is no arrival at it either: undefined, which the budget refuses.
      t_arr = std::numeric_limits<double>::quiet_NaN();
      arrival.fill(t_arr);
    }
    for (std::size_t k = k0; k + 1 < n_rec; ++k) {
      const double d_a = norm3(x[k][0], x[k][1], x[k][2]);
      const double d_b = norm3(x[k + 1][0], x[k + 1][1], x[k + 1][2]);
      if ((d_a <= r_target && d_b >= r_target) || (d_a >= r_target && d_b <= r_target)) {
        const double frac = std::abs(d_b - d_a) > 1e-12 ? (r_target - d_a) / (d_b - d_a) : 0.5;
        t_arr = t[k] + frac * (t[k + 1] - t[k]);
        arrival = interpolate(x[k], x[k + 1], (t_arr - t[k]) / (t[k + 1] - t[k]));
        break;
      }
    }
    const State6& target = ctx.target_state;
    const double dv_arrival =
        norm3(arrival[3] - target[3], arrival[4] - target[4], arrival[5] - target[5]);
    const double total_dv = dv_departure + dv_arrival;
    if (!(total_dv <= budget)) continue;

    out.candidates.push_back(WsbCandidate{sun_phase0, theta, t_star * t_arr, departure, peri, alt,
                                          t_peri, arrival, h2, dv_departure, dv_arrival, total_dv,
                                          t_arr});
  }
  return out;
}

void sort_candidates(std::vector<WsbCandidate>& candidates) {
  // NOTE: `<` alone is no strict weak ordering once a total is NaN; NaN
  // totals go after all numbers, in concatenation order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const WsbCandidate& a, const WsbCandidate& b) {
                     if (std::isnan(a.total_dv)) return false;
                     if (std::isnan(b.total_dv)) return true;
                     return a.total_dv < b.total_dv;
                   });
}

Result<WsbSearchResult, std::string> wsb_search_serial(const State6& departure_state,
                                                       const State6& target_state,
                                                       const WsbSearchConfig& config,
                                                       const ProgressSender* progress, double mu,
                                                       double mu_sun, double sun_distance,
                                                       double sun_angular_rate) {
  require_counts(config);
  const WsbTaskContext ctx = make_context(departure_state, target_state, config, mu, mu_sun,
                                          sun_distance, sun_angular_rate);
  WsbSearchResult total;
  for (std::uint64_t i = 0; i < config.n_sun_phase; ++i) {
    const double sun_phase0 =
        periodic_point(config.sun_phase_min, config.sun_phase_max, i, config.n_sun_phase);
    for (std::uint64_t j = 0; j < config.n_tof; ++j) {
      if (interrupt_requested()) return fail(kInterruptedText);
      auto task = evaluate_task(ctx, sun_phase0, tof_point(config, j));
      if (!task) return fail(std::move(task).error());
      append(total, std::move(*task));
      report_progress(progress, 1);
    }
  }
  sort_candidates(total.candidates);
  return total;
}

Result<WsbSearchResult, std::string> wsb_search_parallel(
    const State6& departure_state, const State6& target_state, const WsbSearchConfig& config,
    const ProgressSender* progress, double mu, double mu_sun, double sun_distance,
    double sun_angular_rate, WorkerPool* pool) {
  require_counts(config);
  const WsbTaskContext ctx = make_context(departure_state, target_state, config, mu, mu_sun,
                                          sun_distance, sun_angular_rate);
  // NOTE: a task count beyond a machine word could never be held.
  if (config.n_sun_phase > std::numeric_limits<std::size_t>::max() / config.n_tof) {
    throw std::bad_alloc();
  }
  const std::size_t n_tasks = config.n_sun_phase * config.n_tof;
  LoopOutput<std::vector<std::optional<WsbSearchResult>>> slots(n_tasks);
  // The failure of the lowest failing task, as the serial search stops at
  // its first; tasks above a failure already seen are skipped.
  auto failure = first_failure<std::string>(
      n_tasks, true,
      [&](std::size_t q) -> std::optional<std::string> {
        const std::uint64_t i = q / config.n_tof;
        const std::uint64_t j = q % config.n_tof;
        const double sun_phase0 =
            periodic_point(config.sun_phase_min, config.sun_phase_max, i, config.n_sun_phase);
        auto task = evaluate_task(ctx, sun_phase0, tof_point(config, j));
        report_progress(progress, 1);
        if (!task) return std::move(task).error();
        (*slots)[q].emplace(std::move(*task));
        return std::nullopt;
      },
      pool);
  if (failure) return fail(std::move(*failure));
  WsbSearchResult total;
  for (std::optional<WsbSearchResult>& slot : *slots) append(total, std::move(*slot));
  sort_candidates(total.candidates);
  return total;
}

}  // namespace tavex::search
