// The refusing re-entrant lock of the locked SPICE road.
#include "core/spice/spice_lock.hpp"

#include <string>

#include "core/base/task_context.hpp"
#include "core/base/unrecoverable.hpp"

namespace tavex::cspice {

namespace {

thread_local const SpiceTurns* t_turns = nullptr;
// The threads that take a job's tasks take turns with it too.
[[maybe_unused]] const bool turns_inherited = register_inheritable(
    {[] { return reinterpret_cast<Inheritable::Word>(t_turns); },
     [](Inheritable::Word turns) { t_turns = reinterpret_cast<const SpiceTurns*>(turns); }});

}  // namespace

SpiceTurns::Scope::Scope(const SpiceTurns& turns) : previous_(t_turns) { t_turns = &turns; }

SpiceTurns::Scope::~Scope() { t_turns = previous_; }

bool SpiceLock::try_acquire(State as, State& seen) {
  const std::thread::id self = std::this_thread::get_id();
  if (owner_.load() == self) {
    ++count_;
    return true;
  }
  // One attempt: the compare-and-set is repeated only while the lock still
  // reads free (a spurious failure), never while a holder has it.
  seen = kFree;
  while (!state_.compare_exchange_weak(seen, as)) {
    if (seen != kFree) return false;
  }
  owner_.store(self);
  count_ = 1;
  return true;
}

void SpiceLock::acquire_or_refuse() {
  // NOTE: a fork holds the lock only while the process forks, and a thread
  // of this thread's own job only for one toolkit call; neither is another
  // thread's use of SPICE, so both are waited out. Any other holder is
  // refused at once, a fork waiting for the lock or not.
  const State as = t_turns != nullptr ? reinterpret_cast<State>(t_turns) : kHeld;
  State seen = kFree;
  while (!try_acquire(as, seen)) {
    if (seen != kHeldForFork && !(seen == as && as != kHeld)) {
      throw UnrecoverableFailure(std::string(kSpiceLockRefusal));
    }
    std::this_thread::yield();
  }
}

void SpiceLock::acquire_for_fork() {
  State seen = kFree;
  while (!try_acquire(kHeldForFork, seen)) std::this_thread::yield();
}

void SpiceLock::release() {
  if (--count_ == 0) {
    owner_.store(std::thread::id{});
    state_.store(kFree);
  }
}

}  // namespace tavex::cspice
