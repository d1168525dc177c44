// BCR4BP state and state-transition-matrix propagators.
#include "core/restricted/bcr4bp.hpp"

#include "core/base/hot_path.hpp"
#include "core/restricted/state_propagation.hpp"

namespace tavex::restricted {

TAVEX_HOT_PATH
Result<Bcr4bpStateResult, PropagateError> propagate_bcr4bp(double mu, const SunModel& sun,
                                                           const PropagationRequest& request) {
  auto run = propagate_states(request, Continuation::time,
                              [mu, sun](double t, const double* s, double* ds) {
                                bcr4bp_field(mu, sun, t, s, ds);
                              });
  if (!run) return fail(std::move(run).error());
  return std::move(*run);
}

TAVEX_WIDE_HOT_PATH
Result<Bcr4bpStmResult, PropagateError> propagate_bcr4bp_stm(double mu, const SunModel& sun,
                                                          const PropagationRequest& request) {
  return propagate_states_with_stm(request, [mu, sun](double t, const double* s, double* ds) {
    bcr4bp_augmented_eom(mu, sun, t, s, ds);
  });
}

}  // namespace tavex::restricted
