// CR3BP state and state-transition-matrix propagators.
#include "core/restricted/cr3bp.hpp"

#include "core/base/hot_path.hpp"
#include "core/restricted/cr3bp_field.hpp"
#include "core/restricted/state_propagation.hpp"

namespace tavex::restricted {

TAVEX_HOT_PATH
Result<Cr3bpStateResult, PropagateError> propagate_cr3bp(double mu,
                                                         const PropagationRequest& request) {
  auto run = propagate_states(request, Continuation::index,
                              [mu](double, const double* s, double* ds) {
                                cr3bp_field(mu, s, ds);
                              });
  if (!run) return fail(std::move(run).error());
  return std::move(*run);
}

TAVEX_WIDE_HOT_PATH
Result<Cr3bpStmResult, PropagateError> propagate_cr3bp_stm(double mu,
                                                        const PropagationRequest& request) {
  return propagate_states_with_stm(request, [mu](double, const double* s, double* ds) {
    cr3bp_augmented_eom(mu, s, ds);
  });
}

}  // namespace tavex::restricted
