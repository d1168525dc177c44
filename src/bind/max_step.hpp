// The one rule every entry point applies, before any work, to the step
// bounds it takes (`max_step`, `h_init`).
#pragma once

#include <optional>
#include <string_view>

#include "bind/finite_inputs.hpp"

namespace tavex::bind {

// Whether a bound may be lifted: an optional bound (None) is no bound, and
// +inf says the same; a required bound sets a real step.
enum class StepBound { optional, required };

// A step bound is usable when it is > 0 and finite, or +inf where the bound
// is optional. NaN, zero, negative values and -inf never are.
// NOTE: such a bound would invert or poison the clamp of every step, so the
// run would store overshooting states under the requested times, spend its
// whole budget on zero steps, or fail only after work.
bool usable_step_bound(double value, StepBound bound);

// An optional `max_step`: false with ValueError "max_step must be positive"
// (Chinese: "max_step 必须为正数，得到 {value}") set when it is given and not
// usable.
bool check_max_step(std::optional<double> max_step, Wording wording = Wording::english);

// A required bound named `name` (a `max_step` that must be given, an
// `h_init`): false with ValueError "{name} must be finite and positive, got
// {value}" (or its Chinese form) set when it is not usable.
bool check_step_bound(double value, std::string_view name, Wording wording = Wording::english);

}  // namespace tavex::bind
