// Entry points of the transfer searches: Lambert solves, porkchop grids and
// the transfer-geometry kernels.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/max_step.hpp"
#include "bind/result_bytes.hpp"
#include "core/base/finite.hpp"
#include "core/base/format.hpp"
#include "core/search/geometry.hpp"
#include "core/search/lambert.hpp"
#include "bind/parallel_switch.hpp"
#include "core/search/porkchop.hpp"

namespace {

using namespace tavex::bind;
using tavex::format;
namespace search = tavex::search;

using FloatList = std::vector<double>;
using OptFloat = std::optional<double>;
using OptBool = std::optional<bool>;

// A new tuple that steals the given references; nullptr if any is null.
template <class... Items>
PyObject* make_tuple(Items... items) {
  PyObject* parts[] = {items...};
  bool ok = true;
  for (PyObject* p : parts) ok = ok && p != nullptr;
  Ref tuple(ok ? PyTuple_New(sizeof...(Items)) : nullptr);
  if (!tuple) {
    for (PyObject* p : parts) Py_XDECREF(p);
    return nullptr;
  }
  for (std::size_t i = 0; i < sizeof...(Items); ++i) {
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), parts[i]);
  }
  return tuple.release();
}

PyObject* py_bool(bool v) { return PyBool_FromLong(v ? 1 : 0); }

PyObject* py_none() {
  Py_INCREF(Py_None);
  return Py_None;
}

// NOTE: the keys are made once per process (the module refuses a second
// interpreter); a batch builds one such dict per solve, and making the key
// texts anew each time cost about a quarter of a solve.
PyObject* lambert_dict(const search::LambertSolution& s) {
  static PyObject* const keys[] = {PyUnicode_InternFromString("v0"),
                                   PyUnicode_InternFromString("vf"),
                                   PyUnicode_InternFromString("n_iter")};
  if (!keys[0] || !keys[1] || !keys[2]) return PyErr_NoMemory();
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  PyObject* values[] = {to_py_list(s.v0.data(), 3), to_py_list(s.vf.data(), 3),
                        to_py_uint(s.iterations)};
  bool ok = true;
  for (int k = 0; k < 3; ++k) {
    Ref value(values[k]);
    ok = ok && value && PyDict_SetItem(dict.get(), keys[k], value.get()) == 0;
  }
  return ok ? dict.release() : nullptr;
}

search::Vec3 vec3(const double* p) { return {p[0], p[1], p[2]}; }

}  // namespace

TAVEX_FUNCTION(lambert_izzo_py, "lambert_izzo_py(r0, rf, tof, mu, long_way, revs)",
               "用 Izzo (2015) 方法求解 Lambert 问题。\n\n"
               "参数：r0、rf 为出发与到达位置（km，长度 3）；tof 为飞行时间（s，须为正）；"
               "mu 为中心天体引力常数（km³/s²，须为正）；long_way 为 True 时取转移角大于 π 的解；"
               "revs 为完整圈数，0 为直接转移；revs ≥ 1 时同一圈数有左右两支解，只返回右支"
               "（Izzo 变量 x 大于最短飞行时间处取值的一支），左支不求。\n\n"
               "返回 dict：\"v0\"（出发速度，3 个 float）、\"vf\"（到达速度，3 个 float）、"
               "\"n_iter\"（迭代次数：Householder 迭代，零圈长飞行时另计其后的括区牛顿迭代）。\n"
               "无解（如飞行时间低于多圈最小时间）或迭代不收敛时抛出 ValueError。") {
  auto a = args.read<FloatList, FloatList, double, double, bool, std::uint32_t>();
  if (!a) return nullptr;
  auto& [r0, rf, tof, mu, long_way, revs] = *a;
  if (r0.size() != 3 || rf.size() != 3) {
    return raise_value_error(
        format("r0/rf must have length 3, got {} and {}", r0.size(), rf.size()));
  }
  // NOTE: NaN and infinite numbers pass the solver's sign checks and would
  // come back as a failed iteration (or, in a batch, a silent None).
  if (!check_finite(r0, "r0") || !check_finite(rf, "rf") || !check_finite(tof, "tof") ||
      !check_finite(mu, "mu")) {
    return nullptr;
  }
  auto sol = search::lambert_izzo(vec3(r0.data()), vec3(rf.data()), tof, mu, long_way, revs);
  if (!sol) return raise_value_error(sol.error());
  return lambert_dict(*sol);
}

