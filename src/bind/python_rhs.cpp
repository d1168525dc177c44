// Python right-hand sides called from the integration cores.
#include "bind/python_rhs.hpp"

#include <algorithm>
#include <cstring>

#include "bind/convert.hpp"
#include "core/base/format.hpp"

namespace tavex::bind {

PyError PyError::fetch() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // The value as an instance of its class, which describe() reads.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyError err;
  err.type_ = Ref(type);
  err.value_ = Ref(value);
  err.traceback_ = Ref(traceback);
  return err;
}

PyObject* PyError::restore() {
  PyErr_Restore(type_.release(), value_.release(), traceback_.release());
  return nullptr;
}

bool PyError::is_interrupt() const {
  return type_ && !PyErr_GivenExceptionMatches(type_.get(), PyExc_Exception);
}

std::string PyError::describe() const {
  if (!value_) return "an exception";
  std::string text = type_name(value_.get());
  Ref message(PyObject_Str(value_.get()));
  const char* utf8 = message ? PyUnicode_AsUTF8AndSize(message.get(), nullptr) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Clear();
    return text;
  }
  if (*utf8 != '\0') text = text + ": " + utf8;
  return text;
}

bool call_python_rhs_into(PyObject* f, std::size_t expected_len, const double* state,
                          std::size_t n, double t, double* out) {
  Ref y(to_py_list(state, n));
  if (!y) return false;
  Ref time(PyFloat_FromDouble(t));
  if (!time) return false;
  Ref result(PyObject_CallFunctionObjArgs(f, time.get(), y.get(), nullptr));
  if (!result) return false;
  std::size_t count = 0;
  // NOTE: extra values are counted, never stored: `out` holds expected_len.
  if (ArrayMemory memory; array_memory(result.get(), 'f', 1, memory)) {
    count = memory.rows;
    const std::size_t stored = std::min(count, expected_len);
    if (stored > 0) std::memcpy(out, memory.data, stored * sizeof(double));
  } else {
    bool ok = for_each_item(result.get(), [&](PyObject* item) {
      double value = 0.0;
      if (!convert_double(item, value)) return false;
      if (count < expected_len) out[count] = value;
      ++count;
      return true;
    });
    if (!ok) return false;
  }
  if (count != expected_len) {
    std::string text = format("callback returned {} values but state vector has {} elements",
                              count, expected_len);
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return false;
  }
  return true;
}

Result<std::vector<double>, PyError> call_python_rhs(PyObject* f, std::size_t expected_len,
                                                     const double* state, std::size_t n,
                                                     double t) {
  std::vector<double> values(expected_len);
  if (!call_python_rhs_into(f, expected_len, state, n, t, values.data())) {
    return fail(PyError::fetch());
  }
  return values;
}

}  // namespace tavex::bind
