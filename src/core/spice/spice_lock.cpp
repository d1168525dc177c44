// The refusing re-entrant lock of the locked SPICE road.
#include "core/spice/spice_lock.hpp"

#include <string>

#include "core/base/unrecoverable.hpp"

namespace tavex::cspice {

bool SpiceLock::try_acquire(State as, State& seen) {
  const std::thread::id self = std::this_thread::get_id();
  if (owner_.load() == self) {
    ++count_;
    return true;
  }
  // One attempt: the compare-and-set is repeated only while the lock still
  // reads free (a spurious failure), never while a holder has it.
  seen = State::Free;
  while (!state_.compare_exchange_weak(seen, as)) {
    if (seen != State::Free) return false;
  }
  owner_.store(self);
  count_ = 1;
  return true;
}

void SpiceLock::acquire_or_refuse() {
  // NOTE: a fork holds the lock only while the process forks; that is no
  // other thread's use of SPICE, so it is waited out. Any other holder is
  // refused at once, a fork waiting for the lock or not.
  State seen = State::Free;
  while (!try_acquire(State::Held, seen)) {
    if (seen != State::HeldForFork) throw UnrecoverableFailure(std::string(kSpiceLockRefusal));
    std::this_thread::yield();
  }
}

void SpiceLock::acquire_for_fork() {
  State seen = State::Free;
  while (!try_acquire(State::HeldForFork, seen)) std::this_thread::yield();
}

void SpiceLock::release() {
  if (--count_ == 0) {
    owner_.store(std::thread::id{});
    state_.store(State::Free);
  }
}

}  // namespace tavex::cspice
