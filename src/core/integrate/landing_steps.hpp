// Step-size bookkeeping of adaptive drivers whose steps end exactly on output
// times and stop times: when an output time counts as reached, which steps
// may count as collapsed, and where the controller resumes after a step cut
// short to land.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/format.hpp"

namespace tavex::integrate {

// Relative size of the landing slack over a run's span: some 45 units in
// the last place of a time as large as the span, so that a step aimed at an
// output time and rounded on the way still counts as landing on it.
inline constexpr double kLandingRelative = 1e-14;

// The share of the slack that follows where the clock stands: four units in
// the last place of the time reached, the rounding of a step aimed at an
// output time (t + (t_out − t) lands within one of t_out) with room to spare.
inline constexpr double kClockRelative = 4.0 * 2.220446049250313e-16;

// How close to the time t an output time counts as reached (and one this
// close behind the start as the start itself), in a loop whose time runs
// over `span` in its own units: relative to how long it runs, plus the
// clock's own rounding where it stands. NOTE: an absolute slack serves one
// unit of time only; a nanosecond in seconds is 0.4 ms of Earth-Moon
// restricted-problem time, where it merged output times that lie far apart
// for the motion. A slack relative to the clock's value beyond its rounding
// would merge output times a microsecond apart at epochs near 1e9 s.
inline double landing_slack(double t, double span) {
  return kLandingRelative * std::abs(span) + kClockRelative * std::abs(t);
}

// Whether the output time t_out counts as reached at t, moving in the
// direction dir (+1 or −1) over `span`: passed, or ahead by the slack.
inline bool output_reached(double t_out, double t, double dir, double span) {
  return (t - t_out) * dir >= -landing_slack(t, span);
}

// Whether the output time t_out stands for the start t0 itself.
inline bool output_at_start(double t_out, double t0, double span) {
  return std::abs(t_out - t0) <= landing_slack(t0, span);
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

// The judgement of a step that the error control shrank after rejecting a
// step of length `rejected`: collapsed when below h_min (NaN included), or
// when the clock at t, whose spacing can exceed h_min at late epochs, can no
// longer represent a step shorter than the rejected one.
inline bool shrunk_step_collapsed(double t, double step, double rejected, double h_min) {
  const double on_clock = (t + step) - t;
  return !(std::abs(step) >= h_min) || !(std::abs(on_clock) < std::abs(rejected));
}

// The same judgement for a driver that takes the proposal as it comes:
// collapsed also when the clock rounds the proposal to no step at all.
// NOTE: such a proposal is taken as a zero-length step whose zero error is
// accepted, after which the step-size rule proposes 5·0 = 0 for every later
// step until the budget is spent.
inline bool proposal_collapsed(double t, double proposed, double rejected, double h_min) {
  return shrunk_step_collapsed(t, proposed, rejected, h_min) || (t + proposed) - t == 0.0;
}

// The controller's step after an accepted step that was cut short to land:
// the step it had before the cut, unless the landing step itself proposes a
// longer one. NOTE: a proposal grown from a short landing step is capped at a
// few times that step, and would make the steps after a close pair of output
// times crawl (or collapse) long after the landing.
inline double resume_after_landing(double before_cut, double proposed) {
  return std::abs(proposed) > std::abs(before_cut) ? proposed : before_cut;
}

}  // namespace tavex::integrate
