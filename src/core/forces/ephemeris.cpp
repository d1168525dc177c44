// Ephemeris access of the force models: the ephemeris cache first, SPICE
// when nothing is cached.
#include "core/forces/ephemeris.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/base/task_context.hpp"
#include "core/base/thread_state.hpp"
#include "core/spice/spice_ffi.hpp"

namespace tavex::forces {

namespace {

thread_local const ephem::EphemSource* t_source = nullptr;

// NOTE: the body keys a run asks for, resolved to their spline groups on
// first use and kept for the run (the installed source keeps its cache
// alive): a lookup then compares a few short names instead of hashing them
// and probing the cache's maps. The last located time is kept too, since
// every body of one right-hand side is read at the same time on the same
// grid. Answers are those of the general road, bit for bit.
class ResolvedBodies {
 public:
  void clear() {
    count_ = 0;
    cache_ = nullptr;
    point_grid_ = nullptr;
  }

  const ephem::SplineGroup* group(const ephem::EphemCache* cache, std::string_view target,
                                  std::string_view observer) {
    if (cache != cache_) {
      clear();
      cache_ = cache;
    }
    for (std::size_t i = 0; i < count_; ++i) {
      if (entries_[i].target == target && entries_[i].observer == observer) return entries_[i].group;
    }
    const ephem::SplineGroup* g = cache->body_group(ephem::normalize_body_name(target), observer);
    if (g != nullptr && count_ < entries_.size()) {
      entries_[count_++] = {std::string(target), std::string(observer), g};
    }
    return g;
  }

  const ephem::SplinePoint& point(const std::vector<double>& grid, double et) {
    if (point_grid_ != &grid || !(point_et_ == et)) {
      point_ = ephem::locate_on_grid(grid, et);
      point_grid_ = &grid;
      point_et_ = et;
    }
    return point_;
  }

 private:
  struct Entry {
    std::string target;
    std::string observer;
    const ephem::SplineGroup* group = nullptr;
  };
  std::array<Entry, 8> entries_;
  std::size_t count_ = 0;
  const ephem::EphemCache* cache_ = nullptr;
  const std::vector<double>* point_grid_ = nullptr;
  double point_et_ = 0.0;
  ephem::SplinePoint point_;
};

thread_local ResolvedBodies t_resolved;
// Its destructor is registered at a thread's first use, an allocation: done
// when a worker starts.
[[maybe_unused]] const bool resolved_set_up =
    register_thread_state([] { t_resolved.clear(); });

void install_source(const ephem::EphemSource* source) {
  t_source = source;
  t_resolved.clear();
}

// A run's parallel loops carry its source to whatever thread takes their
// tasks.
[[maybe_unused]] const bool source_inherited = register_inheritable(
    {[] { return reinterpret_cast<Inheritable::Word>(t_source); },
     [](Inheritable::Word source) {
       install_source(reinterpret_cast<const ephem::EphemSource*>(source));
     }});

// Position (first = 0) or velocity (first = 3) of a body from the cache of
// the run's installed source; absent whenever the general road must answer
// (no run source, no cache, time outside the span, key not cached).
std::optional<Vec3> resolved_body(std::string_view target, std::string_view observer, double et,
                                  std::size_t first) {
  if (t_source == nullptr) return std::nullopt;
  const ephem::EphemCache* cache = t_source->view().cache();
  if (cache == nullptr || !cache->in_span(et)) return std::nullopt;
  const ephem::SplineGroup* g = t_resolved.group(cache, target, observer);
  if (g == nullptr) return std::nullopt;
  Vec3 out;
  g->eval_at(t_resolved.point(g->grid(), et), first, 3, out.data());
  return out;
}

// NOTE: one source per run, shared by reference with every worker: taking
// the enabled cache anew at each of the many queries of a right-hand side
// makes all threads contend for the cache slot's lock and reference count.
template <class F>
auto with_source(F&& f) {
  if (t_source != nullptr) return f(*t_source);
  const ephem::EphemSource now;
  return f(now);
}

}  // namespace

ScopedEphemSource::ScopedEphemSource(const ephem::EphemSource& source) : previous_(t_source) {
  install_source(&source);
}

ScopedEphemSource::~ScopedEphemSource() { install_source(previous_); }

const ephem::EphemSource* thread_ephem_source() { return t_source; }

std::string direct_failure_text(std::string_view message) {
  return spice_ffi::SpiceFfiError{std::string(message)}.debug();
}

void bind_cached_bodies(ForceList& forces, const ephem::EphemSource& source,
                        std::string_view observer) {
  const std::shared_ptr<const ephem::EphemCache>& cache = source.view().shared_cache();
  auto bind = [&](CachedBody& cached, std::string_view body) {
    cached = {};
    if (!cache) return;
    const ephem::SplineGroup* group =
        cache->body_group(ephem::normalize_body_name(body), observer);
    if (group != nullptr) cached = {cache, group, std::string(observer)};
  };
  for (CompiledForce& force : forces) {
    if (auto* third = std::get_if<ThirdBody>(&force.model)) bind(third->cached, third->body);
    if (auto* indirect = std::get_if<IndirectTerm>(&force.model)) {
      bind(indirect->cached, indirect->body);
    }
  }
}

Result<Vec3> locked_body_position(std::string_view target, std::string_view observer, double et) {
  if (auto fast = resolved_body(target, observer, et, 0)) return *fast;
  return with_source([&](const ephem::EphemSource& source) -> Result<Vec3> {
    // The cache is asked with the texts as given; strings are built only for
    // the toolkit.
    auto cached = source.view().body_position(target, observer, et);
    if (!cached) return fail(ephem::to_spice_error(cached.error()).debug());
    if (*cached) return **cached;
    auto p = source.body_position_locked(std::string(target), std::string(observer), et);
    if (!p) return fail(p.error().debug());
    return *p;
  });
}

namespace {

enum class Half { Position, Velocity };

Result<Vec3> direct_half(Half half, std::string_view target, std::string_view observer,
                         double et) {
  if (auto fast = resolved_body(target, observer, et, half == Half::Position ? 0 : 3)) return *fast;
  return with_source([&](const ephem::EphemSource& source) -> Result<Vec3> {
    const ephem::EphemView& view = source.view();
    auto cached = half == Half::Position ? view.body_position(target, observer, et)
                                         : view.body_velocity(target, observer, et);
    if (!cached) return fail(ephem::to_ffi_error(cached.error()).debug());
    if (*cached) return **cached;
    const std::string t(target), o(observer);
    auto v = half == Half::Position ? source.body_position(t, o, et)
                                    : source.body_velocity(t, o, et);
    if (!v) return fail(v.error().debug());
    return *v;
  });
}

}  // namespace

Result<Vec3> direct_body_position(std::string_view target, std::string_view observer, double et) {
  return direct_half(Half::Position, target, observer, et);
}

Result<Vec3> direct_body_velocity(std::string_view target, std::string_view observer, double et) {
  return direct_half(Half::Velocity, target, observer, et);
}

Result<std::array<double, 36>> direct_sxform(std::string_view from, std::string_view to,
                                             double et) {
  return with_source([&](const ephem::EphemSource& source) -> Result<std::array<double, 36>> {
    auto m = source.sxform(std::string(from), std::string(to), et);
    if (!m) return fail(m.error().debug());
    return *m;
  });
}

}  // namespace tavex::forces
