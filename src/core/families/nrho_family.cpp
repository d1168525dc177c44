// NRHO generation. The L1 walk continues the halo family from its smallest
// member with the symmetric pseudo-arclength step, re-correcting every
// Newton point with z held fixed; the L2 walk steps x0 down from one NRHO of
// the DE421 Earth-Moon problem, corrected with x held fixed, halving the step
// whenever a correction leaves the family. Only orbits whose perilune lies
// inside the requested height are recorded.
#include "core/families/nrho_family.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/format.hpp"
#include "core/families/arguments.hpp"
#include "core/families/pal_symmetric.hpp"
#include "core/families/propagation.hpp"

namespace tavex::families::nrho {

namespace {

constexpr const char* kType = "nrho";
constexpr const char* kPeriodicity = "periodic";

// Earth-Moon mass parameter of the DE421 calibration (GM_Moon / (GM_Earth +
// GM_Moon) from the DE421 constants); the fixed seeds below belong to it.
constexpr double kCalibrationMu = 0.012150585350562453;
constexpr double kCalibrationTolerance = 1e-12;

// Perilune samples per period; the nearest gap is then refined to the
// closest approach.
constexpr std::uint64_t kPeriluneSamples = 1000;
constexpr int kApproachIterations = 100;
constexpr double kApproachTimeTolerance = 1e-12;
// No orbit with a perilune within this height of the surface is continued.
constexpr double kFloorHeightKm = 500.0;
constexpr std::uint64_t kAttempts = 600;

// L1 continuation.
constexpr double kL1SeedZ = 0.001;
constexpr double kDefaultMaxStep = 0.01;
constexpr double kInitialArclength = 0.0045;
constexpr double kSmallestArclength = 1e-5;
constexpr std::uint64_t kNewtonIterations = 100;
constexpr double kNewtonTolerance = 1e-6;
// Gates that keep a Newton point on the L1 NRHO branch: x between L1 and
// just past the Moon, a real out-of-plane excursion, a half period shorter
// than a quarter turn of the primaries.
constexpr double kGateXLow = 0.75, kGateXHigh = 1.05;
constexpr double kGateZLow = 0.001, kGateZHigh = 0.55;
constexpr double kGateHalfPeriodLow = 0.35, kGateHalfPeriodHigh = 1.5707963267948966;

// L2 seed: a northern L2 NRHO of the DE421 problem and its period.
constexpr double kL2SeedX = 1.128103754424342;
constexpr double kL2SeedZ = 0.17883236940616654;
constexpr double kL2SeedVy = -0.22553424464298827;
constexpr double kL2SeedPeriod = 2.9899387540796956;
// x0 steps towards the Moon; a rejected correction halves the step, down to
// the smallest.
constexpr double kL2StepX = -0.005;
constexpr double kL2SmallestStepX = 1e-4;
// Along the L2 NRHOs met from the seed down to the floor, every step of x0
// towards the Moon shortens the period (by a few per cent) and lowers the
// perilune. A correction that lengthens the period, shortens it past this
// factor, or raises the perilune has jumped to another branch.
constexpr double kL2PeriodDrop = 1.2;
// The family's initial states stay within this distance of the Moon (its
// apolunes lie below 0.25); a correction beyond it has left the family.
constexpr double kL2MoonNeighbourhood = 0.5;

bool inside_gates(const PalPoint& p) {
  return p[0] > kGateXLow && p[0] < kGateXHigh && std::abs(p[1]) > kGateZLow &&
         std::abs(p[1]) < kGateZHigh && p[3] > kGateHalfPeriodLow && p[3] < kGateHalfPeriodHigh;
}

double dot(const PalPoint& a, const PalPoint& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

PalPoint negated(const PalPoint& a) { return {-a[0], -a[1], -a[2], -a[3]}; }

// The walks share their request, member list and endings.
struct Walk {
  const FamilyContext& context;
  std::uint64_t n_orbits;
  double r_max;     // dimensionless perilune distance limit
  double floor_km;  // perilune distance that ends the walk
  std::vector<Member> members;

  Outcome ended(Failure&& f) {
    return Outcome::soft_failure(kType, kPeriodicity, n_orbits, std::move(members), f.status,
                                 f.cause, std::move(f.message));
  }
  Outcome integration_failure(std::string message) {
    return Outcome::soft_failure(kType, kPeriodicity, n_orbits, std::move(members), words::failed,
                                 words::integration_failed, std::move(message));
  }
  Outcome converged() {
    return Outcome::converged(kType, kPeriodicity, n_orbits, std::move(members));
  }
  Outcome stagnated(std::string message) {
    return Outcome::soft_failure(kType, kPeriodicity, n_orbits, std::move(members),
                                 words::stagnated, words::stagnation_detected, std::move(message));
  }
  // Records the orbit when its perilune is inside the limit; true once the
  // requested count is reached.
  bool offer(const State6& state, const CorrectedOrbit& orbit, double r_p) {
    if (!(r_p <= r_max)) return false;
    Member m = Member::periodic(state, std::nullopt, orbit.period, orbit.closure_error);
    m.perilune_height_km =
        r_p * context.characteristic_length_km - context.secondary_radius_km;
    members.push_back(std::move(m));
    return members.size() >= n_orbits;
  }
  bool below_floor(double r_p) const {
    return r_p * context.characteristic_length_km <= floor_km;
  }
};

Outcome generate_l1(Walk& walk, bool southern) {
  const FamilyContext& c = walk.context;
  auto stagnated = [&] {
    return walk.stagnated("L1 NRHO 伪弧长延拓在步数或步长预算内未生成全部请求成员");
  };

  Corrected seed = correct_halo_fixed_z(c, 1, std::nullopt, kL1SeedZ);
  if (!seed) return walk.ended(std::move(seed.error()));
  const PalIntegration settings{c.mu, c.rtol, c.atol, c.max_step.value_or(kDefaultMaxStep)};
  PalPoint x = {seed->state[0], seed->state[2], seed->state[4], seed->period / 2.0};
  State6 sv0 = seed->state;
  auto first = f_df_tangent(x, sv0, settings);
  if (!first) return walk.integration_failure(std::move(first.error()));
  // Continue towards growing z: away from the planar Lyapunov family.
  PalPoint tangent = first->tangent[1] < 0.0 ? negated(first->tangent) : first->tangent;

  double ds = kInitialArclength;
  std::uint64_t attempts = 0;
  // A rejected Newton point or correction: a shorter step from the same
  // point, within the step-size and attempt budgets.
  auto shrink = [&] {
    ds /= 2.0;
    if (ds < kSmallestArclength) return false;
    return ++attempts < kAttempts;
  };
  while (true) {
    PalPoint start;
    for (int i = 0; i < 4; ++i) start[i] = x[i] + ds * tangent[i];
    auto newton =
        pal_newton_step(start, x, sv0, tangent, kNewtonIterations, ds, kNewtonTolerance, settings);
    if (!newton) return walk.integration_failure(std::move(newton.error()));
    const PalPoint& p = newton->x_new;
    if (newton->singular || !inside_gates(p)) {
      if (!shrink()) return stagnated();
      continue;
    }
    const CorrectedOrbit guess{{p[0], 0.0, p[1], 0.0, p[2], 0.0},
                               2.0 * p[3],
                               std::numeric_limits<double>::infinity()};
    Corrected orbit = correct_halo_fixed_z(c, 1, guess, p[1]);
    if (!orbit) {
      if (!shrink()) return stagnated();
      continue;
    }
    const State6& s = orbit->state;
    x = {s[0], s[2], s[4], orbit->period / 2.0};
    sv0 = s;
    auto next = f_df_tangent(x, sv0, settings);
    if (!next) return walk.integration_failure(std::move(next.error()));
    tangent = dot(next->tangent, tangent) < 0.0 ? negated(next->tangent) : next->tangent;

    auto r_p = perilune(c, *orbit);
    if (!r_p) return walk.ended(std::move(r_p.error()));
    State6 recorded = s;
    if (southern) recorded[2] = -recorded[2], recorded[5] = -recorded[5];
    if (walk.offer(recorded, *orbit, *r_p)) return walk.converged();
    if (walk.below_floor(*r_p)) return stagnated();
    if (++attempts >= kAttempts) return stagnated();
  }
}

double moon_distance(double mu, const State6& s) {
  return orbit_metric_value(OrbitMetric::moon_distance, mu, false, s);
}

bool near_moon(const FamilyContext& c, const State6& s) {
  return moon_distance(c.mu, s) < kL2MoonNeighbourhood;
}

// The period of a correction one x0 step closer to the Moon, against that of
// the orbit it started from.
bool period_follows_trend(const CorrectedOrbit& previous, const CorrectedOrbit& next) {
  return next.period < previous.period && next.period * kL2PeriodDrop > previous.period;
}

Outcome generate_l2(Walk& walk, bool southern) {
  const FamilyContext& c = walk.context;
  const double z = southern ? -kL2SeedZ : kL2SeedZ;
  const State6 seed_state = {kL2SeedX, 0.0, z, 0.0, kL2SeedVy, 0.0};
  auto seed_closure = closure_error(c, seed_state, kL2SeedPeriod);
  if (!seed_closure) return walk.integration_failure(std::move(seed_closure.error()));
  CorrectedOrbit previous{seed_state, kL2SeedPeriod, *seed_closure};

  auto r_p = perilune(c, previous);
  if (!r_p) return walk.ended(std::move(r_p.error()));
  double previous_r_p = *r_p;
  if (walk.offer(previous.state, previous, previous_r_p)) return walk.converged();

  double step = kL2StepX;
  for (std::uint64_t i = 0; i < kAttempts; ++i) {
    Corrected next = correct_halo_fixed_x(c, previous, previous.state[0] + step);
    bool on_family = next && near_moon(c, next->state) && period_follows_trend(previous, *next);
    if (on_family) {
      r_p = perilune(c, *next);
      if (!r_p) return walk.ended(std::move(r_p.error()));
      on_family = *r_p < previous_r_p;
    }
    if (!on_family) {
      step /= 2.0;
      if (std::abs(step) < kL2SmallestStepX) {
        return walk.stagnated("NRHO(L2) 固定 x0 行走步长已降至下限，未到达近月点下限");
      }
      continue;
    }
    previous = *next;
    previous_r_p = *r_p;
    if (walk.offer(previous.state, previous, previous_r_p)) return walk.converged();
    if (walk.below_floor(previous_r_p)) return walk.converged();
  }
  return walk.stagnated(format("NRHO(L2) 固定 x0 行走在 {} 次修正内未到达近月点下限", kAttempts));
}

// The rate at which the distance from the secondary grows, times that
// distance: (r − r_moon)·v, negative on the way in, positive on the way out.
double radial_velocity(double mu, const State6& s) {
  return (s[0] - (1.0 - mu)) * s[3] + s[1] * s[4] + s[2] * s[5];
}

Failure propagation_failure(std::string message) {
  return Failure{std::move(message), words::failed, words::integration_failed};
}

// Closest approach to the secondary on the arc from `start` over [0, gap],
// on which the radial velocity turns from inward to outward: its root by the
// Illinois variant of false position (Dowell & Jarratt, BIT 11, 1971), each
// value taken from the flow itself.
// NOTE: near perilune the distance departs from its minimum by the square of
// the time error times about v²/r, so 1e-12 in time is far below 1e-3 km.
Result<double, Failure> closest_approach(const FamilyContext& c, const State6& start, double gap) {
  State6 at = start;  // the state of the latest evaluation
  const auto radial_velocity_at = [&](double t) -> Result<double, Failure> {
    auto run = propagate_from_zero(c.mu, start, {t}, c.rtol, c.atol, c.max_step);
    if (!run) return fail(propagation_failure(std::move(run.error())));
    at = run->states.back();
    return radial_velocity(c.mu, at);
  };
  double a = 0.0, fa = radial_velocity(c.mu, start);
  if (!(fa < 0.0)) return moon_distance(c.mu, start);
  double b = gap;
  auto end = radial_velocity_at(b);
  if (!end) return fail(std::move(end.error()));
  double fb = *end;
  if (!(fb > 0.0)) return moon_distance(c.mu, at);
  int kept = 0;  // the end the last step kept: -1 a, +1 b
  for (int i = 0; i < kApproachIterations && b - a > kApproachTimeTolerance; ++i) {
    double t = (a * fb - b * fa) / (fb - fa);
    if (!(t > a && t < b)) t = 0.5 * (a + b);
    auto g = radial_velocity_at(t);
    if (!g) return fail(std::move(g.error()));
    if (*g == 0.0) break;
    if (*g < 0.0) {
      a = t, fa = *g;
      if (kept == 1) fb /= 2.0;
      kept = 1;
    } else {
      b = t, fb = *g;
      if (kept == -1) fa /= 2.0;
      kept = -1;
    }
  }
  return moon_distance(c.mu, at);
}

}  // namespace

Result<double, Failure> perilune(const FamilyContext& context, const CorrectedOrbit& orbit) {
  auto run = propagate_from_zero(context.mu, orbit.state,
                                 sample_times(orbit.period, kPeriluneSamples), context.rtol,
                                 context.atol, context.max_step);
  if (!run) return fail(propagation_failure(std::move(run.error())));
  const std::vector<State6>& states = run->states;
  const std::vector<double>& times = run->time;
  const std::size_t n = states.size();
  std::size_t k = n;
  double sampled = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    const double d = moon_distance(context.mu, states[i]);
    if (d < sampled) sampled = d, k = i;
  }
  if (k == n) return sampled;

