// How a step loop's run ended, one kind for every adaptive loop, which each
// entry point maps to what it promises its caller (a warning, a shorter
// result, a failure of its own class), and the texts of the ends the loops
// share.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"

namespace tavex::integrate {

// Why a run ended. NOTE: one enum for every loop, so that a decision made on
// how a run ended (warn, return a shorter result, fail, and with which
// exception) is made on this value, never on a message text.
enum class RunEnd {
  finished,        // every output time recorded
  terminal_event,  // a terminal crossing
  budget_spent,    // the step budget spent
  // A step the controller chose fell below the loop's minimum, or no step
  // could move the clock.
  collapsed,
  // Refused before any step: the caller's step limit is below one tick of
  // the clock (StepController::for_run).
  limit_refused,
  non_finite,   // the state, its derivative or a step's error estimate was not finite
  callback,     // a callback (f, an event function, a force) failed, or an input
  interrupted,  // interrupt_requested()
};

// How a run ended, the time it reached, and what it cost: the record every
// step loop returns beside its output, whatever the end, so that an entry
// point decides on one value what its caller reads (all of the output, a
// shorter result with a warning, or a failure).
struct RunOutcome {
  RunEnd end = RunEnd::finished;
  double time = 0.0;           // the time the run reached (see RunEnd)
  std::uint64_t steps = 0;     // step attempts: accepted, rejected, failed
  std::uint64_t rejected = 0;  // attempts the error control rejected
  std::uint64_t capped = 0;    // attempts the step limit shortened, where a loop counts them
};

// A run that ended without its result: how, and the text the caller reads.
// NOTE: narrows implicitly to its text, so that a caller that only passes
// the text on (a segment, a shooting arc) keeps its plain-text errors.
struct RunFailure {
  RunEnd end = RunEnd::callback;
  std::string message;

  RunFailure(RunEnd how, std::string text) : end(how), message(std::move(text)) {}
  // A failure of a callback or an input, known by its text alone.
  explicit RunFailure(std::string text) : message(std::move(text)) {}

  const std::string& to_string() const { return message; }
  operator std::string() const { return message; }
};

// The texts of the ends that the loops share, each written once.

// A state or derivative no longer finite, t the start of the step that met
// it. NOTE: no shorter step can cure a NaN or infinite derivative (a
// singular point of the model, a parameter that overflows), and a NaN error
// estimate would otherwise be taken for a collapsed step or spin through the
// step budget: the run ends at once.
inline std::string not_finite_text(double t) {
  return format("state or derivative not finite at t={}", t);
}
inline RunFailure run_not_finite(double t) { return {RunEnd::non_finite, not_finite_text(t)}; }

inline RunFailure run_interrupted() { return {RunEnd::interrupted, kInterruptedText}; }

// A collapse, with the attempts made where the loop counts them.
inline RunFailure run_collapsed() {
  return {RunEnd::collapsed, "step size collapsed below minimum"};
}
inline std::string collapsed_after_text(std::uint64_t attempts) {
  return format("step size collapsed below minimum after {} steps", attempts);
}
inline RunFailure run_collapsed_after(std::uint64_t attempts) {
  return {RunEnd::collapsed, collapsed_after_text(attempts)};
}

// A budget spent before the last output time, where the loop fails on it.
inline RunFailure run_budget_spent(std::uint64_t max_steps) {
  return {RunEnd::budget_spent, format("propagation reached max_steps ({}) before t_final",
                                       max_steps)};
}

}  // namespace tavex::integrate
