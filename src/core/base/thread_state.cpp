// Thread-local state set up once per thread, where a shortage can be reported.
#include "core/base/thread_state.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace tavex {

namespace {

constexpr std::size_t kMaxSetUps = 8;
std::array<std::atomic<ThreadStateSetUp>, kMaxSetUps> set_ups{};
std::atomic<std::size_t> n_set_ups{0};

// NOTE: the mark of a thread already set up lives in a thread-specific key:
// reading it needs no allocation, unlike a thread_local of this library,
// whose first read is itself the lazy allocation to be avoided.
pthread_key_t ready_key;
const bool have_ready_key = pthread_key_create(&ready_key, nullptr) == 0;
const char ready_mark = 1;

// Any access allocates this library's whole thread-local block.
thread_local volatile char t_block_touch = 0;

// NOTE: taken and given back before the set-up, which allocates about a
// kilobyte: a thread short of memory fails here, with an answer, instead of
// inside the C library, which would end the process.
constexpr std::size_t kHeadroomBytes = 64 * 1024;

}  // namespace

bool register_thread_state(ThreadStateSetUp set_up) {
  const std::size_t slot = n_set_ups.load(std::memory_order_relaxed);
  if (slot >= kMaxSetUps) return false;
  set_ups[slot].store(set_up, std::memory_order_relaxed);
  n_set_ups.store(slot + 1, std::memory_order_release);
  return true;
}

bool prepare_thread_state() {
  if (have_ready_key && pthread_getspecific(ready_key) != nullptr) return true;
  void* headroom = std::malloc(kHeadroomBytes);
  if (headroom == nullptr) return false;
  std::free(headroom);
  try {
    // The runtime's per-thread exception state, which every throw reads.
    [[maybe_unused]] void* volatile globals = abi::__cxa_get_globals();
    t_block_touch = 1;
    const std::size_t n = n_set_ups.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) set_ups[i].load(std::memory_order_relaxed)();
  } catch (...) {
    return false;
  }
  if (have_ready_key) (void)pthread_setspecific(ready_key, &ready_mark);
  return true;
}

}  // namespace tavex
