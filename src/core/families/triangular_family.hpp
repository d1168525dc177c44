// The planar families about L4 and L5: short-period ("spo"), long-period
// ("lpo") and horseshoe ("horseshoe") orbits, one full-period
// pseudo-arclength continuation from a corrected linear seed, filtered by
// the amplitude about the triangular point.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/base/result.hpp"
#include "core/families/correctors.hpp"
#include "core/families/outcome.hpp"

namespace tavex::families::triangular {

// A refusal text, or the family.
Result<Outcome> generate(const FamilyContext& context, const std::string& kind,
                         std::uint8_t point, std::uint64_t n_orbits, double min_amplitude_km,
                         double max_amplitude_km, double match_tolerance_km,
                         const std::string& continuation_direction);

// The continuation's status and cause as family words ("failed" / "unknown"
// for words outside the kept lists).
std::pair<const char*, const char*> status_contract(const char* status, const char* cause);

// Whether the orbit is a horseshoe: seen from the primary, it sweeps the
// whole side opposite the secondary, from L4 (60°) through L3 (180°) to L5
// (300°), without circling the primary (Murray & Dermott, "Solar System
// Dynamics", 1999, §3.9). Sampled at 400 points over the period.
Result<bool, Failure> sweeps_l4_l3_l5(const FamilyContext& context, const State6& state,
                                      double period);

// Members the one continuation is asked for.
std::uint64_t member_budget(const std::string& kind, std::uint64_t n_orbits,
                            double max_amplitude_km, double match_tolerance_km);

}  // namespace tavex::families::triangular
