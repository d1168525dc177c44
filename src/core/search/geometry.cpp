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

Status<std::string> require_states6(std::size_t length) {
  if (length % 6 != 0) return fail(format("states 展平长度必须是 6 的倍数，得到 {}", length));
  return ok_status();
}

DistanceSeries empty_series(std::size_t n_traj) {
  DistanceSeries s;
  s.d_per_step.resize(n_traj);
  s.orbit_idx_per_step.resize(n_traj);
  return s;
}

}  // namespace

bool nearest_range(const double* trajectory, const double* orbit, std::size_t n_orbit,
                   std::size_t first, std::size_t end, double* d_out, std::size_t* idx_out) {
  const InterruptPoll interrupt;
  for (std::size_t k = first; k < end; ++k) {
    if (interrupt.requested()) return false;
    const double* p = trajectory + 6 * k;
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
    d_out[k] = best;
    idx_out[k] = best_idx;
  }
  return true;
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
    if (!nearest_range(trajectory.data(), orbit.data(), n_orbit, first, end, s.d_per_step.data(),
                       s.orbit_idx_per_step.data())) {
      return fail(kInterruptedText);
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
  if (!nearest_range(trajectory.data(), orbit.data(), n_orbit, 0, n_traj, s.d_per_step.data(),
                     s.orbit_idx_per_step.data())) {
    return fail(kInterruptedText);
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
  auto first_inside = [&](double cx, double radius) -> std::int64_t {
    for (std::size_t k = 0; k < n; ++k) {
      const double* p = trajectory.data() + 6 * k;
      const double dx = p[0] - cx;
      if (std::sqrt((dx * dx + p[1] * p[1]) + p[2] * p[2]) < radius) {
        return static_cast<std::int64_t>(k);
      }
    }
    return -1;
  };
  // NOTE: (x + mu) is written as x - (-mu): the same value, one helper.
  if (std::int64_t k = first_inside(-mu, collision_earth_radius); k >= 0) {
    return CollisionCheck{true, std::string("earth"), k};
  }
  if (std::int64_t k = first_inside(1.0 - mu, collision_moon_radius); k >= 0) {
    return CollisionCheck{true, std::string("moon"), k};
  }
  return CollisionCheck{};
}

}  // namespace tavex::search
