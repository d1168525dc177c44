// The state and state-plus-STM propagations of the CR3BP and the BCR4BP: the
// shared adaptive loop, with the records gathered at each output time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "core/base/result.hpp"
#include "core/restricted/cr3bp.hpp"
#include "core/restricted/propagation_loop.hpp"

namespace tavex::restricted {

// Propagates the 6-value state under eom(t, s, ds); the loop's failure is
// handed back whole, kind and text.
template <class Eom>
Result<Cr3bpStateResult, PropagateError> propagate_states(const PropagationRequest& request,
                                                       Continuation continuation, Eom eom) {
  Cr3bpStateResult out;
  reserve_records(out.time, request.t_eval.size());
  reserve_records(out.states, request.t_eval.size());
  std::array<double, 6> y = request.initial_state;
  auto rhs = [eom](double t, const double* s, double* ds) {
    eom(t, s, ds);
    return RhsStatus(Unit{});
  };
  auto record = [&](double label, double, const std::array<double, 6>& s) {
    out.time.push_back(label);
    out.states.push_back(s);
  };
  auto run = run_propagation_loop(loop_settings(request, continuation, std::nullopt), y, rhs,
                                  [](std::array<double, 6>&) {}, record);
  if (!run) return fail(std::move(run.error()));
  out.outcome = *run;
  return out;
}

// Propagates the state with Φ from Φ(t0) = I under the 42-value augmented
// eom(t, s, ds); only the state enters the error norm.
template <class AugmentedEom>
Result<Cr3bpStmResult, PropagateError> propagate_states_with_stm(const PropagationRequest& request,
                                                              AugmentedEom eom) {
  Cr3bpStmResult out;
  reserve_records(out.time, request.t_eval.size());
  reserve_records(out.states, request.t_eval.size());
  reserve_records(out.stm, request.t_eval.size());
  std::array<double, 42> y{};
  std::copy(request.initial_state.begin(), request.initial_state.end(), y.begin());
  for (std::size_t i = 0; i < 6; ++i) y[6 + 7 * i] = 1.0;
  auto rhs = [eom](double t, const double* s, double* ds) {
    eom(t, s, ds);
    return RhsStatus(Unit{});
  };
  auto record = [&](double label, double, const std::array<double, 42>& s) {
    out.time.push_back(label);
    State6& state = out.states.emplace_back();
    std::copy(s.begin(), s.begin() + 6, state.begin());
    Stm36& phi = out.stm.emplace_back();
    std::copy(s.begin() + 6, s.end(), phi.begin());
  };
  auto run = run_propagation_loop(loop_settings(request, Continuation::time, 6), y, rhs,
                                  [](std::array<double, 42>&) {}, record);
  if (!run) return fail(std::move(run).error());
  out.outcome = *run;
  return out;
}

}  // namespace tavex::restricted
