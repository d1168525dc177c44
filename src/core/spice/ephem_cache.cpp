// The ephemeris cache: SPICE sampled once on a uniform grid of ephemeris
// times, then body states, rotations, 6x6 state transformations and UTC
// answered from clamped cubic splines and a table, with no toolkit call.
#include "core/spice/ephem_cache.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/spice/cubic_spline.hpp"

namespace tavex::ephem {

// ---------------------------------------------------------------- SplineGroup

SplineGroup::SplineGroup(std::shared_ptr<const std::vector<double>> grid, std::size_t k,
                         const double* samples, SplineEnds ends, std::size_t sampled_rates)
    : grid_(std::move(grid)), k_(k) {
  const std::vector<double>& t = *grid_;
  const std::size_t n = t.size();
  data_.resize(n * 2 * k);
  std::vector<double> m(n);
  for (std::size_t c = 0; c < k; ++c) {
    if (ends == SplineEnds::Natural) {
      natural_second_derivatives(t.data(), samples + c, n, k, m.data());
    } else {
      const auto [first, last] =
          c < sampled_rates
              ? std::pair{samples[c + sampled_rates], samples[(n - 1) * k + c + sampled_rates]}
              : end_slopes(t.data(), samples + c, n, k);
      clamped_second_derivatives(t.data(), samples + c, n, k, first, last, m.data());
    }
    for (std::size_t i = 0; i < n; ++i) {
      data_[i * 2 * k + c] = samples[i * k + c];
      data_[i * 2 * k + k + c] = m[i];
    }
  }
}

void SplineGroup::eval(double x, std::size_t first, std::size_t count, double* out) const {
  eval_at(locate_on_grid(*grid_, x), first, count, out);
}

void SplineGroup::eval_second(double x, std::size_t first, std::size_t count,
                              double* out) const {
  const std::vector<double>& t = *grid_;
  const std::size_t n = t.size();
  if (x <= t[0] || x >= t[n - 1]) {
    const double* row = knot_row(x <= t[0] ? 0 : n - 1);
    for (std::size_t c = 0; c < count; ++c) out[c] = row[k_ + first + c];
    return;
  }
  std::size_t lo = spline_interval(t.data(), n, x);
  SplineWeights w = spline_weights(t.data(), lo, x);
  const double* r0 = knot_row(lo);
  const double* r1 = knot_row(lo + 1);
  for (std::size_t c = first; c < first + count; ++c) {
    out[c - first] = spline_second(w, r0[k_ + c], r1[k_ + c]);
  }
}

// ------------------------------------------------------------------- errors

std::string CacheBuildError::debug() const { return "Failed(" + fmt_debug_str(message) + ")"; }

// --------------------------------------------------------------------- grid

GridPlan plan_grid(double et_start, double et_end, double dt) {
  GridPlan plan;
  plan.t0 = et_start - 5.0 * dt;
  double steps = std::ceil(((et_end + 5.0 * dt) - plan.t0) / dt);
  // A float-to-count conversion that saturates: negative and NaN give 0.
  std::uint64_t n = 0;
  if (steps >= 18446744073709551616.0) {  // 2^64
    n = std::numeric_limits<std::uint64_t>::max();
    plan.too_large = std::isfinite(et_start) && std::isfinite(et_end) && std::isfinite(dt);
  } else if (steps > 0.0) {
    n = static_cast<std::uint64_t>(steps);
  }
  // NOTE: N + 1 wraps for a saturated N, so an infinite span gives no grid
  // times and the build ends on the grid-length check, not in an endless
  // sampling loop.
  plan.count = static_cast<std::size_t>(n + 1);
  return plan;
}

std::uint64_t build_bytes_per_grid_time(const CacheRequest& request) {
  constexpr std::uint64_t kDouble = sizeof(double);
  // Samples of k components, then k spline values and k second derivatives.
  auto per_key = [](std::uint64_t k) { return 3 * k * kDouble; };
  return 3 * kDouble + request.targets.size() * per_key(std::tuple_size_v<State6>) +
         request.frame_pairs.size() * per_key(std::tuple_size_v<Mat3>) +
         request.sxform_pairs.size() * per_key(std::tuple_size_v<Mat6>);
}

// -------------------------------------------------------------------- build

namespace {

template <class T>
Result<EphemCache, CacheBuildError> failed(T&& message) {
  return fail(CacheBuildError{std::string(std::forward<T>(message)), false});
}

}  // namespace

Result<EphemCache, CacheBuildError> EphemCache::build(const CacheRequest& request,
                                                      EphemSampler& sampler) {
  if (request.et_start >= request.et_end) return failed("et_end must be > et_start");
  if (request.dt <= 0.0) return failed("dt must be positive");
  const GridPlan plan = plan_grid(request.et_start, request.et_end, request.dt);
  if (plan.too_large) {
    return fail(CacheBuildError{"ephem cache grid of more than 2^64 points does not fit in memory",
                                true});
  }

  std::vector<double> grid;
  std::vector<BodySamples> bodies;
  std::vector<FrameSamples> frames;
  std::vector<SxformSamples> sxforms;
  std::vector<double> utc;
  // Everything the samples need is reserved before the first toolkit call,
  // so a grid too large for memory fails at once rather than after hours
  // of sampling.
  try {
    grid.reserve(plan.count);
    // NOTE: a grid of hundreds of millions of times takes seconds to fill.
    constexpr std::size_t kTimesPerPoll = 4096;
    for (std::size_t i = 0; i < plan.count; ++i) {
      if (i % kTimesPerPoll == 0 && interrupt_requested()) return failed(kInterruptedText);
      grid.push_back(static_cast<double>(i) * request.dt + plan.t0);
    }
    for (const PairKey& key : request.targets) {
      bodies.push_back({key, {}});
      bodies.back().states.reserve(plan.count);
    }
    for (const PairKey& key : request.frame_pairs) {
      frames.push_back({key, {}});
      frames.back().matrices.reserve(plan.count);
    }
    for (const PairKey& key : request.sxform_pairs) {
      sxforms.push_back({key, {}});
      sxforms.back().matrices.reserve(plan.count);
    }
    utc.reserve(plan.count);
  } catch (const std::bad_alloc&) {
    return fail(CacheBuildError{
        format("ephem cache grid of {} points does not fit in memory", plan.count), true});
  } catch (const std::length_error&) {
    return fail(CacheBuildError{
        format("ephem cache grid of {} points does not fit in memory", plan.count), true});
  }

  for (BodySamples& body : bodies) {
    for (double et : grid) {
      if (interrupt_requested()) return failed(kInterruptedText);
      auto state = sampler.body_state(body.key.first, body.key.second, et);
      if (!state) return failed(std::move(state).error());
      body.states.push_back(*state);
    }
  }
  for (FrameSamples& frame : frames) {
    for (double et : grid) {
      if (interrupt_requested()) return failed(kInterruptedText);
      auto matrix = sampler.rotation(frame.key.first, frame.key.second, et);
      if (!matrix) return failed(std::move(matrix).error());
      frame.matrices.push_back(*matrix);
    }
  }
  for (SxformSamples& sxform : sxforms) {
    for (double et : grid) {
      if (interrupt_requested()) return failed(kInterruptedText);
      auto matrix = sampler.state_transform(sxform.key.first, sxform.key.second, et);
      if (!matrix) return failed(std::move(matrix).error());
      sxform.matrices.push_back(*matrix);
    }
  }
  for (double et : grid) {
    if (interrupt_requested()) return failed(kInterruptedText);
    auto u = sampler.utc_seconds(et);
    if (!u) return failed(std::move(u).error());
    utc.push_back(*u);
  }

  try {
    std::vector<double> table_et = grid;
    // NOTE: clamped, not natural, ends: natural ends pull every series off
    // by up to h²·max|f''|/4 at the grid's ends, still ~1e-3 of that five
    // knots inside; clamped ends keep the interior's error up to the ends.
    auto cache = from_grids(std::move(grid), bodies, frames, sxforms, SplineEnds::Clamped);
    if (!cache) return failed(std::move(cache).error());
    cache->utc_ = UtcTable{std::move(table_et), std::move(utc)};
    // NOTE: the padded grid bounds every evaluation (the span stays the
    // grid's): with clamped ends the padding is as accurate as the window,
    // and a run that ends on the window's end reads past it (the stage of
    // RK89 at c = 4/3 lies a third of a step beyond the step).
    cache->window_start_ = request.et_start;
    cache->window_end_ = request.et_end;
    return std::move(*cache);
  } catch (const std::bad_alloc&) {
    return fail(CacheBuildError{
        format("ephem cache splines of {} points do not fit in memory", plan.count), true});
  }
}

// ----------------------------------------------------------- from_raw_grids

namespace {

template <class Samples, class Field>
std::optional<std::string> check_lengths(const std::vector<Samples>& entries, Field field,
                                         std::size_t n, const char* pattern) {
  for (const Samples& entry : entries) {
    std::size_t count = (entry.*field).size();
    if (count != n) return format(pattern, entry.key.first, entry.key.second, count, n);
  }
  return std::nullopt;
}

template <class Samples, class Field>
void insert_groups(SplineMap& map, const std::vector<Samples>& entries, Field field,
                   const std::shared_ptr<const std::vector<double>>& grid, SplineEnds ends,
                   std::size_t sampled_rates = 0) {
  for (const Samples& entry : entries) {
    const auto& samples = entry.*field;
    using Sample = typename std::decay_t<decltype(samples)>::value_type;
    constexpr std::size_t k = std::tuple_size_v<Sample>;
    // std::array<double, k> elements are laid out contiguously in the vector.
    map.insert_or_assign(entry.key,
                         SplineGroup(grid, k, samples.front().data(), ends, sampled_rates));
  }
}

}  // namespace

Result<EphemCache> EphemCache::from_raw_grids(std::vector<double> t_grid,
                                              const std::vector<BodySamples>& bodies,
                                              const std::vector<FrameSamples>& frames,
                                              const std::vector<SxformSamples>& sxforms) {
  return from_grids(std::move(t_grid), bodies, frames, sxforms, SplineEnds::Natural);
}

Result<EphemCache> EphemCache::from_grids(std::vector<double> t_grid,
                                          const std::vector<BodySamples>& bodies,
                                          const std::vector<FrameSamples>& frames,
                                          const std::vector<SxformSamples>& sxforms,
                                          SplineEnds ends) {
  const std::size_t n = t_grid.size();
  if (n < 2) return fail("t_grid 至少需要 2 个采样点");
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!(t_grid[i + 1] > t_grid[i])) return fail("t_grid 必须严格递增");
  }
  if (auto e = check_lengths(bodies, &BodySamples::states, n,
                             "body ({}, {}) 状态数 {} != 网格长度 {}")) {
    return fail(std::move(*e));
  }
  if (auto e = check_lengths(frames, &FrameSamples::matrices, n,
                             "frame ({}, {}) 矩阵数 {} != 网格长度 {}")) {
    return fail(std::move(*e));
  }
  if (auto e = check_lengths(sxforms, &SxformSamples::matrices, n,
                             "sxform ({}, {}) 矩阵数 {} != 网格长度 {}")) {
    return fail(std::move(*e));
  }
  EphemCache cache;
  cache.span_start_ = t_grid.front();
  cache.span_end_ = t_grid.back();
  cache.window_start_ = cache.span_start_;
  cache.window_end_ = cache.span_end_;
  auto grid = std::make_shared<const std::vector<double>>(std::move(t_grid));
  try {
    // A body's positions are clamped with its sampled velocities.
    insert_groups(cache.bodies_, bodies, &BodySamples::states, grid, ends, 3);
    insert_groups(cache.frames_, frames, &FrameSamples::matrices, grid, ends);
    insert_groups(cache.sxforms_, sxforms, &SxformSamples::matrices, grid, ends);
  } catch (const Interrupted&) {
    return fail(kInterruptedText);
  }
  return cache;
}

