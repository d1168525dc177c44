// Loading of the module's private copy of the CSPICE shared library.
#include "core/spice/cspice_library.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/format.hpp"

namespace tavex::spice {

namespace {

struct Loader {
  std::mutex mutex;
  std::atomic<bool> done{false};
  std::optional<std::string> error;  // set when loading failed, under `mutex`
  CspiceApi api{};
  std::string library_path;  // explicit path, used instead of the locator
};

Loader& loader() {
  static Loader instance;
  return instance;
}

std::atomic<CspiceLocator> g_locator{nullptr};

// The reopen work a forked child's first toolkit call runs, or none.
std::atomic<ChildReopen> g_child_reopen{nullptr};

std::string errno_text(int code) { return std::strerror(code); }

// Writes all of `size` bytes, retrying short writes and interruptions.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies `source` to `destination`, a file that must not exist yet.
Status<> copy_file(const std::string& source, const std::string& destination) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(format("cannot open {}: {}", source, errno_text(errno)));
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return fail(format("{} is not a regular file", source));
  }
  // NOTE: O_EXCL and O_NOFOLLOW: the file is created here, inside a
  // directory only this user can enter, never opened through a link.
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   S_IRWXU);
  if (out < 0) {
    int code = errno;
    ::close(in);
    return fail(format("cannot create {}: {}", destination, errno_text(code)));
  }
  // On the heap: the first use may come from a thread with a small stack.
  std::vector<char> buffer(1 << 16);
  std::string failure;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = format("cannot read {}: {}", source, errno_text(errno));
      break;
    }
    if (n == 0) break;
    if (!write_all(out, buffer.data(), static_cast<std::size_t>(n))) {
      failure = format("cannot write {}: {}", destination, errno_text(errno));
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && failure.empty()) {
    failure = format("cannot write {}: {}", destination, errno_text(errno));
  }
  if (!failure.empty()) return fail(failure);
  return ok_status();
}

template <class Fn>
bool resolve(void* handle, const char* name, Fn*& slot, std::string& missing) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    if (!missing.empty()) missing += ", ";
    missing += name;
    return false;
  }
  slot = reinterpret_cast<Fn*>(symbol);
  return true;
}

// Private copies live in P_tmpdir/tavex-cspice-<pid>-XXXXXX/libcspice.so,
// named after the process that made them.
constexpr std::string_view kCopyPrefix = "tavex-cspice-";
constexpr const char* kCopyName = "libcspice.so";

// The owner's process id in a copy directory's name, or 0.
pid_t copy_owner(std::string_view name) {
  if (name.substr(0, kCopyPrefix.size()) != kCopyPrefix) return 0;
  name.remove_prefix(kCopyPrefix.size());
  long long pid = 0;
  std::size_t digits = 0;
  for (; digits < name.size() && name[digits] >= '0' && name[digits] <= '9'; ++digits) {
    pid = pid * 10 + (name[digits] - '0');
    if (pid > 0x7fffffff) return 0;
  }
  if (digits == 0 || digits >= name.size() || name[digits] != '-') return 0;
  // The rest is what mkdtemp put in place of XXXXXX, and nothing else.
  const std::string_view unique = name.substr(digits + 1);
  const bool made_by_mkdtemp =
      unique.size() == 6 && std::all_of(unique.begin(), unique.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
      });
  return made_by_mkdtemp ? static_cast<pid_t>(pid) : 0;
}

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Removes the copies that processes which ended before unlinking them (a
// crash, a kill during the copy) left behind. Only this user's directories
// of processes that no longer exist are touched; anything else, or any
// failure, is left alone: the cleaning never stops the loading.
// NOTE: a process of another PID namespace sharing this folder looks gone;
// its copy is only on disk for the moment between copying and opening it.
void remove_copies_of_ended_processes() {
  DIR* folder = ::opendir(P_tmpdir);
  if (folder == nullptr) return;
  const int folder_fd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const pid_t owner = copy_owner(entry->d_name);
    if (owner <= 0 || owner == ::getpid() || !process_is_gone(owner)) continue;
    const int fd = ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    const bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::getuid();
    if (ours) ::unlinkat(fd, kCopyName, 0);
    ::close(fd);
    if (ours) ::unlinkat(folder_fd, entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(folder);
}

// Opens a private copy of the library at `source` and resolves the API.
Status<> open_private_copy(const std::string& source, CspiceApi& api) {
  // NOTE: the dynamic loader recognises a library it has opened before by
  // path and by file identity, and would hand back the instance that the
  // host (spiceypy) already uses, with its kernels and error state. A copy
  // is a new file, so it gets its own instance.
  remove_copies_of_ended_processes();
  std::string directory =
      format("{}/{}{}-XXXXXX", P_tmpdir, kCopyPrefix, static_cast<long long>(::getpid()));
  if (::mkdtemp(directory.data()) == nullptr) {
    return fail(format("cannot create a private directory in {}: {}", P_tmpdir,
                       errno_text(errno)));
  }
  std::string copy = directory + "/" + kCopyName;
  Status<> copied = copy_file(source, copy);
  void* handle = nullptr;
  std::string open_error;
  if (copied) {
    // RTLD_LOCAL keeps the copy's symbols out of the global scope;
    // RTLD_DEEPBIND binds the copy's internal calls to itself even if some
    // other CSPICE was opened with global symbols.
    // NOTE: AddressSanitizer refuses RTLD_DEEPBIND (it would bind the copy's
    // malloc past the sanitizer's); its builds rely on RTLD_LOCAL alone.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int kBinding = 0;
#else
    constexpr int kBinding = RTLD_DEEPBIND;
#endif
    handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | kBinding);
    if (handle == nullptr) {
      const char* text = ::dlerror();
      open_error = text != nullptr ? text : "unknown dlopen failure";
    }
  }
  // The mapping outlives the file: nothing is left behind in the temporary
  // directory, whatever happened.
  ::unlink(copy.c_str());
  ::rmdir(directory.c_str());
  if (!copied) return copied;
  if (handle == nullptr) return fail(format("cannot open the copy of {}: {}", source, open_error));

  std::string missing;
  bool all = resolve(handle, "erract_c", api.erract_c, missing);
  all &= resolve(handle, "errdev_c", api.errdev_c, missing);
  all &= resolve(handle, "boddef_c", api.boddef_c, missing);
  all &= resolve(handle, "furnsh_c", api.furnsh_c, missing);
  all &= resolve(handle, "unload_c", api.unload_c, missing);
  all &= resolve(handle, "kclear_c", api.kclear_c, missing);
  all &= resolve(handle, "spkezr_c", api.spkezr_c, missing);
  all &= resolve(handle, "pxform_c", api.pxform_c, missing);
  all &= resolve(handle, "sxform_c", api.sxform_c, missing);
  all &= resolve(handle, "et2utc_c", api.et2utc_c, missing);
  all &= resolve(handle, "ktotal_c", api.ktotal_c, missing);
  all &= resolve(handle, "kdata_c", api.kdata_c, missing);
  all &= resolve(handle, "getmsg_c", api.getmsg_c, missing);
  all &= resolve(handle, "qcktrc_c", api.qcktrc_c, missing);
  all &= resolve(handle, "reset_c", api.reset_c, missing);
  all &= resolve(handle, "failed_c", api.failed_c, missing);
  if (!all) {
    ::dlclose(handle);
    return fail(format("{} lacks the functions {}", source, missing));
  }
  return ok_status();
}

}  // namespace

