// Fate of one geocentric initial state over a time window (re-entry, lunar
// impact, escape through the Earth's Hill sphere) with MEGNO, in a
// dimensional Earth-Moon(-Sun) model whose perturbers move on fixed Kepler
// ellipses about the Earth (km, km/s, s, km³/s², rad).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/integrate/run_outcome.hpp"

namespace tavex::restricted {

// Distance from a body's centre within which the model floors its field,
// km: the field is singular there.
inline constexpr double kFateMapDistanceFloorKm = 1e-9;

// The shortest step the run takes as its own, s; a step cut short to land on
// a sample time may be shorter.
inline constexpr double kFateMapMinStepS = 1e-6;
// The step budget where the caller sets none.
inline constexpr std::uint64_t kFateMapDefaultMaxSteps = 2000000;

// A perturbing point mass on a fixed ellipse about the Earth.
struct KeplerBody {
  double gm = 0.0;  // its own pull on the spacecraft
  double a_km = 0.0;
  double ecc = 0.0;  // an ellipse, 0 <= ecc < 1, is assumed
  double inc_rad = 0.0;
  double raan_rad = 0.0;
  double argp_rad = 0.0;
  double m0_rad = 0.0;  // mean anomaly at t = 0

  // Position at t (s) on the ellipse with mean motion sqrt(central_gm/a³),
  // from eight Newton iterations on Kepler's equation.
  std::array<double, 3> position(double t, double central_gm) const;
};

struct FateMapConfig {
  std::optional<KeplerBody> sun;  // present in the Earth-Moon-Sun model
  double earth_gm = 0.0;
  KeplerBody moon;
  double earth_radius_km = 0.0;   // re-entry sphere
  double moon_radius_km = 0.0;    // impact sphere about the Moon
  double hill_earth_km = 0.0;     // escape sphere about the Earth
  double hill_moon_km = 0.0;      // entries counted
  double span_s = 0.0;
  std::uint64_t n_out = 0;        // below 2 counts as 2
  bool stop_on_terminal = false;
};

// Central parameter of a perturber's own Kepler motion about the Earth: the
// two-body sum, so the Moon's month and the Sun's year come out right.
inline double perturber_central_gm(const FateMapConfig& config, const KeplerBody& body) {
  return config.earth_gm + body.gm;
}

enum class FateKind : std::uint8_t { reentry = 0, impact = 1, escape = 2 };

struct FateMapCellResult {
  std::vector<std::array<double, 6>> states;
  std::vector<double> times;
  double y = 0.0;
  double ybar = 0.0;
  bool reentry = false;
  std::optional<double> t_reentry_s;
  bool impact = false;
  std::optional<double> t_impact_s;
  bool escaped = false;
  std::optional<double> t_escape_s;
  double min_r_geo_km = 0.0;
  double min_r_sel_km = 0.0;
  std::uint32_t moon_hill_entries = 0;
  std::optional<std::uint8_t> terminal;
  // How the run ended, where, its steps: budget_spent when the step budget
  // ran out before the end of the grid, the samples reached returned.
  integrate::RunOutcome outcome;
};

// 16-value integration state: position, velocity, tangent vector δ (6),
// S1, S2 and two unused components.
using FateMapState = std::array<double, 16>;

void fate_map_eom(const FateMapConfig& config, const double* s, double t, double* ds);

// How many samples a run of n_out returns when it reaches its end: below 2
// counts as 2.
inline std::uint64_t fate_map_sample_count(std::uint64_t n_out) {
  return n_out < 2 ? 2 : n_out;
}

// max_step none: 21600 s; max_steps (the caller's, or
// kFateMapDefaultMaxSteps) counts the attempts the dynamics chose: one cut
// short to land on a sample time does not count; running out is no error:
// the samples reached are returned, and the outcome says budget_spent.
// Sample k of n = fate_map_sample_count(n_out) is the state at
// k·span_s/(n − 1), the last at span_s itself; a run stopped at its event
// holds, from the stop on, the state where it stopped. A grid finer than the
// 1e-6 s minimum step, or a caller's max_step below one tick of the clock at
// span_s, is refused before any step.
Result<FateMapCellResult, integrate::RunFailure> propagate_geocentric_fate_map(
    const FateMapConfig& config, const std::array<double, 6>& initial_state, double rtol,
    std::optional<double> max_step, std::uint64_t max_steps);

}  // namespace tavex::restricted