  // The closest approach lies in the sample gap beside the nearest sample
  // where the radial velocity turns from inward to outward. The last sample
  // is the first one again on a closed orbit, so the gaps wrap there.
  if (k == n - 1) k = 0;
  const auto turns_outward = [&](std::size_t a) {
    return radial_velocity(context.mu, states[a]) <= 0.0 &&
           radial_velocity(context.mu, states[a + 1]) >= 0.0;
  };
  const std::size_t before = k > 0 ? k - 1 : n - 2;
  std::size_t gap = n;
  if (turns_outward(before)) gap = before;
  else if (turns_outward(k)) gap = k;
  if (gap == n) return sampled;
  auto refined = closest_approach(context, states[gap], times[gap + 1] - times[gap]);
  if (!refined) return fail(std::move(refined.error()));
  return std::min(sampled, *refined);
}

Result<Outcome> generate(const FamilyContext& context, std::uint8_t point,
                         std::uint8_t north_south, std::uint64_t n_orbits,
                         double perilune_height_max_km) {
  if (point != 1 && point != 2) return fail("NRHO 平动点必须为 L1 或 L2");
  if (std::abs(context.mu - kCalibrationMu) > kCalibrationTolerance) {
    return fail("NRHO 族当前只支持 DE421 地月 CR3BP 标定上下文");
  }
  if (north_south != 1 && north_south != 2) return fail("NRHO north_south 必须为 1 或 2");
  if (!finite_positive(perilune_height_max_km) || n_orbits == 0) {
    return fail("NRHO 高度必须为正数且 n_orbits 必须大于 0");
  }

  Walk walk{context, n_orbits,
            (perilune_height_max_km + context.secondary_radius_km) /
                context.characteristic_length_km,
            context.secondary_radius_km + kFloorHeightKm, {}};
  const bool southern = north_south == 2;
  if (point == 1) return generate_l1(walk, southern);
  Outcome out = generate_l2(walk, southern);
  // The walk reached its floor without meeting the height limit.
  if (out.members.empty() && std::string_view(out.status) == words::converged) {
    return Outcome::soft_failure(
        kType, kPeriodicity, n_orbits, {}, words::infeasible, words::constraint_violation,
        format("NRHO(L{}) 未到达 {} km 近月点高度上限内的成员", static_cast<unsigned>(point),
               fmt_fixed(perilune_height_max_km, 0)));
  }
  return out;
}

}  // namespace tavex::families::nrho
