// Body positions, velocities and frame transformations for the force
// models: the ephemeris cache first, SPICE when nothing is cached.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/spice/ephem_source.hpp"

namespace tavex::forces {

// Finds, once for a run, the spline group of the body of every third-body
// and indirect-term force in the cache `source` reads, relative to
// `observer` (see CachedBody); a force whose key that cache lacks, or any
// force when no cache is enabled, keeps the general road. Call it with the
// source the run installs (the two then read one cache).
void bind_cached_bodies(ForceList& forces, const ephem::EphemSource& source,
                        std::string_view observer);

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

// The same, the bodies of `forces` found first in that cache for the run
// (see bind_cached_bodies).
template <class F>
auto with_run_ephem_source(ForceList& forces, std::string_view observer, F&& f) {
  const ephem::EphemSource source;
  bind_cached_bodies(forces, source, observer);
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

// Whether two body names are the same text. NOTE: names are a few letters
// ("EARTH"), which a library compare takes a call and a length dispatch
// for; two overlapping loads from each end cover up to 16 of them.
inline bool same_name(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  auto same = [&](std::size_t at, auto word) {
    decltype(word) x;
    decltype(word) y;
    std::memcpy(&x, p + at, sizeof x);
    std::memcpy(&y, q + at, sizeof y);
    return x == y;
  };
  if (n >= 8) {
    if (!same(0, std::uint64_t{}) || !same(n - 8, std::uint64_t{})) return false;
    return n <= 16 || std::memcmp(p + 8, q + 8, n - 16) == 0;
  }
  if (n >= 4) return same(0, std::uint32_t{}) && same(n - 4, std::uint32_t{});
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

// The position of a force's body from the group bound to it for the run
// (see bind_cached_bodies) into `out`; false, and nothing read, where the
// general road must answer (no group, another observer, a time outside the
// cache's span). NOTE: the answer of the general road for the same key,
// time and cache, without the names, the thread's run state or the
// cache's maps; inline, as it runs for every body at every stage.
inline bool read_bound_body(const CachedBody& cached, std::string_view observer, double et,
                            Vec3& out) {
  if (cached.group == nullptr || !cached.cache->in_span(et) ||
      !same_name(observer, cached.observer)) {
    return false;
  }
  cached.group->eval_fixed<3>(et, 0, out.data());
  return true;
}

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
