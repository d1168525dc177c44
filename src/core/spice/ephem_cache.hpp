// The ephemeris cache: SPICE sampled once on a uniform grid of ephemeris
// times, then body states, rotations, 6x6 state transformations and UTC
// answered from clamped cubic splines and a table, with no toolkit call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/spice/cubic_spline.hpp"

namespace tavex::ephem {

using Vec3 = std::array<double, 3>;
using State6 = std::array<double, 6>;
using Mat3 = std::array<double, 9>;   // row-major
using Mat6 = std::array<double, 36>;  // row-major

// Two key texts, as given at build time (case and blanks significant):
// (target, observer) for bodies, (from, to) for frames.
struct PairKey {
  std::string first;
  std::string second;
};

// Where one time falls on a spline grid: held at the first or last knot, or
// inside interval `lo` with its weights. Every group on the same grid reads
// the same point, so it is found once per time.
struct SplinePoint {
  enum class Where { First, Last, Inside };
  Where where = Where::First;
  std::size_t lo = 0;
  double a = 0.0;
  double b = 0.0;
  double h = 0.0;
};

// The point of x on a strictly increasing grid.
[[gnu::always_inline]] inline SplinePoint locate_on_grid(const std::vector<double>& t, double x) {
  const std::size_t n = t.size();
  if (x <= t[0]) return {SplinePoint::Where::First};
  if (x >= t[n - 1]) return {SplinePoint::Where::Last};
  const std::size_t lo = spline_interval(t.data(), n, x);
  const SplineWeights w = spline_weights(t.data(), lo, x);
  return {SplinePoint::Where::Inside, lo, w.a, w.b, w.h};
}

// How the splines of a group end: natural (zero second derivative) or
// clamped (given slopes).
enum class SplineEnds { Natural, Clamped };

// k cubic splines over one shared grid (n ≥ 2 knots). NOTE: the k series
// share the knots, so one interval search and one set of weights serve
// every component; values and second derivatives are interleaved per knot
// so that an evaluation reads two short runs of memory.
class SplineGroup {
 public:
  // samples: n·k values, sample i component c at i·k + c. Clamped ends:
  // the first `sampled_rates` components take their end slopes from the
  // sampled rates in components [sampled_rates, 2·sampled_rates) (a body's
  // positions from its velocities), every other component from the cubic
  // through its four end samples.
  SplineGroup(std::shared_ptr<const std::vector<double>> grid, std::size_t k,
              const double* samples, SplineEnds ends = SplineEnds::Natural,
              std::size_t sampled_rates = 0);

  // Components [first, first + count) at x (held constant outside the knots).
  void eval(double x, std::size_t first, std::size_t count, double* out) const;
  // The same for a count fixed at compile time, inline so that a hot caller
  // (a body read at every stage of a run) has the whole read in its loop.
  template <std::size_t N>
  void eval_fixed(double x, std::size_t first, double* out) const {
    values_at(locate_on_grid(*grid_, x), first, std::integral_constant<std::size_t, N>{}, out);
  }
  // The same at a point located on this group's grid.
  void eval_at(const SplinePoint& p, std::size_t first, std::size_t count, double* out) const {
    values_at(p, first, count, out);
  }
  const std::vector<double>& grid() const { return *grid_; }
  // Second derivatives of the same components.
  void eval_second(double x, std::size_t first, std::size_t count, double* out) const;

 private:
  const double* knot_row(std::size_t i) const { return data_.data() + i * 2 * k_; }

  // eval_at for a count given at run time or as an integral constant.
  template <class Count>
  [[gnu::always_inline]] void values_at(const SplinePoint& p, std::size_t first, Count count,
                                       double* out) const {
    if (p.where != SplinePoint::Where::Inside) {
      const double* row =
          knot_row(p.where == SplinePoint::Where::First ? 0 : grid_->size() - 1) + first;
      for (std::size_t c = 0; c < count; ++c) out[c] = row[c];
      return;
    }
    const SplineTerms terms = spline_terms({p.a, p.b, p.h});
    const double* r0 = knot_row(p.lo) + first;
    const double* r1 = knot_row(p.lo + 1) + first;
    for (std::size_t c = 0; c < count; ++c) {
      out[c] = spline_value_at(terms, r0[c], r1[c], r0[k_ + c], r1[k_ + c]);
    }
  }

  std::shared_ptr<const std::vector<double>> grid_;
  std::size_t k_;
  std::vector<double> data_;  // per knot: k values, then k second derivatives
};

struct PairKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::pair<std::string_view, std::string_view> key) const {
    std::size_t h1 = std::hash<std::string_view>{}(key.first);
    std::size_t h2 = std::hash<std::string_view>{}(key.second);
    return h1 ^ (h2 + 0x9e3779b97f4a7c15ULL + (h1 << 6) + (h1 >> 2));
  }
  std::size_t operator()(const PairKey& key) const {
    return (*this)(std::pair<std::string_view, std::string_view>{key.first, key.second});
  }
};

struct PairKeyEqual {
  using is_transparent = void;
  using View = std::pair<std::string_view, std::string_view>;
  static View view(const PairKey& k) { return {k.first, k.second}; }
  static View view(View k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return view(a) == view(b);
  }
};

using SplineMap = std::unordered_map<PairKey, SplineGroup, PairKeyHash, PairKeyEqual>;

