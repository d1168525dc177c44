// Calling a Python right-hand side f(t, y) from the integration cores: the
// state goes out as a new list of floats, the result comes back checked and
// converted, and a Python exception travels as the core's error value.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bind/py.hpp"
#include "core/base/result.hpp"

namespace tavex::bind {

// A Python exception taken out of the interpreter so that it can travel
// through a core as an error value and be raised again unchanged.
class PyError {
 public:
  // Takes the current exception (which must be set).
  static PyError fetch();
  // Sets it again as the current exception; returns nullptr so entry points
  // can `return err.restore();`.
  PyObject* restore();
  // True for BaseExceptions that are not Exceptions (KeyboardInterrupt,
  // SystemExit), which no driver may swallow.
  bool is_interrupt() const;
  // "TypeError: text", or the class name alone when the text is empty or
  // cannot be had.
  std::string describe() const;

 private:
  Ref type_, value_, traceback_;
};

// Calls f(t, [state…]) and writes its expected_len values to `out`. Returns
// false with the Python exception set: f's own exception unchanged, a
// TypeError for a str or non-sequence result or an item that is no float,
// and ValueError "callback returned {} values but state vector has {}
// elements" for a wrong count.
bool call_python_rhs_into(PyObject* f, std::size_t expected_len, const double* state,
                          std::size_t n, double t, double* out);

// The same, returning the values as a vector or the exception as a value.
Result<std::vector<double>, PyError> call_python_rhs(PyObject* f, std::size_t expected_len,
                                                     const double* state, std::size_t n,
                                                     double t);

// A Python callable as a core right-hand side over n components.
struct PythonRhs {
  PyObject* f;
  std::size_t n;
  Status<PyError> operator()(double t, const double* y, double* dy) const {
    if (!call_python_rhs_into(f, n, y, n, t, dy)) return fail(PyError::fetch());
    return ok_status();
  }
};

}  // namespace tavex::bind