void set_cspice_locator(CspiceLocator locator) { g_locator.store(locator); }

void set_cspice_library_path(std::string path) {
  Loader& state = loader();
  std::lock_guard<std::mutex> hold(state.mutex);
  if (!state.done.load()) state.library_path = std::move(path);
}

std::recursive_mutex& toolkit_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Order: the loader's mutex first, as cspice() takes them.
void lock_toolkit_for_fork() {
  loader().mutex.lock();
  toolkit_mutex().lock();
}

void unlock_toolkit_after_fork() {
  toolkit_mutex().unlock();
  loader().mutex.unlock();
}

void reset_toolkit_in_child(ChildReopen reopen) {
  g_child_reopen.store(reopen);
  // NOTE: a recursive mutex knows its owner by kernel thread id, which the
  // child's thread does not share with the forking one: it could never
  // unlock it. Both mutexes start afresh instead (nothing else holds them
  // in the child, and neither needs destroying).
  new (&toolkit_mutex()) std::recursive_mutex;
  new (&loader().mutex) std::mutex;
}

ToolkitCalls::ToolkitCalls() : hold_(toolkit_mutex()) {
  if (g_child_reopen.load(std::memory_order_relaxed) == nullptr) return;
  const ChildReopen reopen = g_child_reopen.exchange(nullptr);
  Loader& state = loader();
  // NOTE: a child of a process that never loaded the toolkit has nothing
  // open to share.
  if (reopen != nullptr && state.done.load(std::memory_order_acquire) && !state.error) {
    reopen(state.api);
  }
}

Result<const CspiceApi*> cspice() {
  Loader& state = loader();
  if (state.done.load(std::memory_order_acquire)) {
    if (state.error) return fail(*state.error);
    return &state.api;
  }

  // NOTE: the locator may take the interpreter lock, so it runs before any
  // lock of ours is taken: a thread holding the interpreter lock may be
  // waiting for `state.mutex` below.
  std::string path;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    path = state.library_path;
  }
  std::optional<std::string> locate_error;
  if (path.empty()) {
    CspiceLocator locator = g_locator.load();
    if (locator == nullptr) {
      locate_error = "no way to locate the CSPICE library was installed";
    } else {
      Result<std::string> located = locator();
      if (located) {
        path = std::move(*located);
      } else {
        locate_error = std::move(located.error());
      }
    }
  }

  std::lock_guard<std::mutex> hold(state.mutex);
  if (!state.done.load(std::memory_order_relaxed)) {
    Status<> opened = locate_error ? Status<>(fail(*locate_error))
                                   : open_private_copy(path, state.api);
    if (opened) {
      // The toolkit's default action on a failure is to print a report and
      // end the process; make failures come back to the caller before the
      // first real call on any road.
      std::lock_guard<std::recursive_mutex> calls(toolkit_mutex());
      char action[] = "RETURN";
      char device[] = "NULL";
      state.api.erract_c("SET", 0, action);
      state.api.errdev_c("SET", 0, device);
    } else {
      state.error = "cannot load the SPICE toolkit: " + opened.error();
    }
    state.done.store(true, std::memory_order_release);
  }
  if (state.error) return fail(*state.error);
  return &state.api;
}

}  // namespace tavex::spice
