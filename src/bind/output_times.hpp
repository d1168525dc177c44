// The check every propagator entry point makes of its output times before any
// work: at least one, in order in the direction of integration, none behind t0.
#pragma once

#include <string_view>
#include <vector>

namespace tavex::bind {

// False with the ValueError set. Forward runs (direction >= 0) need
// non-decreasing times, backward runs non-increasing ones; equal neighbours
// are allowed; NaN and infinities are refused first, as not finite. The
// first time may lie behind t0 only by the clock's rounding, within which
// the propagators take it for t0 itself. `name` is the argument the texts
// name.
bool check_output_times(double t0, const std::vector<double>& t_eval, double direction = 1.0,
                        std::string_view name = "t_eval");

// False with the ValueError set when an output time lies beyond t_end, in
// the direction of t0 → t_end, by more than the clock's rounding: for
// drivers that stop at t_end rather than at the last output. Call after
// check_output_times.
bool check_outputs_within_end(double t0, double t_end, const std::vector<double>& t_eval,
                              std::string_view name = "t_eval");

// False with the ValueError set when t_span has no length (t_end = t0) while
// an output time lies ahead of t0 beyond the clock's rounding: no step could
// move towards it. For drivers whose t_end only sets the direction; call
// after check_output_times.
bool check_span_moves(double t0, double t_end, const std::vector<double>& t_eval,
                      std::string_view name = "t_eval");

}  // namespace tavex::bind
