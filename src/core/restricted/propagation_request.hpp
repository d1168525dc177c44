// The arguments shared by every restricted-problem propagator, and their
// failure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/integrate/run_outcome.hpp"

namespace tavex::restricted {

using State6 = std::array<double, 6>;

// The arguments every restricted-problem propagator shares. atol is
// accepted and has no effect: the step control compares the unweighted
// embedded error with rtol alone.
struct PropagationRequest {
  std::pair<double, double> t_span;
  std::vector<double> t_eval;
  State6 initial_state{};
  double rtol = 0.0;
  double atol = 0.0;
  std::optional<double> max_step;           // none: no bound
  std::optional<std::uint64_t> max_steps;   // none: 500000
};

// How a restricted-problem propagation failed: how the run ended (its step
// collapsed, its budget ran out before the last output time, its step limit
// was refused, ...) and its text. The shared loop returns it and the
// propagators hand it on as it is.
using PropagateError = integrate::RunFailure;

}  // namespace tavex::restricted
