// Triangular-point families: the linear short- or long-period mode of L4/L5
// (Szebehely, "Theory of Orbits", 1967, ch. 5) at 1000 km, corrected to full
// closure and continued by the planar full-period pseudo-arclength method.
#include "core/families/triangular_family.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/base/format.hpp"
#include "core/families/arguments.hpp"
#include "core/families/correctors.hpp"
#include "core/families/planar_pal.hpp"
#include "core/families/propagation.hpp"

namespace tavex::families::triangular {

namespace {

constexpr double kSeedAmplitudeKm = 1000.0;
constexpr std::uint64_t kSeedIterations = 150;
constexpr std::uint64_t kAmplitudeSamples = 400;
constexpr double kContinuationTolerance = 1e-9;
constexpr std::uint64_t kContinuationIterations = 16;
constexpr double kContinuationStep = 0.01;
constexpr std::uint64_t kBudgetCap = 400;
constexpr std::uint64_t kBudgetFloor = 10;
// Spacing of members along the family in km, used to size the budget.
constexpr double kShortPeriodSpacingKm = 2000.0;
constexpr double kLongPeriodSpacingKm = 3000.0;
constexpr std::uint64_t kBudgetMargin = 8;

// The kind as the static text an outcome carries.
const char* family_type_of(const std::string& kind) {
  if (kind == "spo") return "spo";
  if (kind == "lpo") return "lpo";
  if (kind == "horseshoe") return "horseshoe";
  return nullptr;
}

// One period of the orbit at the amplitude's sample times.
Result<std::vector<State6>, Failure> sampled_period(const FamilyContext& context,
                                                    const State6& state, double period) {
  auto run = propagate_from_zero(context.mu, state, sample_times(period, kAmplitudeSamples),
                                 context.rtol, context.atol, context.max_step);
  if (!run) return fail(Failure{std::move(run.error()), words::failed, words::integration_failed});
  return std::move(run->states);
}

// The horseshoe test on one sampled period; the angle moves by far less
// than half a turn between samples on these orbits, which keep well away
// from the primary.
bool sweeps_sampled(double mu, const std::vector<State6>& states) {
  constexpr double pi = std::numbers::pi;
  const auto bearing = [&](const State6& s) { return std::atan2(s[1], s[0] + mu); };
  // The angle unwrapped along the orbit, and its extremes.
  double previous = bearing(states.front());
  double angle = previous, lowest = angle, highest = angle;
  for (const State6& s : states) {
    const double a = bearing(s);
    angle += std::remainder(a - previous, 2.0 * pi);
    lowest = std::min(lowest, angle), highest = std::max(highest, angle);
    previous = a;
  }
  // Back where it started: an orbit about the primary has turned once.
  if (!(std::abs(angle - bearing(states.front())) < pi)) return false;
  // The arc [60°, 300°] shifted by the whole turns that bring L4 above the
  // lowest angle.
  const double turns = std::ceil((lowest - pi / 3.0) / (2.0 * pi));
  return highest >= 5.0 * pi / 3.0 + 2.0 * pi * turns;
}

}  // namespace

std::pair<const char*, const char*> status_contract(const char* status, const char* cause) {
  return {translate_planar_status(status), translate_planar_cause(cause)};
}

Result<bool, Failure> sweeps_l4_l3_l5(const FamilyContext& context, const State6& state,
                                      double period) {
  auto states = sampled_period(context, state, period);
  if (!states) return fail(std::move(states.error()));
  return sweeps_sampled(context.mu, *states);
}

std::uint64_t member_budget(const std::string& kind, std::uint64_t n_orbits,
                            double max_amplitude_km, double match_tolerance_km) {
  std::uint64_t budget = kBudgetFloor;
  // NOTE: compared before doubling so that a huge n_orbits cannot wrap.
  if (n_orbits > kBudgetCap / 2) return kBudgetCap;
  if (2 * n_orbits > budget) budget = 2 * n_orbits;
  const double spacing = kind == "spo" ? kShortPeriodSpacingKm : kLongPeriodSpacingKm;
  // NOTE: taken in double so that an infinite amplitude saturates at the cap
  // instead of overflowing the integer conversion; a NaN adds nothing.
  const double reach =
      std::ceil((max_amplitude_km + match_tolerance_km) / spacing) + static_cast<double>(kBudgetMargin);
  if (reach > static_cast<double>(budget)) {
    budget = reach >= static_cast<double>(kBudgetCap) ? kBudgetCap : static_cast<std::uint64_t>(reach);
  }
  return budget < kBudgetCap ? budget : kBudgetCap;
}

Result<Outcome> generate(const FamilyContext& context, const std::string& kind,
                         std::uint8_t point, std::uint64_t n_orbits, double min_amplitude_km,
                         double max_amplitude_km, double match_tolerance_km,
                         const std::string& continuation_direction) {
  const char* family_type = family_type_of(kind);
  if (family_type == nullptr) return fail(format("未知三角轨道族 {}", kind));
  if (point != 4 && point != 5) return fail("SPO/LPO/Horseshoe 平动点必须为 L4 或 L5");
  if (n_orbits == 0) return fail("n_orbits 必须大于 0");
  if (!valid_amplitude_window(min_amplitude_km, max_amplitude_km)) {
    return fail(kBadAmplitudeWindow);
  }
  if (continuation_direction != "increase-x0" && continuation_direction != "decrease-x0") {
    return fail("continuation_direction 必须为 increase-x0 或 decrease-x0");
  }
  if (!finite_positive(match_tolerance_km)) return fail("match_tolerance_km 必须为正数");

  constexpr const char* kPeriodic = "periodic";
  const auto ending = [&](std::vector<Member> members, const char* status, const char* cause,
                          std::string message) {
    return Outcome::soft_failure(family_type, kPeriodic, n_orbits, std::move(members), status,
                                 cause, std::move(message));
  };

  auto seed = triangular_seed(context, point, kind == "spo", kSeedAmplitudeKm);
  if (!seed) {
    Failure& f = seed.error();
    return ending({}, f.status, f.cause, std::move(f.message));
  }
  // Full closure of the planar components y, vx, vy (x stays the seed's).
  Corrected corrected = correct(context, seed->first, {1, 3, 4}, {1, 3, 4, 6}, seed->second, true,
                                false, kSeedIterations);
  if (!corrected) {
    Failure& f = corrected.error();
    return ending({}, f.status, f.cause, std::move(f.message));
  }

  const std::uint64_t budget = member_budget(kind, n_orbits, max_amplitude_km, match_tolerance_km);
  PlanarPalSettings settings;
  settings.max_step = context.max_step;
  settings.tolerance = kContinuationTolerance;
  settings.max_iterations = kContinuationIterations;
  settings.rtol = context.rtol;
  settings.atol = context.atol;
  const PlanarPalResult pal = run_planar_pal(corrected->state, budget, continuation_direction,
                                             settings, context.mu, corrected->period,
                                             kContinuationStep);
  const PlanarPalTrace& trace = pal.trace;

  const bool horseshoe = kind == "horseshoe";
  std::vector<Member> members;
  bool reached = false;
  for (std::size_t i = 0; i < trace.states.size(); ++i) {
    // NOTE: one propagation serves the amplitude and the horseshoe test.
    auto samples = sampled_period(context, trace.states[i], trace.periods[i]);
    if (!samples) {
      Failure& f = samples.error();
      return ending(std::move(members), f.status, f.cause, std::move(f.message));
    }
    const MetricRange range =
        orbit_metric_range(OrbitMetric::l45_distance, context.mu, point == 4, *samples);
    const double amplitude_km =
        (range.minimum + range.maximum) / 2.0 * context.characteristic_length_km;
    // NOTE: a horseshoe request passes over every member that is no horseshoe:
    // it is neither recorded nor counts towards reaching the window. The
    // long-period continuation about L4 or L5 may meet none: past its largest
    // tadpoles it swings behind L3 but turns back short of the other
    // triangular point.
    if (horseshoe && !sweeps_sampled(context.mu, *samples)) continue;
    if (amplitude_km >= max_amplitude_km - match_tolerance_km) reached = true;
    if (min_amplitude_km <= amplitude_km && amplitude_km <= max_amplitude_km &&
        members.size() < n_orbits) {
      Member m = Member::periodic(trace.states[i], std::nullopt, trace.periods[i],
                                  trace.closure_errors[i]);
      m.amplitude_km = amplitude_km;
      if (i < trace.jacobi_drifts.size()) m.jacobi_drift = trace.jacobi_drifts[i];
      if (i < trace.newton_iterations.size()) m.newton_iterations = trace.newton_iterations[i];
      if (i < trace.tangent_system_ranks.size()) m.tangent_system_rank = trace.tangent_system_ranks[i];
      if (i < trace.tangent_system_conditions.size()) {
        m.tangent_system_condition = trace.tangent_system_conditions[i];
      }
      if (i < trace.augmented_system_ranks.size()) {
        m.augmented_system_rank = trace.augmented_system_ranks[i];
      }
      if (i < trace.augmented_system_conditions.size()) {
        m.augmented_system_condition = trace.augmented_system_conditions[i];
      }
      if (i < trace.step_sizes.size()) m.step_size = trace.step_sizes[i];
      members.push_back(std::move(m));
    }
  }

  if (!members.empty() && (members.size() == n_orbits || reached)) {
    return Outcome::converged(family_type, kPeriodic, n_orbits, std::move(members));
  }
  if (std::string_view(pal.status) == words::converged) {
    return ending(std::move(members), words::stagnated, words::stagnation_detected,
                  format("单次 PAL 的 {} 步预算未覆盖完整请求范围", budget));
  }
  const auto [status, cause] = status_contract(pal.status, pal.cause);
  return ending(std::move(members), status, cause, format("PAL 链提前终止：{}", pal.message));
}

}  // namespace tavex::families::triangular
