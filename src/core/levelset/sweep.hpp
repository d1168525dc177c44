// Sweeps over the elements of grid functions on the shared worker pool. A
// sweep splits an index range into contiguous chunks; each chunk does the
// same per-element arithmetic as a serial sweep, and partial results
// (minima, maxima) are combined in chunk order, so every result is the same
// bit for bit on any number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/base/worker_pool.hpp"

namespace tavex::levelset {

// Below this much work (elements times work per index) a sweep stays on the
// calling thread: waking the pool would cost more than the sweep itself.
inline constexpr std::size_t kParallelSweepWork = 32768;

// Chunks a sweep of n indices is split into (1: serial).
inline std::size_t sweep_chunks(std::size_t n, std::size_t work_per_index) {
  if (n < 2 || n * work_per_index < kParallelSweepWork) return 1;
  // NOTE: a few chunks per thread let threads that finish early take over
  // from a busy one (the machine may be shared).
  return std::min(n, WorkerPool::shared().size() * 4);
}

// Indices per chunk of a sweep of n indices in `chunks` chunks.
inline std::size_t sweep_grain(std::size_t n, std::size_t chunks) {
  return (n + chunks - 1) / chunks;
}

// Runs fn(begin, end) over [0, n) in chunks, possibly in parallel; fn must
// write only to the elements of its own range, must not throw, and should
// not allocate (a worker's first allocation claims a heap arena of its own).
template <class Fn>
void sweep_in_chunks(std::size_t n, std::size_t chunks, Fn&& fn) {
  if (chunks <= 1) {
    fn(std::size_t{0}, n);
    return;
  }
  WorkerPool::shared().run_chunks(n, sweep_grain(n, chunks), ChunkBody(fn));
}

template <class Fn>
void sweep(std::size_t n, std::size_t work_per_index, Fn&& fn) {
  sweep_in_chunks(n, sweep_chunks(n, work_per_index), fn);
}

// The results of fn(begin, end) for the chunks of a sweep, in chunk order.
template <class T, class Fn>
std::vector<T> sweep_partials(std::size_t n, std::size_t work_per_index, Fn&& fn) {
  const std::size_t chunks = sweep_chunks(n, work_per_index);
  if (chunks <= 1) return {fn(std::size_t{0}, n)};
  const std::size_t grain = sweep_grain(n, chunks);
  std::vector<T> parts(chunk_count(n, grain));
  auto body = [&](std::size_t c, std::size_t begin, std::size_t end) { parts[c] = fn(begin, end); };
  WorkerPool::shared().run_chunks(n, grain, ChunkBody(body));
  return parts;
}

}  // namespace tavex::levelset
