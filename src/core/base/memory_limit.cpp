// Physical memory, control-group limits and the process's own limits, read
// from the kernel's files and system calls.
#include "core/base/memory_limit.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "core/base/fork_epoch.hpp"

namespace tavex {

namespace {

// The number a limit file holds, or empty for "max" or anything unreadable.
std::optional<std::uint64_t> read_limit(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    return std::nullopt;  // beyond 64 bits: no limit
  }
}

// `group` (a path such as /a/b) and its ancestors up to the top, "" last.
std::vector<std::string> group_and_ancestors(std::string group) {
  std::vector<std::string> out;
  while (!group.empty() && group.back() == '/') group.pop_back();
  while (!group.empty()) {
    out.push_back(group);
    group.erase(group.rfind('/'));
  }
  out.emplace_back();
  return out;
}

// Whether the comma-separated controller list names `controller`.
bool lists(std::string_view controllers, std::string_view controller) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == controller) return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view proc_cgroup,
                                                 const std::string& cgroup_root) {
  std::optional<std::uint64_t> smallest;
  auto take = [&](const std::string& dir, const char* file) {
    if (auto limit = read_limit(dir + "/" + file); limit && (!smallest || *limit < *smallest)) {
      smallest = limit;
    }
  };
  // Lines "id:controllers:path"; the unified hierarchy's has no controllers.
  while (!proc_cgroup.empty()) {
    const std::size_t end = proc_cgroup.find('\n');
    const std::string_view line = proc_cgroup.substr(0, end);
    proc_cgroup.remove_prefix(end == std::string_view::npos ? proc_cgroup.size() : end + 1);
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string group(line.substr(second + 1));
    // NOTE: the mount's top is read as well: a container often sees its own
    // group mounted there under a path that names it from the host.
    for (const std::string& g : group_and_ancestors(group)) {
      if (controllers.empty()) take(cgroup_root + g, "memory.max");
      if (lists(controllers, "memory")) take(cgroup_root + "/memory" + g, "memory.limit_in_bytes");
    }
  }
  return smallest;
}

std::optional<double> rlimit_room(std::optional<std::uint64_t> limit_as,
                                  std::optional<std::uint64_t> limit_data, std::uint64_t mapped,
                                  std::uint64_t data) {
  std::optional<double> room;
  auto take = [&](std::optional<std::uint64_t> limit, std::uint64_t used) {
    if (!limit) return;
    const double left = *limit > used ? static_cast<double>(*limit - used) : 0.0;
    if (!room || left < *room) room = left;
  };
  take(limit_as, mapped);
  take(limit_data, data);
  return room;
}

namespace {

// The machine's physical memory capped by the control groups; negative
// when unknown.
double read_physical_capped() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return -1.0;
  double memory = static_cast<double>(pages) * static_cast<double>(page_size);
  std::ifstream in("/proc/self/cgroup");
  const std::string groups{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (auto limit = cgroup_memory_limit(groups, "/sys/fs/cgroup")) {
    memory = std::min(memory, static_cast<double>(*limit));
  }
  return memory;
}

// The value read in this process, and the fork count it was read at
// (shifted, its low bit set once read).
// NOTE: each reader that finds no value of this process reads the files
// itself and stores the same number; the count is stored after the value,
// so a reader that sees this process's count sees a value of it too.
std::atomic<double> physical_capped{-1.0};
std::atomic<std::uint64_t> physical_stamp{0};

std::optional<double> cached_physical_capped() {
  const std::uint64_t stamp = (std::uint64_t{fork_epoch()} << 1) | 1;
  double memory = 0.0;
  if (physical_stamp.load(std::memory_order_acquire) == stamp) {
    memory = physical_capped.load(std::memory_order_relaxed);
  } else {
    memory = read_physical_capped();
    physical_capped.store(memory, std::memory_order_relaxed);
    physical_stamp.store(stamp, std::memory_order_release);
  }
  if (memory < 0.0) return std::nullopt;
  return memory;
}

// The soft limit of `resource`, empty when there is none.
std::optional<std::uint64_t> soft_limit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// The bytes the process maps and those counted against its data limit,
// from /proc/self/statm (its first and sixth fields, in pages); zeros when
// unreadable.
// NOTE: statm's data field also counts the main thread's stack, which the
// data limit does not: the room it leaves errs low by that stack's size.
// It is read rather than /proc/self/status, which costs several times as
// much to format.
std::pair<std::uint64_t, std::uint64_t> mapped_and_data_bytes() {
  char text[256];
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {0, 0};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return {0, 0};
  text[n] = '\0';
  std::uint64_t fields[6] = {};
  char* at = text;
  for (std::uint64_t& field : fields) {
    char* end = nullptr;
    field = std::strtoull(at, &end, 10);
    if (end == at) return {0, 0};
    at = end;
  }
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
  return {fields[0] * page, fields[5] * page};
}

}  // namespace

std::optional<double> usable_memory_bytes() {
  const std::optional<double> physical = cached_physical_capped();
  const std::optional<std::uint64_t> limit_as = soft_limit(RLIMIT_AS);
  const std::optional<std::uint64_t> limit_data = soft_limit(RLIMIT_DATA);
  if (!limit_as && !limit_data) return physical;
  const auto [mapped, data] = mapped_and_data_bytes();
  const std::optional<double> room = rlimit_room(limit_as, limit_data, mapped, data);
  if (!physical) return room;
  return std::min(*physical, *room);
}

}  // namespace tavex
