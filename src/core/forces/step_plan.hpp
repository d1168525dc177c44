// What the force-model propagators add to the shared step planning: the
// step after a rejected landing step, a caller's step limit (h_init,
// max_step) against the clock, and where the controller resumes after a
// landing.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/base/format.hpp"
#include "core/integrate/landing_steps.hpp"

namespace tavex::forces {

// The next step of a loop, and whether it can be taken.
struct LoopStep {
  integrate::PlannedStep plan;
  integrate::Stall stall = integrate::Stall::none;
  // The step stops short of its target, within the clock's rounding of it:
  // the output times it nearly reaches are left to the next step, which
  // lands on them.
  bool stops_short = false;
};

// plan_step and stall_of for the controller's step h, except after a
// rejection where the planned step is not shorter than the one rejected:
// the planner stretched the shrunk step back onto the landing step just
// rejected, or the clock rounded it back to the rejected length. The step
// is then the shrunk step on the clock, or the longest step the clock takes
// short of the rejected one, stopping short of the target. NOTE: at late
// epochs the clock's rounding is several ticks (2.7 s at 3e15 s), as long
// as the steps themselves; every shrunk step ended within it, came back as
// the same landing step or the same length, and a run that had moved on
// before failed as collapsed. Only a rejected step of one tick stalls.
inline LoopStep plan_loop_step(double t, double h, double target, double dir, double max_step,
                               double rejected) {
  LoopStep next{integrate::plan_step(t, h, target, dir, max_step)};
  next.stall = integrate::stall_of(next.plan, dir, rejected);
  if (next.stall != integrate::Stall::repeats_rejected) return next;
  const double limited = std::abs(h) > max_step ? std::copysign(max_step, h) : h;
  double step = integrate::step_on_clock(t, limited);
  if (!(std::abs(step) < rejected)) step = std::nextafter(t + dir * rejected, t) - t;
  const integrate::PlannedStep shorter{step, false, next.plan.capped};
  if (integrate::stall_of(shorter, dir, rejected) != integrate::Stall::none) return next;
  return {shorter, integrate::Stall::none, next.plan.lands};
}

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
