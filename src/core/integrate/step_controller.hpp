// The step-size decisions that every adaptive loop makes alike: the caller's
// step limit against the clock of the run, the step to try next against its
// target, the bookkeeping after a rejection, the step to resume with after a
// landing that cut the controller's step short, and which steps the loop's
// minimum step judges. A loop supplies its stepper, error norm, budget,
// minimum step, failure kinds and texts (Boost.Odeint keeps stepper,
// controller and driver apart in the same way).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/format.hpp"
#include "core/base/result.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/run_outcome.hpp"

namespace tavex::integrate {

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
// 0.01 s, and no step shorter than a tick (0.1 s) moves the clock. A run
// fails up front naming the limit and the tick rather than take steps the
// caller excluded, collapse, or spend its budget. Caps of a loop's own take
// one tick instead (see step_on_clock_within). A limit of one tick or more
// is kept: capped steps round down to the clock.
inline bool limit_below_clock_in(double a, double b, double limit) {
  return limit > 0.0 && limit < tick_towards_zero(limit_check_time(a, b));
}

// The failure text of limit_below_clock_in at its time t (limit_check_time);
// `name` is the limit's argument. The limit and the tick show in exponent
// form when tiny.
inline std::string limit_below_clock_in_text(std::string_view name, double limit, double t) {
  return format(
      "{} ({}) is below one tick of the clock at t={} ({}): no step of it can move the run", name,
      fmt_debug_float(limit), t, fmt_debug_float(tick_towards_zero(t)));
}

// Who set a loop's step limit: the caller (its argument, a promise on every
// step) or the loop itself (a cap of its own, such as a segment's first step
// from its orbit, which a step of one tick may exceed).
enum class LimitOwner { caller, loop };

// A loop's step limit: the largest |step| (+infinity: none), its owner, and
// the name of the caller's argument that sets it.
struct StepLimit {
  double value = std::numeric_limits<double>::infinity();
  LimitOwner owner = LimitOwner::caller;
  std::string_view name = "max_step";
};

// The times a run must reach from t0, moving in dir (+1 or −1): the one
// farthest from zero, where the clock is coarsest, and whether any lies ahead
// of t0 at all.
struct RunExtent {
  double t0 = 0.0;
  double dir = 1.0;
  double far = 0.0;
  bool moves = false;
};

// The extent of a run from t0 in the direction dir that must reach `times`
// (its output times, or the end it integrates on to).
inline RunExtent run_extent(double t0, double dir, std::span<const double> times) {
  RunExtent extent{t0, dir, t0, false};
  for (const double t : times) {
    if (std::abs(t) > std::abs(extent.far)) extent.far = t;
    extent.moves = extent.moves || (t - t0) * dir > 0.0;
  }
  return extent;
}

// Which steps a loop's minimum step judges: the error control's step after a
// rejection only, or its step after every attempt. NOTE: an accepted step
// met the tolerance, however short: a fall to 0.5 m from a point mass's
// centre passes on accepted steps below the minimum and ends within 5e-9 of
// Kepler's answer (the compiled propagators). The restricted propagators,
// the fate map and Q-law judge every step: there an accepted step below the
// minimum marks a passage the error control cannot resolve (a CR3BP run 3e-7
// from the Moon's centre at rtol 4.7e-10 ends 3 to 11 % off in velocity;
// Q-law falls crawled a 200000-step budget for 0.9 s where they collapsed
// in 1 ms).
enum class MinimumJudges { rejections, every_step };

// Owns the step the loop tries next and what the last attempt left behind.
// Built for a run (for_run), started with the loop's own first step
// (start), then per attempt: plan(t, target), then accepted(proposed) or
// rejected(proposed) with the error control's proposal for the next step.
class StepController {
 public:
  // The controller of a run over `extent` under `limit`. NOTE: the one place
  // where a caller's limit is judged against the clock: below one tick at
  // the run's end farther from zero (limit_below_clock_in) it is refused
  // before any step, in every loop alike, naming the limit and the tick. A
  // run with no output time ahead of t0 takes no step and keeps any limit:
  // y0 at every output time is its right answer.
  static Result<StepController, RunFailure> for_run(const RunExtent& extent,
                                                    const StepLimit& limit) {
    if (limit.owner == LimitOwner::caller && extent.moves &&
        limit_below_clock_in(extent.t0, extent.far, limit.value)) {
      const double at = limit_check_time(extent.t0, extent.far);
      return fail(RunFailure(RunEnd::limit_refused,
                             limit_below_clock_in_text(limit.name, limit.value, at)));
    }
    return StepController(extent.dir, limit.value, limit.owner == LimitOwner::caller);
  }

  // The first step to try, the loop's own rule, signed or not (its sign is
  // taken from the run's direction), the loop's minimum step (0: none) and
  // the steps it judges (see collapsed).
  void start(double h_first, double h_min, MinimumJudges judges = MinimumJudges::rejections) {
    h_ = std::copysign(h_first, dir_);
    h_min_ = h_min;
    judges_ = judges;
  }

  // The next step from t towards target (the next output time, stop time or
  // end): plan_loop_step for the controller's step, after a rejection one
  // shorter than the rejected step.
  [[gnu::always_inline]] LoopStep plan(double t, double target) {
    const LoopStep next = plan_loop_step(t, h_, target, dir_, max_step_, rejected_, promise_);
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

  // Whether the run has collapsed at the step just planned: the one collapse
  // rule of every loop. The clock cannot take the step (no step moves it, or
  // it repeats the step just rejected), or the error control's next step
  // (after a rejection; after every step where the loop judges every step)
  // is below the loop's minimum step (NaN included).
  // NOTE: a step the caller's limit bound (a limit of 1e-7 over a span of
  // 1e6, a minimum of 1e-6, collapsed at the first step), one shortened to
  // land on a close output time, and, where only rejections are judged, a
  // short first step and the steps growing from it are as short as the
  // caller asked, never a collapse. The step judged is the controller's,
  // not the one the clock rounds it to.
  [[gnu::always_inline]] bool collapsed(const LoopStep& next) const {
    if (next.stall != Stall::none) return true;
    const bool judged = rejected_ > 0.0 || judges_ == MinimumJudges::every_step;
    return judged && !next.plan.lands && !(std::abs(h_) >= std::min(h_min_, max_step_));
  }

  // The step the controller would try next, before planning against a target.
  double step() const { return h_; }
  // Whether the step just planned lands on its target by cutting the
  // controller's step short (see landing_cut_short): a loop whose budget
  // spares such steps asks it.
  bool cut_short() const { return cut_short_; }

 private:
  StepController(double dir, double max_step, bool promise)
      : dir_(dir), max_step_(max_step), promise_(promise) {}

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

  double h_ = 0.0;
  double dir_;
  double max_step_;
  // The limit is the caller's, kept on every step (see plan_step).
  bool promise_;
  double h_min_ = 0.0;
  MinimumJudges judges_ = MinimumJudges::rejections;
  double rejected_ = 0.0;
  double planned_ = 0.0;
  bool cut_short_ = false;
};

}  // namespace tavex::integrate
