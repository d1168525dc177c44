// Transfer geometry kernels: brute-force nearest samples with strict
// comparisons (first index wins ties, NaN never wins) and sphere tests.
#include "core/search/geometry.hpp"

#include <cmath>
#include <limits>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"

namespace tavex::search {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Distances at or above this, and finite, are taken by the plain root of the
// sum of squares. NOTE: 2^-500: the squares of such a distance are 2^22
// times the smallest normal double, so a coordinate's square that underflows
// moves their sum by far less than an ulp.
constexpr double kSmallestPlainDistance = 0x1p-500;

Status<std::string> require_states6(std::size_t length) {
  if (length % 6 != 0) return fail(format("states 展平长度必须是 6 的倍数，得到 {}", length));
  return ok_status();
}

// NOTE: branch-free, on values a state row brings into the cache anyway: a
// separate pass over the states cost a sixth of a call on a million of them.
bool values_finite(const double* p, std::size_t n) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  bool finite = true;
  for (std::size_t c = 0; c < n; ++c) finite &= std::abs(p[c]) <= kLargest;
  return finite;
}

// The nearest orbit sample to position p, its distances taken by hypot.
// NOTE: for a row whose nearest squared distance left the normal range:
// overflowed (positions more than about 1e154 apart), which would read as
// infinitely far, or fell below the smallest normal double (closer than
// about 1e-154), which loses digits and reads as 0 below about 1e-162, so
// that nearer and farther samples tie. hypot scales before it squares, so
// only distances beyond the largest double stay infinite. A row whose
// nearest squared distance is normal needs no second look: a pair whose
// square overflowed lies farther, and one whose square underflowed would
// have come out nearer.
void nearest_by_hypot(const double* p, const double* orbit, std::size_t n_orbit, double& best,
                      std::size_t& best_idx) {
  best = kInf;
  best_idx = 0;
  for (std::size_t j = 0; j < n_orbit; ++j) {
    const double* q = orbit + 6 * j;
    const double dist = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
    if (best > dist) {
      best = dist;
      best_idx = j;
    }
  }
}

DistanceSeries empty_series(std::size_t n_traj) {
  DistanceSeries s;
  s.d_per_step.resize(n_traj);
  s.orbit_idx_per_step.resize(n_traj);
  return s;
}

}  // namespace

Status<std::string> nearest_range(const double* trajectory, const double* orbit,
                                  std::size_t n_orbit, std::size_t first, std::size_t end,
                                  double* d_out, std::size_t* idx_out) {
  const InterruptPoll interrupt;
  for (std::size_t k = first; k < end; ++k) {
    if (interrupt.requested()) return fail(kInterruptedText);
    const double* p = trajectory + 6 * k;
    if (!values_finite(p + 3, 3)) return fail(kNonFiniteStatesText);
    double best = kInf;
    std::size_t best_idx = 0;
    for (std::size_t j = 0; j < n_orbit; ++j) {
      const double* q = orbit + 6 * j;
      const double dx = p[0] - q[0];
      const double dy = p[1] - q[1];
      const double dz = p[2] - q[2];
      const double dist = std::sqrt((dx * dx + dy * dy) + dz * dz);
      if (best > dist) {
        best = dist;
        best_idx = j;
      }
    }
    // NOTE: a position that is not finite is never nearer than +inf, so
    // only such rows need their positions tested.
    if (best == kInf && !values_finite(p, 3)) return fail(kNonFiniteStatesText);
    if (!(best >= kSmallestPlainDistance && best < kInf)) {
      nearest_by_hypot(p, orbit, n_orbit, best, best_idx);
    }
    d_out[k] = best;
    idx_out[k] = best_idx;
  }
  return ok_status();
}

Result<DistanceSeries, std::string> compute_distance_series_chunked(
    std::span<const double> trajectory, std::span<const double> orbit) {
  if (auto st = require_states6(trajectory.size()); !st) return fail(st.error());
  if (auto st = require_states6(orbit.size()); !st) return fail(st.error());
  const std::size_t n_traj = trajectory.size() / 6;
  const std::size_t n_orbit = orbit.size() / 6;
  const std::size_t width = std::max<std::size_t>(n_orbit, 1);
  std::size_t rows = width <= kDistancePairsPerBlock ? kDistancePairsPerBlock / width : 0;
  rows = std::max<std::size_t>(rows, 1);
  DistanceSeries s = empty_series(n_traj);
  for (std::size_t first = 0; first < n_traj; first += rows) {
    const std::size_t end = std::min(n_traj, first + rows);
    if (auto st = nearest_range(trajectory.data(), orbit.data(), n_orbit, first, end,
                                s.d_per_step.data(), s.orbit_idx_per_step.data());
        !st) {
      return fail(std::move(st).error());
    }
  }
  return s;
}

Result<DistanceSeries, std::string> compute_distance_series(std::span<const double> trajectory,
                                                            std::span<const double> orbit) {
  if (auto st = require_states6(trajectory.size()); !st) return fail(st.error());
  if (auto st = require_states6(orbit.size()); !st) return fail(st.error());
  const std::size_t n_traj = trajectory.size() / 6;
  const std::size_t n_orbit = orbit.size() / 6;
  // NOTE: the product is compared by division so that it cannot overflow.
  if (n_orbit != 0 && n_traj > kDistancePairsPerBlock / n_orbit) {
    return compute_distance_series_chunked(trajectory, orbit);
  }
  DistanceSeries s = empty_series(n_traj);
  if (auto st = nearest_range(trajectory.data(), orbit.data(), n_orbit, 0, n_traj,
                              s.d_per_step.data(), s.orbit_idx_per_step.data());
      !st) {
    return fail(std::move(st).error());
  }
  return s;
}

