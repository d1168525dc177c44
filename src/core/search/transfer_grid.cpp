// Transfer grid search: scale the departure velocity, propagate the CR3BP
// for a fixed time on evenly spaced samples, classify against the target
// orbit's samples; serial and parallel cores return identical records.
#include "core/search/transfer_grid.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/base/worker_pool.hpp"
#include "core/restricted/cr3bp.hpp"
#include "core/search/geometry.hpp"

namespace tavex::search {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Fill value of dv_departure in a failed record.
constexpr double kFailedDv = 1e10;
// Below this speed the velocity has no direction worth scaling.
constexpr double kMinScalableSpeed = 1e-10;

double norm3(double x, double y, double z) { return std::sqrt((x * x + y * y) + z * z); }

}  // namespace

// max(2, floor(q) + 1), with 2 for q negative, NaN, infinite or >= 2^64.
std::size_t transfer_sample_count(double max_transfer_time, double integration_dt) {
  const double q = max_transfer_time / integration_dt;
  if (!(q >= 0.0) || !(q < 18446744073709551616.0)) return 2;
  const auto whole = static_cast<std::uint64_t>(std::floor(q));
  if (whole == std::numeric_limits<std::uint64_t>::max()) {
    return std::numeric_limits<std::size_t>::max();
  }
  return std::max<std::size_t>(2, whole + 1);
}

namespace {

// First sample whose distance is at most the threshold (NaN never is).
std::optional<std::size_t> first_within(const std::vector<double>& d, double threshold) {
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d[i] <= threshold) return i;
  }
  return std::nullopt;
}

Status<std::string> check_shapes(std::span<const double> dep_states,
                                 std::span<const double> dep_times,
                                 std::span<const double> alpha_grid,
                                 std::span<const double> arrival_states) {
  if (dep_states.size() % 6 != 0) {
    return fail(format("dep_states 展平长度必须是 6 的倍数，得到 {}", dep_states.size()));
  }
  const std::size_t n_dep = dep_states.size() / 6;
  if (dep_times.size() != n_dep) {
    return fail(format("dep_times 长度 ({}) 须等于 n_dep ({})", dep_times.size(), n_dep));
  }
  if (arrival_states.size() % 6 != 0) {
    return fail(format("arrival_states 展平长度必须是 6 的倍数，得到 {}", arrival_states.size()));
  }
  if (arrival_states.empty()) return fail("arrival_states 不能为空");
  if (!alpha_grid.empty() && n_dep > std::numeric_limits<std::size_t>::max() / alpha_grid.size()) {
    return fail("n_dep * n_alpha 溢出");
  }
  return ok_status();
}

std::array<double, 6> departure_at(std::span<const double> dep_states, std::size_t d) {
  std::array<double, 6> s;
  for (std::size_t c = 0; c < 6; ++c) s[c] = dep_states[6 * d + c];
  return s;
}

}  // namespace

