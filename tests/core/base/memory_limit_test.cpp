// Control-group memory limits read from a cgroup tree laid out on disk, and
// the room the process's own limits leave.
#include <doctest/doctest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/base/memory_limit.hpp"

using namespace tavex;
namespace fs = std::filesystem;

namespace {

// A scratch cgroup mount, removed at the end of the test case.
struct FakeMount {
  fs::path root = fs::temp_directory_path() /
                  ("tavex-cgroup-" + std::to_string(getpid()) + "-" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  FakeMount() { fs::remove_all(root); }
  ~FakeMount() { fs::remove_all(root); }
  void write(const std::string& relative, const std::string& text) const {
    const fs::path file = root / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  std::optional<std::uint64_t> limit(const std::string& proc_cgroup) const {
    return cgroup_memory_limit(proc_cgroup, root.string());
  }
};

}  // namespace

TEST_CASE("unified hierarchy: the smallest limit of the group and its ancestors") {
  FakeMount m;
  m.write("memory.max", "max");
  m.write("a/memory.max", "4294967296");
  m.write("a/b/memory.max", "max");
  CHECK(m.limit("0::/a/b\n") == 4294967296u);
  m.write("a/b/memory.max", "1048576");
  CHECK(m.limit("0::/a/b\n") == 1048576u);
  // A container sees its own group at the mount's top, under a host path.
  FakeMount top;
  top.write("memory.max", "2147483648");
  CHECK(top.limit("0::/docker/0123abcd\n") == 2147483648u);
}

TEST_CASE("v1 memory controller, alone or sharing its hierarchy") {
  FakeMount m;
  m.write("memory/x/y/memory.limit_in_bytes", "9223372036854771712");  // no limit set
  m.write("memory/x/memory.limit_in_bytes", "1073741824");
  m.write("cpu/x/y/memory.limit_in_bytes", "1");  // not the memory controller's
  CHECK(m.limit("4:memory:/x/y\n3:cpu:/x/y\n") == 1073741824u);
  CHECK(m.limit("5:cpuacct,memory:/x/y") == 1073741824u);
  CHECK(m.limit("3:cpu:/x/y\n") == std::nullopt);
}

TEST_CASE("no limit: no groups, no files, or none set") {
  FakeMount m;
  CHECK(m.limit("") == std::nullopt);
  CHECK(m.limit("0::/\n") == std::nullopt);
  m.write("memory.max", "max");
  m.write("g/memory.max", "garbage");
  m.write("h/memory.max", "99999999999999999999999");  // beyond 64 bits
  CHECK(m.limit("0::/\n") == std::nullopt);
  CHECK(m.limit("0::/g\n") == std::nullopt);
  CHECK(m.limit("0::/h\n") == std::nullopt);
}

TEST_CASE("the room an address-space or data limit leaves") {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  // No limit: no room to report, whatever is mapped.
  CHECK_FALSE(rlimit_room(std::nullopt, std::nullopt, 5 * GiB, 4 * GiB).has_value());
  // Each limit less what counts against it; the smaller room holds.
  CHECK(rlimit_room(2 * GiB, std::nullopt, GiB / 2, 8 * GiB) == 1.5 * GiB);
  CHECK(rlimit_room(std::nullopt, 2 * GiB, 8 * GiB, GiB / 4) == 1.75 * GiB);
  CHECK(rlimit_room(3 * GiB, 2 * GiB, GiB, GiB) == 1.0 * GiB);
  // A limit already reached (lowered below what is mapped) leaves none.
  CHECK(rlimit_room(GiB, std::nullopt, 2 * GiB, 0) == 0.0);
}
