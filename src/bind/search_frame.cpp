// Progress thread of the searches: block on the channel, sum what has piled
// up, call the callback under the interpreter lock, drop whatever it raises.
#include "bind/search_frame.hpp"

#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "core/base/fork_epoch.hpp"

namespace tavex::bind {

namespace {

// Drops the progress thread's reference; after the interpreter exited it is
// left behind, since nothing may touch Python any more.
void release_callback(PyObject* callback) {
  if (!enter_interpreter()) return;
  PyGILState_STATE gil = PyGILState_Ensure();
  Py_DECREF(callback);
  PyGILState_Release(gil);
  leave_interpreter();
}

void drain(search::ProgressReceiver receiver, PyObject* callback, std::uint32_t epoch) {
  while (std::optional<std::uint64_t> sum = receiver.receive()) {
    // NOTE: once the interpreter exits, the counts are drained unseen and
    // the thread ends quietly.
    if (!enter_interpreter()) continue;
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* count = PyLong_FromUnsignedLongLong(*sum);
    PyObject* result =
        count != nullptr ? PyObject_CallFunctionObjArgs(callback, count, nullptr) : nullptr;
    Py_XDECREF(result);
    Py_XDECREF(count);
    // NOTE: nothing the callback does stops the search; its exception is
    // discarded without printing.
    if (result == nullptr) PyErr_Clear();
    // NOTE: a child the callback forked has only this thread: the search
    // and its senders stayed in the parent, so nothing more will come. The
    // child ends here, as a child forked by a Python thread ends when that
    // thread's function returns. It drops the callback under this same
    // thread state: this thread's state is the child's only one, and the
    // interpreter cannot make a new one there once it is gone. The child
    // is ended by name, not by this thread's end: threads the module
    // started in the child (the shared pool's workers, the signal pacer)
    // never end, and would keep it alive for ever.
    const bool in_forked_child = forked_since(epoch);
    if (in_forked_child) Py_DECREF(callback);
    PyGILState_Release(gil);
    leave_interpreter();
    if (in_forked_child) std::exit(0);
  }
  release_callback(callback);
}

}  // namespace

Result<std::unique_ptr<WorkerPool>, std::string> dedicated_pool(
    bool run_parallel, std::optional<unsigned long long> n_workers) {
  if (!run_parallel || !n_workers) return std::unique_ptr<WorkerPool>();
  return WorkerPool::create(static_cast<std::size_t>(*n_workers));
}

ProgressScope::ProgressScope(Ref callback) {
  if (!callback) return;
  sender_ = std::make_unique<search::ProgressSender>();
  PyObject* owned = callback.release();
  try {
    drainer_ = std::thread(drain, sender_->receiver(), owned, fork_epoch_);
  } catch (const std::system_error& e) {
    spawn_error_ = std::string("failed to spawn thread: ") + e.what();
    sender_.reset();
    release_callback(owned);
  }
}

void ProgressScope::finish() {
  sender_.reset();
  if (!drainer_.joinable()) return;
  // NOTE: in a child forked during the search (by a signal handler), the
  // progress thread stayed in the parent: there is nothing to wait for.
  if (forked_since(fork_epoch_)) {
    drainer_.detach();
    return;
  }
  drainer_.join();
}

ProgressScope::~ProgressScope() { finish(); }

}  // namespace tavex::bind
