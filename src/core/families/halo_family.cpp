// Halo family walk in z0. The seed is the smallest member: at z0 = 0.001 the
// linear centre-mode guess lies close enough to the family for the
// corrector, and every later member starts from its neighbour one z step
// away.
#include "core/families/halo_family.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/interrupt.hpp"
#include "core/families/correctors.hpp"

namespace tavex::families::halo {

namespace {

constexpr const char* kType = "halo";
constexpr const char* kPeriodicity = "periodic";
constexpr double kSeedZ = 0.001;
constexpr double kLargestStep = 0.001;
// A distance to the target at or below this counts as arrival.
constexpr double kEndTolerance = 1e-12;

}  // namespace

Result<Outcome> generate(const FamilyContext& context, std::uint8_t point, std::uint64_t n_orbits,
                         double max_amplitude_km) {
  if (point != 1 && point != 2) return fail("Halo 平动点必须为 L1 或 L2");
  if (n_orbits == 0) return fail("n_orbits 必须大于 0");
  if (max_amplitude_km == 0.0 || !std::isfinite(max_amplitude_km)) {
    return fail("max_amplitude_km 必须为有限非零数");
  }

  const double target = max_amplitude_km / context.characteristic_length_km;
  const double z0 = std::copysign(kSeedZ, max_amplitude_km);
  std::vector<Member> members;
  auto end_with = [&](Failure&& f) {
    return Outcome::soft_failure(kType, kPeriodicity, n_orbits, std::move(members), f.status,
                                 f.cause, std::move(f.message));
  };

  Corrected seed = correct_halo_fixed_z(context, point, std::nullopt, z0);
  if (!seed) return end_with(std::move(seed.error()));
  CorrectedOrbit previous = *seed;
  members.push_back(Member::periodic(previous.state, std::nullopt, previous.period,
                                     previous.closure_error));
  if (n_orbits == 1 || std::abs(target - z0) <= kEndTolerance) {
    return Outcome::converged(kType, kPeriodicity, n_orbits, std::move(members));
  }

  const double direction = target - z0 > 0.0 ? 1.0 : -1.0;
  double z = z0;
  while (true) {
    if (interrupt_requested()) return fail(kInterruptedText);
    const double remaining = (target - z) * direction;
    if (remaining <= kEndTolerance) break;
    // The last step lands exactly on the target.
    z = remaining <= kLargestStep ? target : z + kLargestStep * direction;
    Corrected next = correct_halo_fixed_z(context, point, previous, z);
    if (!next) return end_with(std::move(next.error()));
    previous = *next;
    members.push_back(Member::periodic(previous.state, std::nullopt, previous.period,
                                       previous.closure_error));
    if (members.size() >= n_orbits) break;
  }
  return Outcome::converged(kType, kPeriodicity, n_orbits, std::move(members));
}

}  // namespace tavex::families::halo
