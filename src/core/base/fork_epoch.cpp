// The fork count, raised by a handler the C library runs in each child.
#include "core/base/fork_epoch.hpp"

#include <atomic>

#include "core/base/fork_handlers.hpp"

namespace tavex {

namespace {

std::atomic<std::uint32_t> epoch{0};

// NOTE: runs inside fork(), possibly called from a signal handler: one
// lock-free atomic add is all it may do.
void count_fork_in_child() { epoch.fetch_add(1, std::memory_order_relaxed); }

// Set when the library is loaded, so that no fork escapes the count.
[[maybe_unused]] const bool fork_steps =
    set_fork_steps(ForkStage::fork_count, {.child = count_fork_in_child});

}  // namespace

std::uint32_t fork_epoch() { return epoch.load(std::memory_order_relaxed); }

}  // namespace tavex
