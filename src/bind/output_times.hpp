// The check every propagator entry point makes of its output times before any
// work: at least one, in order in the direction of integration, none behind t0.
#pragma once

#include <string_view>
#include <vector>

#include "core/integrate/landing_steps.hpp"

namespace tavex::bind {

// Landing slack: an output this close behind t0 counts as t0.
inline constexpr double output_time_slack = integrate::kLandingSlack;

// False with the ValueError set. Forward runs (direction >= 0) need
// non-decreasing times, backward runs non-increasing ones; equal neighbours
// are allowed; NaN is refused as out of order, infinities as not finite.
// `slack` is how far behind t0 the first time may lie. `name` is the
// argument the texts name.
bool check_output_times(double t0, const std::vector<double>& t_eval, double direction = 1.0,
                        double slack = output_time_slack, std::string_view name = "t_eval");

// False with the ValueError set when an output time lies more than `slack`
// beyond t_end in the direction of t0 → t_end: for drivers that stop at
// t_end rather than at the last output. Call after check_output_times.
bool check_outputs_within_end(double t0, double t_end, const std::vector<double>& t_eval,
                              double slack = output_time_slack,
                              std::string_view name = "t_eval");

}  // namespace tavex::bind
