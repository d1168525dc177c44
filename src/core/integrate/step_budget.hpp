// The step budget of the propagators whose caller gives none.
#pragma once

#include <cstddef>

namespace tavex::integrate {

// Step attempts of any kind (accepted, rejected, failed) a run may take
// when its caller sets no `max_steps`.
inline constexpr std::size_t kDefaultMaxSteps = 500000;

}  // namespace tavex::integrate
