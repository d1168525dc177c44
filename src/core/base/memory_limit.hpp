// How much memory this process may fill: the machine's physical memory, or
// less where a control group caps the process, or where its address-space
// or data limit leaves less room than that.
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

// The room, in bytes, that address-space and data limits of `limit_as` and
// `limit_data` leave to a process that maps `mapped` bytes, `data` of them
// counted against the data limit: the smaller of the two rooms, 0 when a
// limit is already reached. Empty when neither limit is set.
std::optional<double> rlimit_room(std::optional<std::uint64_t> limit_as,
                                  std::optional<std::uint64_t> limit_data, std::uint64_t mapped,
                                  std::uint64_t data);

// The machine's physical memory capped by the process's control groups,
// and by the room its address-space (RLIMIT_AS) and data (RLIMIT_DATA)
// limits leave; empty when neither the physical memory nor a limit is
// known.
// NOTE: the physical memory and the control groups are read once per
// process (again in a forked child); the limits, which the process may
// lower at any time, at every call: two system calls, and a read of
// /proc/self/statm only when a limit is set.
// NOTE: under a control group's limit the kernel ends the process once it
// fills that limit, with no allocation failing first.
std::optional<double> usable_memory_bytes();

}  // namespace tavex
