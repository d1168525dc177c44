// Argument tests that several family generators share before any work.
#pragma once

#include <cmath>

namespace tavex::families {

inline constexpr const char* kBadAmplitudeWindow =
    "振幅范围必须满足 0 < min_amplitude_km < max_amplitude_km";

// A real, finite, positive value.
inline bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// 0 < min < max with both ends finite.
// NOTE: an infinite upper end would count as reached by no orbit yet let the
// walk report the window covered, and a NaN end walks the whole budget before
// stagnating; both are refused here instead.
inline bool valid_amplitude_window(double min_amplitude_km, double max_amplitude_km) {
  return finite_positive(min_amplitude_km) && std::isfinite(max_amplitude_km) &&
         min_amplitude_km < max_amplitude_km;
}

}  // namespace tavex::families
