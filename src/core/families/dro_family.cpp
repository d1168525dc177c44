// DRO family: the planar retrograde orbits about the secondary, each
// corrected as an XZ-symmetric orbit at a fixed x0 (Hénon, "Numerical
// exploration of the restricted problem V", A&A 1, 1969), amplitude from the
// mean distance to the secondary over one period.
#include "core/families/dro_family.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <cmath>
#include <limits>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/families/arguments.hpp"
#include "core/families/correctors.hpp"

namespace tavex::families {

void sort_by_amplitude(std::vector<Member>& members) {
  const auto key = [](const Member& m) {
    return m.amplitude_km.value_or(std::numeric_limits<double>::quiet_NaN());
  };
  std::stable_sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
    // The total order of IEEE 754: −NaN < −inf < … < −0 < +0 < … < +inf < +NaN.
    return std::strong_order(key(a), key(b)) < 0;
  });
}

Result<double, Failure> mean_distance_km(const FamilyContext& context,
                                         const CorrectedOrbit& orbit, std::string_view metric) {
  constexpr std::uint64_t kAmplitudeSamples = 4000;
  auto range = metric_minmax(context, orbit.state, metric, 0, orbit.period, kAmplitudeSamples);
  if (!range) return fail(std::move(range.error()));
  return (range->minimum + range->maximum) / 2.0 * context.characteristic_length_km;
}

void AmplitudeWindow::observe(const CorrectedOrbit& orbit, double amplitude_km) {
  if (min_amplitude_km <= amplitude_km && amplitude_km <= max_amplitude_km) {
    Member m = Member::periodic(orbit.state, std::nullopt, orbit.period, orbit.closure_error);
    m.amplitude_km = amplitude_km;
    members.push_back(std::move(m));
  }
  if (amplitude_km <= min_amplitude_km) reached_low = true;
  if (amplitude_km >= max_amplitude_km) reached_high = true;
}

Outcome amplitude_walk_outcome(const char* family_type, const char* family_name,
                               std::uint64_t n_orbits, int step_budget, AmplitudeWindow window) {
  constexpr const char* kPeriodic = "periodic";
  std::vector<Member>& members = window.members;
  std::optional<Failure>& pending = window.pending;
  sort_by_amplitude(members);
  if (members.empty()) {
    if (pending) {
      return Outcome::soft_failure(family_type, kPeriodic, n_orbits, {}, pending->status,
                                   pending->cause, std::move(pending->message));
    }
    return Outcome::soft_failure(family_type, kPeriodic, n_orbits, {}, words::infeasible,
                                 words::constraint_violation,
                                 format("{} 族延拓未覆盖振幅窗口 [{}, {}] km 的成员", family_name,
                                        fmt_fixed(window.min_amplitude_km, 0),
                                        fmt_fixed(window.max_amplitude_km, 0)));
  }
  if (members.size() >= n_orbits || (window.reached_low && window.reached_high)) {
    return Outcome::converged(family_type, kPeriodic, n_orbits, std::move(members));
  }
  if (pending) {
    return Outcome::soft_failure(family_type, kPeriodic, n_orbits, std::move(members),
                                 pending->status, pending->cause, std::move(pending->message));
  }
  return Outcome::soft_failure(family_type, kPeriodic, n_orbits, std::move(members),
                               words::stagnated, words::stagnation_detected,
                               format("{} 族延拓在 {} 步预算内未覆盖完整请求范围", family_name,
                                      step_budget));
}

}  // namespace tavex::families

namespace tavex::families::dro {

namespace {

constexpr double kSeedX = 0.79188556619742;
constexpr std::array<double, 6> kSteps = {0.005, 0.0025, 0.00125, 0.000625, 0.0003125, 0.00015625};
constexpr int kStepBudget = 600;
// The step named in the collapse message.
constexpr double kShownStepFloor = 0.0001;

}  // namespace

Result<Outcome> generate(const FamilyContext& context, std::uint64_t n_orbits,
                         double min_amplitude_km, double max_amplitude_km) {
  if (n_orbits == 0) return fail("n_orbits 必须大于 0");
  if (!valid_amplitude_window(min_amplitude_km, max_amplitude_km)) {
    return fail(kBadAmplitudeWindow);
  }
  constexpr const char* kType = "dro";
  constexpr const char* kPeriodic = "periodic";

  const auto amplitude_of = [&](const CorrectedOrbit& orbit) {
    return mean_distance_km(context, orbit, "moon-distance");
  };
  AmplitudeWindow window{min_amplitude_km, max_amplitude_km};

  Corrected seed = correct_dro_fixed_x(context, std::nullopt, kSeedX);
  if (!seed) {
    Failure& f = seed.error();
    return Outcome::soft_failure(kType, kPeriodic, n_orbits, {}, f.status, f.cause,
                                 std::move(f.message));
  }
  auto seed_amplitude = amplitude_of(*seed);
  if (!seed_amplitude) {
    Failure& f = seed_amplitude.error();
    return Outcome::soft_failure(kType, kPeriodic, n_orbits, {}, f.status, f.cause,
                                 std::move(f.message));
  }
  window.observe(*seed, *seed_amplitude);

  // Larger x0 shrinks the orbit about the secondary: +1 walks down in
  // amplitude, −1 up.
  std::vector<int> directions;
  if (*seed_amplitude >= max_amplitude_km) {
    directions = {+1};
  } else if (*seed_amplitude <= min_amplitude_km) {
    directions = {-1};
  } else {
    directions = {+1, -1};
  }

  bool full = false;
  for (int d : directions) {
    if (full) break;
    CorrectedOrbit previous = *seed;
    for (int step = 0; step < kStepBudget; ++step) {
      if (interrupt_requested()) return fail(kInterruptedText);
      if (window.members.size() >= n_orbits) {
        full = true;
        break;
      }
      std::optional<CorrectedOrbit> next;
      for (double h : kSteps) {
        Corrected c = correct_dro_fixed_x(context, previous, previous.state[0] + d * h);
        if (c) {
          next = *c;
          break;
        }
      }
      if (!next) {
        window.pending =
            Failure{format("DRO 族行走步长已减至 {} 仍未跨过振幅窗口", kShownStepFloor),
                    words::stagnated, words::stagnation_detected};
        break;
      }
      auto amplitude = amplitude_of(*next);
      if (!amplitude) {
        window.pending = std::move(amplitude.error());
        break;
      }
      window.observe(*next, *amplitude);
      if ((d > 0 && *amplitude < min_amplitude_km) || (d < 0 && *amplitude > max_amplitude_km)) {
        break;
      }
      previous = *next;
    }
  }

  return amplitude_walk_outcome(kType, "DRO", n_orbits, kStepBudget, std::move(window));
}

}  // namespace tavex::families::dro
