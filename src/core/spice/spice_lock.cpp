// The refusing re-entrant lock of the locked SPICE road.
#include "core/spice/spice_lock.hpp"

#include <string>

#include "core/base/unrecoverable.hpp"

namespace tavex::cspice {

bool SpiceLock::try_acquire() {
  const std::thread::id self = std::this_thread::get_id();
  if (owner_.load() == self) {
    ++count_;
    return true;
  }
  // One attempt: the compare-and-set is repeated only while the flag still
  // reads clear (a spurious failure), never while another thread holds it.
  bool expected = false;
  while (!flag_.compare_exchange_weak(expected, true)) {
    if (expected) return false;
  }
  owner_.store(self);
  count_ = 1;
  return true;
}

void SpiceLock::acquire_or_refuse() {
  // NOTE: a fork holds the lock only while the process forks; that is no
  // other thread's use of SPICE, so it is waited out, not refused. A fork
  // releases before it clears its mark, so an attempt made after the mark
  // reads clear sees the lock as the fork left it.
  for (;;) {
    if (try_acquire()) return;
    if (forking_.load()) {
      std::this_thread::yield();
      continue;
    }
    if (try_acquire()) return;
    if (!forking_.load()) throw UnrecoverableFailure(std::string(kSpiceLockRefusal));
  }
}

void SpiceLock::acquire_for_fork() {
  forking_.store(true);
  while (!try_acquire()) std::this_thread::yield();
}

void SpiceLock::release_after_fork() {
  release();
  forking_.store(false);
}

void SpiceLock::release() {
  if (--count_ == 0) {
    owner_.store(std::thread::id{});
    flag_.store(false);
  }
}

}  // namespace tavex::cspice
