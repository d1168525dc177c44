// The process-wide ephemeris cache slot, strict mode and the lookups through
// which force models ask for body states, rotations, state transformations
// and UTC: a value, "not cached" (ask SPICE) or a cache miss.
#include "core/spice/cache_state.hpp"

#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "core/base/fork_handlers.hpp"
#include "core/base/format.hpp"
#include "core/base/task_context.hpp"

namespace tavex::ephem {

namespace {

// The slot: a reader-writer lock around the enabled cache. Readers hold the
// lock only to copy the pointer; evaluation runs on the copy, which keeps
// the cache alive, so no lookup ever waits while holding the lock.
std::shared_mutex& slot_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}
// NOTE: a forked child lacks every thread but the forking one; a reader
// inside the slot at the fork would leave it locked there forever. The fork
// waits for the slot to be free, and the child starts with a fresh lock.
void lock_slot_for_fork() { slot_mutex().lock(); }
void unlock_slot_in_parent() { slot_mutex().unlock(); }
void reset_slot_in_child() { new (&slot_mutex()) std::shared_mutex; }
[[maybe_unused]] const bool fork_steps = set_fork_steps(
    ForkStage::ephemeris_cache, {lock_slot_for_fork, unlock_slot_in_parent, reset_slot_in_child});

std::shared_ptr<const EphemCache>& slot() {
  static std::shared_ptr<const EphemCache> cache;
  return cache;
}

constinit thread_local std::int64_t strict_depth = 0;
// A run's parallel loops carry its mode to whatever thread takes their tasks.
[[maybe_unused]] const bool strict_inherited = register_inheritable(
    {[] { return static_cast<Inheritable::Word>(strict_depth); },
     [](Inheritable::Word depth) { strict_depth = static_cast<std::int64_t>(depth); }});

CacheMissError miss_for(const EphemCache& cache, std::string key, double et) {
  if (cache.in_span(et)) return CacheMissError::key_not_registered(std::move(key));
  return CacheMissError::out_of_range(et, cache.span_start(), cache.span_end());
}

std::string pair_text(std::string_view prefix, std::string_view a, std::string_view b) {
  std::string text(prefix);
  text += '(';
  text += a;
  text += ", ";
  text += b;
  text += ')';
  return text;
}

}  // namespace

std::string CacheMissError::text() const {
  switch (kind) {
    case Kind::NotEnabled:
      return "ephem cache not enabled";
    case Kind::KeyNotRegistered:
      return "ephem cache key not registered: " + key;
    case Kind::OutOfRange:
      return format("ephem cache et {} out of range [{}, {}]", et, span_start, span_end);
  }
  return {};
}

EphemView EphemView::current() {
  std::shared_lock lock(slot_mutex());
  return EphemView(slot());
}

std::optional<std::pair<double, double>> EphemView::window() const {
  if (!cache_) return std::nullopt;
  return cache_->window();
}

Lookup<Vec3> EphemView::body(BodyPart part, std::string_view target,
                             std::string_view observer, double et) const {
  if (!cache_) {
    if (strict_enabled()) return fail(CacheMissError::not_enabled());
    return std::optional<Vec3>{};
  }
  std::string_view name = normalize_body_name(target);
  std::optional<Vec3> value;
  switch (part) {
    case BodyPart::Position:
      value = cache_->body_position(name, observer, et);
      break;
    case BodyPart::Velocity:
      value = cache_->body_velocity(name, observer, et);
      break;
    case BodyPart::Acceleration:
      value = cache_->body_acceleration(name, observer, et);
      break;
  }
  if (value) return value;
  return fail(miss_for(*cache_, pair_text("", target, observer), et));
}

Lookup<Vec3> EphemView::body_position(std::string_view target, std::string_view observer,
                                      double et) const {
  return body(BodyPart::Position, target, observer, et);
}

Lookup<Vec3> EphemView::body_velocity(std::string_view target, std::string_view observer,
                                      double et) const {
  return body(BodyPart::Velocity, target, observer, et);
}

Lookup<Vec3> EphemView::body_acceleration(std::string_view target, std::string_view observer,
                                          double et) const {
  return body(BodyPart::Acceleration, target, observer, et);
}

Lookup<Mat3> EphemView::frame_matrix(std::string_view from, std::string_view to,
                                     double et) const {
  if (!cache_) {
    if (strict_enabled()) return fail(CacheMissError::not_enabled());
    return std::optional<Mat3>{};
  }
  if (auto value = cache_->frame_matrix(from, to, et)) return value;
  return fail(miss_for(*cache_, pair_text("frame ", from, to), et));
}

Lookup<Mat6> EphemView::sxform(std::string_view from, std::string_view to, double et) const {
  if (!cache_) {
    if (strict_enabled()) return fail(CacheMissError::not_enabled());
    return std::optional<Mat6>{};
  }
  if (auto value = cache_->state_transform_matrix(from, to, et)) return value;
  return fail(miss_for(*cache_, pair_text("sxform ", from, to), et));
}

Lookup<UtcCalendar> EphemView::utc_calendar(double et) const {
  if (!cache_) {
    if (strict_enabled()) return fail(CacheMissError::not_enabled());
    return std::optional<UtcCalendar>{};
  }
  if (!cache_->utc_table()) return fail(CacheMissError::key_not_registered("utc calendar"));
  auto u = cache_->utc_seconds(et);
  if (!u) return fail(CacheMissError::out_of_range(et, cache_->span_start(), cache_->span_end()));
  return std::optional<UtcCalendar>{spice_ffi::utc_seconds_to_calendar(*u)};
}

void enable(std::shared_ptr<const EphemCache> cache) {
  {
    std::unique_lock lock(slot_mutex());
    slot().swap(cache);
  }
  // `cache` now holds the previous one, freed here (outside the lock) unless
  // a running computation still has a view of it.
}

void disable() {
  std::shared_ptr<const EphemCache> previous;
  std::unique_lock lock(slot_mutex());
  slot().swap(previous);
  lock.unlock();
}

std::optional<std::pair<double, double>> enabled_span() {
  const EphemView view = EphemView::current();
  if (!view.has_cache()) return std::nullopt;
  return std::pair{view.cache()->span_start(), view.cache()->span_end()};
}

bool strict_enabled() { return strict_depth > 0; }

StrictGuard::StrictGuard() { ++strict_depth; }

StrictGuard::~StrictGuard() { --strict_depth; }

std::string_view normalize_body_name(std::string_view name) {
  std::size_t i = 0;
  bool negative = false;
  if (!name.empty() && (name[0] == '+' || name[0] == '-')) {
    negative = name[0] == '-';
    i = 1;
  }
  if (i == name.size()) return name;
  std::int64_t value = 0;
  for (; i < name.size(); ++i) {
    char c = name[i];
    if (c < '0' || c > '9') return name;
    value = value * 10 + (c - '0');
    // Beyond the 32-bit range the text is not a body code; stop before the
    // accumulator could overflow on a long run of digits.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
      return name;
    }
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return name;
  switch (value) {
    case 1: return "MERCURY";
    case 2: return "VENUS";
    case 4: return "MARS";
    case 5: return "JUPITER";
    case 6: return "SATURN";
    case 7: return "URANUS";
    case 8: return "NEPTUNE";
    case 10: return "SUN";
    case 301: return "MOON";
    case 399: return "EARTH";
    default: return name;
  }
}

}  // namespace tavex::ephem
