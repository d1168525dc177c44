// Step-size bookkeeping of adaptive drivers whose steps end exactly on output
// times and stop times: when an output time counts as reached, which steps
// stall, where the controller resumes after a step cut short to land, and
// the planning of the next step and the recording of the output times
// reached, which every such loop shares.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"

namespace tavex::integrate {

// Machine epsilons of a time (not units in its last place) within which two
// times count as one: a step aimed at an output time lands within one unit
// in the last place of it (t + (t_out − t) rounds twice), with room to spare.
inline constexpr double kClockEpsilons = 4.0;

// The clock's rounding where the times a and b meet: kClockEpsilons machine
// epsilons of the larger, four to eight units in its last place as it lies
// low or high in its binade. NOTE: no share of a run's span enters it. A span
// term merged output times a few microseconds apart over runs of 1e9 s, and
// a caller's far end of t_span (1e300) merged every output time with the
// start; an absolute one serves one unit of time only. Two times the clock
// can tell apart are two landings, at epoch 1e9 s and in dimensionless time
// alike. An infinite time is held to the rounding of the largest finite one,
// so that it is never reached.
inline double clock_rounding(double a, double b) {
  // NOTE: std::fmax and std::fmin, which ignore a NaN operand as these
  // comparisons do, are calls into the maths library on x86-64, and every
  // step of a loop asks for the rounding twice.
  const double abs_a = std::abs(a);
  const double abs_b = std::abs(b);
  const double larger = abs_a > abs_b || abs_b != abs_b ? abs_a : abs_b;
  constexpr double kLargestFinite = std::numeric_limits<double>::max();
  return kClockEpsilons * std::numeric_limits<double>::epsilon() *
         (larger < kLargestFinite ? larger : kLargestFinite);
}

// Whether the output time t_out lies at t or behind it, or ahead of it by no
// more than the rounding, moving in the direction dir (+1 or −1): the
// landing rule's test of a step end (step_reaches) and the callers' test of
// output times at the ends of t_span. NOTE: a loop records an output time
// only once its clock has reached it (OutputCursor): one ahead by less than
// the rounding is landed on.
inline bool output_reached(double t_out, double t, double dir) {
  return (t - t_out) * dir >= -clock_rounding(t, t_out);
}

// Whether a step of h from t ends on the target or past it up to the clock's
// rounding. NOTE: a loop lands such a step on the target itself: one that
// stopped short by no more than the rounding would count the target as
// reached and record the state that many ticks early (at 1e9 s a tick is
// 1.2e-7 s, and the rounding up to seven of them).
inline bool step_reaches(double target, double t, double h, double dir) {
  return output_reached(target, t + h, dir);
}

// Whether the output time t_out still lies ahead of t beyond the rounding,
// moving in the direction dir. NOTE: false for a NaN time, so that a loop
// "while an output lies ahead" ends on one.
inline bool output_ahead(double t_out, double t, double dir) {
  return (t_out - t) * dir > clock_rounding(t, t_out);
}

// Whether the output time t_out is the time t itself, on either side up to
// the rounding: the start t0 of a run, or the time a driver that lands on
// every output time has reached.
inline bool output_at(double t_out, double t) {
  return std::abs(t_out - t) <= clock_rounding(t, t_out);
}

// The failure text of a run that ended, its step budget spent or its end
// reached, before it had recorded every output time. NOTE: the budget and
// the time reached tell a caller whether a larger `max_steps` would help;
// the time shows in exponent form when tiny (a crawl of tiny steps).
inline std::string output_length_mismatch_text(std::size_t got, std::size_t expected,
                                               std::uint64_t max_steps, double t_reached) {
  return format(
      "output length mismatch: got {} time points, expected {} (max_steps={}, reached t={})", got,
      expected, max_steps, fmt_debug_float(t_reached));
}

// A step of `step` from t cannot move the clock forwards in the direction
// `dir`: zero, NaN or backward (a zero or negative step limit, a NaN step).
inline bool step_makes_no_progress(double step, double dir) { return !(step * dir > 0.0); }

// The step the clock takes from t for a step h: (t + h) − t, so that the
// state advances by exactly the time the clock does; where h is too short to
// move the clock at all (a first step of a hundredth of a microsecond window
// at 7e8 s), one tick of the clock in h's direction. A zero or NaN h stays.
inline double step_on_clock(double t, double h) {
  const double on_clock = (t + h) - t;
  if (on_clock != 0.0 || !(h != 0.0)) return on_clock;
  return std::nextafter(t, std::copysign(std::numeric_limits<double>::infinity(), h)) - t;
}

// The controller's step after an accepted step that was cut short to land:
// the step it had before the cut, unless the landing step itself proposes a
// longer one. NOTE: a proposal grown from a short landing step is capped at a
// few times that step, and would make the steps after a close pair of output
// times crawl (or collapse) long after the landing.
inline double resume_after_landing(double before_cut, double proposed) {
  return std::abs(proposed) > std::abs(before_cut) ? proposed : before_cut;
}

// The step a loop takes next.
struct PlannedStep {
  // The step to attempt: target − t when it lands, else a step the clock
  // takes ((t + step) − t == step), one tick at least.
  double step = 0.0;
  // Ends on the target: on acceptance the loop sets t = target (the
  // adaptive driver t + step, see solve_ivp_events_impl).
  bool lands = false;
  // The step limit bound the proposal (whether or not it then lands).
  bool capped = false;
};

// The longest step short of `step` (on the clock, past max_step) that is
// within max_step: see step_on_clock_within.
[[gnu::noinline, gnu::cold]] inline double step_down_to_limit(double t, double step,
                                                              double max_step) {
  while (std::abs(step) > max_step) {
    const double shorter = std::nextafter(t + step, t) - t;
    if (shorter == 0.0) break;
    step = shorter;
  }
  return step;
}

// The step the clock takes from t for a step h (step_on_clock), no longer
// than max_step: where the clock rounds h up past the limit, the longest
// step short of it. Where even one tick exceeds the limit (a loop's own cap,
// which no caller promised), one tick.
// NOTE: a caller's limit is a promise on every step (a force that changes
// fast, a sampling rate); rounded to the nearest tick, a limit of 2e-4 s at
// 1e12 s took steps of 2.44e-4 s. Limits below one tick are refused before
// any step (see StepController::for_run).
// The rounding down is rare and kept out of line, so that the common
// path of every loop's planning stays one comparison longer.
inline double step_on_clock_within(double t, double h, double max_step) {
  const double step = step_on_clock(t, h);
  if (!(std::abs(step) > max_step)) return step;
  return step_down_to_limit(t, step, max_step);
}

// Plans the next step from t for the controller's proposal h towards target
// (the next output time, stop time or end), moving in dir (+1 or −1), no
// longer than max_step (+infinity: no limit):
//  1. |h| limited to max_step;
//  2. a step that reaches target, or stops within the clock's rounding short
//     of it (step_reaches), lands on it, provided target lies within
//     max_step of t where the limit is a promise;
//  3. otherwise the step the clock takes, one tick at least, never past
//     max_step where it is a promise (step_on_clock_within).
// `promise`: the limit is a caller's (see LimitOwner); a loop's own cap is
// a step size, which the clock's rounding and a landing may stretch by a few
// ticks as they stretch any other step.
// NOTE: the state advances by exactly the step the clock takes; near 7e8 s,
// t + h rounds by up to 6e-8 s, and a state advanced by the unrounded step
// would drift from its clock by that much every step. A landing step may
// exceed the controller's step by the few ticks of the rounding (the state of
// a step end that many ticks early would otherwise be recorded under
// target), but never the step limit: at 1e15 s the rounding is seven ticks,
// and landings stretched steps of a 0.125 s limit to 1 s. Short of such a
// target, the capped step stops a few ticks before it, and the next step
// lands. A zero, NaN or backward proposal stays one (see stall_of).
inline PlannedStep plan_step(double t, double h, double target, double dir, double max_step,
                             bool promise = true) {
  PlannedStep plan;
  double step = h;
  if (std::abs(step) > max_step) {
    step = std::copysign(max_step, step);
    plan.capped = true;
  }
  const bool may_land = !promise || !(std::abs(target - t) > max_step);
  if ((t + step - target) * dir >= 0.0 && may_land) {
    plan.step = target - t;
    plan.lands = true;
    return plan;
  }
  step = promise ? step_on_clock_within(t, step, max_step) : step_on_clock(t, step);
  if (step_reaches(target, t, step, dir) && may_land) {
    plan.step = target - t;
    plan.lands = true;
    return plan;
  }
  plan.step = step;
  return plan;
}

// Why a planned step cannot be attempted: it would leave the clock where it is.
enum class Stall {
  none,
  // Zero, NaN or backward: a zero step limit or first step, or a landing
  // step of no length. The loop fails at once naming the cause.
  no_step,
  // After a rejection, the step is not shorter than the one rejected (a
  // shrunk step stretched back to the same landing step, or rounded by the
  // clock to the same length): the loop fails at once with its collapse text.
  repeats_rejected,
};

// Whether the planned step can be attempted. `rejected` is the length of
// the step just rejected, 0 after an accepted one. NOTE: a landing step,
// however short, is no collapse; only a repeat of a rejected one is.
inline Stall stall_of(const PlannedStep& plan, double dir, double rejected) {
  if (step_makes_no_progress(plan.step, dir)) return Stall::no_step;
  if (rejected > 0.0 && !(std::abs(plan.step) < rejected)) return Stall::repeats_rejected;
  return Stall::none;
}

// The next step of a loop, and whether it can be taken.
struct LoopStep {
  PlannedStep plan;
  Stall stall = Stall::none;
};

// The step after a rejection that plan_step would repeat (see
// plan_loop_step): the shrunk step on the clock, or the longest step the
// clock takes short of the rejected one; `repeated` where none is left.
// NOTE: rare, and kept out of line so that every loop's common path,
// plan_step and stall_of, inlines into it: called out of line, the loops
// with the cheapest right-hand sides (a point mass, the CR3BP kernel) ran
// 2 to 4 % slower.
[[gnu::noinline, gnu::cold]] inline LoopStep shorter_than_rejected(const LoopStep& repeated,
                                                                  double t, double h, double dir,
                                                                  double max_step,
                                                                  double rejected, bool promise) {
  const double limited = std::abs(h) > max_step ? std::copysign(max_step, h) : h;
  double step =
      promise ? step_on_clock_within(t, limited, max_step) : step_on_clock(t, limited);
  if (!(std::abs(step) < rejected)) step = std::nextafter(t + dir * rejected, t) - t;
  const PlannedStep shorter{step, false, repeated.plan.capped};
  if (stall_of(shorter, dir, rejected) != Stall::none) return repeated;
  return {shorter, Stall::none};
}

// plan_step and stall_of for the controller's step h, except after a
// rejection where the planned step is not shorter than the one rejected:
// the planner stretched the shrunk step back onto the landing step just
// rejected, or the clock rounded it back to the rejected length. The step
// is then the shrunk step on the clock, or the longest step the clock takes
// short of the rejected one; it stops short of the target, and the output
// times it nearly reaches are left to the next step, which lands on them.
// NOTE: at late epochs the clock's rounding is several ticks (2.7 s at
// 3e15 s), as long as the steps themselves; every shrunk step ended within
// it, came back as the same landing step or the same length, and a run
// that had moved on before failed as collapsed. Only a rejected step of one
// tick stalls.
[[gnu::always_inline]] inline LoopStep plan_loop_step(double t, double h, double target,
                                                     double dir, double max_step,
                                                     double rejected, bool promise = true) {
  LoopStep next{plan_step(t, h, target, dir, max_step, promise)};
  next.stall = stall_of(next.plan, dir, rejected);
  if (next.stall != Stall::repeats_rejected) return next;
  return shorter_than_rejected(next, t, h, dir, max_step, rejected, promise);
}

// The output times of a run, in the order of integration, and the next one
// not yet recorded.
class OutputCursor {
 public:
  OutputCursor(std::span<const double> times, double dir) : times_(times), dir_(dir) {}

