// The execution frame of the search entry points: a progress thread that
// drains the core's progress channel into a Python callback.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bind/py.hpp"
#include "core/base/fork_epoch.hpp"
#include "core/base/result.hpp"
#include "core/base/worker_pool.hpp"
#include "core/search/progress.hpp"

namespace tavex::bind {

// Owns the progress channel and thread of one call. Construct and finish it
// with the interpreter lock released: the thread takes the lock for every
// callback call, so joining while holding it could deadlock.
class ProgressScope {
 public:
  // `callback` is an owned reference taken while the lock was held; null
  // means no callback, and then neither channel nor thread exists.
  explicit ProgressScope(Ref callback);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

  // The thread could not be started: the system's description, prefixed
  // with "failed to spawn thread".
  const std::optional<std::string>& spawn_error() const { return spawn_error_; }
  // What the core receives; null without a callback.
  const search::ProgressSender* sender() const { return sender_.get(); }
  // Closes the channel and waits for the thread to make its last call.
  void finish();

 private:
  std::unique_ptr<search::ProgressSender> sender_;
  std::thread drainer_;
  std::optional<std::string> spawn_error_;
  std::uint32_t fork_epoch_ = fork_epoch();  // of the process that started the thread
};

// The pool of one call, built while the interpreter lock is held and before
// any work: a dedicated pool of max(n_workers, 1) threads when the run is
// parallel and the caller asked for a worker count, none otherwise (a serial
// run, or the shared pool). The error is the reason it could not be built.
Result<std::unique_ptr<WorkerPool>, std::string> dedicated_pool(
    bool run_parallel, std::optional<unsigned long long> n_workers);

// What a search run brings back to the lock-holding side: the core's value,
// or the text of a progress thread that could not be started.
template <class T>
struct SearchRun {
  std::optional<T> value;
  std::optional<std::string> spawn_error;
};

// Runs `core(sender)` with the interpreter lock released, between starting
// the progress thread (when `callback` is not null) and joining it. Call it
// holding the lock; the callback reference is taken before the release.
template <class Core>
auto run_search(PyObject* callback, Core&& core) {
  using T = decltype(core(static_cast<const search::ProgressSender*>(nullptr)));
  Ref owned = Ref::borrow(callback);
  return without_gil([&] {
    SearchRun<T> run;
    ProgressScope progress(std::move(owned));
    if (progress.spawn_error()) {
      run.spawn_error = progress.spawn_error();
      return run;
    }
    run.value.emplace(core(progress.sender()));
    progress.finish();
    return run;
  });
}

}  // namespace tavex::bind
