// A run whose state or derivative is no longer finite ends at once: no
// shorter step can cure a NaN or infinite derivative (a singular point of
// the model, a parameter that overflows), and a NaN error estimate would
// otherwise be taken for a collapsed step or spin through the step budget.
#pragma once

#include <string>

#include "core/base/format.hpp"

namespace tavex::integrate {

// The failure text of a run stopped so, t the start of the step that met it.
inline std::string not_finite_text(double t) {
  return format("state or derivative not finite at t={}", t);
}

}  // namespace tavex::integrate