TAVEX_FUNCTION(lambert_batch_py, "lambert_batch_py(geometries, tofs, mu, long_way, revs)",
               "批量求解 Lambert 问题（N×M 网格，供 porkchop 使用）。\n\n"
               "geometries 为几何列表，每项 [r0x, r0y, r0z, rfx, rfy, rfz]（长度 6）；"
               "tofs 为飞行时间列表；mu、long_way、revs 含义同 lambert_izzo_py。\n\n"
               "返回长度为 len(geometries)·len(tofs) 的列表，几何在外层、飞行时间在内层："
               "几何 g 与时间 j 的结果位于 g·len(tofs) + j。每项为与 lambert_izzo_py 相同键的 dict，"
               "求解失败的项为 None（不抛出异常）。") {
  auto a = args.read<std::vector<FloatList>, FloatList, double, bool, std::uint32_t>();
  if (!a) return nullptr;
  auto& [geometries, tofs, mu, long_way, revs] = *a;
  std::vector<search::LambertGeometry> geoms;
  geoms.reserve(geometries.size());
  for (const FloatList& g : geometries) {
    if (g.size() != 6) {
      return raise_value_error(
          format("each geometry must have length 6 [r0, rf], got {}", g.size()));
    }
    if (!check_finite(g, format("geometries[{}]", geoms.size()))) return nullptr;
    geoms.push_back({vec3(g.data()), vec3(g.data() + 3)});
  }
  // A GM that is not positive fails every pair alike: it is the call's
  // error, not a pair's.
  if (!check_finite(tofs, "tofs") || !check_positive(mu, "mu")) return nullptr;
  // Each pair holds its result, then its slot of the returned list and the
  // dict of two 3-float lists it becomes.
  constexpr std::uint64_t kPairBytes = sizeof(search::LambertResult) + py_bytes::kSlot +
                                       py_bytes::kSmallDict + 2 * py_bytes::float_list(3);
  if (!check_grid_fits(geoms.size(), tofs.size(), kPairBytes, "len(geometries) × len(tofs)")) {
    return nullptr;
  }
  const std::vector<search::LambertResult> results =
      with_signal_watch([&] { return search::lambert_batch(geoms, tofs, mu, long_way, revs); });
  return to_py_list_of(results, [](const search::LambertResult& r) {
    return r ? lambert_dict(*r) : py_none();
  });
}

// ---------------------------------------------------------------------------
// Porkchop grids.

namespace {

constexpr const char* kPorkchopSwitch = "TAVEX_PORKCHOP_PARALLEL";

std::optional<search::PorkchopTerminal> read_terminal(const std::string& kind,
                                                      const FloatList& state, double t0,
                                                      double period) {
  if (state.size() != 6) {
    raise_value_error(format("终端状态长度必须为 6，得到 {}", state.size()));
    return std::nullopt;
  }
  search::State6 s;
  std::copy(state.begin(), state.end(), s.begin());
  if (kind == "orbit") return search::PorkchopTerminal{search::PorkchopOrbit{s, t0, period}};
  if (kind == "state") return search::PorkchopTerminal{search::PorkchopState{s}};
  raise_value_error(format("终端类型必须是 'orbit' 或 'state'，得到 {}", tavex::fmt_debug_str(kind)));
  return std::nullopt;
}

// The times of flight of a grid and its Lambert parameter.
bool check_lambert_values(const FloatList& tof, double mu_central) {
  return check_finite(tof, "tof", Wording::chinese) &&
         check_positive(mu_central, "mu_central", Wording::chinese);
}

// A terminal's state, and for an orbit its epoch and period ("state"
// terminals do not use them; a zero period is the propagation's failure).
bool check_terminal_values(const search::PorkchopTerminal& terminal, const FloatList& state,
                           double t0, double period, const char* side) {
  if (!check_finite(state, format("{}_state", side), Wording::chinese)) return false;
  if (!std::holds_alternative<search::PorkchopOrbit>(terminal)) return true;
  return check_finite(t0, format("{}_t0", side), Wording::chinese) &&
         check_finite(period, format("{}_period", side), Wording::chinese);
}

// NOTE: NaN marks a cell without a solution, but an infinite delta-v is a
// solution that overflowed (terminal velocities near 1e308): refused,
// naming the first such cell.
PyObject* grid_to_py(const search::PorkchopGrid& grid) {
  for (std::size_t q = 0; q < grid.dv1.size(); ++q) {
    if (!std::isinf(grid.dv1[q]) && !std::isinf(grid.dv2[q])) continue;
    return raise_value_error(format(
        "第 {} 个格点的 Δv 超出浮点范围（出发与到达状态、tof 与 mu_central）：dv1 = {}，dv2 = {}", q,
        grid.dv1[q], grid.dv2[q]));
  }
  return make_tuple(to_py_list(grid.dv1), to_py_list(grid.dv2));
}

}  // namespace

