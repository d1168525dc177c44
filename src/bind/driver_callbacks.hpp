// Python callables as the right-hand side and event functions of the
// adaptive drivers, which end a run early on an ordinary exception (reported
// as a warning afterwards) but must let KeyboardInterrupt and SystemExit
// reach the caller.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bind/convert.hpp"
#include "bind/errors.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/output_times.hpp"
#include "bind/py.hpp"
#include "bind/python_rhs.hpp"
#include "core/base/format.hpp"
#include "core/base/result.hpp"
#include "core/integrate/solve_ivp.hpp"

namespace tavex::bind {

// A failed callback of a driver run. An ordinary exception is cleared when
// the failure is taken; an interrupt stays pending in the interpreter, and
// the driver ends the run at once (failure_interrupts). After the run the
// entry point returns nullptr when PyErr_Occurred().
struct DriverCallbackFailure {
  bool interrupt = false;
  bool interrupts() const { return interrupt; }
};

// The callback failures of one driver run. The drivers end the run (or a
// crossing search) on an ordinary exception and return what they have; each
// such exception, with its time, is reported as a RuntimeWarning once the
// run is over, in the order they happened, so that no failure passes
// unseen, save those the driver passes over (a failure beyond the terminal
// crossing that ended the run, or after the one it stopped for, which
// shorter steps would not have met). NOTE: the warning says the run or a
// crossing search stopped, not which: a failure inside a search records no
// crossing for it, and the run goes on after an event function of a
// non-terminal event only. An event function giving NaN inside a search is
// reported alike: the search stopped without a crossing (and the run with
// it, for a terminal event).
class CallbackFailureLog {
 public:
  // Takes the pending exception of `callback` called at t.
  DriverCallbackFailure take(const std::string& callback, double t) {
    if (pending_exception_is_interrupt()) return {true};
    entries_.push_back({callback, t,
                        tavex::format("{} raised {} at t={}; the run, or the crossing search it "
                                      "was in, stopped there",
                                      callback, PyError::fetch().describe(), t)});
    return {false};
  }

  // Notes that `callback`, an event function, returned NaN at t in a search.
  void note_nan_in_search(const std::string& callback, double t) {
    entries_.push_back({callback, t,
                        tavex::format("{} returned NaN at t={}; the crossing search it was in "
                                      "stopped there",
                                      callback, t)});
  }

  // Drops the last failure of `callback` at t: the run did not stop for it.
  void drop_passed_over(const std::string& callback, double t) {
    for (std::size_t k = entries_.size(); k-- > 0;) {
      const Entry& e = entries_[k];
      if (e.t == t && e.callback == callback) {
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(k));
        return;
      }
    }
  }

  // After the run, with the lock held. False with the exception set when a
  // warnings filter turns a warning into an error; the later ones are then
  // not issued.
  bool warn() const {
    for (const Entry& e : entries_) {
      if (PyErr_WarnEx(PyExc_RuntimeWarning, e.text.c_str(), 1) != 0) return false;
    }
    return true;
  }

 private:
  struct Entry {
    std::string callback;
    double t;
    std::string text;
  };
  std::vector<Entry> entries_;
};

// What every adaptive driver entry point does after its run, with the lock
// held: an interrupt raised in a callback propagates; each callback failure
// is warned of; then the run's end is settled by the drivers' rules
// (kDriverRun): a step limit the clock cannot keep is refused (ValueError,
// naming max_step and the tick), and a run that ended short for a reason of
// its own is warned of. False with the exception set, also when a warnings
// filter makes a warning an error. `asked` counts the output times.
// NOTE: a refused run called no callback, so its log is empty.
inline bool finish_driver_run(const integrate::EventSolveResult& run,
                              const CallbackFailureLog& failures,
                              const integrate::AdaptiveSettings& settings, std::size_t asked) {
  if (PyErr_Occurred()) return false;
  if (!failures.warn()) return false;
  const ShortRunWords words{.max_steps = settings.max_steps,
                            .returned = run.time.size(),
                            .asked = asked,
                            .outputs = "output times"};
  return settle_run(kDriverRun, run.outcome, words, run.refused ? &*run.refused : nullptr);
}