  bool done() const { return next_ >= times_.size(); }
  std::size_t next_index() const { return next_; }
  double next_time() const { return times_[next_]; }  // precondition: !done()

  // Calls record(i) for every output time i the clock has reached at t:
  // passed, or on it exactly (the start t0, or a loop that sets t to the
  // output time it landed on); in order; false when interrupted, the loop
  // then ending as it would on any interrupt. NOTE: an output time ahead of
  // t, however little, is left to a step that lands on it (see plan_step):
  // one ahead within the clock's rounding took the state of that many ticks
  // early (4e-6 of a CR3BP motion five ticks short at 1e9, 3.75 km at 1e15
  // s). It polls between records as a step does: millions of output times
  // at one time record for seconds without a step.
  template <class Record>
  bool record_reached(double t, Record&& record) {
    while (!done() && (t - times_[next_]) * dir_ >= 0.0) {
      if (interrupt_requested()) return false;
      record(next_);
      ++next_;
    }
    return true;
  }

  // The same after a step that landed on the next output time: that time is
  // reached, and with it every one the clock t has reached, where t is the
  // step's end t + step, which may lie an ulp short of the output time.
  template <class Record>
  bool record_landed(double t, Record&& record) {
    if (done()) return true;
    const double landed = times_[next_];
    return record_reached((landed - t) * dir_ > 0.0 ? landed : t, record);
  }

 private:
  std::span<const double> times_;
  double dir_;
  std::size_t next_ = 0;
};

}  // namespace tavex::integrate
