// Step-bound checks shared by the propagating entry points.
#include "bind/max_step.hpp"

#include <cmath>
#include <string>

#include "bind/errors.hpp"
#include "core/base/format.hpp"

namespace tavex::bind {

bool usable_step_bound(double value, StepBound bound) {
  if (!(value > 0.0)) return false;
  return std::isfinite(value) || bound == StepBound::optional;
}

bool check_max_step(std::optional<double> max_step, Wording wording) {
  if (!max_step || usable_step_bound(*max_step, StepBound::optional)) return true;
  raise_value_error(wording == Wording::english ? std::string("max_step must be positive")
                                                : format("max_step 必须为正数，得到 {}", *max_step));
  return false;
}

bool check_step_bound(double value, std::string_view name, Wording wording) {
  // The required form's text is the positive-and-finite refusal of every
  // other number.
  return check_positive(value, name, wording);
}

}  // namespace tavex::bind
