// Physical memory and control-group limits, read from the kernel's files.
#include "core/base/memory_limit.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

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

std::optional<double> usable_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  double memory = static_cast<double>(pages) * static_cast<double>(page_size);
  std::ifstream in("/proc/self/cgroup");
  const std::string groups{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (auto limit = cgroup_memory_limit(groups, "/sys/fs/cgroup")) {
    memory = std::min(memory, static_cast<double>(*limit));
  }
  return memory;
}

}  // namespace tavex