// --------------------------------------------------------------- evaluation

const SplineGroup* EphemCache::find(const SplineMap& map, std::string_view a,
                                    std::string_view b, double et) const {
  if (!in_span(et)) return nullptr;
  auto it = map.find(std::pair<std::string_view, std::string_view>{a, b});
  return it == map.end() ? nullptr : &it->second;
}

namespace {

// The components [first, first + size of Out) of a group at et, read by
// `eval` (values or second derivatives); none without a group.
template <class Out, auto eval = &SplineGroup::eval>
std::optional<Out> sample(const SplineGroup* g, double et, std::size_t first) {
  if (g == nullptr) return std::nullopt;
  Out out;
  (g->*eval)(et, first, out.size(), out.data());
  return out;
}

}  // namespace

const SplineGroup* EphemCache::body_group(std::string_view target,
                                          std::string_view observer) const {
  auto it = bodies_.find(std::pair<std::string_view, std::string_view>{target, observer});
  return it == bodies_.end() ? nullptr : &it->second;
}

std::optional<Vec3> EphemCache::body_position(std::string_view target,
                                              std::string_view observer, double et) const {
  return sample<Vec3>(find(bodies_, target, observer, et), et, 0);
}

std::optional<Vec3> EphemCache::body_velocity(std::string_view target,
                                              std::string_view observer, double et) const {
  return sample<Vec3>(find(bodies_, target, observer, et), et, 3);
}