// Samples of one key on the grid, one entry per grid time.
struct BodySamples {
  PairKey key;
  std::vector<State6> states;  // x, y, z km; vx, vy, vz km/s; J2000, geometric
};
struct FrameSamples {
  PairKey key;
  std::vector<Mat3> matrices;
};
struct SxformSamples {
  PairKey key;
  std::vector<Mat6> matrices;
};

// Grid times and UTC seconds since 2000-01-01T00:00:00 UTC (86400 s per day).
struct UtcTable {
  std::vector<double> et;
  std::vector<double> utc_s;
};

// Why a build failed. A grid too large to allocate is told apart so that
// the entry point can raise MemoryError instead of a build failure.
struct CacheBuildError {
  std::string message;
  bool out_of_memory = false;
  // "Failed(\"...\")": the message in the debug form of a text.
  std::string debug() const;
};

// What the build samples, one call per key and grid time. Error texts are
// reported by the build unchanged.
class EphemSampler {
 public:
  virtual ~EphemSampler() = default;
  virtual Result<State6> body_state(const std::string& target, const std::string& observer,
                                    double et) = 0;
  virtual Result<Mat3> rotation(const std::string& from, const std::string& to, double et) = 0;
  virtual Result<Mat6> state_transform(const std::string& from, const std::string& to,
                                       double et) = 0;
  virtual Result<double> utc_seconds(double et) = 0;
};

struct CacheRequest {
  std::vector<PairKey> targets;      // (target, observer)
  std::vector<PairKey> frame_pairs;  // (from, to), 3x3 rotations
  double et_start = 0.0;
  double et_end = 0.0;
  double dt = 3600.0;
  std::vector<PairKey> sxform_pairs;  // (from, to), 6x6 state transformations
};

// The grid of a build: t0 = et_start - 5·dt, N = ceil((et_end + 5·dt - t0)/dt)
// saturated to an unsigned count, times i·dt + t0 for i = 0..N. An infinite
// span wraps the count N + 1 to zero times; finite ends and step whose N
// saturates ask for more grid times than memory can hold (`too_large`).
struct GridPlan {
  double t0 = 0.0;
  std::size_t count = 0;
  bool too_large = false;
};
GridPlan plan_grid(double et_start, double et_end, double dt);

// Bytes a build of `request` holds per grid time at its peak, at least: the
// grid, its copy in the UTC table and the UTC seconds, and for every key
// its samples and, beside them, its spline's values and second derivatives.
std::uint64_t build_bytes_per_grid_time(const CacheRequest& request);

class EphemCache {
 public:
  // Samples SPICE (through `sampler`) on the padded grid and builds clamped
  // splines (positions clamped with the sampled velocities); the first
  // failure ends the build. The span is the whole padded grid; the window
  // is the requested [et_start, et_end].
  static Result<EphemCache, CacheBuildError> build(const CacheRequest& request,
                                                   EphemSampler& sampler);

  // Natural splines from sampled grids; every check runs before any spline
  // is made. A key given twice keeps its later entry. No UTC table; the
  // span and the window are the whole grid. An interrupted run ends it with
  // "interrupted".
  static Result<EphemCache> from_raw_grids(std::vector<double> t_grid,
                                           const std::vector<BodySamples>& bodies,
                                           const std::vector<FrameSamples>& frames,
                                           const std::vector<SxformSamples>& sxforms);

  // Each evaluation is absent when the key is unknown or et lies outside
  // [span_start, span_end] (a NaN time included). Keys are used as given.
  std::optional<Vec3> body_position(std::string_view target, std::string_view observer,
                                    double et) const;
  std::optional<Vec3> body_velocity(std::string_view target, std::string_view observer,
                                    double et) const;
  std::optional<Vec3> body_acceleration(std::string_view target, std::string_view observer,
                                        double et) const;
  std::optional<Mat3> frame_matrix(std::string_view from, std::string_view to, double et) const;
  std::optional<Mat6> state_transform_matrix(std::string_view from, std::string_view to,
                                             double et) const;

  // UTC seconds at et, linear between grid times; absent without a table
  // or outside the span.
  std::optional<double> utc_seconds(double et) const;

  // The span bounds every evaluation: the first and last grid time.
  bool in_span(double et) const { return et >= span_start_ && et <= span_end_; }
  double span_start() const { return span_start_; }
  double span_end() const { return span_end_; }
  // The window the cache was asked for, inside the span: what a caller
  // checks its coverage against.
  std::pair<double, double> window() const { return {window_start_, window_end_}; }
  const std::optional<UtcTable>& utc_table() const { return utc_; }
  std::size_t body_count() const { return bodies_.size(); }
  std::size_t frame_count() const { return frames_.size(); }
  std::size_t sxform_count() const { return sxforms_.size(); }

  // The spline group of a body key as stored (no name normalisation, no
  // span check), or null: lets a run resolve its keys once.
  const SplineGroup* body_group(std::string_view target, std::string_view observer) const;

 private:
  EphemCache() = default;
  static Result<EphemCache> from_grids(std::vector<double> t_grid,
                                       const std::vector<BodySamples>& bodies,
                                       const std::vector<FrameSamples>& frames,
                                       const std::vector<SxformSamples>& sxforms, SplineEnds ends);
  const SplineGroup* find(const SplineMap& map, std::string_view a, std::string_view b,
                          double et) const;

  std::optional<UtcTable> utc_;
  SplineMap bodies_;
  SplineMap frames_;
  SplineMap sxforms_;
  double span_start_ = 0.0;
  double span_end_ = 0.0;
  double window_start_ = 0.0;
  double window_end_ = 0.0;
};

}  // namespace tavex::ephem
