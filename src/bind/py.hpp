// CPython through its stable (limited) interface, with owned references and
// a run with the interpreter lock released.
#pragma once

// The build defines Py_LIMITED_API (abi3, CPython 3.10 and later).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <type_traits>
#include <utility>

namespace tavex::bind {

// An owned (strong) reference; nullptr means "no object" or "error set".
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : obj_(owned) {}
  static Ref borrow(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return Ref(borrowed);
  }
  Ref(const Ref& other) : obj_(other.obj_) { Py_XINCREF(obj_); }
  Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~Ref() { Py_XDECREF(obj_); }

  PyObject* get() const { return obj_; }
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  PyObject* obj_ = nullptr;
};

// Runs `fn` with the interpreter lock released and returns its result. The
// core run inside must not touch any Python object; the lock is re-acquired
// on every exit path, unwinding included.
// NOTE: the lock is taken back in plain code, never in a destructor: while
// the interpreter shuts down, a daemon thread that asks for it is ended by a
// forced unwind, which would abort the process if it left a destructor.
template <class Fn>
auto without_gil(Fn&& fn) {
  using T = std::remove_cvref_t<std::invoke_result_t<Fn&>>;
  PyThreadState* saved = PyEval_SaveThread();
  if constexpr (std::is_void_v<T>) {
    try {
      fn();
    } catch (...) {
      PyEval_RestoreThread(saved);
      throw;
    }
    PyEval_RestoreThread(saved);
  } else {
    std::optional<T> result;
    try {
      result.emplace(fn());
    } catch (...) {
      PyEval_RestoreThread(saved);
      throw;
    }
    PyEval_RestoreThread(saved);
    return std::move(*result);
  }
}

}  // namespace tavex::bind
