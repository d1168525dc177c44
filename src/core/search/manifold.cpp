// Manifold seeding from one period of state-transition-matrix propagation,
// and serial/parallel propagation of the seeds' arcs.
#include "core/search/manifold.hpp"

#include <cmath>
#include <limits>
#include <new>

#include "core/base/format.hpp"
#include "core/base/unrecoverable.hpp"
#include "core/base/worker_pool.hpp"
#include "core/restricted/cr3bp.hpp"

namespace tavex::search {

using restricted::State6;

Result<ManifoldKind, std::string> parse_manifold_kind(std::string_view text) {
  if (text == "stable") return ManifoldKind::Stable;
  if (text == "unstable") return ManifoldKind::Unstable;
  return fail(format("kind 必须为 'stable' 或 'unstable'，当前为 {}", fmt_debug_str(text)));
}

std::vector<double> linspace(std::size_t n, double x) {
  if (n < 2) throw UnrecoverableFailure("linspace 至少 2 点");
  // NOTE: a count no vector can hold is a memory failure like any other.
  if (n > std::vector<double>().max_size()) throw std::bad_alloc();
  std::vector<double> t(n);
  const double last = static_cast<double>(n - 1);
  for (std::size_t i = 0; i < n; ++i) t[i] = (static_cast<double>(i) / last) * x;
  return t;
}

Result<ManifoldSeeds, std::string> generate_manifold_seeds(
    double mu, const State6& initial_state, double period, ManifoldKind kind, double branch_sign,
    double epsilon, std::size_t n_points, double rtol, double atol,
    std::optional<double> max_step) {
  if (n_points == 0) return fail(format("n_points 必须大于等于 1，当前为 {}", n_points));
  // NOTE: written so that NaN and infinity are refused too.
  if (!(period > 0.0 && std::isfinite(period))) {
    return fail(format("period 必须为正，当前为 {}", fmt_float(period)));
  }
  if (!(epsilon > 0.0 && std::isfinite(epsilon))) {
    return fail(format("epsilon 必须为正数，当前为 {}", fmt_float(epsilon)));
  }
  if (branch_sign != 1.0 && branch_sign != -1.0) {
    return fail(format("branch_sign 必须为 ±1，当前为 {}", fmt_float(branch_sign)));
  }
  // NOTE: n_points + 1 phase records could never be held for the largest
  // count; that is a memory failure, not a wrapped count of zero.
  if (n_points == std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  const std::size_t n_records = n_points + 1;
  restricted::PropagationRequest request;
  request.t_span = {0.0, period};
  request.t_eval = linspace(n_records, period);
  request.initial_state = initial_state;
  request.rtol = rtol;
  request.atol = atol;
  request.max_step = max_step;
  auto sweep = restricted::propagate_cr3bp_stm(mu, request);
  if (!sweep) return fail(format("流形相位扫掠 STM 传播失败: {}", sweep.error()));
  if (sweep->states.size() != n_records || sweep->stm.size() != n_records) {
    return fail(format("相位扫掠输出长度异常: states={}, stms={}, 期望 {}", sweep->states.size(),
                       sweep->stm.size(), n_records));
  }
  auto v = select_eigenvector(sweep->stm[n_points], kind);
  if (!v) return fail(std::move(v).error());

  ManifoldSeeds out;
  out.seeds.reserve(n_points);
  out.phase_states.reserve(n_points);
  const double step = branch_sign * epsilon;
  for (std::size_t i = 0; i < n_points; ++i) {
    const restricted::Stm36& phi = sweep->stm[i];
    Vec6 w{};
    for (int r = 0; r < 6; ++r) {
      double s = 0.0;
      for (int c = 0; c < 6; ++c) s += phi[6 * r + c] * (*v)[c];
      w[r] = s;
    }
    const double p = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    if (p == 0.0) return fail(format("相位 {} 处特征向量位置部分为零，无法归一化", i));
    // One factor for all six components: the position moves by exactly
    // epsilon and the velocity keeps the eigenvector's proportion.
    const double root_p = std::sqrt(p);
    const State6& x = sweep->states[i];
    State6 seed;
    for (int k = 0; k < 6; ++k) seed[k] = x[k] + step * (w[k] / root_p);
    out.phase_states.push_back(x);
    out.seeds.push_back(seed);
  }
  out.eigvec0 = *v;
  return out;
}

std::size_t manifold_sample_count(double t_span, double sample_dt) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const double q = std::ceil(std::abs(t_span) / sample_dt);
  std::size_t n = 0;
  if (q >= 0x1p64) {
    n = kMax;
  } else if (q > 0.0) {
    n = static_cast<std::size_t>(q);
  }
  if (n < kMax) ++n;
  return std::max<std::size_t>(n, 2);
}

std::vector<double> manifold_sample_times(double t_span, double sample_dt) {
  return linspace(manifold_sample_count(t_span, sample_dt), t_span);
}

Result<ManifoldArc, std::string> propagate_one_seed(const State6& seed,
                                                    const std::vector<double>& sample_times,
                                                    double mu, double t_span, double rtol,
                                                    double atol, std::optional<double> max_step) {
  restricted::PropagationRequest request;
  request.t_span = {0.0, t_span};
  request.t_eval = sample_times;
  request.initial_state = seed;
  request.rtol = rtol;
  request.atol = atol;
  request.max_step = max_step;
  auto run = restricted::propagate_cr3bp(mu, request);
  if (!run) return fail(std::move(run.error().message));
  if (run->states.empty()) return fail("流形弧积分返回空轨迹");
  return ManifoldArc{std::move(run->time), std::move(run->states)};
}

namespace {

ManifoldTubeResult collect(std::vector<std::optional<ManifoldArc>>& slots) {
  ManifoldTubeResult out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i]) {
      out.arcs.push_back(std::move(*slots[i]));
      out.seed_indices.push_back(i);
    } else {
      ++out.n_failures;
    }
  }
  return out;
}

}  // namespace

ManifoldTubeResult propagate_manifold_arcs_serial(const std::vector<State6>& seeds, double mu,
                                                  double t_span, double sample_dt, double rtol,
                                                  double atol, std::optional<double> max_step) {
  const std::vector<double> times = manifold_sample_times(t_span, sample_dt);
  ManifoldTubeResult out;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    auto arc = propagate_one_seed(seeds[i], times, mu, t_span, rtol, atol, max_step);
    if (arc) {
      out.arcs.push_back(std::move(*arc));
      out.seed_indices.push_back(i);
    } else {
      ++out.n_failures;
    }
  }
  return out;
}

ManifoldTubeResult propagate_manifold_arcs_parallel(const std::vector<State6>& seeds, double mu,
                                                    double t_span, double sample_dt, double rtol,
                                                    double atol, std::optional<double> max_step,
                                                    WorkerPool* pool) {
  const std::vector<double> times = manifold_sample_times(t_span, sample_dt);
  auto slots = parallel_map<std::optional<ManifoldArc>>(
      seeds.size(), true,
      [&](std::size_t i) -> std::optional<ManifoldArc> {
        auto arc = propagate_one_seed(seeds[i], times, mu, t_span, rtol, atol, max_step);
        if (!arc) return std::nullopt;
        return std::move(*arc);
      },
      pool);
  return collect(slots);
}

}  // namespace tavex::search
