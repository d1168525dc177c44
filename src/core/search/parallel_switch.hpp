// The serial/parallel choice of the search entry points, from the caller's
// flag or the value of the entry point's environment variable (null when
// unset), which the entry point reads on every call.
#pragma once

#include <optional>

namespace tavex::search {

// An explicit flag wins; otherwise parallel unless the variable is set to
// exactly "0" (unset, empty, "00", " 0", "false" are all parallel).
bool resolve_parallel_flag(std::optional<bool> parallel, const char* env_value);

// Variant of the manifold propagation: an explicit flag wins; then a worker
// count of at least 2 means parallel; otherwise parallel only when
// the variable is set, valid UTF-8 and not exactly "0".
bool resolve_manifold_parallel_flag(std::optional<bool> parallel,
                                    std::optional<unsigned long long> n_workers,
                                    const char* env_value);

}  // namespace tavex::search
