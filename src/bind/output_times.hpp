// The check every propagator entry point makes of its output times before any
// work: at least one, in order in the direction of integration, none behind t0.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/integrate/landing_steps.hpp"

namespace tavex::bind {

// The landing slack at the start of a run over t_span, as its driver
// applies it.
inline double start_slack(const std::pair<double, double>& t_span) {
  return integrate::landing_slack(t_span.first, t_span.second - t_span.first);
}

// False with the ValueError set. Forward runs (direction >= 0) need
// non-decreasing times, backward runs non-increasing ones; equal neighbours
// are allowed; NaN and infinities are refused first, as not finite.
// `slack` is how far behind t0 the first time may lie; none: the landing
// slack at t0 of a run from t0 to the last output time, within which the
// propagators take it for t0. `name` is the argument the texts name.
bool check_output_times(double t0, const std::vector<double>& t_eval, double direction = 1.0,
                        std::optional<double> slack = std::nullopt,
                        std::string_view name = "t_eval");

// False with the ValueError set when an output time lies more than `slack`
// beyond t_end in the direction of t0 → t_end (none: the landing slack at
// t_end of that run): for drivers that stop at t_end rather than at the
// last output. Call after check_output_times.
bool check_outputs_within_end(double t0, double t_end, const std::vector<double>& t_eval,
                              std::optional<double> slack = std::nullopt,
                              std::string_view name = "t_eval");

}  // namespace tavex::bind
