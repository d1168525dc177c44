// The check every entry point with an integration step bound makes of it
// before any work.
#pragma once

#include <optional>

namespace tavex::bind {

// False with ValueError "max_step must be positive" set when a bound is given
// and is not > 0 (zero, negative or NaN).
// NOTE: such a bound would invert the clamp of every step and store
// overshooting states under the requested times.
bool check_max_step(std::optional<double> max_step);

}  // namespace tavex::bind
