// Porkchop grids: end-point states (CR3BP propagation of periodic orbits),
// one Izzo Lambert solve per cell, serial and parallel forms whose results
// agree bit for bit.
#include "core/search/porkchop.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <tuple>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/base/worker_pool.hpp"
#include "core/restricted/cr3bp.hpp"
#include "core/search/lambert.hpp"

namespace tavex::search {

namespace {

constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

// Output spacing that makes the propagator stop at least this often.
constexpr double kSampleSpacing = 0.01;

// ceil of a double as an unsigned count, saturating: negative and NaN give 0.
std::size_t saturating_count(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

std::pair<double, double> cell(const State6& dep, const State6& arr, double tof,
                               const LambertSettings& lambert) {
  auto sol = lambert_izzo({dep[0], dep[1], dep[2]}, {arr[0], arr[1], arr[2]}, tof,
                          lambert.mu_central, lambert.long_way, lambert.revs);
  if (!sol) return {kQuietNaN, kQuietNaN};
  auto norm_diff = [](const Vec3& v, const State6& s) {
    const double dx = v[0] - s[3];
    const double dy = v[1] - s[4];
    const double dz = v[2] - s[5];
    return std::sqrt(dz * dz + (dy * dy + dx * dx));
  };
  return {norm_diff(sol->v0, dep), norm_diff(sol->vf, arr)};
}

// Maps index -> state, in parallel when the states cost a propagation.
// The error of the lowest failing index is kept, as the serial loop would
// stop there; items beyond an index already failed are skipped.
template <class StateOf>
Result<std::vector<State6>, std::string> parallel_states(std::size_t n, bool parallel,
                                                         StateOf&& state_of) {
  std::vector<State6> out(n);
  auto failure = first_failure<std::string>(
      n, parallel, [&](std::size_t i) -> std::optional<std::string> {
        auto s = state_of(i);
        if (!s) return std::move(s).error();
        out[i] = *s;
        return std::nullopt;
      });
  if (failure) return fail(std::move(*failure));
  return out;
}

// NOTE: a fixed end point is a copy per item; handing it to the pool would
// cost more than the copies themselves.
bool costs_propagation(const PorkchopTerminal& terminal) {
  return std::holds_alternative<PorkchopOrbit>(terminal);
}

}  // namespace

Result<State6, std::string> terminal_state_at(
    const PorkchopTerminal& terminal, const std::optional<PorkchopPropagationConfig>& config,
    double t) {
  if (const auto* fixed = std::get_if<PorkchopState>(&terminal)) return fixed->state;
  const PorkchopOrbit& orbit = std::get<PorkchopOrbit>(terminal);
  if (!config) return fail("orbit 终端需要传播配置（CR3BP mu/容差/步长），但未提供");
  double dt = std::fmod(t - orbit.t0, orbit.period);
  if (dt < 0.0) dt += std::abs(orbit.period);
  // NOTE: a zero or non-finite period, or a non-finite time, leaves no
  // reduced time to propagate over; it is refused here rather than handed
  // to the propagator as a NaN end time.
  if (std::isnan(dt)) {
    return fail(format("porkchop 轨道终端的时间或周期无效（t={}，周期={}）", t, orbit.period));
  }
  if (dt < 1e-14) return orbit.state;

  const std::size_t k = saturating_count(std::ceil(dt / kSampleSpacing));
  const std::size_t k_plus_one = k == std::numeric_limits<std::size_t>::max() ? k : k + 1;
  const std::size_t n_out = std::max<std::size_t>(k_plus_one, 2);
  const double h = dt / static_cast<double>(n_out - 1);
  restricted::PropagationRequest request;
  request.t_span = {orbit.t0, orbit.t0 + dt};
  // NOTE: a count no vector can hold is a memory failure like any other.
  if (n_out > request.t_eval.max_size()) throw std::bad_alloc();
  request.t_eval.resize(n_out);
  for (std::size_t i = 0; i + 1 < n_out; ++i) {
    request.t_eval[i] = orbit.t0 + static_cast<double>(i) * h;
  }
  request.t_eval[n_out - 1] = orbit.t0 + dt;
  request.initial_state = orbit.state;
  request.rtol = config->rtol;
  request.atol = config->atol;
  request.max_step = config->max_step;
  auto run = restricted::propagate_cr3bp(config->mu_cr3bp, request);
  if (!run) return fail(format("porkchop 终端状态传播失败（t={}）：{}", t, run.error().to_string()));
  if (run->states.empty()) return fail(format("porkchop 终端状态传播未返回状态（t={}）", t));
  return run->states.back();
}

PorkchopGrid porkchop_grid_states_serial(const std::vector<State6>& dep,
                                         const std::vector<State6>& arr,
                                         const std::vector<double>& tof,
                                         const LambertSettings& lambert) {
  const std::size_t m = tof.size();
  PorkchopGrid grid;
  grid.dv1.reserve(dep.size() * m);
  grid.dv2.reserve(dep.size() * m);
  for (std::size_t i = 0; i < dep.size(); ++i) {
    // An interrupted run's grid is incomplete; its caller drops it.
    if (interrupt_requested()) break;
    for (std::size_t j = 0; j < m; ++j) {
      auto [dv1, dv2] = cell(dep[i], arr[i * m + j], tof[j], lambert);
      grid.dv1.push_back(dv1);
      grid.dv2.push_back(dv2);
    }
  }
  return grid;
}

PorkchopGrid porkchop_grid_states_parallel(const std::vector<State6>& dep,
                                           const std::vector<State6>& arr,
                                           const std::vector<double>& tof,
                                           const LambertSettings& lambert) {
  const std::size_t m = tof.size();
  const std::size_t n_cells = dep.size() * m;
  PorkchopGrid grid;
  grid.dv1.resize(n_cells);
  grid.dv2.resize(n_cells);
  // Every cell writes only its own two slots.
  parallel_for(n_cells, true, [&](std::size_t q) {
    std::tie(grid.dv1[q], grid.dv2[q]) = cell(dep[q / m], arr[q], tof[q % m], lambert);
  });
  return grid;
}

Result<std::pair<std::vector<State6>, std::vector<State6>>, std::string> build_state_grids_parallel(
    const std::vector<double>& t_dep, const std::vector<double>& tof,
    const PorkchopTerminal& departure, const PorkchopTerminal& arrival,
    const std::optional<PorkchopPropagationConfig>& config) {
  const std::size_t m = tof.size();
  auto dep = parallel_states(t_dep.size(), costs_propagation(departure), [&](std::size_t i) {
    return terminal_state_at(departure, config, t_dep[i]);
  });
  if (!dep) return fail(std::move(dep).error());
  auto arr = parallel_states(t_dep.size() * m, costs_propagation(arrival), [&](std::size_t q) {
    return terminal_state_at(arrival, config, t_dep[q / m] + tof[q % m]);
  });
  if (!arr) return fail(std::move(arr).error());
  return std::pair{std::move(*dep), std::move(*arr)};
}

Result<PorkchopGrid, std::string> porkchop_grid_serial(
    const std::vector<double>& t_dep, const std::vector<double>& tof,
    const PorkchopTerminal& departure, const PorkchopTerminal& arrival,
    const std::optional<PorkchopPropagationConfig>& config, const LambertSettings& lambert) {
  const std::size_t m = tof.size();
  std::vector<State6> dep;
  dep.reserve(t_dep.size());
  for (double t : t_dep) {
    if (interrupt_requested()) return fail(kInterruptedText);
    auto s = terminal_state_at(departure, config, t);
    if (!s) return fail(std::move(s).error());
    dep.push_back(*s);
  }
  std::vector<State6> arr;
  arr.reserve(t_dep.size() * m);
  for (double t : t_dep) {
    for (double dt : tof) {
      if (interrupt_requested()) return fail(kInterruptedText);
      auto s = terminal_state_at(arrival, config, t + dt);
      if (!s) return fail(std::move(s).error());
      arr.push_back(*s);
    }
  }
  return porkchop_grid_states_serial(dep, arr, tof, lambert);
}

Result<PorkchopGrid, std::string> porkchop_grid_parallel(
    const std::vector<double>& t_dep, const std::vector<double>& tof,
    const PorkchopTerminal& departure, const PorkchopTerminal& arrival,
    const std::optional<PorkchopPropagationConfig>& config, const LambertSettings& lambert) {
  auto grids = build_state_grids_parallel(t_dep, tof, departure, arrival, config);
  if (!grids) return fail(std::move(grids).error());
  return porkchop_grid_states_parallel(grids->first, grids->second, tof, lambert);
}

}  // namespace tavex::search
