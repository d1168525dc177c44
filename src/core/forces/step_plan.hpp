// What the force-model propagators add to the shared step planning: a
// caller's step limit (h_init, max_step) against the clock, and where the
// controller resumes after a landing.
#pragma once

#include "core/integrate/landing_steps.hpp"
#include "core/integrate/step_controller.hpp"

namespace tavex::forces {

using integrate::limit_below_clock;
using integrate::limit_below_clock_text;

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
