// Propagation of CR3BP states, alone or with their state-transition matrix,
// by the shared adaptive loop.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/restricted/propagation_request.hpp"

namespace tavex::restricted {

using Stm36 = std::array<double, 36>;  // Φ row-major: [6i + j] = ∂x_i(t)/∂x_j(t0)

struct Cr3bpStateResult {
  std::vector<double> time;
  std::vector<State6> states;
  integrate::RunOutcome outcome;  // how the run ended, where, its steps
};

struct Cr3bpStmResult {
  std::vector<State6> states;
  std::vector<Stm36> stm;
  std::vector<double> time;
  integrate::RunOutcome outcome;  // how the run ended, where, its steps
};

Result<Cr3bpStateResult, PropagateError> propagate_cr3bp(double mu,
                                                         const PropagationRequest& request);

// Starts from Φ(t0) = I; only the state enters the error norm, so the steps
// and states equal those of propagate_cr3bp.
Result<Cr3bpStmResult, PropagateError> propagate_cr3bp_stm(double mu,
                                                        const PropagationRequest& request);

}  // namespace tavex::restricted
