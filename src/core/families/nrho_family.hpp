// Near-rectilinear halo orbits of the Earth-Moon problem whose perilune
// height stays below a limit: about L1 by pseudo-arclength continuation
// along the northern halo family, about L2 by stepping x0 from a fixed
// NRHO (Zimovan, Howell & Davis, "Near rectilinear halo orbits and their
// application in cis-lunar space", 2017).
#pragma once

#include <cstdint>

#include "core/base/result.hpp"
#include "core/families/correctors.hpp"
#include "core/families/outcome.hpp"

namespace tavex::families::nrho {

// Closest approach to the secondary over one period, dimensionless: the
// nearest of 1000 samples, refined to the root of the radial velocity in the
// sample gap beside it.
Result<double, Failure> perilune(const FamilyContext& context, const CorrectedOrbit& orbit);

// A refusal text, or the family. north_south 1 gives the northern family,
// 2 the southern one (z and vz mirrored).
Result<Outcome> generate(const FamilyContext& context, std::uint8_t point,
                         std::uint8_t north_south, std::uint64_t n_orbits,
                         double perilune_height_max_km);

}  // namespace tavex::families::nrho
