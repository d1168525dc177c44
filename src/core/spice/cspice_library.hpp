// The module's own copy of the CSPICE toolkit: located once, copied to a
// private file and opened locally, so that its global state (kernel pool,
// body names, error status) is separate from any other SPICE in the process.
#pragma once

#include <mutex>
#include <string>

#include "core/base/result.hpp"

namespace tavex::spice {

// The few toolkit functions the module calls, declared here from the
// toolkit's documented C interface (SpiceInt and SpiceBoolean are 32-bit
// `int` on x86-64 Linux, SpiceDouble is `double`).
struct CspiceApi {
  void (*erract_c)(const char* op, int lenout, char* action);
  void (*errdev_c)(const char* op, int lenout, char* device);
  void (*boddef_c)(const char* name, int code);
  void (*furnsh_c)(const char* file);
  void (*unload_c)(const char* file);
  void (*kclear_c)();
  void (*spkezr_c)(const char* target, double et, const char* ref, const char* abcorr,
                   const char* observer, double state[6], double* light_time);
  void (*pxform_c)(const char* from, const char* to, double et, double rotate[3][3]);
  void (*sxform_c)(const char* from, const char* to, double et, double xform[6][6]);
  void (*et2utc_c)(double et, const char* format, int prec, int lenout, char* utcstr);
  void (*ktotal_c)(const char* kind, int* count);
  void (*kdata_c)(int which, const char* kind, int fillen, int typlen, int srclen, char* file,
                  char* filtyp, char* srcfil, int* handle, int* found);
  void (*getmsg_c)(const char* option, int lenout, char* msg);
  void (*qcktrc_c)(int tracelen, char* trace);
  void (*reset_c)();
  int (*failed_c)();
};

// Finds the shared library file of the toolkit (the binding asks the Python
// installation where the spiceypy package keeps it). It is called without
// any lock of this module held, possibly from a thread that has released
// the interpreter lock.
using CspiceLocator = Result<std::string> (*)();

// Installs the locator; the binding does so once when the module is built.
void set_cspice_locator(CspiceLocator locator);

// Uses `path` as the toolkit library instead of asking the locator; only
// effective before the toolkit is first used (C++ tests, embedding hosts).
void set_cspice_library_path(std::string path);

// The loaded toolkit, loading it on first use. Loading copies the library
// to a private temporary directory, opens the copy, resolves the functions
// and sets the toolkit's error action to RETURN and its error device to
// NULL before anything else calls it. A failure is kept and returned again
// by every later call (an error text, never a crash).
Result<const CspiceApi*> cspice();

// The process-wide mutex that serialises every call into the toolkit, on
// every road: the toolkit keeps one global state and is not thread-safe.
// A call sequence that must not interleave with other threads (a query and
// the read-back of its error status) holds it throughout. Re-entrant, so a
// sequence may nest another. Take it only after `cspice()` has returned:
// loading may need the interpreter lock, and no thread may wait for that
// while holding this mutex.
std::recursive_mutex& toolkit_mutex();

// Work the toolkit needs before any other call in a forked child, given the
// toolkit; it holds toolkit_mutex and calls nothing that takes it again.
using ChildReopen = void (*)(const CspiceApi&);

// toolkit_mutex held for a sequence of toolkit calls. In a forked child
// whose fork handler asked for it, the first such hold on any road runs
// the child's reopen work first, once.
class ToolkitCalls {
 public:
  ToolkitCalls();
  ToolkitCalls(const ToolkitCalls&) = delete;
  ToolkitCalls& operator=(const ToolkitCalls&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> hold_;
};

// Fork handlers of the loader's mutex and toolkit_mutex, run by those of
// the locked road (which order them after SPICE_LOCK): before a fork both
// are taken, waiting for their holders; afterwards the parent releases
// them and the child, whose other threads are gone, starts with fresh ones.
// The child's handler also records `reopen` (none: nothing to do) for the
// first ToolkitCalls there; it does nothing else, the toolkit untouched.
void lock_toolkit_for_fork();
void unlock_toolkit_after_fork();
void reset_toolkit_in_child(ChildReopen reopen);

}  // namespace tavex::spice
