// The list of kernels loaded through the module.
#include "core/spice/kernel_list.hpp"

#include <algorithm>
#include <mutex>

#include "core/base/fork_handlers.hpp"
#include "core/spice/kernel_file.hpp"
#include "core/spice/spice_ffi.hpp"

namespace tavex::spice {

namespace {

struct KernelList {
  std::mutex mutex;
  std::vector<std::string> paths;
  // The list as it was at the last fork, for the child to reopen; written
  // while every lock of the toolkit is held, read holding toolkit_mutex.
  std::vector<std::string> at_fork;
};

KernelList& kernel_list() {
  static KernelList list;
  return list;
}

// NOTE: a forked child shares the open file descriptions of the kernels
// with its parent, and so their read positions: a read of one moves the
// other's, and both read wrong records. The child's first toolkit call
// unloads them all and loads the parent's list again from the paths, in
// its order, each checked as a direct load is (a file may have been
// replaced since); the parent keeps its own files untouched. A kernel that
// fails now is left out, and its queries fail as for any missing kernel.
void reopen_in_child(const spice::CspiceApi& cs) {
  cs.kclear_c();
  if (cs.failed_c()) cs.reset_c();
  for (const std::string& path : kernel_list().at_fork) {
    if (spice::check_kernel_file(path)) cs.furnsh_c(path.c_str());
    if (cs.failed_c()) cs.reset_c();
  }
}

// The list's mutex comes first, as in unload_kernel, then the toolkit's
// locks.
void lock_kernels_for_fork() {
  KernelList& list = kernel_list();
  list.mutex.lock();
  cspice::lock_for_fork();
  try {
    list.at_fork = list.paths;
  } catch (...) {
    list.at_fork.clear();  // no memory for the copy: a child reopens nothing
  }
}

void unlock_kernels_in_parent() {
  cspice::unlock_in_parent_after_fork();
  kernel_list().mutex.unlock();
}

void unlock_kernels_in_child() {
  KernelList& list = kernel_list();
  cspice::unlock_in_child_after_fork(list.at_fork.empty() ? nullptr : &reopen_in_child);
  list.mutex.unlock();  // NOTE: a plain mutex: the child's thread may unlock it
}

// Set when the library is loaded, before any thread can hold them.
[[maybe_unused]] const bool fork_steps =
    set_fork_steps(ForkStage::kernel_list_and_toolkit,
                   {lock_kernels_for_fork, unlock_kernels_in_parent, unlock_kernels_in_child});

// Removes the last `n` entries equal to `path`, keeping the order of the rest.
void erase_last(std::vector<std::string>& paths, const std::string& path, std::ptrdiff_t n) {
  for (auto it = paths.end(); n > 0 && it != paths.begin();) {
    --it;
    if (*it == path) {
      it = paths.erase(it);
      --n;
    }
  }
}

}  // namespace

namespace {

// Sets up the body names, loads `path` with `load` and lists it on success.
template <class Load>
Status<cspice::error::Error> load_and_list(const std::string& path, Load load) {
  spice_ffi::ensure_bodies_registered();
  Status<cspice::error::Error> loaded = load(path);
  if (!loaded) return loaded;
  // SPICE_LOCK is released before the list's mutex is taken.
  KernelList& list = kernel_list();
  std::lock_guard<std::mutex> hold(list.mutex);
  list.paths.push_back(path);
  return loaded;
}

}  // namespace

Status<cspice::error::Error> furnish_kernel(const std::string& path) {
  return load_and_list(path, cspice::data::furnish);
}

Status<cspice::error::Error> furnish_checked_kernel(const std::string& path) {
  return load_and_list(path, cspice::data::furnish_checked);
}

Status<cspice::error::Error> unload_kernel(const std::string& path) {
  KernelList& list = kernel_list();
  // NOTE: a refusal of SPICE_LOCK unwinds through here; the guard releases
  // the list's mutex and the list is left as it was.
  std::lock_guard<std::mutex> hold(list.mutex);
  const auto listed = std::count(list.paths.begin(), list.paths.end(), path);
  // NOTE: the toolkit keeps one instance per load of a file and unloads one
  // per call. Every listed load is undone, so that a file the list no longer
  // holds is no longer loaded either (a single unload would leave it loaded
  // with no way left to unload it through the module).
  // SPICE_LOCK is held across all of them, so a refusal can only come
  // before the first.
  return cspice::with_spice_lock_or_panic([&]() -> Status<cspice::error::Error> {
    for (std::ptrdiff_t done = 0; done < listed; ++done) {
      Status<cspice::error::Error> unloaded = cspice::data::unload(path);
      if (!unloaded) {
        erase_last(list.paths, path, done);
        return unloaded;
      }
    }
    erase_last(list.paths, path, listed);
    return ok_status();
  });
}

std::vector<std::string> loaded_kernels() {
  KernelList& list = kernel_list();
  std::lock_guard<std::mutex> hold(list.mutex);
  return list.paths;
}

}  // namespace tavex::spice
