// The locked road to the SPICE toolkit: kernel loading and unloading and
// geometric state queries, each under the refusing re-entrant SPICE_LOCK,
// with the toolkit's error status read back into an error record.
#pragma once

#include <array>
#include <string>

#include "core/base/result.hpp"
#include "core/spice/cspice_library.hpp"
#include "core/spice/spice_lock.hpp"

namespace tavex::cspice {

namespace error {

// One toolkit failure, its four texts in the toolkit's order.
struct Error {
  std::string short_message;  // at most 25 bytes
  std::string explanation;    // at most 80 bytes
  std::string long_message;   // at most 1840 bytes
  std::string traceback;      // at most 3695 bytes

  // Error { short_message: "…", explanation: "…", long_message: "…", traceback: "…" }
  std::string debug() const;
};

}  // namespace error

// The toolkit's aberration corrections, handed over as their texts.
enum class AberrationCorrection { None, Lt, LtS, Cn, CnS, Xlt, XltS, Xcn, XcnS };
const char* aberration_text(AberrationCorrection correction);

// The toolkit's error actions, handed over as their names.
enum class ErrorAction { Abort, Ignore, Report, Return, Default };
const char* error_action_name(ErrorAction action);

// Where the toolkit writes its error reports: "SCREEN", "NULL" (nowhere) or
// a file path.
struct ErrorDevice {
  std::string text;
  static ErrorDevice screen() { return {"SCREEN"}; }
  static ErrorDevice nowhere() { return {"NULL"}; }
  static ErrorDevice file(std::string path) { return {std::move(path)}; }
};

// SPICE_LOCK: the process-wide lock of this road.
SpiceLock& spice_lock();

// Runs the road's one-time set-up (error action RETURN, device NULL) if it
// has not run yet. Called by the holder of SPICE_LOCK only.
void initialise_library();

// Loads the toolkit if no one has yet (a failure is kept for the set-up).
void load_toolkit();

// Runs `f` holding SPICE_LOCK: re-entered on the owning thread, refused at
// once (UnrecoverableFailure with the refusal text) while another thread
// holds it. The lock is released on every exit path, unwinding included.
template <class F>
auto with_spice_lock_or_panic(F&& f) {
  // NOTE: loading may wait for the interpreter lock, so it happens before
  // SPICE_LOCK is taken: a fork waits for the lock's holder while holding
  // the interpreter lock, and no holder may wait for that in turn.
  load_toolkit();
  SpiceLockHold hold(spice_lock());
  initialise_library();
  return f();
}

// Fork handlers of SPICE_LOCK and the toolkit's mutexes, run by those of
// the kernel list (which takes its own mutex first): before a fork all are
// taken, waiting for their holders; afterwards parent and child let go of
// them, the child recording `reopen` for its first toolkit call.
void lock_for_fork();
void unlock_in_parent_after_fork();
void unlock_in_child_after_fork(spice::ChildReopen reopen);

// Error action RETURN, then error device NULL; a failure of either is an
// unrecoverable failure. Runs only inside the lock, from the set-up.
void set_error_defaults();
Status<error::Error> set_error_action(ErrorAction action);
Status<error::Error> set_error_output_device(const ErrorDevice& device);

// Success, or the pending toolkit failure as a record, after which the
// toolkit's error status is clear again.
Status<error::Error> get_last_error();

namespace spk {

// Position (km) and velocity (km/s) of the target relative to the observer.
using State = std::array<double, 6>;

struct StateWithLightTime {
  State state;
  double light_time_s;
};

// The toolkit's state of `target` seen from `observer` at ephemeris time
// `et` (TDB seconds past J2000) in `frame`.
Result<StateWithLightTime, error::Error> easier_reader(const std::string& target, double et,
                                                      const std::string& frame,
                                                      AberrationCorrection correction,
                                                      const std::string& observer);

}  // namespace spk

namespace data {

// Loads `path` once the look at the file (check_kernel_file) accepts it.
Status<error::Error> furnish(const std::string& path);
// Loads `path`, whose look at the file the caller has already made.
Status<error::Error> furnish_checked(const std::string& path);
Status<error::Error> unload(const std::string& path);

}  // namespace data

}  // namespace tavex::cspice
