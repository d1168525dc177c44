// The promises of the propagating entry points for each way a run ends, as
// their documentation gives them: the adaptive drivers return what they
// sampled and warn of a run cut short for a reason of its own, refusing only
// a step limit; the fate map warns of a spent budget; propagate_compiled
// and each segment of propagate_segments_py return shorter lists on a spent
// budget in silence; the others fail on every short end, the family metric
// with a ValueError.
#include <doctest/doctest.h>

#include <string>

#include "bind/run_end_rules.hpp"

using namespace tavex::bind;
using tavex::integrate::RunEnd;
using tavex::integrate::RunOutcome;

namespace {

constexpr RunEnd kEnds[] = {RunEnd::finished,      RunEnd::terminal_event, RunEnd::budget_spent,
                            RunEnd::collapsed,     RunEnd::limit_refused,  RunEnd::non_finite,
                            RunEnd::callback,      RunEnd::interrupted};

struct Promise {
  const char* entry_point;
  const RunEndRules* rules;
  OnEnd expected[8];  // in the order of kEnds
};

constexpr OnEnd R = OnEnd::result, W = OnEnd::warn, X = OnEnd::raise;

}  // namespace

TEST_CASE("run end rules: each entry point's promise for each end") {
  const Promise promises[] = {
      {"solve_ivp_events_py", &kDriverRun, {R, R, W, W, X, W, R, R}},
      {"propagate_geocentric_fate_map_py", &kFateMapRun, {R, R, W, X, X, X, X, X}},
      {"propagate_compiled", &kCompiledRun, {R, R, R, X, X, X, X, X}},
      {"propagate_compiled_stm_py", &kCompiledFullRun, {R, R, X, X, X, X, X, X}},
      {"propagate_cr3bp_py", &kPropagationRun, {R, R, X, X, X, X, X, X}},
      {"propagate_segments_py", &kCompiledRun, {R, R, R, X, X, X, X, X}},
      {"lowthrust_shooting_evaluate_py", &kCompiledFullRun, {R, R, X, X, X, X, X, X}},
      {"cm_to_qf_py", &kLieSeriesRun, {R, R, X, X, X, X, X, X}},
      {"orbit_family_metric_py", &kFamilyMetricRun, {R, R, X, X, X, X, X, X}},
  };
  for (const Promise& p : promises) {
    for (std::size_t i = 0; i < 8; ++i) {
      CAPTURE(p.entry_point);
      CAPTURE(i);
      CHECK((*p.rules)[kEnds[i]] == p.expected[i]);
    }
  }
}

TEST_CASE("run end rules: the class each entry point raises a failed run as") {
  // A refused limit is the caller's argument everywhere; every other end
  // keeps the entry point's class.
  struct Raises {
    const char* entry_point;
    const RunEndRules* rules;
    FailureClass other_ends;
  };
  const Raises table[] = {
      {"propagate_geocentric_fate_map_py", &kFateMapRun, FailureClass::propagation_failure},
      {"propagate_cr3bp_py", &kPropagationRun, FailureClass::propagation_failure},
      {"propagate_compiled", &kCompiledRun, FailureClass::runtime_error},
      {"lowthrust_shooting_evaluate_py", &kCompiledFullRun, FailureClass::runtime_error},
      {"cm_to_qf_py", &kLieSeriesRun, FailureClass::runtime_error},
      {"orbit_family_metric_py", &kFamilyMetricRun, FailureClass::value_error},
  };
  for (const Raises& r : table) {
    for (const RunEnd end : kEnds) {
      CAPTURE(r.entry_point);
      CAPTURE(static_cast<int>(end));
      CHECK(raised_as(*r.rules, end) ==
            (end == RunEnd::limit_refused ? FailureClass::value_error : r.other_ends));
    }
  }
}

TEST_CASE("run end rules: the warning of a short run is read from its record") {
  const ShortRunWords driver{.max_steps = 5, .returned = 1, .asked = 3, .outputs = "output times"};
  CHECK(short_run_text(RunOutcome{RunEnd::budget_spent, 0.5, 5, 0}, driver) ==
        "max_steps (5) spent at t=0.5; the run returns 1 of 3 output times");
  const ShortRunWords fate_map{
      .max_steps = 1000, .returned = 1, .asked = 2, .time_unit = " s", .outputs = "samples"};
  CHECK(short_run_text(RunOutcome{RunEnd::budget_spent, 125.0, 1000, 0}, fate_map) ==
        "max_steps (1000) spent at t=125 s; the run returns 1 of 2 samples");
}
