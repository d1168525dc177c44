// Output-time check shared by the propagator entry points.
#include "bind/output_times.hpp"

#include "bind/errors.hpp"
#include "bind/finite_inputs.hpp"
#include "core/base/format.hpp"
#include "core/integrate/landing_steps.hpp"

namespace tavex::bind {

bool check_output_times(double t0, const std::vector<double>& t_eval, double direction,
                        std::string_view name) {
  // NOTE: first, so that a NaN is named with its index rather than found
  // out of order.
  if (!check_finite(t_eval, name)) return false;
  if (t_eval.empty()) {
    raise_value_error(format("{} must not be empty", name));
    return false;
  }
  // NOTE: written as "in order" tests so that a NaN time fails them.
  const bool forward = !(direction < 0.0);
  auto in_order = [forward](double earlier, double later) {
    return forward ? later >= earlier : later <= earlier;
  };
  // A first time that is t0 up to the clock's rounding stands for t0.
  bool ordered = in_order(t0, t_eval[0]) || integrate::output_at(t_eval[0], t0);
  for (std::size_t k = 1; ordered && k < t_eval.size(); ++k) {
    ordered = in_order(t_eval[k - 1], t_eval[k]);
  }
  if (!ordered) {
    raise_value_error(format(forward ? "{} must be non-decreasing and not before t0"
                                     : "{} must be non-increasing and not after t0",
                             name));
    return false;
  }
  return true;
}

bool check_outputs_within_end(double t0, double t_end, const std::vector<double>& t_eval,
                              std::string_view name) {
  const double s = t_end - t0 >= 0.0 ? 1.0 : -1.0;
  for (std::size_t i = 0; i < t_eval.size(); ++i) {
    if (integrate::output_ahead(t_eval[i], t_end, s)) {
      raise_value_error(
          format("{}[{}] = {} lies beyond t_span[1] = {}", name, i, t_eval[i], t_end));
      return false;
    }
  }
  return true;
}

bool check_span_moves(double t0, double t_end, const std::vector<double>& t_eval,
                      std::string_view name) {
  if (t_end != t0) return true;
  for (std::size_t i = 0; i < t_eval.size(); ++i) {
    if (integrate::output_ahead(t_eval[i], t0, 1.0)) {
      raise_value_error(format("{}[{}] = {} lies beyond t_span[1] = {} (t_span has no length)",
                               name, i, t_eval[i], t_end));
      return false;
    }
  }
  return true;
}

}  // namespace tavex::bind
