// The serial/parallel switch TAVEX_MS_PARALLEL shared by the shooting
// corrections and the segment batches.
#pragma once

#include <optional>

#include "core/search/parallel_switch.hpp"

namespace tavex::bind {

// Parallel unless TAVEX_MS_PARALLEL reads exactly "0" (unset, empty or any
// other value selects the pool). Read once per call by the entry point,
// with the interpreter lock held, and handed to the core as a setting: the
// environment belongs to the interpreter.
inline bool ms_parallel_switch() {
  return search::resolve_parallel_flag(std::nullopt, "TAVEX_MS_PARALLEL");
}

}  // namespace tavex::bind
