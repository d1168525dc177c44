// The locked SPICE road: SPICE_LOCK, the one-time error set-up, error
// records read back from the toolkit, state queries and kernel loading.
#include "core/spice/cspice.hpp"

#include <mutex>

#include "core/base/format.hpp"
#include "core/base/unrecoverable.hpp"
#include "core/spice/cspice_library.hpp"
#include "core/spice/kernel_file.hpp"
#include "core/spice/toolkit_text.hpp"

namespace tavex::cspice {

namespace {

// The toolkit, or its load failure as a record of this road.
Result<const spice::CspiceApi*, error::Error> toolkit() {
  Result<const spice::CspiceApi*> api = spice::cspice();
  if (!api) return fail(error::Error{"CSPICE_NOT_LOADED", api.error(), "", ""});
  return *api;
}

// The record of a text the toolkit cannot take: a C string ends at its
// first NUL, so the toolkit would see another text.
error::Error nul_text_error(const std::string& text) {
  return error::Error{"NUL_IN_TEXT", "a text handed to SPICE contains a NUL character",
                      fmt_debug_str(text), ""};
}

}  // namespace

std::string error::Error::debug() const {
  return "Error { short_message: " + fmt_debug_str(short_message) +
         ", explanation: " + fmt_debug_str(explanation) +
         ", long_message: " + fmt_debug_str(long_message) +
         ", traceback: " + fmt_debug_str(traceback) + " }";
}

const char* aberration_text(AberrationCorrection correction) {
  switch (correction) {
    case AberrationCorrection::None: return "NONE";
    case AberrationCorrection::Lt: return "LT";
    case AberrationCorrection::LtS: return "LT+S";
    case AberrationCorrection::Cn: return "CN";
    case AberrationCorrection::CnS: return "CN+S";
    case AberrationCorrection::Xlt: return "XLT";
    case AberrationCorrection::XltS: return "XLT+S";
    case AberrationCorrection::Xcn: return "XCN";
    case AberrationCorrection::XcnS: return "XCN+S";
  }
  return "NONE";
}

const char* error_action_name(ErrorAction action) {
  switch (action) {
    case ErrorAction::Abort: return "ABORT";
    case ErrorAction::Ignore: return "IGNORE";
    case ErrorAction::Report: return "REPORT";
    case ErrorAction::Return: return "RETURN";
    case ErrorAction::Default: return "DEFAULT";
  }
  return "DEFAULT";
}

SpiceLock& spice_lock() {
  static SpiceLock lock;
  return lock;
}

void load_toolkit() { (void)spice::cspice(); }

// NOTE: a forked child has only the forking thread; a lock held by any
// other thread at the fork would stay held there forever. Before a fork
// every lock of the toolkit is taken, in the order the roads take them
// (SPICE_LOCK, then the loader's and the toolkit's mutexes), so none is
// inside a call at that moment; parent and child then let go of them.
void lock_for_fork() {
  spice_lock().acquire_for_fork();
  spice::lock_toolkit_for_fork();
}

void unlock_in_parent_after_fork() {
  spice::unlock_toolkit_after_fork();
  spice_lock().release();
}

void unlock_in_child_after_fork(spice::ChildReopen reopen) {
  spice::reset_toolkit_in_child(reopen);
  spice_lock().release();
}

void initialise_library() {
  SpiceLock& lock = spice_lock();
  if (lock.initialised) return;
  // NOTE: a toolkit that cannot be loaded is no set-up failure: there is
  // nothing to set up, and each operation reports the load failure itself.
  if (!spice::cspice()) return;
  lock.initialised = true;  // first, so that the set-up's own calls re-enter plainly
  set_error_defaults();
}

void set_error_defaults() {
  if (auto set = set_error_action(ErrorAction::Return); !set) {
    throw UnrecoverableFailure("SPICE error action set-up failed: " + set.error().debug());
  }
  if (auto set = set_error_output_device(ErrorDevice::nowhere()); !set) {
    throw UnrecoverableFailure("SPICE error device set-up failed: " + set.error().debug());
  }
}

Status<error::Error> set_error_action(ErrorAction action) {
  return with_spice_lock_or_panic([&]() -> Status<error::Error> {
    auto api = toolkit();
    if (!api) return fail(std::move(api.error()));
    std::string name = error_action_name(action);
    const spice::ToolkitCalls calls;
    (*api)->erract_c("SET", 0, name.data());
    return get_last_error();
  });
}

Status<error::Error> set_error_output_device(const ErrorDevice& device) {
  return with_spice_lock_or_panic([&]() -> Status<error::Error> {
    auto api = toolkit();
    if (!api) return fail(std::move(api.error()));
    if (!spice::passable_to_toolkit(device.text)) return fail(nul_text_error(device.text));
    std::string text = device.text;
    const spice::ToolkitCalls calls;
    (*api)->errdev_c("SET", 0, text.data());
    return get_last_error();
  });
}

Status<error::Error> get_last_error() {
  return with_spice_lock_or_panic([&]() -> Status<error::Error> {
    auto api = toolkit();
    if (!api) return fail(std::move(api.error()));
    const spice::CspiceApi& cs = **api;
    const spice::ToolkitCalls calls;
    if (!cs.failed_c()) return ok_status();
    // Buffer sizes include the terminator and bound the texts to the
    // toolkit's own maximum lengths.
    char short_buf[26] = {};
    char explain_buf[81] = {};
    char long_buf[1841] = {};
    char trace_buf[3696] = {};
    cs.getmsg_c("SHORT", sizeof short_buf, short_buf);
    cs.getmsg_c("EXPLAIN", sizeof explain_buf, explain_buf);
    cs.getmsg_c("LONG", sizeof long_buf, long_buf);
    cs.qcktrc_c(sizeof trace_buf, trace_buf);
    cs.reset_c();
    return fail(error::Error{spice::c_chars_to_string(short_buf, sizeof short_buf),
                             spice::c_chars_to_string(explain_buf, sizeof explain_buf),
                             spice::c_chars_to_string(long_buf, sizeof long_buf),
                             spice::c_chars_to_string(trace_buf, sizeof trace_buf)});
  });
}

Result<spk::StateWithLightTime, error::Error> spk::easier_reader(const std::string& target,
                                                                 double et,
                                                                 const std::string& frame,
                                                                 AberrationCorrection correction,
                                                                 const std::string& observer) {
  return with_spice_lock_or_panic([&]() -> Result<StateWithLightTime, error::Error> {
    auto api = toolkit();
    if (!api) return fail(std::move(api.error()));
    for (const std::string* text : {&target, &frame, &observer}) {
      if (!spice::passable_to_toolkit(*text)) return fail(nul_text_error(*text));
    }
    StateWithLightTime out{{0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 0.0};
    const spice::ToolkitCalls calls;
    (*api)->spkezr_c(target.c_str(), et, frame.c_str(), aberration_text(correction),
                     observer.c_str(), out.state.data(), &out.light_time_s);
    if (auto status = get_last_error(); !status) return fail(std::move(status.error()));
    return out;
  });
}

namespace {

// Runs `call` (given the API and the path, returning its outcome) holding
// the toolkit mutex.
template <class Call>
Status<error::Error> kernel_call(const std::string& path, Call call) {
  return with_spice_lock_or_panic([&]() -> Status<error::Error> {
    auto api = toolkit();
    if (!api) return fail(std::move(api.error()));
    if (!spice::passable_to_toolkit(path)) return fail(nul_text_error(path));
    const spice::ToolkitCalls calls;
    return call(**api, path.c_str());
  });
}

// The first refusal among the kernels loaded after the first `loaded_before`
// ones, for a caller holding the toolkit mutex.
Status<error::Error> check_kernels_loaded_since(const spice::CspiceApi& cs, int loaded_before) {
  int loaded = 0;
  cs.ktotal_c("ALL", &loaded);
  for (int which = loaded_before; which < loaded; ++which) {
    char file[1024] = {};
    char type[32] = {};
    char source[1024] = {};
    int handle = 0;
    int found = 0;
    cs.kdata_c(which, "ALL", sizeof file, sizeof type, sizeof source, file, type, source, &handle,
               &found);
    if (!found) continue;
    const std::string name = spice::c_chars_to_string(file, sizeof file);
    if (auto checked = spice::check_kernel_file(name); !checked) return checked;
  }
  return get_last_error();
}

}  // namespace

Status<error::Error> data::furnish(const std::string& path) {
  // A path the toolkit cannot take at all is refused inside the call.
  if (spice::passable_to_toolkit(path)) {
    if (auto checked = spice::check_kernel_file(path); !checked) return checked;
  }
  return furnish_checked(path);
}

Status<error::Error> data::furnish_checked(const std::string& path) {
  auto load = [](const spice::CspiceApi& cs, const char* file) -> Status<error::Error> {
    int loaded_before = 0;
    cs.ktotal_c("ALL", &loaded_before);
    cs.furnsh_c(file);
    if (auto status = get_last_error(); !status) return status;
    // NOTE: a meta-kernel loads the kernels it lists inside the call; any of
    // them that the checks above would have refused is refused now, before
    // a query reads it, and the meta-kernel is unloaded with all it loaded.
    auto checked = check_kernels_loaded_since(cs, loaded_before);
    if (!checked) {
      cs.unload_c(file);
      (void)get_last_error();
    }
    return checked;
  };
  return kernel_call(path, load);
}

Status<error::Error> data::unload(const std::string& path) {
  return kernel_call(path, [](const spice::CspiceApi& cs, const char* file) {
    cs.unload_c(file);
    return get_last_error();
  });
}

}  // namespace tavex::cspice