TransferPointResult evaluate_point(const std::array<double, 6>& departure_state,
                                   std::span<const double> arrival_states,
                                   const TransferGridParams& params, double departure_time,
                                   double alpha) {
  TransferPointResult r;
  r.departure_state = departure_state;
  r.departure_time = departure_time;
  r.alpha = alpha;
  r.local_minimum_distance = kInf;

  // 1. Departure velocity.
  std::array<double, 6> start = departure_state;
  const double speed = norm3(start[3], start[4], start[5]);
  if (!(speed < kMinScalableSpeed)) {
    for (std::size_t c = 3; c < 6; ++c) start[c] = departure_state[c] * alpha;
  }
  const double dv_departure = norm3(start[3] - departure_state[3], start[4] - departure_state[4],
                                    start[5] - departure_state[5]);

  // 2. Samples.
  const std::size_t n = transfer_sample_count(params.max_transfer_time, params.integration_dt);
  restricted::PropagationRequest request;
  // NOTE: a count no vector can hold is a memory failure like any other.
  if (n > request.t_eval.max_size()) throw std::bad_alloc();
  request.t_eval.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    request.t_eval[i] =
        static_cast<double>(i) * params.max_transfer_time / static_cast<double>(n - 1);
  }
  request.t_span = {0.0, params.max_transfer_time};
  request.initial_state = start;
  request.rtol = params.rtol;
  request.atol = params.atol;
  request.max_step = params.max_step;

  // 3. Propagation; a failure is an outcome, its text is not kept.
  auto run = restricted::propagate_cr3bp(params.mu, request);
  if (!run) {
    r.status = "failed";
    r.cause = "integration_failed";
    r.message = "转移轨迹积分失败";
    r.dv_departure = kFailedDv;
    return r;
  }
  r.dv_departure = dv_departure;
  std::vector<double> trajectory;
  trajectory.reserve(6 * run->states.size());
  for (const restricted::State6& s : run->states) {
    trajectory.insert(trajectory.end(), s.begin(), s.end());
  }
  std::vector<double> times = std::move(request.t_eval);

  // 4. Collision.
  const CollisionCheck collision = *check_collision(
      trajectory, params.mu, params.collision_earth_radius, params.collision_moon_radius);
  r.collision_found = collision.collision;
  r.collision_body = collision.body;
  r.collision_idx = collision.idx;

  // 5-6. One distance series; the nearest point and its velocity mismatch.
  // An interrupted series leaves the point unfinished; the run drops it.
  auto measured = compute_distance_series(trajectory, arrival_states);
  if (!measured) return r;
  const DistanceSeries& series = *measured;
  const MinDistance nearest = min_distance_of(series);
  const std::size_t k = nearest.step_idx;
  const std::size_t j = nearest.orbit_idx;
  r.min_distance = nearest.min_dist;
  r.min_distance_idx = static_cast<std::int64_t>(k);
  r.min_distance_orbit_idx = static_cast<std::int64_t>(j);
  r.dv_insertion = norm3(trajectory[6 * k + 3] - arrival_states[6 * j + 3],
                         trajectory[6 * k + 4] - arrival_states[6 * j + 4],
                         trajectory[6 * k + 5] - arrival_states[6 * j + 5]);

  // 7. Intersection (strict).
  if (params.intersection_threshold > nearest.min_dist) {
    std::array<double, 6> point;
    for (std::size_t c = 0; c < 6; ++c) point[c] = trajectory[6 * k + c];
    r.intersection_found = true;
    r.intersection_point = point;
    r.intersection_idx = static_cast<std::int64_t>(k);
  }

  // 8. Strict local minimum of the same series.
  const LocalMinimum local = local_minimum_of(series.d_per_step);
  r.local_minimum_found = local.found;
  r.local_minimum_distance = local.dist;
  r.local_minimum_idx = local.idx;

  // 9. First threshold crossings (not strict).
  if (auto i = first_within(series.d_per_step, params.intersection_threshold)) {
    r.first_intersection_idx = static_cast<std::int64_t>(*i);
    r.first_intersection_time = times[*i];
  }
  if (auto i = first_within(series.d_per_step, params.min_distance_threshold)) {
    r.first_min_distance_idx = static_cast<std::int64_t>(*i);
    r.first_min_distance_time = times[*i];
  }

  // 10-11. Outcome; the trajectory is kept for candidates only.
  r.transfer_time = times.back();
  if (collision.collision) {
    r.status = "collision";
    r.cause = "body_collision";
    r.message = "发生天体碰撞";
  } else if (r.intersection_found || params.min_distance_threshold > nearest.min_dist) {
    r.status = "converged";
    r.cause = "none";
    r.message = "找到可行转移候选";
    r.transfer_trajectory = std::move(trajectory);
    r.transfer_times = std::move(times);
  } else {
    r.status = "infeasible";
    r.cause = "no_intersection";
    r.message = "未达到目标轨道";
  }
  return r;
}

Result<std::vector<TransferPointResult>, std::string> transfer_grid_search_serial(
    std::span<const double> dep_states, std::span<const double> dep_times,
    std::span<const double> alpha_grid, std::span<const double> arrival_states,
    const TransferGridParams& params, const ProgressSender* progress) {
  if (auto st = check_shapes(dep_states, dep_times, alpha_grid, arrival_states); !st) {
    return fail(std::move(st).error());
  }
  const std::size_t n_alpha = alpha_grid.size();
  const std::size_t n_cells = dep_times.size() * n_alpha;
  std::vector<TransferPointResult> out;
  out.reserve(n_cells);
  for (std::size_t i = 0; i < n_cells; ++i) {
    if (interrupt_requested()) return fail(kInterruptedText);
    const std::size_t d = i / n_alpha;
    const std::size_t a = i % n_alpha;
    out.push_back(evaluate_point(departure_at(dep_states, d), arrival_states, params, dep_times[d],
                                 alpha_grid[a]));
    if (a == n_alpha - 1) report_progress(progress, 1);
  }
  if (interrupt_stopped()) return fail(kInterruptedText);
  return out;
}

Result<std::vector<TransferPointResult>, std::string> transfer_grid_search_parallel(
    std::span<const double> dep_states, std::span<const double> dep_times,
    std::span<const double> alpha_grid, std::span<const double> arrival_states,
    const TransferGridParams& params, const ProgressSender* progress, WorkerPool* pool) {
  if (auto st = check_shapes(dep_states, dep_times, alpha_grid, arrival_states); !st) {
    return fail(std::move(st).error());
  }
  const std::size_t n_dep = dep_times.size();
  const std::size_t n_alpha = alpha_grid.size();
  auto done = std::make_unique<std::atomic<std::size_t>[]>(n_dep);
  for (std::size_t d = 0; d < n_dep; ++d) done[d].store(0);
  return parallel_map<TransferPointResult>(
      n_dep * n_alpha, true,
      [&](std::size_t i) {
        const std::size_t d = i / n_alpha;
        TransferPointResult r = evaluate_point(departure_at(dep_states, d), arrival_states, params,
                                               dep_times[d], alpha_grid[i % n_alpha]);
        if (done[d].fetch_add(1) + 1 == n_alpha) report_progress(progress, 1);
        return r;
      },
      pool);
}

}  // namespace tavex::search
