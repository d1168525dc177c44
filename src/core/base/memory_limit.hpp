// How much memory this process may fill: the machine's physical memory, or
// less where a control group caps the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavex {

// The smallest memory limit, in bytes, that the control groups named in
// `proc_cgroup` (the text of /proc/self/cgroup) set below `cgroup_root`
// (the cgroup mount, normally /sys/fs/cgroup): memory.max of the unified
// hierarchy and memory.limit_in_bytes of the v1 memory controller, of the
// process's group, each of its ancestors and the mount's top. Empty when
// none is set.
std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_cgroup,
                                                 const std::string& cgroup_root);

// The machine's physical memory capped by the process's control groups;
// empty when the physical memory is unknown.
// NOTE: under a control group's limit the kernel ends the process once it
// fills that limit, with no allocation failing first.
std::optional<double> usable_memory_bytes();

}  // namespace tavex
