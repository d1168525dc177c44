// What each propagating entry point gives its caller for each way its run
// can end (RunEnd): the result, a shorter result with a RuntimeWarning, or a
// failure of its own class; and the warning's text, built from the run's
// record. Plain C++, so that the promises can be checked without Python.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/format.hpp"
#include "core/integrate/run_outcome.hpp"

namespace tavex::bind {

// What the caller gets of a run that ended one way.
enum class OnEnd : std::uint8_t {
  result,  // the result, with every output the run reached
  warn,    // the shorter result, with a RuntimeWarning saying why (short_run_text)
  raise,   // the run's failure, of the entry point's class (raise_run_end)
};

// The class an entry point raises a failed run as (raised_as).
enum class FailureClass : std::uint8_t { runtime_error, propagation_failure, value_error };

// One entry point's promise: a row per RunEnd, and its failure class.
struct RunEndRules {
  OnEnd finished;
  OnEnd terminal_event;
  OnEnd budget_spent;
  OnEnd collapsed;
  OnEnd limit_refused;
  OnEnd non_finite;
  OnEnd callback;
  OnEnd interrupted;
  FailureClass raises;

  // The row of `end`, of these rules or a copy being changed.
  template <class Rules>
  static constexpr auto& row(Rules& rules, integrate::RunEnd end) {
    using integrate::RunEnd;
    switch (end) {
      case RunEnd::finished:
        return rules.finished;
      case RunEnd::terminal_event:
        return rules.terminal_event;
      case RunEnd::budget_spent:
        return rules.budget_spent;
      case RunEnd::collapsed:
        return rules.collapsed;
      case RunEnd::limit_refused:
        return rules.limit_refused;
      case RunEnd::non_finite:
        return rules.non_finite;
      case RunEnd::callback:
        return rules.callback;
      case RunEnd::interrupted:
        break;
    }
    return rules.interrupted;
  }

  constexpr OnEnd operator[](integrate::RunEnd end) const { return row(*this, end); }

  // These rules with the row of `end` set to `on`.
  constexpr RunEndRules but(integrate::RunEnd end, OnEnd on) const {
    RunEndRules changed = *this;
    row(changed, end) = on;
    return changed;
  }
};

// The class a run that ended as `end` is raised as under `rules`. NOTE: a
// step limit refused before any step is the caller's argument, a ValueError
// whatever the entry point's class.
constexpr FailureClass raised_as(const RunEndRules& rules, integrate::RunEnd end) {
  return end == integrate::RunEnd::limit_refused ? FailureClass::value_error : rules.raises;
}

// A run that gives its result only when it reached its end, and fails on
// every other.
constexpr RunEndRules result_or_raise(FailureClass raises) {
  return {.finished = OnEnd::result,
          .terminal_event = OnEnd::result,
          .budget_spent = OnEnd::raise,
          .collapsed = OnEnd::raise,
          .limit_refused = OnEnd::raise,
          .non_finite = OnEnd::raise,
          .callback = OnEnd::raise,
          .interrupted = OnEnd::raise,
          .raises = raises};
}

// The adaptive drivers (solve_ivp_py, solve_ivp_events_py,
// solve_ivp_events_kernel_py) return what they sampled on every end but a
// refused limit. NOTE: each callback failure is warned of on its own, and a
// pending interrupt is raised before the rules are read.
inline constexpr RunEndRules kDriverRun{.finished = OnEnd::result,
                                        .terminal_event = OnEnd::result,
                                        .budget_spent = OnEnd::warn,
                                        .collapsed = OnEnd::warn,
                                        .limit_refused = OnEnd::raise,
                                        .non_finite = OnEnd::warn,
                                        .callback = OnEnd::result,
                                        .interrupted = OnEnd::result,
                                        .raises = FailureClass::runtime_error};

// The restricted propagators, N-body and Q-law.
inline constexpr RunEndRules kPropagationRun = result_or_raise(FailureClass::propagation_failure);

// The compiled STM, IAS15 and low-thrust propagators, and the arcs of the
// low-thrust shooting evaluation.
inline constexpr RunEndRules kCompiledFullRun = result_or_raise(FailureClass::runtime_error);

// The coordinate changes of the normal form (cm_to_qf_py, qf_to_cm_py): a
// generator's flow that does not arrive at τ = 1 fails the change.
inline constexpr RunEndRules kLieSeriesRun = result_or_raise(FailureClass::runtime_error);

// orbit_family_metric_py: a run that does not cover the period is the
// caller's period or max_step, a ValueError.
inline constexpr RunEndRules kFamilyMetricRun = result_or_raise(FailureClass::value_error);

// The fate map returns the samples reached on a spent budget, and says so.
inline constexpr RunEndRules kFateMapRun =
    kPropagationRun.but(integrate::RunEnd::budget_spent, OnEnd::warn);

// propagate_compiled and each segment of propagate_segments_py return
// shorter output lists on a spent budget, without a word: the count of
// states tells.
inline constexpr RunEndRules kCompiledRun =
    kCompiledFullRun.but(integrate::RunEnd::budget_spent, OnEnd::result);

// How a run that returns a shorter result names what it returns.
struct ShortRunWords {
  std::uint64_t max_steps = 0;
  std::size_t returned = 0;      // outputs returned
  std::size_t asked = 0;         // outputs asked for
  std::string_view time_unit;    // after each time, with its space (" s"), or none
  std::string_view outputs;      // what an output is called ("output times", "samples")
};

// The RuntimeWarning text of a run that ended short for a reason of its own
// (a warn row): the cause, read from the record, then what is returned.
inline std::string short_run_text(const integrate::RunOutcome& outcome,
                                  const ShortRunWords& words) {
  using integrate::RunEnd;
  std::string cause;
  switch (outcome.end) {
    case RunEnd::non_finite:
      cause = tavex::format("the step from t={}{} gave a non-finite error estimate (f returned "
                            "NaN or infinity, or the state overflowed)",
                            outcome.time, words.time_unit);
      break;
    case RunEnd::collapsed:
      cause = tavex::format("step size collapsed at t={}{}: a step of one tick of the clock was "
                            "rejected, or no step could move it",
                            outcome.time, words.time_unit);
      break;
    case RunEnd::budget_spent:
      cause = tavex::format("max_steps ({}) spent at t={}{}", words.max_steps, outcome.time,
                            words.time_unit);
      break;
    case RunEnd::finished:
    case RunEnd::terminal_event:
    case RunEnd::limit_refused:
    case RunEnd::callback:
    case RunEnd::interrupted:
      cause = tavex::format("the run ended at t={}{}", outcome.time, words.time_unit);
      break;
  }
  return tavex::format("{}; the run returns {} of {} {}", cause, words.returned, words.asked,
                       words.outputs);
}

}  // namespace tavex::bind
