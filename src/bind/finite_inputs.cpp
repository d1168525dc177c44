// Finiteness and tolerance checks shared by the propagator entry points.
#include "bind/finite_inputs.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "bind/errors.hpp"
#include "core/base/format.hpp"

namespace tavex::bind {

bool check_finite(double value, std::string_view name) {
  if (std::isfinite(value)) return true;
  raise_value_error(format("{} must be finite, got {}", name, value));
  return false;
}

bool check_finite(std::span<const double> values, std::string_view name) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      raise_value_error(format("{}[{}] must be finite, got {}", name, i, values[i]));
      return false;
    }
  }
  return true;
}

bool check_finite_span(const std::pair<double, double>& t_span) {
  const std::array<double, 2> ends{t_span.first, t_span.second};
  return check_finite(ends, "t_span");
}

bool check_tolerances(double rtol, double atol) {
  const bool usable = std::isfinite(rtol) && std::isfinite(atol) && rtol >= 0.0 && atol >= 0.0 &&
                      (rtol > 0.0 || atol > 0.0);
  if (usable) return true;
  raise_value_error(format(
      "rtol and atol must be finite and non-negative, and not both zero, got rtol={}, atol={}",
      rtol, atol));
  return false;
}

bool check_tolerance(double tol, std::string_view name) {
  if (std::isfinite(tol) && tol > 0.0) return true;
  raise_value_error(format("{} must be finite and positive, got {}", name, tol));
  return false;
}

}  // namespace tavex::bind
