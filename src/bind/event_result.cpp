// The result dictionary of the event-aware adaptive driver.
#include "bind/event_result.hpp"

#include "bind/convert.hpp"

namespace tavex::bind {

PyObject* event_solve_result_to_dict(const integrate::EventSolveResult& run) {
  const CollectorPause pause;  // over the event lists and the dict alike
  Ref t_events(PyList_New(0));
  Ref y_events(PyList_New(0));
  if (!t_events || !y_events) return nullptr;
  for (std::size_t i = 0; i < run.t_events.size(); ++i) {
    Ref times(to_py_list(run.t_events[i]));
    Ref states(times ? to_py_list_of_lists(run.y_events[i]) : nullptr);
    if (!states || PyList_Append(t_events.get(), times.get()) < 0 ||
        PyList_Append(y_events.get(), states.get()) < 0) {
      return nullptr;
    }
  }
  PyObject* terminal = nullptr;
  if (run.terminal_event) {
    terminal = to_py_uint(*run.terminal_event);
  } else {
    terminal = Py_None;
    Py_INCREF(terminal);
  }
  return DictBuilder()
      .set("states", to_py_list_of_lists(run.states))
      .set("time", to_py_list(run.time))
      .set("n_steps", to_py_uint(run.outcome.steps))
      .set("t_events", t_events.release())
      .set("y_events", y_events.release())
      .set("terminal_event", terminal)
      .finish();
}

}  // namespace tavex::bind