TAVEX_FUNCTION(porkchop_grid_py,
               "porkchop_grid_py(t_dep, tof, dep_kind, dep_state, dep_t0, dep_period, arr_kind, "
               "arr_state, arr_t0, arr_period, mu_cr3bp, rtol, atol, max_step, mu_central, "
               "long_way, revs, *, parallel=None)",
               "计算 porkchop 网格：对每个出发时刻 t_dep[i] 与飞行时间 tof[j] 求解 Lambert 转移，"
               "给出出发与到达的 Δv。\n\n"
               "终端类型 dep_kind/arr_kind 为 \"orbit\"（CR3BP 周期轨道：state 为 t0 时刻的状态，"
               "period 为周期，任意时刻的状态由对约化时间的 CR3BP 传播得到）或 \"state\""
               "（固定状态，t0 与 period 须传入但不使用）。mu_cr3bp、rtol、atol、max_step 为"
               "轨道终端的传播设置；两端均为 \"state\" 时可为 None。mu_central、long_way、revs "
               "为 Lambert 设置。parallel 为 None 时由环境变量 TAVEX_PORKCHOP_PARALLEL 决定"
               "（恰为 \"0\" 时串行）。\n\n"
               "返回元组 (dv1, dv2)：两个长度为 n·m 的 float 列表，按出发时刻为主序"
               "（下标 i·m + j）；无解的格点为 NaN。串行与并行结果逐位相同。") {
  auto a = args.read<FloatList, FloatList, std::string, FloatList, double, double, std::string,
                     FloatList, double, double, OptFloat, OptFloat, OptFloat, OptFloat, double,
                     bool, std::uint32_t, OptBool>();
  if (!a) return nullptr;
  auto& [t_dep, tof, dep_kind, dep_state, dep_t0, dep_period, arr_kind, arr_state, arr_t0,
         arr_period, mu_cr3bp, rtol, atol, max_step, mu_central, long_way, revs, parallel] = *a;
  auto departure = read_terminal(dep_kind, dep_state, dep_t0, dep_period);
  if (!departure) return nullptr;
  auto arrival = read_terminal(arr_kind, arr_state, arr_t0, arr_period);
  if (!arrival) return nullptr;
  // NOTE: NaN or infinite numbers made every cell NaN, the mark of a cell
  // without a solution, returned as a grid.
  if (!check_finite(t_dep, "t_dep", Wording::chinese) || !check_lambert_values(tof, mu_central) ||
      !check_terminal_values(*departure, dep_state, dep_t0, dep_period, "dep") ||
      !check_terminal_values(*arrival, arr_state, arr_t0, arr_period, "arr")) {
    return nullptr;
  }
  std::optional<search::PorkchopPropagationConfig> config;
  if (std::holds_alternative<search::PorkchopOrbit>(*departure) ||
      std::holds_alternative<search::PorkchopOrbit>(*arrival)) {
    if (!mu_cr3bp || !rtol || !atol || !max_step) {
      return raise_value_error("含 orbit 终端时 mu_cr3bp、rtol、atol、max_step 均必填");
    }
    if (!check_step_bound(*max_step, "max_step", Wording::chinese) ||
        !check_non_negative(*mu_cr3bp, "mu_cr3bp", Wording::chinese) ||
        !check_positive(*rtol, "rtol", Wording::chinese) ||
        !check_positive(*atol, "atol", Wording::chinese)) {
      return nullptr;
    }
    config = search::PorkchopPropagationConfig{*mu_cr3bp, *rtol, *atol, *max_step};
  }
  // Each cell holds its arrival state and its two delta-v values, then two
  // floats of the returned lists.
  if (!check_grid_fits(t_dep.size(), tof.size(), 48 + 16 + 2 * py_bytes::kListedFloat,
                       "len(t_dep) × len(tof)",
                       Wording::chinese)) {
    return nullptr;
  }
  const search::LambertSettings lambert{mu_central, revs, long_way};
  const bool run_parallel = parallel_switch(parallel, kPorkchopSwitch);
  auto grid = without_gil([&] {
    return run_parallel
               ? search::porkchop_grid_parallel(t_dep, tof, *departure, *arrival, config, lambert)
               : search::porkchop_grid_serial(t_dep, tof, *departure, *arrival, config, lambert);
  });
  if (!grid) return raise_propagation_failure("CR3BP 轨道状态传播失败", grid.error());
  return grid_to_py(*grid);
}