MinDistance min_distance_of(const DistanceSeries& series) {
  double best = kInf;
  std::size_t step = 0;
  for (std::size_t k = 0; k < series.d_per_step.size(); ++k) {
    if (best > series.d_per_step[k]) {
      best = series.d_per_step[k];
      step = k;
    }
  }
  return MinDistance{best, step, series.orbit_idx_per_step[step]};
}

LocalMinimum local_minimum_of(const std::vector<double>& d) {
  LocalMinimum out{false, kInf, -1};
  for (std::size_t i = 1; i + 1 < d.size(); ++i) {
    if (d[i - 1] > d[i] && d[i + 1] > d[i] && (!out.found || out.dist > d[i])) {
      out = {true, d[i], static_cast<std::int64_t>(i)};
    }
  }
  return out;
}

Result<MinDistance, std::string> compute_min_distance(std::span<const double> trajectory,
                                                      std::span<const double> orbit) {
  auto series = compute_distance_series(trajectory, orbit);
  if (!series) return fail(std::move(series).error());
  if (series->d_per_step.empty()) return fail("轨迹至少需要一个状态");
  return min_distance_of(*series);
}

Result<IntersectionCheck, std::string> detect_intersection(std::span<const double> trajectory,
                                                           std::span<const double> orbit,
                                                           double threshold) {
  // No trajectory sample, no nearest point: nothing can intersect.
  if (trajectory.size() < 6 && trajectory.size() % 6 == 0) return IntersectionCheck{};
  auto nearest = compute_min_distance(trajectory, orbit);
  if (!nearest) return fail(std::move(nearest).error());
  IntersectionCheck out;
  if (threshold > nearest->min_dist) {
    std::array<double, 6> point;
    for (std::size_t c = 0; c < 6; ++c) point[c] = trajectory[6 * nearest->step_idx + c];
    out.found = true;
    out.point = point;
    out.step_idx = static_cast<std::int64_t>(nearest->step_idx);
  }
  return out;
}

Result<LocalMinimum, std::string> detect_local_minimum(std::span<const double> trajectory,
                                                       std::span<const double> orbit) {
  auto series = compute_distance_series(trajectory, orbit);
  if (!series) return fail(std::move(series).error());
  return local_minimum_of(series->d_per_step);
}

Result<CollisionCheck, std::string> check_collision(std::span<const double> trajectory, double mu,
                                                    double collision_earth_radius,
                                                    double collision_moon_radius) {
  if (auto st = require_states6(trajectory.size()); !st) return fail(st.error());
  const std::size_t n = trajectory.size() / 6;
  // NOTE: the plain root of the sum of squares is exact from 2^-500 to about
  // 2^512; outside, squares underflow (a state 2e-200 from a primary would
  // read as inside a sphere of 1e-200) or overflow (one 1e200 away as
  // outside a sphere of 1e300). Against a radius of 0 or from 2^-499 to
  // 2^511 those distances still fall on the right side of the sphere, so
  // only other radii need the distances that leave the range by hypot.
  auto plain_distance = [](double dx, double dy, double dz) {
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
  };
  auto careful_distance = [](double dx, double dy, double dz) {
    const double d = std::sqrt((dx * dx + dy * dy) + dz * dz);
    if (d >= kSmallestPlainDistance && d < kInf) return d;
    return std::hypot(dx, dy, dz);
  };
  auto plain_decides = [](double radius) {
    return radius == 0.0 || (radius >= 0x1p-499 && radius < 0x1p511);
  };
  bool finite = true;
  auto scan = [&](auto distance) -> CollisionCheck {
    auto inside = [&](const double* p, double cx, double radius) {
      return distance(p[0] - cx, p[1], p[2]) < radius;
    };
    // NOTE: (x + mu) is written as x - (-mu): the same value, one helper.
    // The scan for the larger primary reads every state, past its first hit
    // too, to refuse one that is not finite.
    std::int64_t earth = -1;
    for (std::size_t k = 0; k < n; ++k) {
      const double* p = trajectory.data() + 6 * k;
      finite &= values_finite(p, 6);
      if (earth < 0 && inside(p, -mu, collision_earth_radius)) earth = static_cast<std::int64_t>(k);
    }
    if (!finite) return CollisionCheck{};
    if (earth >= 0) return CollisionCheck{true, std::string("earth"), earth};
    for (std::size_t k = 0; k < n; ++k) {
      if (inside(trajectory.data() + 6 * k, 1.0 - mu, collision_moon_radius)) {
        return CollisionCheck{true, std::string("moon"), static_cast<std::int64_t>(k)};
      }
    }
    return CollisionCheck{};
  };
  const CollisionCheck found =
      plain_decides(collision_earth_radius) && plain_decides(collision_moon_radius)
          ? scan(plain_distance)
          : scan(careful_distance);
  if (!finite) return fail(kNonFiniteStatesText);
  return found;
}

}  // namespace tavex::search
