// What the process does around a fork, in one place and one order: before
// it, every lock another thread may hold is taken, outermost first, so that
// none is held mid-way at the fork; after it, parent and child let go of
// them, innermost first, and the child's state learns that the parent's
// other threads stayed behind.
#pragma once

#include <cstddef>

namespace tavex {

// The stages, in lock order: a stage's prepare step runs before those of
// the stages after it, its parent and child steps after theirs. A lock that
// may be taken while another is held lies after it; stages without a lock
// come last.
enum class ForkStage : std::size_t {
  // The kernel list's mutex, then SPICE_LOCK, the loader's and the
  // toolkit's mutexes: unloading holds the list across the locked road,
  // which takes the other three in that order.
  kernel_list_and_toolkit,
  // The locks below are leaves: whoever holds one takes no other lock and
  // waits for nothing but the threads it starts, which take none of these.
  ephemeris_cache,   // the cache slot: held to copy or swap a pointer
  shared_pool,       // the shared pool's mutex: held while it is made or grown
  interpreter_door,  // the count of threads inside the interpreter
  // No lock from here on.
  signal_thread,  // the thread that runs the interpreter's signal handlers
  waited_loop,    // the parallel loop the forking thread waits for
  pacer,          // the pacing thread of interrupt polls
  // The fork count, raised first thing in the child, so that every later
  // step (and everything after) sees a child.
  fork_count,
  count
};

struct ForkSteps {
  void (*prepare)() = nullptr;
  void (*parent)() = nullptr;
  void (*child)() = nullptr;
};

// Sets the steps of `stage`, once, while the library is loaded (from a
// static initialiser of the file that owns the state). Returns true, so
// that the call can initialise a constant.
bool set_fork_steps(ForkStage stage, ForkSteps steps);

}  // namespace tavex
