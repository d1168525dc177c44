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

namespace {

// Whether a run's failure is a refusal of the caller's own argument.
bool refused_argument(integrate::RunEnd end) { return end == integrate::RunEnd::limit_refused; }

}  // namespace

PyObject* raise_run_failure(const integrate::RunFailure& failure, std::string_view prefix) {
  std::string text(prefix);
  text += failure.message;
  return raise(refused_argument(failure.end) ? PyExc_ValueError : PyExc_RuntimeError, text);
}

PyObject* raise_run_propagation_failure(std::string_view context,
                                        const integrate::RunFailure& failure) {
  if (refused_argument(failure.end)) {
    std::string text(context);
    text.append(": ").append(failure.message);
    return raise_value_error(text);
  }
  return raise_propagation_failure(context, failure.message);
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
