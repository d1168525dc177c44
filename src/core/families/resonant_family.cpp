// Resonant-orbit family: members are XZ-symmetric p:q orbits at successive
// x0, each checked to keep the resonance's winding and Kepler semi-major
// axis; the amplitude is the mean distance from the larger primary.
#include "core/families/resonant_family.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "core/base/format.hpp"
#include "core/families/arguments.hpp"
#include "core/families/dro_family.hpp"
#include "core/families/resonant_seeds.hpp"

namespace tavex::families::ro {

namespace {

constexpr std::array<double, 6> kSteps = {0.004, 0.002, 0.001, 0.0005, 0.00025, 0.000125};
constexpr int kAttemptBudget = 600;
// The step named in the collapse message.
constexpr double kShownStepFloor = 0.0001;

struct Walk {
  int sign;
  CorrectedOrbit previous;
  bool done = false;
};

}  // namespace

Result<Outcome> generate(const FamilyContext& context, std::uint32_t resonance_p,
                         std::uint32_t resonance_q, double min_amplitude_km,
                         double max_amplitude_km, std::uint64_t n_orbits) {
  if (n_orbits == 0) return fail("n_orbits 必须大于 0");
  if (!valid_amplitude_window(min_amplitude_km, max_amplitude_km)) {
    return fail(kBadAmplitudeWindow);
  }
  constexpr const char* kType = "ro";
  constexpr const char* kPeriodic = "periodic";
  const std::uint32_t p = resonance_p, q = resonance_q;
  const double a_kepler = ro_kepler_semi_major_axis(context.mu, p, q);

  const auto amplitude_of = [&](const CorrectedOrbit& orbit) {
    return mean_distance_km(context, orbit, "earth-distance");
  };
  AmplitudeWindow window{min_amplitude_km, max_amplitude_km};
  const auto early_end = [&](Failure& f) {
    return Outcome::soft_failure(kType, kPeriodic, n_orbits, {}, f.status, f.cause,
                                 std::move(f.message));
  };

  Corrected seed = correct_ro_seed(context, p, q);
  if (!seed) return early_end(seed.error());
  auto seed_amplitude = amplitude_of(*seed);
  if (!seed_amplitude) return early_end(seed_amplitude.error());
  window.observe(*seed, *seed_amplitude);

  // Smaller x0 moves the apse inwards: −1 walks down in amplitude, +1 up.
  std::vector<Walk> walks;
  if (*seed_amplitude >= max_amplitude_km) {
    walks = {{-1, *seed}};
  } else if (*seed_amplitude <= min_amplitude_km) {
    walks = {{+1, *seed}};
  } else {
    walks = {{-1, *seed}, {+1, *seed}};
  }

  int attempts = 0;
  bool stop = false;
  const auto all_done = [&] {
    for (const Walk& w : walks) {
      if (!w.done) return false;
    }
    return true;
  };
  while (!stop && !all_done()) {
    for (Walk& walk : walks) {
      if (walk.done) continue;
      if (window.members.size() >= n_orbits || attempts >= kAttemptBudget) {
        stop = true;
        break;
      }
      ++attempts;
      std::optional<CorrectedOrbit> next;
      for (double h : kSteps) {
        Corrected c = correct_ro_trial(context, p, q, walk.previous,
                                       walk.previous.state[0] + walk.sign * h);
        // NOTE: a long step can land the corrector on an orbit of another
        // winding or a near-circular one; such an impostor is no member, and
        // the shorter rungs that follow stay on the family.
        if (c) c = check_ro_member(context, p, q, *c, a_kepler);
        if (c) {
          next = *c;
          break;
        }
      }
      if (!next) {
        window.pending =
            Failure{format("RO 族行走步长已减至 {} 仍未跨过振幅窗口", kShownStepFloor),
                    words::stagnated, words::stagnation_detected};
        walk.done = true;
        continue;
      }
      auto amplitude = amplitude_of(*next);
      if (!amplitude) {
        window.pending = std::move(amplitude.error());
        walk.done = true;
        continue;
      }
      window.observe(*next, *amplitude);
      if ((walk.sign < 0 && *amplitude < min_amplitude_km) ||
          (walk.sign > 0 && *amplitude > max_amplitude_km)) {
        walk.done = true;
      } else {
        walk.previous = *next;
      }
    }
  }

  return amplitude_walk_outcome(kType, "RO", n_orbits, kAttemptBudget, std::move(window));
}

}  // namespace tavex::families::ro
