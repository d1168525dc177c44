// Propagation of BCR4BP states, alone or with their state-transition matrix,
// by the shared adaptive loop.
#pragma once

#include <string>

#include "core/base/result.hpp"
#include "core/restricted/bcr4bp_field.hpp"
#include "core/restricted/cr3bp.hpp"
#include "core/restricted/propagation_request.hpp"

namespace tavex::restricted {

using Bcr4bpStateResult = Cr3bpStateResult;
using Bcr4bpStmResult = Cr3bpStmResult;

Result<Bcr4bpStateResult, PropagateError> propagate_bcr4bp(double mu, const SunModel& sun,
                                                           const PropagationRequest& request);

// Starts from Φ(t0) = I; only the state enters the error norm.
Result<Bcr4bpStmResult, PropagateError> propagate_bcr4bp_stm(double mu, const SunModel& sun,
                                                          const PropagationRequest& request);

}  // namespace tavex::restricted
