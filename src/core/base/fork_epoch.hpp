// Which process an object was made in: a count of the forks that led to the
// current process, raised in every child at the fork itself. A forked child
// has only the thread that forked; an object that records the count when it
// is made can tell, later, that the threads it counts on stayed behind.
#pragma once

#include <cstdint>

namespace tavex {

// The current count: 0 in the process that loaded this library, one more in
// each forked child. Cheap: one relaxed atomic load.
std::uint32_t fork_epoch();

// Whether the process forked (and this is a child) since `epoch` was read.
inline bool forked_since(std::uint32_t epoch) { return fork_epoch() != epoch; }

}  // namespace tavex
