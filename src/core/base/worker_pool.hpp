// Worker pools: order-preserving parallel loops over index ranges, run in
// chunks by a fixed team of threads together with the thread that starts
// the loop. A thread that cannot be started is an error value, never an
// abort of the process.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/fork_epoch.hpp"
#include "core/base/interrupt.hpp"
#include "core/base/result.hpp"

namespace tavex {

// How a loop over [0, n) in chunks of `grain` indices is cut: chunk c holds
// [c·grain, min(n, (c + 1)·grain)), and there are chunk_count(n, grain).
inline std::size_t chunk_count(std::size_t n, std::size_t grain) { return (n + grain - 1) / grain; }

// The loop body of one chunk without owning it: fn(chunk, begin, end), or
// fn(begin, end) for a body that has no use for the chunk's index. One
// indirect call per chunk, none per index. It must not throw.
class ChunkBody {
 public:
  template <class Fn>
    requires(!std::is_same_v<std::remove_cv_t<Fn>, ChunkBody>)
  explicit ChunkBody(Fn& fn)
      : object_(&fn), call_([](void* f, std::size_t c, std::size_t b, std::size_t e) {
          if constexpr (std::is_invocable_v<Fn&, std::size_t, std::size_t, std::size_t>) {
            (*static_cast<Fn*>(f))(c, b, e);
          } else {
            (*static_cast<Fn*>(f))(b, e);
          }
        }) {}
  void operator()(std::size_t chunk, std::size_t begin, std::size_t end) const {
    call_(object_, chunk, begin, end);
  }

 private:
  void* object_;
  void (*call_)(void*, std::size_t, std::size_t, std::size_t);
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
  // from n and the pool size; cut as chunk_count says, each handed its
  // index) and returns once every chunk has run. The calling thread takes
  // chunks too, so a loop started from inside another loop of the same pool
  // always makes progress. Every chunk runs in the calling thread's task
  // context (its run's interrupt frame and run state), taken when the loop
  // starts. Once the caller's run is interrupted, no further chunk starts:
  // the call returns when the chunks already running have ended (so some
  // chunks may never have run).
  // In a child forked while the loop ran, the chunks the parent's workers
  // had taken never end: the call throws ForkedDuringLoop instead of
  // waiting for them. A loop started in such a child on a pool made before
  // the fork runs on the calling thread alone.
  void run_chunks(std::size_t n, std::size_t grain, ChunkBody body);

  // The grain run_chunks chooses for a loop over [0, n) when given 0.
  std::size_t auto_grain(std::size_t n) const;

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
  // The threads a loop started now runs on.
  std::size_t loop_threads() const;
  void work();
  void take_chunks(Job& job);

  std::unique_ptr<Team> team_;
  std::uint32_t fork_epoch_;  // of the process that made the pool
};

// Thrown by WorkerPool::run_chunks on the thread that started a loop, in a
// child forked while the loop ran: the loop cannot be finished there.
struct ForkedDuringLoop {};

// What the threads of a loop write into, owned by the thread that started
// it. NOTE: in a child forked during the loop, the parent's workers may
// have been halfway through writing a part of it, and a destructor would
// end that part as if it were whole (free what it never owned, or free
// twice): the child leaves it all unreleased.
template <class T>
class LoopOutput {
 public:
  template <class... Args>
  explicit LoopOutput(Args&&... args) : value_(new T(std::forward<Args>(args)...)) {}
  ~LoopOutput() {
    if (forked_since(fork_epoch_)) (void)value_.release();
  }
  LoopOutput(const LoopOutput&) = delete;
  LoopOutput& operator=(const LoopOutput&) = delete;

  T& operator*() const { return *value_; }
  T* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
  std::uint32_t fork_epoch_ = fork_epoch();  // of the process that made it
};

namespace detail {

// The failure of the lowest failing index of a loop: a value of type E or
// what the loop body threw. Recorded without a lock: each chunk of the loop
// has a slot of its own, written only by the thread running that chunk, and
// the lowest over the slots is picked once the loop has ended.
// NOTE: a lock here would be the one a child forked while a worker records
// inherits held, by a thread it does not have, and waits on for ever at its
// own first failure.
template <class E>
class LowestFailure {
 public:
  explicit LowestFailure(std::size_t n_chunks) : slots_(n_chunks) {}
  LowestFailure(const LowestFailure&) = delete;
  LowestFailure& operator=(const LowestFailure&) = delete;

  // Whether index i lies above a failure already recorded: a serial loop
  // would have stopped before it.
  bool beyond_lowest(std::size_t i) const { return i > lowest_.load(std::memory_order_relaxed); }

  // Index i of chunk c (as the pool handed it to the loop body) failed with
  // `failure`. A chunk runs its indices in order, so its first failure is
  // its lowest; later ones are dropped.
  void record(std::size_t c, std::size_t i, E failure) { keep(c, i, std::move(failure)); }
  // The same for what index i threw (called inside the handler).
  void record_thrown(std::size_t c, std::size_t i) { keep(c, i, std::current_exception()); }

  // Once the loop has ended: the failure of the lowest failing index, or
  // none; rethrown when that index threw.
  std::optional<E> take() {
    Slot* lowest = nullptr;
    for (Slot& slot : *slots_) {
      if (slot.failure && (lowest == nullptr || slot.index < lowest->index)) lowest = &slot;
    }
    if (lowest == nullptr) return std::nullopt;
    if (auto* thrown = std::get_if<std::exception_ptr>(&*lowest->failure)) {
      std::rethrow_exception(*thrown);
    }
    return std::get<E>(std::move(*lowest->failure));
  }

