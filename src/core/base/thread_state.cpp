// Thread-local state set up once per thread, where a shortage can be reported.
#include "core/base/thread_state.hpp"

#include <cxxabi.h>
#include <link.h>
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

// The thread-local blocks of loaded libraries that the calling thread has
// not got yet, each as the request the C library makes of malloc when the
// thread first touches it.
constexpr std::size_t kMaxPendingBlocks = 16;
struct PendingBlocks {
  std::array<std::size_t, kMaxPendingBlocks> bytes{};
  std::size_t n = 0;
};

int note_pending_block(dl_phdr_info* info, std::size_t info_size, void* out) {
  auto& pending = *static_cast<PendingBlocks*>(out);
  if (info_size < offsetof(dl_phdr_info, dlpi_tls_data) + sizeof info->dlpi_tls_data) return 1;
  if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data != nullptr) return 0;
  for (std::size_t i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_TLS || segment.p_memsz == 0) continue;
    // NOTE: glibc asks for the block's size alone when malloc's own
    // alignment suffices, and for room to align it by hand otherwise.
    const std::size_t align = segment.p_align;
    const bool malloc_aligns = (align & (align - 1)) == 0 && align <= alignof(std::max_align_t);
    if (pending.n < pending.bytes.size()) {
      pending.bytes[pending.n++] = segment.p_memsz + (malloc_aligns ? 0 : align);
    }
  }
  return 0;
}

// NOTE: the headroom above leaves a window in which another thread may take
// the memory back before the C library allocates the blocks. Blocks of the
// requested sizes, allocated and freed by this thread, wait in its own
// malloc cache (glibc's tcache, requests up to about a kilobyte), which only
// this thread's next request of that size takes from: the blocks' lazy
// allocation then finds its memory whatever other threads do meanwhile.
bool reserve_pending_blocks() {
  PendingBlocks pending;
  dl_iterate_phdr(note_pending_block, &pending);
  std::array<void*, kMaxPendingBlocks> held{};
  bool all = true;
  for (std::size_t k = 0; k < pending.n && all; ++k) {
    held[k] = std::malloc(pending.bytes[k]);
    all = held[k] != nullptr;
  }
  for (void* block : held) std::free(block);
  return all;
}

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
  if (!reserve_pending_blocks()) return false;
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
