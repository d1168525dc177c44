// The propagations of the periodic-orbit solvers: one call of the CR3BP
// state or state-transition-matrix propagator from time 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/restricted/cr3bp.hpp"
#include "core/restricted/propagation_loop.hpp"

namespace tavex::families {

// Propagates `state` from 0 to the last of `t_eval` with its
// state-transition matrix (default step budget); the failure keeps its kind
// (a step limit refused before any step is the caller's argument).
// NOTE: a step bound that is not positive would make the propagator clamp
// every step to |max_step| past the output times and label overshooting
// states with them; it is refused as a failed propagation instead.
Result<restricted::Cr3bpStmResult, restricted::PropagateError> propagate_stm_from_zero(
    double mu, const restricted::State6& state, std::vector<double> t_eval, double rtol,
    double atol, std::optional<double> max_step);

// The same for the state alone; the failure is the propagator's message.
Result<restricted::Cr3bpStateResult, std::string> propagate_from_zero(
    double mu, const restricted::State6& state, std::vector<double> t_eval, double rtol,
    double atol, std::optional<double> max_step);

// The same, the failure keeping its kind, so that a caller can word a spent
// step budget in terms of its own arguments.
Result<restricted::Cr3bpStateResult, restricted::PropagateError> propagate_states_from_zero(
    double mu, const restricted::State6& state, std::vector<double> t_eval, double rtol,
    double atol, std::optional<double> max_step);

// n sample times over [0, T]: t_i = i·(T/(n−1)), the last exactly T (n ≥ 2).
std::vector<double> sample_times(double period, std::size_t n);

// The fewest steps in which a propagation from 0 records every time of the
// ascending `t_eval`: a step ends at the next time still to record or
// before it, and records it with every later one equal to it.
// However easy the dynamics, a propagation whose step budget is below this
// count ends before its last output time.
std::uint64_t fewest_recording_steps(const std::vector<double>& t_eval);

// The default step budget of the propagations above.
inline constexpr std::uint64_t kPropagationStepBudget = integrate::kDefaultMaxSteps;

}  // namespace tavex::families
