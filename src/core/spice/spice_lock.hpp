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

class SpiceLock {
 public:
  // Takes the lock, or re-enters it on the owning thread. Another thread's
  // hold makes it throw UnrecoverableFailure with kSpiceLockRefusal, having
  // changed nothing; a fork's hold is waited out.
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
  // Free, or taken by a thread's use of SPICE or for a fork. A fork's hold
  // is told apart in the same word that takes the lock, so that no caller
  // can mistake one for the other.
  enum class State : std::uint8_t { Free, Held, HeldForFork };

  // Takes the lock marked `as`, or re-enters it on the owning thread; false,
  // having changed nothing, while another thread holds it (`seen` then says
  // how).
  bool try_acquire(State as, State& seen);

  std::atomic<std::thread::id> owner_{};
  std::atomic<State> state_{State::Free};
  std::uint64_t count_ = 0;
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
