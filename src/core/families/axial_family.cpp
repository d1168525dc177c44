// Axial family walk in vz0 from the planar Lyapunov orbit where the axial
// family branches off; a failed correction halves the vz0 step and retries
// from the last member.
#include "core/families/axial_family.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/families/correctors.hpp"

namespace tavex::families::axial {

namespace {

constexpr const char* kType = "axial";
constexpr const char* kPeriodicity = "periodic";

// Earth-Moon mass parameter of the DE421 calibration; the seeds belong to it.
constexpr double kCalibrationMu = 0.012150585350562453;
constexpr double kCalibrationTolerance = 1e-12;

// The planar Lyapunov orbits at the axial bifurcation of each point
// (state, period), uncorrected: the first correction lands on the family.
constexpr State6 kSeedL1 = {0.78157319, 0.0, 0.0, 0.0, 0.4432003, 0.0};
constexpr double kSeedPeriodL1 = 3.9500220877036183;
constexpr State6 kSeedL2 = {1.0295, 0.0, 0.0, 0.0, 0.72543427, 0.0};
constexpr double kSeedPeriodL2 = 4.310490051967385;

constexpr double kFirstVz = 0.001;
constexpr double kStep = 0.005;
constexpr double kSmallestStep = 1e-4;
constexpr std::uint64_t kAmplitudeSamples = 300;

}  // namespace

Result<Outcome> generate(const FamilyContext& context, std::uint8_t point, std::uint64_t n_orbits,
                         double max_amplitude_km) {
  if (point != 1 && point != 2) return fail("Axial 平动点必须为 L1 或 L2");
  if (std::abs(context.mu - kCalibrationMu) > kCalibrationTolerance) {
    return fail("Axial 族当前只支持 DE421 地月 CR3BP 标定上下文");
  }
  if (n_orbits == 0) return fail("n_orbits 必须大于 0");
  if (max_amplitude_km == 0.0 || !std::isfinite(max_amplitude_km)) {
    return fail("max_amplitude_km 必须为有限非零数");
  }

  const double target = std::abs(max_amplitude_km) / context.characteristic_length_km;
  const double sign = max_amplitude_km > 0.0 ? 1.0 : -1.0;
  CorrectedOrbit previous = point == 1
                                ? CorrectedOrbit{kSeedL1, kSeedPeriodL1,
                                                 std::numeric_limits<double>::infinity()}
                                : CorrectedOrbit{kSeedL2, kSeedPeriodL2,
                                                 std::numeric_limits<double>::infinity()};
  double vz = kFirstVz * sign;
  double step = kStep * sign;
  std::vector<Member> members;
  auto end_with = [&](Failure&& f) {
    return Outcome::soft_failure(kType, kPeriodicity, n_orbits, std::move(members), f.status,
                                 f.cause, std::move(f.message));
  };

  while (true) {
    if (interrupt_requested()) return fail(kInterruptedText);
    Corrected orbit = correct_axial_fixed_vz(context, previous, vz);
    if (!orbit) {
      if (members.empty()) return end_with(std::move(orbit.error()));
      step /= 2.0;
      if (std::abs(step) < kSmallestStep) {
        return Outcome::soft_failure(kType, kPeriodicity, n_orbits, std::move(members),
                                     words::stagnated, words::stagnation_detected,
                                     "Axial 固定 vz0 行走步长已降至下限");
      }
      vz = previous.state[5] + step;
      continue;
    }
    auto range =
        metric_minmax(context, orbit->state, "z-amplitude", 0, orbit->period, kAmplitudeSamples);
    if (!range) return end_with(std::move(range.error()));
    const double amplitude = range->maximum;
    if (amplitude > target) {
      if (members.empty()) {
        return Outcome::soft_failure(
            kType, kPeriodicity, n_orbits, {}, words::infeasible, words::constraint_violation,
            format("Axial(L{}) 未生成振幅不超过 {} km 的成员", static_cast<unsigned>(point),
                   fmt_fixed(std::abs(max_amplitude_km), 0)));
      }
      break;
    }
    Member m = Member::periodic(orbit->state, std::nullopt, orbit->period, orbit->closure_error);
    m.amplitude_km = amplitude * context.characteristic_length_km;
    members.push_back(std::move(m));
    previous = *orbit;
    vz = previous.state[5] + step;
    if (members.size() >= n_orbits) break;
  }
  return Outcome::converged(kType, kPeriodicity, n_orbits, std::move(members));
}

}  // namespace tavex::families::axial
