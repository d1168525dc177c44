// CPython through its stable (limited) interface, with owned references, a
// run with the interpreter lock released and the way in for other threads.
#pragma once

// The build defines Py_LIMITED_API (abi3, CPython 3.10 and later).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "core/base/interrupt.hpp"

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

// Thrown once a Python exception is set (a signal handler raised during a
// core run): the entry point's adapter returns NULL with it.
struct PythonErrorSet {};

// The door by which threads of this module that Python did not start (the
// progress threads), and the interrupt hook, enter the interpreter. Once the
// interpreter exits it stays shut, and the exit waits (a bounded time) for
// the threads that are inside; false means "shut", and then nothing may
// touch Python.
bool enter_interpreter();
void leave_interpreter();
// Registers the exit hook that shuts the door; once, at module creation,
// with the lock held. False with an exception set on failure.
bool install_interpreter_door();

// With the lock held: asks the interpreter, once, which thread runs its
// signal handlers (the answer comes when that thread next runs Python code);
// at module creation, and again at each watch if the question could not be
// put.
void ask_for_signal_thread();

// Lets the cores run on this thread be interrupted by a signal: their polls
// ask the interpreter, at a bounded rate, whether a signal is pending and
// run its handler; an exception the handler raises (KeyboardInterrupt) is
// kept and stops the run. Only the main thread asks (the others would take
// the lock for nothing: handlers run there alone). Construct and destroy it
// holding the lock.
class SignalWatch {
 public:
  // `released`: where the caller keeps its thread state while the lock is
  // released around the run; null when the run holds the lock.
  explicit SignalWatch(PyThreadState** released);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // With the lock held after the run: throws PythonErrorSet with the kept
  // exception set as the current one, if the run was interrupted.
  void raise_if_interrupted();

 private:
  static bool ask(void* self);

  PyThreadState** released_;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
  InterruptScope scope_;
};

// Runs `fn` with the interpreter lock released and returns its result. The
// core run inside must not touch any Python object; the lock is re-acquired
// on every exit path, unwinding included. A signal whose handler raises
// stops the core (see SignalWatch), and the call ends with that exception.
// NOTE: the lock is taken back in plain code, never in a destructor: while
// the interpreter shuts down, a daemon thread that asks for it is ended by a
// forced unwind, which would abort the process if it left a destructor.
template <class Fn>
auto without_gil(Fn&& fn) {
  using T = std::remove_cvref_t<std::invoke_result_t<Fn&>>;
  PyThreadState* saved = nullptr;
  SignalWatch watch(&saved);
  saved = PyEval_SaveThread();
  if constexpr (std::is_void_v<T>) {
    try {
      fn();
    } catch (...) {
      PyEval_RestoreThread(saved);
      watch.raise_if_interrupted();
      throw;
    }
    PyEval_RestoreThread(saved);
    watch.raise_if_interrupted();
  } else {
    std::optional<T> result;
    try {
      result.emplace(fn());
    } catch (...) {
      PyEval_RestoreThread(saved);
      watch.raise_if_interrupted();
      throw;
    }
    PyEval_RestoreThread(saved);
    watch.raise_if_interrupted();
    return std::move(*result);
  }
}

// Runs a long core that holds the interpreter lock throughout (its entry
// point keeps the lock) so that a signal can still stop it.
template <class Fn>
auto with_signal_watch(Fn&& fn) {
  SignalWatch watch(nullptr);
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
      fn();
      watch.raise_if_interrupted();
    } else {
      auto result = fn();
      watch.raise_if_interrupted();
      return result;
    }
  } catch (const PythonErrorSet&) {
    throw;
  } catch (...) {
    watch.raise_if_interrupted();
    throw;
  }
}

}  // namespace tavex::bind
