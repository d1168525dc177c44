// Body positions, velocities and frame transformations for the force
// models: the ephemeris cache first, SPICE when nothing is cached.
#pragma once

#include <array>
#include <string_view>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/spice/ephem_source.hpp"

namespace tavex::forces {

// The ephemeris every force evaluation on this thread reads for the scope's
// lifetime (a propagation installs the source it took before it released
// the interpreter lock), and with it the tasks of the parallel loops started
// meanwhile, on whatever thread takes them. Without one, every query takes
// the cache enabled at that moment.
class ScopedEphemSource {
 public:
  explicit ScopedEphemSource(const ephem::EphemSource& source);
  ~ScopedEphemSource();
  ScopedEphemSource(const ScopedEphemSource&) = delete;
  ScopedEphemSource& operator=(const ScopedEphemSource&) = delete;

 private:
  const ephem::EphemSource* previous_;
};

// The source installed on this thread by a ScopedEphemSource, or none.
const ephem::EphemSource* thread_ephem_source();

// Runs f() with the cache enabled now installed on this thread for the
// whole run: every query of the run reads that cache, with its keys
// resolved once, whatever other threads enable meanwhile.
template <class F>
auto with_run_ephem_source(F&& f) {
  const ephem::EphemSource source;
  ScopedEphemSource scope(source);
  return f();
}

// Calls f(source) with this thread's installed source, else with the cache
// enabled at this moment.
template <class F>
auto with_thread_ephem_source(F&& f) {
  if (const ephem::EphemSource* installed = thread_ephem_source()) return f(*installed);
  const ephem::EphemSource now;
  return f(now);
}

// Error texts are the debug forms of the SPICE errors they stand for, so
// that every caller can embed them unchanged.

// Third-body road: cache, then the locked SPICE wrapper. Errors are the
// debug form of the wrapper's error record (a cache miss included).
Result<Vec3> locked_body_position(std::string_view target, std::string_view observer, double et);

// Direct road: cache, then the unlocked SPICE path. Errors are the debug
// form of the direct path's error (a cache miss included).
Result<Vec3> direct_body_position(std::string_view target, std::string_view observer, double et);
Result<Vec3> direct_body_velocity(std::string_view target, std::string_view observer, double et);
// 6×6 state transformation from `from` to `to`, row-major.
Result<std::array<double, 36>> direct_sxform(std::string_view from, std::string_view to,
                                             double et);

// Debug form of a direct-path failure carrying `message`.
std::string direct_failure_text(std::string_view message);

}  // namespace tavex::forces