TAVEX_FUNCTION(porkchop_grid_states_py,
               "porkchop_grid_states_py(dep_states, arr_states, tof, mu_central, long_way, revs, "
               "*, parallel=None)",
               "由调用方给出的终端状态计算 porkchop 网格（不做传播）。\n\n"
               "dep_states 为 n 个出发状态的展平列表（6·n 个 float，dep_states[6i..6i+5] 对应 t_dep[i]）；"
               "arr_states 为 n·m 个到达状态的展平列表（arr_states[6(i·m + j)..] 对应 t_dep[i] + tof[j]）；"
               "tof 为 m 个飞行时间。其余参数与结果同 porkchop_grid_py。") {
  auto a = args.read<FloatList, FloatList, FloatList, double, bool, std::uint32_t, OptBool>();
  if (!a) return nullptr;
  auto& [dep_states, arr_states, tof, mu_central, long_way, revs, parallel] = *a;
  if (dep_states.size() % 6 != 0) {
    return raise_value_error(format("dep_states 长度必须为 6 的整数倍，得到 {}", dep_states.size()));
  }
  const std::size_t n = dep_states.size() / 6;
  const std::size_t m = tof.size();
  // NOTE: n*m*6 is formed so that it cannot wrap: a product beyond the size
  // of any list is unequal to the given length anyway.
  const bool fits = m == 0 || n <= (static_cast<std::size_t>(-1) / 6) / m;
  const std::size_t expected = fits ? n * m * 6 : static_cast<std::size_t>(-1);
  if (arr_states.size() != expected) {
    return raise_value_error(
        format("arr_states 长度必须为 n*m*6 = {}，得到 {}", expected, arr_states.size()));
  }
  if (!check_lambert_values(tof, mu_central) ||
      !check_finite(dep_states, "dep_states", Wording::chinese) ||
      !check_finite(arr_states, "arr_states", Wording::chinese)) {
    return nullptr;
  }
  const bool run_parallel = parallel_switch(parallel, kPorkchopSwitch);
  auto to_grid = [](const FloatList& flat) {
    std::vector<search::State6> out(flat.size() / 6);
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::copy(flat.begin() + 6 * i, flat.begin() + 6 * i + 6, out[i].begin());
    }
    return out;
  };
  const std::vector<search::State6> dep = to_grid(dep_states);
  const std::vector<search::State6> arr = to_grid(arr_states);
  const search::LambertSettings lambert{mu_central, revs, long_way};
  auto grid = without_gil([&] {
    return run_parallel ? search::porkchop_grid_states_parallel(dep, arr, tof, lambert)
                        : search::porkchop_grid_states_serial(dep, arr, tof, lambert);
  });
  return grid_to_py(grid);
}

// ---------------------------------------------------------------------------
// Transfer geometry.

