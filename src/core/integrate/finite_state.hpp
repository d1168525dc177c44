// A run whose state or derivative is no longer finite ends at once: no
// shorter step can cure a NaN or infinite derivative (a singular point of
// the model, a parameter that overflows), and a NaN error estimate would
// otherwise be taken for a collapsed step or spin through the step budget.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "core/base/format.hpp"

namespace tavex::integrate {

inline bool all_finite(const double* y, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(y[i])) return false;
  }
  return true;
}

// The failure text of a run stopped so, t the start of the step that met it.
inline std::string not_finite_text(double t) {
  return format("state or derivative not finite at t={}", t);
}

}  // namespace tavex::integrate
