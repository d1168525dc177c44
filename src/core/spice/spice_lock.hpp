// The re-entrant lock of the locked SPICE road: the holding thread may
// re-enter; any other thread is refused at once instead of waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

namespace tavex::cspice {

// The refusal a second thread meets while the lock is held.
inline constexpr std::string_view kSpiceLockRefusal =
    "SPICE is already in use by another thread. If multi-threaded use is intentional wrap the "
    "call using `with_spice_lock()`.";

class SpiceTurns;

class SpiceLock {
 public:
  // Takes the lock, or re-enters it on the owning thread. Another thread's
  // hold makes it throw UnrecoverableFailure with kSpiceLockRefusal, having
  // changed nothing; a fork's hold is waited out, and so is the hold of a
  // thread taking turns in the same SpiceTurns as this one.
  void acquire_or_refuse();
  // Leaves one level; the last level frees the lock.
  void release();
  // Takes a level for a fork, waiting while another thread holds the lock,
  // so that no thread the child lacks can hold it there. Parent and child
  // each give it back with release(): the child's only thread has the
  // forking thread's identity.
  void acquire_for_fork();

  bool held_by_this_thread() const { return owner_.load() == std::this_thread::get_id(); }
  std::uint64_t depth() const { return count_; }

  // The one-time set-up flag of the road; read and written by the holder.
  bool initialised = false;

 private:
  // The lock word: free, taken for a fork, taken by a thread outside any
  // SpiceTurns, or else taken by a thread taking turns, holding the address
  // of its SpiceTurns. Who holds the lock is told in the same word that
  // takes it, so that no caller can mistake one holder for another.
  using State = std::uintptr_t;
  static constexpr State kFree = 0;
  static constexpr State kHeldForFork = 1;
  static constexpr State kHeld = 2;

  // Takes the lock marked `as`, or re-enters it on the owning thread; false,
  // having changed nothing, while another thread holds it (`seen` then says
  // how).
  bool try_acquire(State as, State& seen);

  std::atomic<std::thread::id> owner_{};
  std::atomic<State> state_{kFree};
  std::uint64_t count_ = 0;
};

// The threads of one parallel job that take turns with the lock: while a
// thread runs inside a SpiceTurns::Scope, another thread of the same job
// holding the lock is waited for instead of refused (each of them holds it
// for one call into the toolkit at a time). Any other holder is still
// refused. Lives until the job's last thread has left it.
class alignas(8) SpiceTurns {
 public:
  SpiceTurns() = default;
  SpiceTurns(const SpiceTurns&) = delete;
  SpiceTurns& operator=(const SpiceTurns&) = delete;

  // Makes the calling thread one of the job's for the scope's lifetime, and
  // with it every thread that takes the tasks of a parallel loop started
  // meanwhile (see core/base/task_context.hpp).
  class Scope {
   public:
    explicit Scope(const SpiceTurns& turns);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    const SpiceTurns* previous_;
  };

 private:
  [[maybe_unused]] char unused_ = 0;  // a distinct address for every job
};

// One level of a held SpiceLock, released on every exit path.
class SpiceLockHold {
 public:
  explicit SpiceLockHold(SpiceLock& lock) : lock_(lock) { lock_.acquire_or_refuse(); }
  ~SpiceLockHold() { lock_.release(); }
  SpiceLockHold(const SpiceLockHold&) = delete;
  SpiceLockHold& operator=(const SpiceLockHold&) = delete;

 private:
  SpiceLock& lock_;
};

}  // namespace tavex::cspice