 private:
  struct Slot {
    std::size_t index = 0;
    std::optional<std::variant<E, std::exception_ptr>> failure;
  };

  template <class F>
  void keep(std::size_t c, std::size_t i, F&& failure) {
    Slot& slot = (*slots_)[c];
    if (slot.failure) return;
    slot.index = i;
    slot.failure.emplace(std::forward<F>(failure));
    std::size_t seen = lowest_.load(std::memory_order_relaxed);
    while (i < seen && !lowest_.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
    }
  }

  LoopOutput<std::vector<Slot>> slots_;
  std::atomic<std::size_t> lowest_{std::numeric_limits<std::size_t>::max()};
};

// How for_each_index cuts [0, n): one chunk on the calling thread, or
// chunks of `grain` indices on `pool`.
struct LoopPlan {
  std::size_t n;
  WorkerPool* pool;  // null: serially on the calling thread
  std::size_t grain;
  std::size_t chunks() const { return chunk_count(n, grain); }
};

inline LoopPlan plan_loop(std::size_t n, bool parallel, WorkerPool* pool) {
  if (!parallel || n < 2) return {n, nullptr, std::max<std::size_t>(n, 1)};
  WorkerPool& p = pool != nullptr ? *pool : WorkerPool::shared();
  return {n, &p, p.auto_grain(n)};
}

// body(c, i) over [0, n) as `plan` says, c the chunk of index i.
// on_throw(c, i) is called inside the handler of whatever body(c, i) threw;
// every index runs either way.
template <class Body, class OnThrow>
void for_each_index(const LoopPlan& plan, Body&& body, OnThrow&& on_throw) {
  auto chunk = [&](std::size_t c, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (interrupt_requested()) return;
      try {
        body(c, i);
      } catch (...) {
        on_throw(c, i);
      }
    }
  };
  if (plan.pool == nullptr) {
    chunk(0, 0, plan.n);
    return;
  }
  plan.pool->run_chunks(plan.n, plan.grain, ChunkBody(chunk));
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
      detail::plan_loop(n, parallel, pool), [&](std::size_t, std::size_t i) { body(i); },
      [&](std::size_t, std::size_t i) { failures[i] = std::current_exception(); });
  if (interrupt_stopped()) throw Interrupted{};
  return failures;
}

// Runs body(i) for every i in [0, n) as run_indexed does; afterwards the
// exception of the lowest failing index (if any) is rethrown on the calling
// thread, or Interrupted when the run was interrupted.
template <class Body>
void parallel_for(std::size_t n, bool parallel, Body&& body, WorkerPool* pool = nullptr) {
  const detail::LoopPlan plan = detail::plan_loop(n, parallel, pool);
  detail::LowestFailure<std::monostate> failure(plan.chunks());
  detail::for_each_index(
      plan, [&](std::size_t, std::size_t i) { body(i); },
      [&](std::size_t c, std::size_t i) { failure.record_thrown(c, i); });
  if (interrupt_stopped()) throw Interrupted{};
  (void)failure.take();
}

// Runs fn(i), which returns the failure of index i as a std::optional<E>
// (none: success), for i in [0, n) serially or in parallel as run_indexed
// does, and returns the failure of the lowest failing index, as a serial
// loop stopping at its first failure would. Indices above a failure already
// recorded are skipped, never one below it. What fn(i) throws counts as the
// failure of i, and is rethrown when it is the lowest; an interrupted run
// throws Interrupted.
template <class E, class Fn>
std::optional<E> first_failure(std::size_t n, bool parallel, Fn&& fn,
                               WorkerPool* pool = nullptr) {
  const detail::LoopPlan plan = detail::plan_loop(n, parallel, pool);
  detail::LowestFailure<E> failure(plan.chunks());
  auto body = [&](std::size_t c, std::size_t i) {
    if (failure.beyond_lowest(i)) return;
    if (std::optional<E> failed = fn(i)) failure.record(c, i, std::move(*failed));
  };
  detail::for_each_index(plan, body,
                         [&](std::size_t c, std::size_t i) { failure.record_thrown(c, i); });
  if (interrupt_stopped()) throw Interrupted{};
  return failure.take();
}

// Results of fn(i) in index order, with the failures of parallel_for.
template <class T, class Fn>
std::vector<T> parallel_map(std::size_t n, bool parallel, Fn&& fn, WorkerPool* pool = nullptr) {
  // NOTE: std::vector<bool> packs neighbours into one word, so writes to
  // its elements from several threads race; bools take the slot path.
  if constexpr (std::is_default_constructible_v<T> && std::is_move_assignable_v<T> &&
                !std::is_same_v<T, bool>) {
    // Results go straight to their place: no second pass over them.
    LoopOutput<std::vector<T>> out(n);
    parallel_for(n, parallel, [&](std::size_t i) { (*out)[i] = fn(i); }, pool);
    return std::move(*out);
  } else {
    LoopOutput<std::vector<std::optional<T>>> slots(n);
    parallel_for(n, parallel, [&](std::size_t i) { (*slots)[i].emplace(fn(i)); }, pool);
    std::vector<T> out;
    out.reserve(n);
    for (std::optional<T>& s : *slots) out.push_back(std::move(*s));
    return out;
  }
}

}  // namespace tavex
