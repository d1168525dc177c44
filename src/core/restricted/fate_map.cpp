// Geocentric fate map of one initial state: Prince-Dormand 8(7) steps that
// land on the sample times, fate events detected after every accepted step
// by linear crossing of the event functions, and MEGNO (Cincotta & Simó
// 2000) along the way.
#include "core/restricted/fate_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "core/base/finite.hpp"
#include "core/base/format.hpp"
#include "core/base/hot_path.hpp"
#include "core/base/interrupt.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/integrate/step_controller.hpp"
#include "core/restricted/propagation_loop.hpp"

namespace tavex::restricted {

namespace {

constexpr double kDefaultMaxStepS = 21600.0;  // 6 hours
constexpr double kMinStepS = kFateMapMinStepS;
constexpr int kNewtonIterations = 8;

// Minimum that ignores a NaN operand.
double min_ignoring_nan(double a, double b) { return std::fmin(a, b); }

// Adds gm·(−d/|d|³ − r_b/|r_b|³) to acc and −gm·(I/|d|³ − 3·d·dᵀ/|d|⁵) to
// jac for a perturber at r_b (d = r − r_b); the second term is the pull of
// the perturber on the Earth.
void add_perturber(double gm, const std::array<double, 3>& rb, const double* r, double* acc,
                   double* jac) {
  const double d[3] = {r[0] - rb[0], r[1] - rb[1], r[2] - rb[2]};
  const double d_sq = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
  const double dn = std::max(std::sqrt(d_sq), kFateMapDistanceFloorKm);
  const double rb_n =
      std::max(std::sqrt((rb[0] * rb[0] + rb[1] * rb[1]) + rb[2] * rb[2]), kFateMapDistanceFloorKm);
  const double inv_d3 = 1.0 / (dn * dn * dn);
  const double inv_rb3 = 1.0 / (rb_n * rb_n * rb_n);
  const double inv_d5 = inv_d3 / std::max(d_sq, 1e-18);
  for (std::size_t i = 0; i < 3; ++i) {
    acc[i] += gm * (-d[i] * inv_d3 - rb[i] * inv_rb3);
    for (std::size_t j = 0; j < 3; ++j) {
      const double identity = i == j ? inv_d3 : 0.0;
      jac[3 * i + j] += -gm * (identity - 3.0 * d[i] * d[j] * inv_d5);
    }
  }
}

inline void fate_map_derivative(const FateMapConfig& config, const double* s, double t,
                                double* ds) {
  const double* r = s;
  double acc[3];
  double jac[9];
  {
    const double r_sq = (r[0] * r[0] + r[1] * r[1]) + r[2] * r[2];
    const double rn = std::max(std::sqrt(r_sq), kFateMapDistanceFloorKm);
    const double inv_r3 = 1.0 / (rn * rn * rn);
    const double inv_r5 = inv_r3 / std::max(r_sq, 1e-18);
    const double gm = config.earth_gm;
    for (std::size_t i = 0; i < 3; ++i) {
      acc[i] = -gm * r[i] * inv_r3;
      for (std::size_t j = 0; j < 3; ++j) {
        const double identity = i == j ? inv_r3 : 0.0;
        jac[3 * i + j] = -gm * (identity - 3.0 * r[i] * r[j] * inv_r5);
      }
    }
  }
  const KeplerBody& moon = config.moon;
  add_perturber(moon.gm, moon.position(t, perturber_central_gm(config, moon)), r, acc, jac);
  if (config.sun) {
    const KeplerBody& sun = *config.sun;
    add_perturber(sun.gm, sun.position(t, perturber_central_gm(config, sun)), r, acc, jac);
  }
  ds[0] = s[3];
  ds[1] = s[4];
  ds[2] = s[5];
  ds[3] = acc[0];
  ds[4] = acc[1];
  ds[5] = acc[2];
  const double* delta = s + 6;
  double* delta_dot = ds + 6;
  delta_dot[0] = delta[3];
  delta_dot[1] = delta[4];
  delta_dot[2] = delta[5];
  for (std::size_t i = 0; i < 3; ++i) {
    delta_dot[3 + i] =
        (jac[3 * i] * delta[0] + jac[3 * i + 1] * delta[1]) + jac[3 * i + 2] * delta[2];
  }
  double norm_sq = 0.0;
  double dot = 0.0;
  for (std::size_t i = 0; i < 6; ++i) {
    norm_sq += delta[i] * delta[i];
    dot += delta[i] * delta_dot[i];
  }
  if (norm_sq > 0.0) {
    ds[12] = t * dot / norm_sq;
    ds[13] = t > 0.0 ? 2.0 * s[12] / t : 0.0;
  } else {
    ds[12] = 0.0;
    ds[13] = 0.0;
  }
  ds[14] = 0.0;
  ds[15] = 0.0;
}

// Time of sample k of n over the window: k·span/(n − 1), each computed on
// its own (a running sum drifts by its rounding), the last exactly the end.
double sample_time(std::uint64_t k, std::uint64_t n, double span) {
  if (k + 1 == n) return span;
  return static_cast<double>(k) * span / static_cast<double>(n - 1);
}

// The failure of a step that the error control shrank below the minimum.
std::string collapse_text(double t) {
  return format("step size collapsed below minimum at t={} s", t);
}

// The refusal of a sample grid finer than the minimum step: no run could
// take the steps between its samples. NOTE: a window of a nanosecond or
// less gave the initial sample alone as a success, and one up to a
// microsecond failed as collapsed after its first attempt.
std::string grid_finer_than_min_step_text(double span, std::uint64_t n_out, double spacing) {
  return format(
      "the sample grid is finer than the minimum step of {} s: span_s ({}) over n_out ({}) "
      "samples is a spacing of {} s",
      kMinStepS, span, n_out, spacing);
}

double geocentric_distance(const double* s) { return std::hypot(s[0], std::hypot(s[1], s[2])); }

double selenocentric_distance(const double* s, const std::array<double, 3>& rm) {
  return std::hypot(s[0] - rm[0], std::hypot(s[1] - rm[1], s[2] - rm[2]));
}

}  // namespace

std::array<double, 3> KeplerBody::position(double t, double central_gm) const {
  const double mean_anomaly = std::sqrt(central_gm / (a_km * a_km * a_km)) * t + m0_rad;
  double e_anom = mean_anomaly;
  for (int k = 0; k < kNewtonIterations; ++k) {
    e_anom = e_anom -
             (e_anom - ecc * std::sin(e_anom) - mean_anomaly) / (1.0 - ecc * std::cos(e_anom));
  }
  const double c = std::cos(e_anom);
  const double one_minus_ec = 1.0 - ecc * c;
  const double rho = a_km * one_minus_ec;
  double xp = ((c - ecc) / one_minus_ec) * rho;
  double yp = 0.0;
  // NOTE: an overflowing perifocal position (a degenerate ellipse) is put at
  // the Earth rather than at infinity; a NaN passes both tests unchanged.
  if (std::abs(xp) > 1e300) {
    xp = 0.0;
  } else {
    yp = rho * (std::sin(e_anom) * std::sqrt(1.0 - ecc * ecc) / one_minus_ec);
    if (std::abs(yp) > 1e300) {
      xp = 0.0;
      yp = 0.0;
    }
  }
  const double co = std::cos(raan_rad), so = std::sin(raan_rad);
  const double cw = std::cos(argp_rad), sw = std::sin(argp_rad);
  const double ci = std::cos(inc_rad), si = std::sin(inc_rad);
  return {xp * (co * cw - so * sw * ci) - yp * (co * sw + so * cw * ci),
          xp * (so * cw + co * sw * ci) + yp * (co * cw * ci - so * sw),
          xp * sw * si + yp * cw * si};
}

void fate_map_eom(const FateMapConfig& config, const double* s, double t, double* ds) {
  fate_map_derivative(config, s, t, ds);
}

TAVEX_HOT_PATH
Result<FateMapCellResult, integrate::RunFailure> propagate_geocentric_fate_map(
    const FateMapConfig& config, const std::array<double, 6>& initial_state, double rtol,
    std::optional<double> max_step_opt, std::uint64_t max_steps) {
  const double max_step = max_step_opt.value_or(kDefaultMaxStepS);
  const double span = config.span_s;
  const std::uint64_t n = fate_map_sample_count(config.n_out);

  // NOTE: samples are k·span/(n − 1) apart, and a step landing on each of
  // them is no collapse, however short; but a grid finer than the minimum
  // step asks for steps the run never takes as its own.
  const double spacing = span / static_cast<double>(n - 1);
  if (!(spacing >= kMinStepS)) {
    return fail(grid_finer_than_min_step_text(span, config.n_out, spacing));
  }
  // NOTE: the default max_step is the map's own, and a caller's is judged.
  const integrate::LimitOwner owner =
      max_step_opt ? integrate::LimitOwner::caller : integrate::LimitOwner::loop;
  auto controller = integrate::StepController::for_run(
      integrate::run_extent(0.0, 1.0, std::span(&span, 1)), {max_step, owner});
  if (!controller) return fail(std::move(controller).error());
  integrate::StepController& control = *controller;

  FateMapCellResult out;
  // Room for the grid.
  if (!std::in_range<std::size_t>(n)) throw std::bad_alloc();
  reserve_records(out.states, static_cast<std::size_t>(n));
  reserve_records(out.times, static_cast<std::size_t>(n));
  auto add_sample = [&out](const double* s, double t) {
    out.states.push_back({s[0], s[1], s[2], s[3], s[4], s[5]});
    out.times.push_back(t);
  };

  FateMapState y{};
  std::copy(initial_state.begin(), initial_state.end(), y.begin());
  y[6] = 1.0;

  const KeplerBody& moon = config.moon;
  const double moon_central_gm = perturber_central_gm(config, moon);
  double r_geo_prev = geocentric_distance(y.data());
  double r_sel_prev = selenocentric_distance(y.data(), moon.position(0.0, moon_central_gm));
  out.min_r_geo_km = r_geo_prev;
  out.min_r_sel_km = r_sel_prev;
  add_sample(y.data(), 0.0);
  std::uint64_t k = 1;
  double t_out = sample_time(k, n, span);
  double t = 0.0;

  auto megno_values = [&out](const FateMapState& s, double at) {
    out.y = at > 0.0 ? 2.0 * s[12] / at : 0.0;
    out.ybar = at > 0.0 ? s[13] / at : 0.0;
  };
  // Records the grid samples from k on that the clock has reached at t with
  // the state s; false when interrupted. NOTE: it polls as a step does: a
  // million samples at one time record without a step.
  auto record_samples = [&](const FateMapState& s, double at) {
    while (k < n && at >= t_out) {
      if (interrupt_requested()) return false;
      add_sample(s.data(), t_out);
      ++k;
      t_out = sample_time(k, n, span);
    }
    return true;
  };

  integrate::FixedRkWorkspace<std::tuple_size_v<FateMapState>> workspace;
  FateMapState y_new;
  auto rhs = [&config](double ts, const double* s, double* ds) {
    fate_map_derivative(config, s, ts, ds);
    return RhsStatus(Unit{});
  };

  // NOTE: the budget counts the attempts the dynamics chose; an accepted
  // attempt cut short to land on a sample does not count, or a grid denser
  // than the steps would spend the budget and end the run early as a
  // success. Such attempts are bounded by the samples themselves, each
  // recording one. A rejected landing counts.
  std::uint64_t budget_used = 0;
  control.start(min_ignoring_nan(max_step, span), kMinStepS,
                integrate::MinimumJudges::every_step);
  while (k < n && budget_used < max_steps) {
    if (interrupt_requested()) return fail(integrate::run_interrupted());
    ++out.outcome.steps;
    const integrate::LoopStep next = control.plan(t, t_out);
    const integrate::PlannedStep& plan = next.plan;
    const bool cut_short = control.cut_short();
    if (control.collapsed(next)) {
      return fail(collapse_text(t));
    }
    const double err = *integrate::explicit_rk_step(integrate::kPrinceDormand87, y.data(),
                                                    y.size(), t, plan.step, rhs, std::size_t{6},
                                                    y_new.data(), workspace);
    // NOTE: a NaN error estimate or a state no longer finite ends the run:
    // the step rule answers NaN with the longest step again, and no shorter
    // step cures an overflowing state.
    if (std::isnan(err) || !tavex::all_finite(y_new.data(), y_new.size())) {
      return fail(integrate::run_not_finite(t));
    }
    const double proposed = integrate::suggest_next_step(kEmbeddedOrder, plan.step, err, rtol);
    if (!cut_short || !(err <= rtol)) ++budget_used;
    if (!(err <= rtol)) {
      ++out.outcome.rejected;
      control.rejected(proposed);
      continue;
    }
    // A landing step ends exactly on its sample time (t + step may round one
    // ulp short of it).
    const double t_new = plan.lands ? t_out : t + plan.step;
    const double r_geo = geocentric_distance(y_new.data());
    const double r_sel =
        selenocentric_distance(y_new.data(), moon.position(t_new, moon_central_gm));
    out.min_r_geo_km = min_ignoring_nan(out.min_r_geo_km, r_geo);
    out.min_r_sel_km = min_ignoring_nan(out.min_r_sel_km, r_sel);

    if (r_sel_prev > config.hill_moon_km && config.hill_moon_km - r_sel >= 0.0) {
      ++out.moon_hill_entries;
    }

    // Event functions g, crossing from g > 0 to g <= 0; the first match wins.
    const double g_prev[3] = {r_geo_prev - config.earth_radius_km,
                              r_sel_prev - config.moon_radius_km,
                              config.hill_earth_km - r_geo_prev};
    const double g_new[3] = {r_geo - config.earth_radius_km, r_sel - config.moon_radius_km,
                             config.hill_earth_km - r_geo};
    for (std::uint8_t kind = 0; kind < 3; ++kind) {
      if (!(g_prev[kind] > 0.0 && g_new[kind] <= 0.0)) continue;
      const double f = g_prev[kind] / (g_prev[kind] - g_new[kind]);
      const double t_event = t + f * (t_new - t);
      switch (static_cast<FateKind>(kind)) {
        case FateKind::reentry:
          out.reentry = true;
          out.t_reentry_s = t_event;
          break;
        case FateKind::impact:
          out.impact = true;
          out.t_impact_s = t_event;
          break;
        case FateKind::escape:
          out.escaped = true;
          out.t_escape_s = t_event;
          break;
      }
      out.terminal = kind;
      megno_values(y_new, t_new);
      // NOTE: a run stopped at its event still returns every sample of its
      // grid, so that the cells of a map stack into one array: those the
      // step reached hold their states, and those after the stop the state
      // where the run stopped (the event's time is t_<fate>_s). The step
      // end where the event was found is no sample of the grid.
      if (config.stop_on_terminal) {
        if (!record_samples(y_new, std::numeric_limits<double>::infinity())) {
          return fail(integrate::run_interrupted());
        }
        out.outcome.end = integrate::RunEnd::terminal_event;
        out.outcome.time = t_event;
        return out;
      }
      break;
    }

    t = t_new;
    y = y_new;
    double norm_sq = 0.0;
    for (std::size_t i = 6; i < 12; ++i) norm_sq += y[i] * y[i];
    const double norm = std::sqrt(norm_sq);
    if (std::isfinite(norm) && norm_sq > 0.0 && (norm < 1e-100 || norm > 1e100)) {
      for (std::size_t i = 6; i < 12; ++i) y[i] /= norm;
    }

    // NOTE: a sample time ahead of t, however little, is left to a step
    // that lands on it (t is then set to it).
    if (!record_samples(y, t)) return fail(integrate::run_interrupted());
    control.accepted(proposed);
    r_geo_prev = r_geo;
    r_sel_prev = r_sel;
  }

  megno_values(y, t);
  out.outcome.time = t;
  // NOTE: a run whose budget ran out holds the samples it reached, no more:
  // the state where it stopped lies off the grid, and stored as the last
  // sample it was taken for the state at span_s, in silence.
  if (k < n) out.outcome.end = integrate::RunEnd::budget_spent;
  return out;
}

}  // namespace tavex::restricted