namespace {

bool require_states6(const char* name, const FloatList& flat) {
  if (flat.size() % 6 == 0) return true;
  raise_value_error(format("{} 展平长度必须是 6 的倍数，得到 {}", name, flat.size()));
  return false;
}

// NOTE: a NaN position makes every distance NaN, which never wins the
// strict comparisons: the sample would read as infinitely far. Refused
// value by value, naming the first, the trajectory's before the orbit's.
bool require_finite_states(const FloatList& traj, const FloatList* orbit) {
  return check_finite(traj, "traj_states", Wording::chinese) &&
         (orbit == nullptr || check_finite(*orbit, "orbit_states", Wording::chinese));
}

// The orbit's share of that refusal, in one branch-free pass.
// NOTE: the kernels check each trajectory state in the pass that reads it
// (a pass of its own cost a sixth of a call on a million states); the
// orbit, read again for every trajectory state, is checked here.
bool require_finite_orbit(const FloatList& traj, const FloatList& orbit) {
  if (tavex::all_finite(orbit.data(), orbit.size())) return true;
  return require_finite_states(traj, &orbit);
}

// A kernel's failure as ValueError: the refusal of the first value that is
// not finite where there is one (the kernel stopped at it), else the
// kernel's own text.
PyObject* raise_kernel_failure(const std::string& text, const FloatList& traj,
                               const FloatList* orbit) {
  if (!require_finite_states(traj, orbit)) return nullptr;
  return raise_value_error(text);
}

// Trajectory sample k's nearest distance, refused when it is infinite
// although the orbit has samples: every squared distance overflowed.
// NOTE: only positions beyond about 1e154 apart reach it; the distance
// would otherwise come back as inf.
bool require_finite_distance(double d, std::size_t k, const FloatList& orbit) {
  if (orbit.empty() || std::isfinite(d)) return true;
  raise_value_error(format("traj_states 第 {} 个状态与 orbit_states 各状态的距离超出浮点范围", k));
  return false;
}

}  // namespace

TAVEX_FUNCTION(compute_distance_series_py, "compute_distance_series_py(traj_states, orbit_states)",
               "逐个轨迹采样点求最近的目标轨道采样点（仅用位置分量）。\n\n"
               "traj_states、orbit_states 为展平的 6 维状态列表（长度须为 6 的倍数）。"
               "比较严格：距离相等时取最先出现的轨道点下标，NaN 距离永不胜出；轨道为空时距离为 +inf、下标为 0。\n\n"
               "返回元组 (d_per_step, orbit_idx_per_step)：距离列表与对应轨道点下标列表。") {
  auto a = args.read<FloatList, FloatList>();
  if (!a) return nullptr;
  auto& [traj, orbit] = *a;
  if (!require_states6("traj_states", traj) || !require_states6("orbit_states", orbit)) {
    return nullptr;
  }
  if (!require_finite_orbit(traj, orbit)) return nullptr;
  auto s = with_signal_watch([&] { return search::compute_distance_series(traj, orbit); });
  if (!s) return raise_kernel_failure(s.error(), traj, &orbit);
  for (std::size_t k = 0; k < s->d_per_step.size(); ++k) {
    if (!require_finite_distance(s->d_per_step[k], k, orbit)) return nullptr;
  }
  return make_tuple(to_py_list(s->d_per_step), to_py_index_list(s->orbit_idx_per_step));
}

TAVEX_FUNCTION(compute_min_distance_py, "compute_min_distance_py(traj_states, orbit_states)",
               "求轨迹与目标轨道之间的全局最近点。\n\n"
               "比较严格，相等时取最先出现的轨迹下标。轨迹须至少含一个状态。\n\n"
               "返回元组 (min_dist, step_idx, orbit_idx)。") {
  auto a = args.read<FloatList, FloatList>();
  if (!a) return nullptr;
  auto& [traj, orbit] = *a;
  if (!require_states6("traj_states", traj) || !require_states6("orbit_states", orbit)) {
    return nullptr;
  }
  // NOTE: the global nearest point needs a trajectory sample to exist.
  if (traj.empty()) return raise_value_error("traj_states 至少需要一个状态");
  if (!require_finite_orbit(traj, orbit)) return nullptr;
  auto m = with_signal_watch([&] { return search::compute_min_distance(traj, orbit); });
  if (!m) return raise_kernel_failure(m.error(), traj, &orbit);
  if (!require_finite_distance(m->min_dist, m->step_idx, orbit)) return nullptr;
  return make_tuple(to_py_float(m->min_dist), to_py_int(static_cast<long long>(m->step_idx)),
                    to_py_int(static_cast<long long>(m->orbit_idx)));
}

