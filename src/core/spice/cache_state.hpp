// The process-wide ephemeris cache slot, strict mode and the lookups through
// which force models ask for body states, rotations, state transformations
// and UTC: a value, "not cached" (ask SPICE) or a cache miss.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"
#include "core/spice/ephem_cache.hpp"
#include "core/spice/spice_ffi.hpp"

namespace tavex::ephem {

// Why a lookup failed.
struct CacheMissError {
  enum class Kind { NotEnabled, KeyNotRegistered, OutOfRange };
  Kind kind = Kind::NotEnabled;
  std::string key;  // KeyNotRegistered: "(t, o)", "frame (f, t)", "sxform (f, t)", "utc calendar"
  double et = 0.0;  // OutOfRange: the time and the cache's span
  double span_start = 0.0;
  double span_end = 0.0;

  static CacheMissError not_enabled() { return {}; }
  static CacheMissError key_not_registered(std::string key) {
    return {Kind::KeyNotRegistered, std::move(key), 0.0, 0.0, 0.0};
  }
  static CacheMissError out_of_range(double et, double start, double end) {
    return {Kind::OutOfRange, {}, et, start, end};
  }
  // "ephem cache not enabled", "ephem cache key not registered: {}",
  // "ephem cache et {} out of range [{}, {}]".
  std::string text() const;
};

// A lookup answers with a value (from the cache), nothing (no cache and
// strict mode off: the caller asks SPICE) or a miss.
template <class T>
using Lookup = Result<std::optional<T>, CacheMissError>;

// UTC calendar fields of one epoch: year, day of year (1 = 1 January) and
// seconds of day.
using UtcCalendar = spice_ffi::UtcCalendar;

// The cache seen by one computation. A view holds its cache alive, so a run
// that takes a view before it releases the interpreter lock keeps answering
// from that cache even if another thread enables or disables one meanwhile.
// Strict mode is read at every lookup that finds no cache. Views are cheap
// to copy and safe to share between threads.
class EphemView {
 public:
  EphemView() = default;
  explicit EphemView(std::shared_ptr<const EphemCache> cache) : cache_(std::move(cache)) {}

  // The cache enabled at this moment (or none).
  static EphemView current();

  bool has_cache() const { return cache_ != nullptr; }
  const EphemCache* cache() const { return cache_.get(); }
  const std::shared_ptr<const EphemCache>& shared_cache() const { return cache_; }
  // (start, end) of the window the cache was asked for (its padded grid
  // reaches five steps beyond each end), absent without a cache.
  std::optional<std::pair<double, double>> window() const;

  // Body lookups normalise the target (see normalize_body_name); the
  // observer and the frame names are used as given.
  Lookup<Vec3> body_position(std::string_view target, std::string_view observer,
                             double et) const;
  Lookup<Vec3> body_velocity(std::string_view target, std::string_view observer,
                             double et) const;
  // Second derivative of the position splines: piecewise linear in time.
  Lookup<Vec3> body_acceleration(std::string_view target, std::string_view observer,
                                 double et) const;
  Lookup<Mat3> frame_matrix(std::string_view from, std::string_view to, double et) const;
  Lookup<Mat6> sxform(std::string_view from, std::string_view to, double et) const;
  Lookup<UtcCalendar> utc_calendar(double et) const;

 private:
  enum class BodyPart { Position, Velocity, Acceleration };
  Lookup<Vec3> body(BodyPart part, std::string_view target, std::string_view observer,
                    double et) const;

  std::shared_ptr<const EphemCache> cache_;
};

// One-off lookups against the cache enabled at the moment of the call.
inline Lookup<Vec3> lookup_body_position(std::string_view target, std::string_view observer,
                                         double et) {
  return EphemView::current().body_position(target, observer, et);
}
inline Lookup<Vec3> lookup_body_velocity(std::string_view target, std::string_view observer,
                                         double et) {
  return EphemView::current().body_velocity(target, observer, et);
}
inline Lookup<Vec3> lookup_body_acceleration(std::string_view target,
                                             std::string_view observer, double et) {
  return EphemView::current().body_acceleration(target, observer, et);
}
inline Lookup<Mat3> lookup_frame_matrix(std::string_view from, std::string_view to, double et) {
  return EphemView::current().frame_matrix(from, to, et);
}
inline Lookup<Mat6> lookup_sxform(std::string_view from, std::string_view to, double et) {
  return EphemView::current().sxform(from, to, et);
}
inline Lookup<UtcCalendar> lookup_utc_calendar(double et) {
  return EphemView::current().utc_calendar(et);
}

// Installs a built cache, replacing the previous one. A previous cache lives
// on until the last view of it ends.
void enable(std::shared_ptr<const EphemCache> cache);
// Empties the slot; harmless when nothing is enabled.
void disable();
// The span of the enabled cache, its padded grid, which bounds every
// lookup (not the window it was asked for, see EphemView::window); absent
// when none is enabled.
std::optional<std::pair<double, double>> enabled_span();

// Strict mode: on for the calling thread while at least one StrictGuard
// made on it is alive. A guarded run holds one on its own thread; the tasks
// of the parallel loops it starts (and of the loops nested in those) run in
// its mode on whatever thread takes them (see core/base/task_context.hpp).
// NOTE: per thread, not per process: the run keeps its own threads off
// SPICE, and every other thread's calls answer as if no run were going on.
// A count rather than a saved flag, so guards on one thread nest.
bool strict_enabled();

class StrictGuard {
 public:
  StrictGuard();
  ~StrictGuard();
  StrictGuard(const StrictGuard&) = delete;
  StrictGuard& operator=(const StrictGuard&) = delete;
};

// "301" -> "MOON" and the other nine body codes of the module's SPICE set-up
// (an optional sign, ASCII digits, 32-bit range, leading zeros allowed);
// any other text comes back unchanged. Allocates nothing.
std::string_view normalize_body_name(std::string_view name);

}  // namespace tavex::ephem
