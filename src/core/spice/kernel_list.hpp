// LOADED_KERNELS: the kernel files loaded into the module's SPICE instance
// through `furnish_kernel`, in load order, repeats included.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/spice/cspice.hpp"

namespace tavex::spice {

// Sets up the body names, loads `path` on the locked road and, on success,
// appends it to the list.
Status<cspice::error::Error> furnish_kernel(const std::string& path);
// The same for a path whose look at the file (check_kernel_file) the caller
// has already made.
Status<cspice::error::Error> furnish_checked_kernel(const std::string& path);

// Unloads `path` if the list holds it (byte for byte): once per listed load,
// then removes every entry equal to it. A path not in the list is a silent
// no-op that never reaches the toolkit. On a failure only the loads undone
// so far leave the list. The list's mutex is held throughout, then
// SPICE_LOCK for each toolkit call.
Status<cspice::error::Error> unload_kernel(const std::string& path);

// A copy of the list.
std::vector<std::string> loaded_kernels();

}  // namespace tavex::spice
