// How threads meet the interpreter: the signal watch of long core runs and
// the door that shuts when the interpreter exits.
#include "bind/py.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/base/fork_handlers.hpp"

namespace tavex::bind {

namespace {

std::mutex door_mutex;
std::condition_variable door_empty;
bool door_shut = false;
unsigned long inside = 0;  // threads between enter_interpreter and leave
// This thread's entries not yet left (a nested entry counts again).
constinit thread_local unsigned long entered_here = 0;

// NOTE: a forked child has only the forking thread: whatever the parent's
// other threads were doing inside the interpreter is not in the child, and
// an exit that waited for them would hang. The forking thread's own entries
// (a fork from a progress callback or a signal handler) are left later.
void lock_door_for_fork() { door_mutex.lock(); }
void unlock_door_after_fork() { door_mutex.unlock(); }
void reset_door_in_child() {
  inside = entered_here;
  door_mutex.unlock();
}
[[maybe_unused]] const bool door_fork_steps = set_fork_steps(
    ForkStage::interpreter_door, {lock_door_for_fork, unlock_door_after_fork, reset_door_in_child});

// How long the exit waits for the threads inside: a callback that returns
// soon is let finish; one that blocks (waits for an event that never comes)
// must not hold the exit up for ever.
constexpr std::chrono::seconds kExitWaitForThreadsInside{1};

// Run by the interpreter's exit hooks, after the non-daemon threads were
// joined and before anything is torn down: daemon threads still run.
PyObject* shut_door(PyObject*, PyObject*) {
  // NOTE: a thread inside may be waiting for the lock, so the wait for it
  // happens with the lock released. A thread still inside after the wait
  // is treated as the interpreter treats its own daemon threads: it is
  // ended if it asks for the lock again.
  Py_BEGIN_ALLOW_THREADS;
  {
    std::unique_lock lock(door_mutex);
    door_shut = true;
    door_empty.wait_for(lock, kExitWaitForThreadsInside, [] { return inside == 0; });
  }
  Py_END_ALLOW_THREADS;
  Py_RETURN_NONE;
}

PyMethodDef shut_door_def = {"_tavex_integrators_shut_door", shut_door, METH_NOARGS, nullptr};

// The thread that runs the interpreter's signal handlers, by its
// PyThread_get_thread_ident(); 0 until the interpreter has said which.
std::atomic<unsigned long> signal_thread{0};
std::atomic<bool> signal_thread_asked{false};

// Pending calls run on the thread that runs signal handlers, and on no other.
int note_signal_thread(void*) {
  signal_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
  return 0;
}

// NOTE: the interpreter makes the forking thread the child's main thread.
void signal_thread_in_child() {
  signal_thread.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
}
[[maybe_unused]] const bool signal_thread_fork_steps =
    set_fork_steps(ForkStage::signal_thread, {.child = signal_thread_in_child});

// Whether this thread runs the interpreter's signal handlers.
// NOTE: not the process's first thread by rule: an embedding program may
// start the interpreter on another. The first thread (whose id is the
// process id) stands in only until the interpreter has answered, which it
// does as soon as its thread runs Python code after the import.
bool on_signal_thread() {
  const unsigned long known = signal_thread.load(std::memory_order_relaxed);
  if (known == 0) return gettid() == getpid();
  return PyThread_get_thread_ident() == known;
}

}  // namespace

void ask_for_signal_thread() {
  if (signal_thread_asked.load(std::memory_order_relaxed) ||
      signal_thread_asked.exchange(true, std::memory_order_relaxed)) {
    return;
  }
  if (Py_AddPendingCall(note_signal_thread, nullptr) != 0) {
    signal_thread_asked.store(false, std::memory_order_relaxed);
  }
}

bool enter_interpreter() {
  std::lock_guard lock(door_mutex);
  if (door_shut) return false;
  ++inside;
  ++entered_here;
  return true;
}

void leave_interpreter() {
  std::lock_guard lock(door_mutex);
  --entered_here;
  if (--inside == 0) door_empty.notify_all();
}

bool install_interpreter_door() {
  Ref atexit(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  Ref hook(PyCFunction_New(&shut_door_def, nullptr));
  if (!hook) return false;
  Ref done(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  return static_cast<bool>(done);
}

SignalWatch::SignalWatch(PyThreadState** released)
    : released_(released), scope_(&SignalWatch::ask, this) {
  ask_for_signal_thread();
}

SignalWatch::~SignalWatch() {
  Py_XDECREF(type_);
  Py_XDECREF(value_);
  Py_XDECREF(traceback_);
}

bool SignalWatch::ask(void* self) {
  // Elsewhere no handler can run: taking the lock would only slow the run
  // and the Python threads down.
  if (!on_signal_thread()) return false;
  auto& watch = *static_cast<SignalWatch*>(self);
  if (watch.released_ != nullptr) {
    // NOTE: once the interpreter exits, the run goes on undisturbed: the
    // lock may no longer be taken from here.
    if (!enter_interpreter()) return false;
    PyEval_RestoreThread(*watch.released_);
  }
  // NOTE: an exception a Python callback of the run left pending ends the
  // run by itself; no handler runs on top of it.
  const bool raised = PyErr_Occurred() == nullptr && PyErr_CheckSignals() != 0;
  if (raised) PyErr_Fetch(&watch.type_, &watch.value_, &watch.traceback_);
  if (watch.released_ != nullptr) {
    *watch.released_ = PyEval_SaveThread();
    leave_interpreter();
  }
  return raised;
}

void SignalWatch::raise_if_interrupted() {
  if (!scope_.stopped() || type_ == nullptr) return;
  PyErr_Restore(type_, value_, traceback_);
  type_ = value_ = traceback_ = nullptr;
  throw PythonErrorSet{};
}

}  // namespace tavex::bind