std::optional<Vec3> EphemCache::body_acceleration(std::string_view target,
                                                  std::string_view observer, double et) const {
  return sample<Vec3, &SplineGroup::eval_second>(find(bodies_, target, observer, et), et, 0);
}

std::optional<Mat3> EphemCache::frame_matrix(std::string_view from, std::string_view to,
                                             double et) const {
  return sample<Mat3>(find(frames_, from, to, et), et, 0);
}

std::optional<Mat6> EphemCache::state_transform_matrix(std::string_view from,
                                                       std::string_view to, double et) const {
  return sample<Mat6>(find(sxforms_, from, to, et), et, 0);
}

std::optional<double> EphemCache::utc_seconds(double et) const {
  if (!utc_ || !in_span(et)) return std::nullopt;
  const std::vector<double>& t = utc_->et;
  const std::vector<double>& u = utc_->utc_s;
  if (t.empty() || et < t.front() || et > t.back()) return std::nullopt;
  // k = number of grid times at or before et, at least 1; a NaN time counts
  // none and so reads the first interval, giving a NaN value.
  auto k = static_cast<std::size_t>(
      std::partition_point(t.begin(), t.end(), [et](double x) { return x <= et; }) - t.begin());
  std::size_t i0 = std::max<std::size_t>(k, 1) - 1;
  if (i0 + 1 == t.size()) return u[i0];
  std::size_t i1 = i0 + 1;
  return u[i0] + (u[i1] - u[i0]) * ((et - t[i0]) / (t[i1] - t[i0]));
}

}  // namespace tavex::ephem
