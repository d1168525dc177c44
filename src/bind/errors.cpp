// Conversion of failures into Python exceptions.
#include "bind/errors.hpp"

#include <cstdio>
#include <string>

namespace tavex::bind {

PyObject* raise(PyObject* type, std::string_view text) {
  Ref message(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!message) return nullptr;
  PyErr_SetObject(type, message.get());
  return nullptr;
}

bool prefix_pending_error(PyObject* kind, std::string_view prefix) {
  if (!PyErr_ExceptionMatches(kind)) return false;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  Ref owned_type(type), owned_value(value), owned_traceback(traceback);
  Ref text(value ? PyObject_Str(value) : PyUnicode_FromString(""));
  if (!text) return false;
  Ref head(PyUnicode_FromStringAndSize(prefix.data(), static_cast<Py_ssize_t>(prefix.size())));
  if (!head) return false;
  Ref joined(PyUnicode_Concat(head.get(), text.get()));
  if (joined) PyErr_SetObject(kind, joined.get());
  return false;
}

bool prefix_pending_encode_error(std::string_view prefix) {
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref owned_type(type), owned_value(value), owned_traceback(traceback);
  Ref reason(value ? PyUnicodeEncodeError_GetReason(value) : nullptr);
  Py_ssize_t size = 0;
  const char* text = reason ? PyUnicode_AsUTF8AndSize(reason.get(), &size) : nullptr;
  if (text == nullptr) return false;
  std::string joined(prefix);
  joined.append(text, static_cast<std::size_t>(size));
  if (PyUnicodeEncodeError_SetReason(value, joined.c_str()) != 0) return false;
  PyErr_Restore(owned_type.release(), owned_value.release(), owned_traceback.release());
  return false;
}

PyObject* propagate_error_to_pyerr(std::string_view context, std::string_view message) {
  std::string text;
  text.reserve(context.size() + 2 + message.size());
  text.append(context).append(": ").append(message);
  Ref py_text(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!py_text) return nullptr;

  // NOTE: looked up at every failure, never cached, so that the host may
  // define or replace its class after this module was imported.
  Ref host(PyImport_ImportModule("tavex.exceptions"));
  if (host) {
    Ref cls(PyObject_GetAttrString(host.get(), "PropagationFailure"));
    if (cls) {
      Ref exc(PyObject_CallFunctionObjArgs(cls.get(), py_text.get(), nullptr));
      // NOTE: a broken host class (a plain callable, or one that returns
      // something other than an exception) cannot be raised; it degrades
      // like a missing one instead of surfacing as SystemError.
      if (exc && PyExceptionInstance_Check(exc.get())) return exc.release();
    }
  }
  PyErr_Clear();
  return PyObject_CallFunctionObjArgs(PyExc_RuntimeError, py_text.get(), nullptr);
}

PyObject* raise_propagation_failure(std::string_view context, std::string_view message) {
  Ref exc(propagate_error_to_pyerr(context, message));
  if (!exc) return nullptr;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return nullptr;
}

PyObject* raise_run_end(const RunEndRules& rules, const integrate::RunFailure& failure,
                        std::string_view head) {
  const FailureClass raises = raised_as(rules, failure.end);
  if (raises == FailureClass::propagation_failure) {
    return raise_propagation_failure(head, failure.message);
  }
  std::string text(head);
  if (!text.empty()) text += ": ";
  text += failure.message;
  return raise(raises == FailureClass::value_error ? PyExc_ValueError : PyExc_RuntimeError, text);
}

bool settle_run(const RunEndRules& rules, const integrate::RunOutcome& outcome,
                const ShortRunWords& words, const integrate::RunFailure* failure) {
  switch (rules[outcome.end]) {
    case OnEnd::result:
      return true;
    case OnEnd::warn:
      break;
    case OnEnd::raise:
      // NOTE: a run that returned its output carries the failure of every
      // end that raises (a refused limit); the record's own words stand in
      // should one come without.
      if (failure != nullptr) return raise_run_end(rules, *failure) != nullptr;
      return raise_run_end(rules, {outcome.end, short_run_text(outcome, words)}) != nullptr;
  }
  return PyErr_WarnEx(PyExc_RuntimeWarning, short_run_text(outcome, words).c_str(), 1) == 0;
}

PyObject* unrecoverable_failure_type() {
  static PyObject* type = nullptr;  // lives for the process; guarded by the GIL
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "tavex._integrators.UnrecoverableFailure",
        "内部不可恢复的失败（例如 SPICE 锁被其他线程占用）。", PyExc_BaseException, nullptr);
  }
  return type;
}

PyObject* raise_unrecoverable(std::string_view message) {
  std::fprintf(stderr, "tavex._integrators: unrecoverable failure: %.*s\n",
               static_cast<int>(message.size()), message.data());
  PyObject* type = unrecoverable_failure_type();
  if (type == nullptr) return nullptr;
  return raise(type, message);
}

bool pending_exception_is_interrupt() {
  return PyErr_Occurred() != nullptr && !PyErr_ExceptionMatches(PyExc_Exception);
}

}  // namespace tavex::bind