TAVEX_FUNCTION(detect_intersection_py,
               "detect_intersection_py(traj_states, orbit_states, threshold)",
               "判断轨迹是否与目标轨道相交：全局最近距离严格小于 threshold 时视为相交"
               "（等于阈值不算）。\n\n"
               "返回元组 (found, point, step_idx)：相交时 point 为最近点处的 6 维轨迹状态，"
               "step_idx 为其下标；否则为 (False, None, -1)。空轨迹视为不相交。") {
  auto a = args.read<FloatList, FloatList, double>();
  if (!a) return nullptr;
  auto& [traj, orbit, threshold] = *a;
  if (!require_states6("traj_states", traj) || !require_states6("orbit_states", orbit)) {
    return nullptr;
  }
  // NOTE: a NaN threshold would report every trajectory as missing the
  // orbit; an infinite one (any distance) keeps its meaning.
  if (threshold != std::numeric_limits<double>::infinity() &&
      !check_non_negative(threshold, "threshold", Wording::chinese)) {
    return nullptr;
  }
  if (!require_finite_orbit(traj, orbit)) return nullptr;
  if (traj.empty()) return make_tuple(py_bool(false), py_none(), to_py_int(-1));
  auto c = with_signal_watch([&] { return search::detect_intersection(traj, orbit, threshold); });
  if (!c) return raise_kernel_failure(c.error(), traj, &orbit);
  PyObject* point = c->point ? to_py_list(c->point->data(), 6) : py_none();
  return make_tuple(py_bool(c->found), point, to_py_int(c->step_idx));
}

TAVEX_FUNCTION(detect_local_minimum_py, "detect_local_minimum_py(traj_states, orbit_states)",
               "在距离历程中寻找严格局部极小：内部点 i 满足 d[i-1] > d[i] 且 d[i+1] > d[i]；"
               "端点与平台不算极小。多个极小时取距离最小者，相等时取最先出现者。\n\n"
               "返回元组 (found, dist, idx)；没有极小时为 (False, inf, -1)。") {
  auto a = args.read<FloatList, FloatList>();
  if (!a) return nullptr;
  auto& [traj, orbit] = *a;
  if (!require_states6("traj_states", traj) || !require_states6("orbit_states", orbit)) {
    return nullptr;
  }
  if (!require_finite_orbit(traj, orbit)) return nullptr;
  auto m = with_signal_watch([&] { return search::detect_local_minimum(traj, orbit); });
  if (!m) return raise_kernel_failure(m.error(), traj, &orbit);
  return make_tuple(py_bool(m->found), to_py_float(m->dist), to_py_int(m->idx));
}

TAVEX_FUNCTION(check_collision_py,
               "check_collision_py(traj_states, mu, collision_earth_radius, collision_moon_radius)",
               "检查轨迹是否与主天体相撞：地球位于 (-mu, 0, 0)，月球位于 (1-mu, 0, 0)。"
               "距离严格小于半径才算碰撞；先扫描整条轨迹检查地球，未撞地球时再检查月球；"
               "取最先命中的采样点。\n\n"
               "返回元组 (collision, body, idx)：body 为 \"earth\"、\"moon\" 或 None，"
               "未碰撞时为 (False, None, -1)。") {
  auto a = args.read<FloatList, double, double, double>();
  if (!a) return nullptr;
  auto& [traj, mu, earth_radius, moon_radius] = *a;
  if (!require_states6("traj_states", traj)) return nullptr;
  // NOTE: a NaN state, mass parameter or radius would report no collision
  // at all. The kernel refuses the states in its scan; the scalars are
  // checked after it, so that a bad state is still refused first.
  auto c = search::check_collision(traj, mu, earth_radius, moon_radius);
  if (!c) return raise_kernel_failure(c.error(), traj, nullptr);
  if (!check_non_negative(mu, "mu", Wording::chinese) ||
      !check_non_negative(earth_radius, "collision_earth_radius", Wording::chinese) ||
      !check_non_negative(moon_radius, "collision_moon_radius", Wording::chinese)) {
    return nullptr;
  }
  PyObject* body = c->body ? to_py_str(*c->body) : py_none();
  return make_tuple(py_bool(c->collision), body, to_py_int(c->idx));
}