// f(t, y) through call_python_rhs, over n components.
struct DriverRhs {
  PyObject* f;
  std::size_t n;
  CallbackFailureLog* failures;
  Status<DriverCallbackFailure> operator()(double t, const double* y, double* dydt) const {
    if (call_python_rhs_into(f, n, y, n, t, dydt)) return ok_status();
    return fail(failures->take("f", t));
  }
};

// g(t, y) with a new list of floats, its result converted to a float; g is
// the index-th event function.
struct DriverEvent {
  Ref g;
  std::size_t index;
  CallbackFailureLog* failures;
  Result<double, DriverCallbackFailure> operator()(double t, std::span<const double> y) const {
    Ref list(to_py_list(y.data(), y.size()));
    Ref py_t(list ? PyFloat_FromDouble(t) : nullptr);
    Ref value(py_t ? PyObject_CallFunctionObjArgs(g.get(), py_t.get(), list.get(), nullptr)
                   : nullptr);
    double v = 0.0;
    if (!value || !convert_double(value.get(), v)) return fail(failures->take(name(), t));
    return v;
  }
  void nan_in_search(double t) const { failures->note_nan_in_search(name(), t); }
  void failure_passed_over(double t) const { failures->drop_passed_over(name(), t); }
  std::string name() const { return tavex::format("event function {}", index); }
};

// The event list of a driver run from the (g, terminal, direction) tuples,
// in their order; nothing, with the ValueError set, when a direction is NaN.
// NOTE: a NaN direction is neither rising (> 0) nor falling (< 0), and was
// taken as 0: the event fired both ways, whichever the caller meant.
inline std::optional<std::vector<integrate::EventSpec<DriverEvent>>> driver_events(
    std::vector<std::tuple<Callable, bool, double>>& tuples, CallbackFailureLog& failures) {
  for (std::size_t i = 0; i < tuples.size(); ++i) {
    if (!std::isnan(std::get<2>(tuples[i]))) continue;
    raise_value_error(tavex::format("the direction of events[{}] must be > 0 (rising), < 0 "
                                    "(falling) or 0 (both), got NaN",
                                    i));
    return std::nullopt;
  }
  std::vector<integrate::EventSpec<DriverEvent>> events;
  events.reserve(tuples.size());
  for (auto& [g, terminal, direction] : tuples) {
    events.push_back({DriverEvent{std::move(g.object), events.size(), &failures}, terminal,
                      direction});
  }
  return events;
}

// The output-time check of the adaptive drivers. Their direction is the
// sign of t_end - t0 (+1 when zero or NaN). At the start they sample exactly
// the leading times that are t0 up to the clock's rounding. Any other time
// behind the time reached would count as reached and take a later state, so
// none is allowed; nor one ahead of a t_span of no length, which sets no
// first step.
inline bool check_driver_output_times(const std::pair<double, double>& t_span,
                                      const std::vector<double>& t_eval) {
  const auto [t0, t_end] = t_span;
  return check_output_times(t0, t_eval, t_end - t0 < 0.0 ? -1.0 : 1.0) &&
         check_span_moves(t0, t_end, t_eval);
}

// The checks every adaptive driver entry point makes, in this order: y0
// present and finite, t_span finite, t_eval (present and in order in the
// direction of integration), the tolerances. False with the ValueError set.
inline bool check_driver_inputs(const std::pair<double, double>& t_span,
                                const std::vector<double>& y0,
                                const std::vector<double>& t_eval, double rtol, double atol) {
  if (y0.empty()) {
    raise_value_error("y0 must not be empty");
    return false;
  }
  if (!check_finite(y0, "y0") || !check_finite_span(t_span)) return false;
  if (!check_driver_output_times(t_span, t_eval)) return false;
  if (rtol <= 0.0 || atol <= 0.0) {
    raise_value_error("rtol and atol must be positive");
    return false;
  }
  return check_tolerances(rtol, atol);
}

}  // namespace tavex::bind
