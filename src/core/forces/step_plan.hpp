// What the force-model propagators add to the shared step planning: a
// caller's step limit (h_init, max_step) against the clock, and where the
// controller resumes after a landing.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/base/format.hpp"
#include "core/integrate/landing_steps.hpp"

namespace tavex::forces {

// Whether the caller's step limit, positive, is below the clock's
// resolution at t: t + limit rounds back to t, so that every step from t,
// landing ones included, would be a tick or more, at least twice the limit.
// A zero limit is no step at all (see stall_of).
// NOTE: the planner would take such a tick, but at 1e15 s a tick is
// 0.125 s, twelve times a limit of 0.01 s, and the limit is the caller's
// word on every step (a force that changes fast, a sampling rate). The run
// fails at once naming the limit and the tick, so that the caller can raise
// the limit or move the epoch; before, it collapsed or spent its budget
// standing still.
inline bool limit_below_clock(double t, double dir, double limit) {
  return limit > 0.0 && t + dir * limit == t;
}

// The failure text of limit_below_clock; `name` is the limit's argument.
inline std::string limit_below_clock_text(std::string_view name, double limit, double t,
                                          double dir) {
  const double tick =
      std::abs(std::nextafter(t, dir * std::numeric_limits<double>::infinity()) - t);
  return format(
      "{} ({}) is below one tick of the clock at t={} ({}): no step of it can move the run", name,
      limit, t, tick);
}

// Whether the planned step landed by cutting the controller's step h short
// (h would have passed the target); the controller then resumes from h
// (see resume_after_landing). NOTE: a landing step that h reaches exactly,
// or that the rounding stretched onto the target, is the controller's own
// step, and the next one grows from it as from any other.
inline bool cut_short_to_land(const integrate::PlannedStep& plan, double t, double h,
                              double target, double dir) {
  return plan.lands && (t + h - target) * dir > 0.0;
}

}  // namespace tavex::forces
