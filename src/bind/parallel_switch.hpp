// The serial/parallel switches of the entry points. The environment belongs
// to the interpreter (os.environ writes it), so it is read here, on every
// call and with the interpreter lock held, and the cores get plain values.
#pragma once

#include <cstdlib>
#include <optional>

#include "core/base/worker_pool.hpp"
#include "core/search/parallel_switch.hpp"

namespace tavex::bind {

// A parallel run may be the one that creates the shared pool: hand it the
// thread count of OMP_NUM_THREADS as the variable reads now.
inline bool sizing_shared_pool(bool run_parallel) {
  if (run_parallel) WorkerPool::size_shared(thread_count_setting(std::getenv("OMP_NUM_THREADS")));
  return run_parallel;
}

// An explicit flag wins; otherwise parallel unless `env_name` reads exactly
// "0".
inline bool parallel_switch(std::optional<bool> parallel, const char* env_name) {
  return sizing_shared_pool(search::resolve_parallel_flag(parallel, std::getenv(env_name)));
}

// The manifold propagation's variant of parallel_switch.
inline bool manifold_parallel_switch(std::optional<bool> parallel,
                                     std::optional<unsigned long long> n_workers,
                                     const char* env_name) {
  return sizing_shared_pool(
      search::resolve_manifold_parallel_flag(parallel, n_workers, std::getenv(env_name)));
}

// Parallel unless TAVEX_MS_PARALLEL reads exactly "0" (unset, empty or any
// other value selects the pool): the shooting corrections and the segment
// batches.
inline bool ms_parallel_switch() { return parallel_switch(std::nullopt, "TAVEX_MS_PARALLEL"); }

}  // namespace tavex::bind
