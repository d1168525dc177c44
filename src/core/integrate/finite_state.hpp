// A run whose state or derivative is no longer finite ends at once: no
// shorter step can cure a NaN or infinite derivative (a singular point of
// the model, a parameter that overflows), and a NaN error estimate would
// otherwise be taken for a collapsed step or spin through the step budget.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "core/base/format.hpp"

namespace tavex::integrate {

// NOTE: one pass without an early exit, which the compiler can vectorise:
// the hot evaluators check their result on every call, and a run's state is
// finite all but once.
inline bool all_finite(const double* y, std::size_t n) {
  bool finite = true;
  constexpr double kLargest = std::numeric_limits<double>::max();
  for (std::size_t i = 0; i < n; ++i) finite &= std::abs(y[i]) <= kLargest;
  return finite;
}

// The failure text of a run stopped so, t the start of the step that met it.
inline std::string not_finite_text(double t) {
  return format("state or derivative not finite at t={}", t);
}

}  // namespace tavex::integrate
