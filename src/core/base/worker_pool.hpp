// Worker pools: order-preserving parallel loops over index ranges, run in
// chunks by a fixed team of threads together with the thread that starts
// the loop. A thread that cannot be started is an error value, never an
// abort of the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/interrupt.hpp"
#include "core/base/result.hpp"

namespace tavex {

// The loop body of one chunk, [begin, end), without owning it: one indirect
// call per chunk, none per index. It must not throw.
class ChunkBody {
 public:
  template <class Fn>
    requires(!std::is_same_v<std::remove_cv_t<Fn>, ChunkBody>)
  explicit ChunkBody(Fn& fn)
      : object_(&fn), call_([](void* f, std::size_t b, std::size_t e) {
          (*static_cast<Fn*>(f))(b, e);
        }) {}
  void operator()(std::size_t begin, std::size_t end) const { call_(object_, begin, end); }

 private:
  void* object_;
  void (*call_)(void*, std::size_t, std::size_t);
};

// The leading count of a thread-count setting in the OMP_NUM_THREADS form
// ("4", " 4 ", "4,2" with one count per nesting level), at most
// WorkerPool::kMaxThreads; none when the text is null, zero or not a count.
std::optional<std::size_t> thread_count_setting(const char* text);

class WorkerPool {
 public:
  // Upper bound of any pool: far above any useful degree of parallelism
  // here, far below where thread creation starts to fail on its own.
  static constexpr std::size_t kMaxThreads = 256;

  // A pool whose loops run on min(threads, kMaxThreads) threads (at least
  // one): the thread that starts a loop plus the workers started here. All
  // or nothing: if a worker cannot be started, those already started are
  // stopped and the error names the system's reason.
  static Result<std::unique_ptr<WorkerPool>, std::string> create(std::size_t threads);

  // The process-wide pool, created on first use with the size last given to
  // size_shared or, without one, as many threads as processors this process
  // may run on. Workers that
  // cannot be started are tried again at the next use; meanwhile the loops
  // run on those that did start (at worst on the calling thread alone).
  static WorkerPool& shared();
  // The size the shared pool is created with (none: the processors); no
  // effect once it exists. The caller reads it from wherever the user sets
  // it, so that this library never reads the environment behind its back.
  static void size_shared(std::optional<std::size_t> threads);

  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads that take part in a loop, the calling thread included.
  std::size_t size() const { return team_->n_workers.load(std::memory_order_acquire) + 1; }

  // Runs body over [0, n) in chunks of `grain` indices (0: a grain chosen
  // from n and the pool size) and returns once every chunk has run. The
  // calling thread takes chunks too, so a loop started from inside another
  // loop of the same pool always makes progress. Once the caller's run is
  // interrupted, no further chunk starts: the call returns when the chunks
  // already running have ended (so some chunks may never have run).
  // In a child forked while the loop ran, the chunks the parent's workers
  // had taken never end: the call throws ForkedDuringLoop instead of
  // waiting for them. A loop started in such a child on a pool made before
  // the fork runs on the calling thread alone.
  void run_chunks(std::size_t n, std::size_t grain, ChunkBody body);

 private:
  struct Job;
  // The threads and what they share. NOTE: a forked child leaves it alone
  // for good: its workers stayed in the parent, and destroying it there
  // would wait for them.
  struct Team {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<Job*> jobs;  // loops with chunks not yet taken, oldest first
    bool stopping = false;
    std::vector<std::thread> workers;
    std::atomic<std::size_t> n_workers{0};
  };

  WorkerPool();
  // Starts workers until the pool has `threads` threads; the system's
  // reason for the first worker that could not be started, if any.
  std::optional<std::string> grow_to(std::size_t threads);
  void work();
  void take_chunks(Job& job);

  std::unique_ptr<Team> team_;
  std::uint32_t fork_epoch_;  // of the process that made the pool
};

// Thrown by WorkerPool::run_chunks on the thread that started a loop, in a
// child forked while the loop ran: the loop cannot be finished there.
struct ForkedDuringLoop {};

namespace detail {

// The failure of the lowest failing index of a loop.
class LowestFailure {
 public:
  void record(std::size_t index, std::exception_ptr e) {
    std::lock_guard lock(mutex_);
    if (!error_ || index < index_) {
      index_ = index;
      error_ = std::move(e);
    }
  }
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mutex_;
  std::size_t index_ = 0;
  std::exception_ptr error_;
};

// body(i) over [0, n): on the calling thread in index order, or in chunks
// on `pool` (the shared pool when null). on_throw(i) is called inside the
// handler of whatever body(i) threw; every index runs either way.
template <class Body, class OnThrow>
void for_each_index(std::size_t n, bool parallel, Body& body, OnThrow&& on_throw,
                    WorkerPool* pool) {
  auto chunk = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (interrupt_requested()) return;
      try {
        body(i);
      } catch (...) {
        on_throw(i);
      }
    }
  };
  if (!parallel || n < 2) {
    chunk(0, n);
    return;
  }
  (pool != nullptr ? *pool : WorkerPool::shared()).run_chunks(n, 0, ChunkBody(chunk));
}

}  // namespace detail

// Runs body(i) for every i in [0, n), serially in index order or in
// parallel on `pool` (the shared pool when null). Whatever body(i) throws is
// caught on the thread that ran it and stored at index i, so a failure on a
// worker never escapes the loop and every index runs to its own end. An
// interrupted run stops early and throws Interrupted.
template <class Body>
std::vector<std::exception_ptr> run_indexed(std::size_t n, bool parallel, Body&& body,
                                            WorkerPool* pool = nullptr) {
  std::vector<std::exception_ptr> failures(n);
  detail::for_each_index(
      n, parallel, body, [&](std::size_t i) { failures[i] = std::current_exception(); }, pool);
  if (interrupt_stopped()) throw Interrupted{};
  return failures;
}

// Runs body(i) for every i in [0, n) as run_indexed does; afterwards the
// exception of the lowest failing index (if any) is rethrown on the calling
// thread, or Interrupted when the run was interrupted.
template <class Body>
void parallel_for(std::size_t n, bool parallel, Body&& body, WorkerPool* pool = nullptr) {
  detail::LowestFailure failure;
  detail::for_each_index(
      n, parallel, body, [&](std::size_t i) { failure.record(i, std::current_exception()); },
      pool);
  if (interrupt_stopped()) throw Interrupted{};
  failure.rethrow();
}

// Results of fn(i) in index order, with the failures of parallel_for.
template <class T, class Fn>
std::vector<T> parallel_map(std::size_t n, bool parallel, Fn&& fn, WorkerPool* pool = nullptr) {
  // NOTE: std::vector<bool> packs neighbours into one word, so writes to
  // its elements from several threads race; bools take the slot path.
  if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T> &&
                !std::is_same_v<T, bool>) {
    // Results go straight to their place: no second pass over them.
    std::vector<T> out(n);
    parallel_for(n, parallel, [&](std::size_t i) { out[i] = fn(i); }, pool);
    return out;
  } else {
    std::vector<std::optional<T>> slots(n);
    parallel_for(n, parallel, [&](std::size_t i) { slots[i].emplace(fn(i)); }, pool);
    std::vector<T> out;
    out.reserve(n);
    for (std::optional<T>& s : slots) out.push_back(std::move(*s));
    return out;
  }
}

}  // namespace tavex
