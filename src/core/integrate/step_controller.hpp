// The step-size decisions that every adaptive loop makes alike: the step to
// try next against its target, the bookkeeping after a rejection, the step to
// resume with after a landing that cut the controller's step short, the
// caller's step limit against the clock, and the labels of output times
// recorded at the start. A loop supplies its stepper, error norm, budget,
// collapse test, failure kinds and texts (Boost.Odeint keeps stepper,
// controller and driver apart in the same way).
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/base/format.hpp"
#include "core/integrate/landing_steps.hpp"

namespace tavex::integrate {

// Owns the step the loop tries next and what the last attempt left behind.
// Per attempt: plan(t, target), then accepted(proposed) or
// rejected(proposed) with the error control's proposal for the next step.
class StepController {
 public:
  // h_first: the first step to try, signed or not (its sign is taken from
  // dir); max_step: the largest |step|, +infinity for none.
  StepController(double h_first, double dir, double max_step)
      : h_(std::copysign(h_first, dir)), dir_(dir), max_step_(max_step) {}

  // The next step from t towards target (the next output time, stop time or
  // end): plan_loop_step for the controller's step, after a rejection one
  // shorter than the rejected step.
  [[gnu::always_inline]] LoopStep plan(double t, double target) {
    const LoopStep next = plan_loop_step(t, h_, target, dir_, max_step_, rejected_);
    cut_short_ = landing_cut_short(next.plan, t, target);
    planned_ = next.plan.step;
    return next;
  }

  // The planned step was accepted; `proposed` is the error control's next
  // step. NOTE: after a landing that cut the controller's step short the
  // loop resumes that step (resume_after_landing) instead of growing from
  // the short landing step: a pair of output times an ulp apart would
  // otherwise cost dozens of steps regrowing from a tick.
  void accepted(double proposed) {
    h_ = std::copysign(cut_short_ ? resume_after_landing(h_, proposed) : proposed, dir_);
    rejected_ = 0.0;
  }

  // The planned step was rejected; the next attempt is `proposed`, and
  // must be shorter than the rejected one (see plan_loop_step).
  void rejected(double proposed) {
    h_ = std::copysign(proposed, dir_);
    rejected_ = std::abs(planned_);
  }

  // The step the controller would try next, before planning against a target.
  double step() const { return h_; }
  // Sets it (a loop's own first-step rule, or a restart after a failure).
  void set_step(double h) { h_ = std::copysign(h, dir_); }
  // Length of the step just rejected, 0 after an accepted one.
  double last_rejected() const { return rejected_; }
  double max_step() const { return max_step_; }
  // Whether the step just planned lands on its target by cutting the
  // controller's step short (see landing_cut_short): a loop whose budget
  // spares such steps asks it.
  bool cut_short() const { return cut_short_; }
  // The controller's step limited to max_step: the step it chose, before
  // any landing, which a loop judges against its own minimum step.
  double limited_step() const { return std::abs(h_) > max_step_ ? max_step_ : std::abs(h_); }

 private:
  // Whether the landing step was the controller's step cut short: its
  // step, within the step limit, would have passed the target. NOTE: a
  // landing step that the controller's step reaches exactly, or that the
  // rounding stretched onto the target, or that the step limit shortened,
  // is the controller's own step, and the next one grows from it as from
  // any other.
  bool landing_cut_short(const PlannedStep& plan, double t, double target) const {
    if (!plan.lands) return false;
    const double limited = std::abs(h_) > max_step_ ? std::copysign(max_step_, h_) : h_;
    return (t + limited - target) * dir_ > 0.0;
  }

  double h_;
  double dir_;
  double max_step_;
  double rejected_ = 0.0;
  double planned_ = 0.0;
  bool cut_short_ = false;
};

// One tick of the clock at t on the side towards zero: the spacing of the
// times that a run ending at t (or starting there) passes through last, the
// coarsest of the run when t is its end farther from zero.
inline double tick_towards_zero(double t) { return std::abs(t - std::nextafter(t, 0.0)); }

// The time at which limit_below_clock_in judges a run between a and b: the
// end farther from zero, where the clock is coarsest.
inline double limit_check_time(double a, double b) { return std::abs(a) >= std::abs(b) ? a : b; }

// Whether the caller's step limit, positive, is shorter than one tick of the
// clock somewhere between the times a and b, so that some step of the run
// would exceed it whatever the loop does. A zero limit is no step at all
// (see stall_of). NOTE: a caller's limit (max_step, or an h_init that bounds
// every step) is the caller's word on every step (a force that changes fast,
// a sampling rate); at 1e15 s a tick is 0.125 s, twelve times a limit of
// 0.01 s, and a limit of 0.1 s would be passed by a quarter. A run fails up
// front naming the limit and the tick rather than take steps the caller
// excluded, collapse, or spend its budget. Caps of a loop's own take one tick
// instead (see plan_step).
inline bool limit_below_clock_in(double a, double b, double limit) {
  return limit > 0.0 && limit < tick_towards_zero(limit_check_time(a, b));
}

// limit_below_clock_in for a run from t0, moving in dir, whose last output
// time is t_last: false when no output time lies ahead of t0. NOTE: such a
// run takes no step, and returns y0 at every output time under any limit,
// as the loops that test the limit before each step do; refused up front,
// its right answer became a failure. One ahead by a tick is landed on by a
// step of a tick, and is refused like any other.
inline bool run_limit_below_clock(double t0, double t_last, double dir, double limit) {
  return (t_last - t0) * dir > 0.0 && limit_below_clock_in(t0, t_last, limit);
}

// The failure text of limit_below_clock_in at its time t (limit_check_time);
// `name` is the limit's argument. The limit and the tick show in exponent
// form when tiny.
inline std::string limit_below_clock_in_text(std::string_view name, double limit, double t) {
  return format(
      "{} ({}) is below one tick of the clock at t={} ({}): no step of it can move the run", name,
      fmt_debug_float(limit), t, fmt_debug_float(tick_towards_zero(t)));
}

// How a family of propagators labels the output times that its run records
// at the start (those at t0 or behind it within the clock's rounding, whose
// state is y0): all of them t0, or each with the time the caller asked for.
// One rule per family, so that the labels never run backwards.
enum class StartLabels { start, requested };

// The label of output time t_out recorded at the start t0.
inline double start_label(StartLabels rule, double t_out, double t0) {
  return rule == StartLabels::start ? t0 : t_out;
}

}  // namespace tavex::integrate
