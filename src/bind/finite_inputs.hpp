// The checks every propagator entry point makes of its numbers before any
// work: states, force parameters and times finite, tolerances usable.
#pragma once

#include <span>
#include <string_view>
#include <utility>

namespace tavex::bind {

// False with ValueError "{name} must be finite, got {value}" set.
bool check_finite(double value, std::string_view name);

// False with ValueError "{name}[{i}] must be finite, got {value}" set for
// the first entry that is NaN or infinite.
bool check_finite(std::span<const double> values, std::string_view name);

// The same for a time span: "t_span[{i}] must be finite, got {value}".
bool check_finite_span(const std::pair<double, double>& t_span);

// False with ValueError "rtol and atol must be finite and non-negative, and
// not both zero, got rtol={}, atol={}" set.
// NOTE: a negative or NaN tolerance turns every error test into a rejection
// or an acceptance whatever the error, and two zero tolerances ask for an
// exact solution; either ends in a collapse or in a silently wrong result.
bool check_tolerances(double rtol, double atol);

// False with ValueError "{name} must be finite and positive, got {value}"
// set: the one tolerance of a propagator that has no second one.
bool check_tolerance(double tol, std::string_view name);

}  // namespace tavex::bind
