// How a step loop's run ended: one record for every adaptive loop, which
// each entry point maps to what it promises its caller (a warning, a shorter
// result, a failure of its own class).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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

// The record of a run: how and when it ended, and what it cost.
struct RunOutcome {
  RunEnd end = RunEnd::finished;
  // The time reached then (limit_refused: the time the limit was judged at).
  double time = 0.0;
  std::uint64_t attempts = 0;    // step attempts of any kind
  std::uint64_t rejected = 0;    // attempts the error control rejected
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

}  // namespace tavex::integrate
