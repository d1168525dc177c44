// Entry points of the periodic-orbit solvers: the single-shooting corrector,
// the symmetric pseudo-arclength step, planar full-period continuation,
// collinear centre modes with linear Lissajous trajectories, and orbit
// metrics.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/errors.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/max_step.hpp"
#include "bind/result_bytes.hpp"
#include "bind/types.hpp"
#include "core/base/format.hpp"
#include "core/families/center_modes.hpp"
#include "core/families/differential_correction.hpp"
#include "core/families/orbit_metric.hpp"
#include "core/families/pal_symmetric.hpp"
#include "core/families/planar_pal.hpp"
#include "core/families/propagation.hpp"
#include "core/integrate/step_controller.hpp"

namespace {

using namespace tavex::bind;
using tavex::format;
namespace fam = tavex::families;
using tavex::restricted::State6;

using FloatList = std::vector<double>;
using IndexList = std::vector<unsigned long long>;
using OptFloat = std::optional<double>;
using Count = unsigned long long;

template <std::size_t N>
std::array<double, N> to_array(const FloatList& values) {
  std::array<double, N> a{};
  std::copy(values.begin(), values.begin() + N, a.begin());
  return a;
}

template <std::size_t N>
PyObject* array_list(const std::array<double, N>& values) {
  return to_py_list(values.data(), N);
}

PyObject* state_rows(const std::vector<State6>& rows) { return to_py_rows(rows); }

PyObject* count_list(const std::vector<std::uint64_t>& values) {
  return to_py_list_of(values, to_py_uint);
}

PyObject* optional_float(const OptFloat& value) {
  if (!value) Py_RETURN_NONE;
  return to_py_float(*value);
}

PyObject* py_bool(bool value) { return PyBool_FromLong(value ? 1 : 0); }

bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// ---------------------------------------------------------------------------
// Single-shooting corrector

PyObject* correction_to_dict(const fam::CorrectionRawResult& r) {
  PyObject* solution_state = nullptr;
  if (r.solution_state) {
    solution_state = array_list(*r.solution_state);
  } else {
    Py_INCREF(Py_None);
    solution_state = Py_None;
  }
  return DictBuilder()
      .set("solution_state", solution_state)
      .set("solution_time", optional_float(r.solution_time))
      .set("status", to_py_str(r.status))
      .set("cause", to_py_str(r.cause))
      .set("message", to_py_str(r.message))
      .set("iterations", to_py_uint(r.iterations))
      .set("residual", optional_float(r.residual))
      .set("error_history", to_py_list(r.error_history))
      .set("correction_history", to_py_list(r.correction_history))
      .set("state_history", state_rows(r.state_history))
      .set("time_history", to_py_list(r.time_history))
      .set("final_state_history", state_rows(r.final_state_history))
      .finish();
}

TAVEX_FUNCTION(differential_correction_cr3bp_py,
               "differential_correction_cr3bp_py(mu, initial_state, initial_time, "
               "constraint_indices, target_values, free_variable_indices, full_period, "
               "recover_halo_time, max_iterations, tolerance, stagnation_limit, "
               "divergence_limit, rtol, atol, max_step=None, sample_count=1000)",
               "Python 接口：CR3BP 单段微分修正。") {
  auto a = args.read<double, FloatList, double, IndexList, FloatList, IndexList, bool, bool, Count,
                     double, double, double, double, double, OptFloat, Count>();
  if (!a) return nullptr;
  auto& [mu, initial_state, initial_time, constraint_indices, target_values,
         free_variable_indices, full_period, recover_halo_time, max_iterations, tolerance,
         stagnation_limit, divergence_limit, rtol, atol, max_step, sample_count] = *a;

  if (initial_state.size() != 6) return raise_value_error("initial_state must have length 6");
  if (!std::isfinite(mu) ||
      !std::all_of(initial_state.begin(), initial_state.end(),
                   [](double v) { return std::isfinite(v); })) {
    return raise_value_error("mu and initial_state must be finite");
  }
  if (!std::isfinite(initial_time)) return raise_value_error("initial_time must be finite");
  if (std::any_of(constraint_indices.begin(), constraint_indices.end(),
                  [](unsigned long long c) { return c > 5; })) {
    return raise_value_error("constraint_indices must be less than 6");
  }
  if (std::any_of(free_variable_indices.begin(), free_variable_indices.end(),
                  [](unsigned long long v) { return v > 6; })) {
    return raise_value_error("free_variable_indices must be at most 6");
  }
  if (!std::all_of(target_values.begin(), target_values.end(),
                   [](double v) { return std::isfinite(v); })) {
    return raise_value_error("target_values must be finite");
  }
  if (!finite_positive(tolerance)) return raise_value_error("tolerance must be finite and positive");
  if (!std::isfinite(stagnation_limit) || stagnation_limit < 0.0) {
    return raise_value_error("stagnation_limit must be finite and non-negative");
  }
  if (!finite_positive(divergence_limit)) {
    return raise_value_error("divergence_limit must be finite and positive");
  }
  if (!finite_positive(rtol) || !finite_positive(atol)) {
    return raise_value_error("rtol and atol must be finite and positive");
  }
  if (max_step && !usable_step_bound(*max_step, StepBound::optional)) {
    return raise_value_error("max_step must be finite and positive when provided");
  }
  if (target_values.size() != constraint_indices.size()) {
    return raise_value_error("constraint_indices and target_values must have equal length");
  }
  if (constraint_indices.empty() || free_variable_indices.empty()) {
    return raise_value_error("constraints and free variables must not be empty");
  }
  if (max_iterations == 0) return raise_value_error("max_iterations must be positive");
  // Each sample holds its requested and output times, its state and its STM.
  if (!check_count_fits(sample_count, 8 + 8 + 48 + 288, "sample_count")) return nullptr;

  fam::CorrectionProblem p;
  p.mu = mu;
  p.initial_state = to_array<6>(initial_state);
  p.initial_time = initial_time;
  p.constraint_indices.assign(constraint_indices.begin(), constraint_indices.end());
  p.target_values = std::move(target_values);
  p.free_variable_indices.assign(free_variable_indices.begin(), free_variable_indices.end());
  p.full_period = full_period;
  p.recover_halo_time = recover_halo_time;
  p.max_iterations = max_iterations;
  p.tolerance = tolerance;
  p.stagnation_limit = stagnation_limit;
  p.divergence_limit = divergence_limit;
  p.rtol = rtol;
  p.atol = atol;
  p.max_step = max_step;
  p.sample_count = sample_count;
  fam::CorrectionRawResult r = without_gil([&] { return fam::run_correction(p); });
  return correction_to_dict(r);
}

// ---------------------------------------------------------------------------
// Symmetric pseudo-arclength step

bool check_length(const FloatList& values, const char* name, std::size_t n) {
  if (values.size() == n) return true;
  raise_value_error(format("{} must have length {}, got {}", name, n, values.size()));
  return false;
}

// The model and integration numbers of the PAL entry points.
// NOTE: a NaN or infinite mu or tolerance ran the propagations into NaN
// residuals, reported as an unconverged step or as NaN results; so did a
// NaN point or base state (reported as a spent step budget), and a NaN
// reference tangent made every orientation test false, so that a step came
// back converged with its tangent flipped.
bool check_pal_settings(double mu, double rtol, double atol, Wording wording) {
  return check_non_negative(mu, "mu", wording) && check_positive(rtol, "rtol", wording) &&
         check_positive(atol, "atol", wording);
}

TAVEX_FUNCTION(pal_newton_step_py,
               "pal_newton_step_py(mu, x_start, x_ref, sv0, tangent_ref, ds, tol, iter_max, "
               "rtol, atol, max_step)",
               "PAL 延拓：单步牛顿迭代。\n\n"
               "对应外层伪弧长延拓的内层牛顿循环：未知量 x = (x0, z0, vy0, t_half)，"
               "以 sv0 为基准初态；每次迭代在 t_half 处计算 XZ 平面对称残差 (vx, vz, y) "
               "及其雅可比矩阵，残差范数小于 tol 即收敛；否则以 tangent_ref 为弧长约束行"
               "（(x - x_ref)·tangent_ref = ds）组成 4×4 系统，部分主元消去求解，"
               "各分量修正量按固定上限截断后更新。\n\n"
               "返回 dict：x_new、tangent（与 tangent_ref 同向的单位切向量）、iterations、"
               "residual、converged、singular。") {
  auto a = args.read<double, FloatList, FloatList, FloatList, FloatList, double, double, Count,
                     double, double, double>();
  if (!a) return nullptr;
  auto& [mu, x_start, x_ref, sv0, tangent_ref, ds, tol, iter_max, rtol, atol, max_step] = *a;
  if (!check_length(x_start, "x_start", 4) || !check_length(x_ref, "x_ref", 4) ||
      !check_length(tangent_ref, "tangent_ref", 4) || !check_length(sv0, "sv0", 6) ||
      !check_step_bound(max_step, "max_step")) {
    return nullptr;
  }
  if (!check_pal_settings(mu, rtol, atol, Wording::english) || !check_finite(ds, "ds") ||
      !check_positive(tol, "tol") || !check_finite(x_start, "x_start") ||
      !check_finite(x_ref, "x_ref") || !check_finite(sv0, "sv0") ||
      !check_finite(tangent_ref, "tangent_ref")) {
    return nullptr;
  }
  const fam::PalIntegration settings{mu, rtol, atol, max_step};
  auto r = without_gil([&] {
    return fam::pal_newton_step(to_array<4>(x_start), to_array<4>(x_ref), to_array<6>(sv0),
                                to_array<4>(tangent_ref), iter_max, ds, tol, settings);
  });
  if (!r) return raise_run_end(kPropagationRun, r.error(), "PAL Newton step failed");
  return DictBuilder()
      .set("x_new", array_list(r->x_new))
      .set("tangent", array_list(r->tangent))
      .set("iterations", to_py_uint(r->iterations))
      .set("residual", to_py_float(r->residual))
      .set("converged", py_bool(r->converged))
      .set("singular", py_bool(r->singular))
      .finish();
}

TAVEX_FUNCTION(pal_f_df_tangent_py, "pal_f_df_tangent_py(mu, x, sv0, rtol, atol, max_step)",
               "PAL 延拓：XZ 平面对称约束的 F/dF/切向量单次计算。\n\n"
               "对应外层伪弧长延拓的残差-雅可比函数与切向量函数：返回 dict，"
               "f = (vx, vz, y)（t_half 处），df 为 3×4 雅可比矩阵（行序同 f，"
               "列序 x0、z0、vy0、t_half），tangent 为 df 的广义叉积单位向量，"
               "final_state 为 t_half 处状态。切向量的符号约定与基于分解的零空间不同，"
               "首个延拓步的方向须由调用方确定。") {
  auto a = args.read<double, FloatList, FloatList, double, double, double>();
  if (!a) return nullptr;
  auto& [mu, x, sv0, rtol, atol, max_step] = *a;
  if (!check_length(x, "x", 4) || !check_length(sv0, "sv0", 6) ||
      !check_step_bound(max_step, "max_step") ||
      !check_pal_settings(mu, rtol, atol, Wording::english) || !check_finite(x, "x") ||
      !check_finite(sv0, "sv0")) {
    return nullptr;
  }
  const fam::PalIntegration settings{mu, rtol, atol, max_step};
  auto r = without_gil(
      [&] { return fam::f_df_tangent(to_array<4>(x), to_array<6>(sv0), settings); });
  if (!r) return raise_run_end(kPropagationRun, r.error(), "PAL F/dF computation failed");
  Ref df(PyList_New(3));
  if (!df) return nullptr;
  for (Py_ssize_t i = 0; i < 3; ++i) {
    PyObject* row = array_list(r->df[static_cast<std::size_t>(i)]);
    if (row == nullptr) return nullptr;
    PyList_SetItem(df.get(), i, row);
  }
  return DictBuilder()
      .set("f", array_list(r->f))
      .set("df", df.release())
      .set("tangent", array_list(r->tangent))
      .set("final_state", array_list(r->final_state))
      .finish();
}

// ---------------------------------------------------------------------------
// Planar full-period continuation

RecordClass<fam::PlanarPalResult> planar_pal_result(
    "PlanarPalResult", "Python 可见的完整周期 PAL 结果。成员始终包含初始种子；软失败保留已收敛成员。",
    {{"states", [](const fam::PlanarPalResult& r) { return state_rows(r.trace.states); }},
     {"periods", [](const fam::PlanarPalResult& r) { return to_py_list(r.trace.periods); }},
     {"closure_errors",
      [](const fam::PlanarPalResult& r) { return to_py_list(r.trace.closure_errors); }},
     {"newton_iterations",
      [](const fam::PlanarPalResult& r) { return count_list(r.trace.newton_iterations); }},
     {"tangent_system_ranks",
      [](const fam::PlanarPalResult& r) { return count_list(r.trace.tangent_system_ranks); }},
     {"tangent_system_conditions",
      [](const fam::PlanarPalResult& r) { return to_py_list(r.trace.tangent_system_conditions); }},
     {"augmented_system_ranks",
      [](const fam::PlanarPalResult& r) { return count_list(r.trace.augmented_system_ranks); }},
     {"augmented_system_conditions",
      [](const fam::PlanarPalResult& r) {
        return to_py_list(r.trace.augmented_system_conditions);
      }},
     {"step_sizes", [](const fam::PlanarPalResult& r) { return to_py_list(r.trace.step_sizes); }},
     {"jacobi_drifts",
      [](const fam::PlanarPalResult& r) { return to_py_list(r.trace.jacobi_drifts); }},
     {"status", [](const fam::PlanarPalResult& r) { return to_py_str(r.status); }},
     {"cause", [](const fam::PlanarPalResult& r) { return to_py_str(r.cause); }},
     {"message", [](const fam::PlanarPalResult& r) { return to_py_str(r.message); }},
     {"steps", [](const fam::PlanarPalResult& r) { return to_py_uint(r.steps); }},
     {"step_size", [](const fam::PlanarPalResult& r) { return to_py_float(r.step_size); }}});

TAVEX_FUNCTION(planar_full_period_pal_py,
               "planar_full_period_pal_py(mu, seed_state, seed_period, n_orbits, step_size, "
               "initial_direction, tolerance=1e-9, max_iterations=16, rtol=1e-12, atol=1e-12, "
               "max_step=None)",
               "Python 入口：平面 SPO/LPO 的完整周期伪弧长延拓。") {
  auto a = args.read<double, FloatList, double, Count, double, std::string, double, Count, double,
                     double, OptFloat>();
  if (!a) return nullptr;
  auto& [mu, seed_state, seed_period, n_orbits, step_size, initial_direction, tolerance,
         max_iterations, rtol, atol, max_step] = *a;
  if (seed_state.size() != 6) return raise_value_error("seed_state 必须含 6 个分量");
  if (seed_period <= 0.0 || step_size <= 0.0 || tolerance <= 0.0) {
    return raise_value_error("seed_period、step_size、tolerance 必须为正数");
  }
  if (initial_direction != "increase-x0" && initial_direction != "decrease-x0") {
    return raise_value_error("initial_direction 必须为 increase-x0 或 decrease-x0");
  }
  if (!check_max_step(max_step, Wording::chinese)) return nullptr;
  // NaN and infinite values pass the sign test above. (A NaN seed fails its
  // first propagation, an outcome the result reports.)
  if (!check_pal_settings(mu, rtol, atol, Wording::chinese) ||
      !check_positive(step_size, "step_size", Wording::chinese) ||
      !check_positive(tolerance, "tolerance", Wording::chinese)) {
    return nullptr;
  }
  fam::PlanarPalSettings settings;
  settings.max_step = max_step;
  settings.tolerance = tolerance;
  settings.max_iterations = max_iterations;
  settings.rtol = rtol;
  settings.atol = atol;
  fam::PlanarPalResult r = without_gil([&] {
    return fam::run_planar_pal(to_array<6>(seed_state), n_orbits, initial_direction, settings, mu,
                               seed_period, step_size);
  });
  return planar_pal_result.instance(std::move(r));
}

// ---------------------------------------------------------------------------
// Collinear centre modes and linear Lissajous trajectories

TAVEX_FUNCTION(collinear_center_modes_py, "collinear_center_modes_py(mu, collinear_point)",
               "返回共线点和线性中心模态参数 `(x_l, omega_xy, omega_z, y_ratio)`。") {
  auto a = args.read<double, std::uint8_t>();
  if (!a) return nullptr;
  auto& [mu, collinear_point] = *a;
  auto modes = fam::collinear_center_modes(collinear_point, mu);
  if (!modes) return raise_value_error(modes.error());
  Ref x_l(to_py_float(modes->x_l)), omega_xy(to_py_float(modes->omega_xy)),
      omega_z(to_py_float(modes->omega_z)), y_ratio(to_py_float(modes->y_ratio));
  if (!x_l || !omega_xy || !omega_z || !y_ratio) return nullptr;
  return PyTuple_Pack(4, x_l.get(), omega_xy.get(), omega_z.get(), y_ratio.get());
}

TAVEX_FUNCTION(lissajous_bounded_trajectory_py,
               "lissajous_bounded_trajectory_py(mu, collinear_point, char_length_km, "
               "amplitude_in_km, amplitude_out_km, phase_in, phase_out, n_periods=3, "
               "points_per_period=60)",
               "线性 Lissajous 中心流的多点轨迹：面内与面外中心模态按各自频率解析推进，"
               "状态从不回代入含双曲方向的完整 CR3BP，因此轨迹按构造保持有界；"
               "这是参数采样，不声称周期闭合。返回 (states, times, period)，"
               "period 为面内周期 2π/omega_xy。") {
  auto a = args.read<double, std::uint8_t, double, double, double, double, double, Count, Count>();
  if (!a) return nullptr;
  auto& [mu, collinear_point, char_length_km, amplitude_in_km, amplitude_out_km, phase_in,
         phase_out, n_periods, points_per_period] = *a;
  // Each sample holds its time and its state, then a float and a row of the
  // result; a product past 2^64 saturates.
  std::uint64_t n_samples = 0;
  if (__builtin_mul_overflow(n_periods, points_per_period, &n_samples)) n_samples = UINT64_MAX;
  if (!check_count_fits(n_samples, py_bytes::state_output(6), "n_periods × points_per_period",
                        Wording::chinese)) {
    return nullptr;
  }
  fam::LissajousRequest q{char_length_km, amplitude_in_km, amplitude_out_km, phase_in,
                          phase_out,      n_periods,       points_per_period};
  auto r = with_signal_watch(
      [&] { return fam::lissajous_bounded_trajectory(collinear_point, mu, q); });
  if (!r) return raise_value_error(r.error());
  Ref states(state_rows(r->states));
  if (!states) return nullptr;
  Ref times(to_py_list(r->times));
  if (!times) return nullptr;
  Ref period(to_py_float(r->period));
  if (!period) return nullptr;
  return PyTuple_Pack(3, states.get(), times.get(), period.get());
}

// ---------------------------------------------------------------------------
// Orbit metrics

// Step bound when the caller gives none: keeps every period sampled finely
// enough for the extremes of a close approach.
constexpr double kDefaultMetricMaxStep = 0.01;

TAVEX_FUNCTION(orbit_family_metric_py,
               "orbit_family_metric_py(mu, metric, point, initial_state, period, rtol=1e-12, "
               "atol=1e-12, max_step=None, sample_count=1000)",
               "在模块内传播一条周期轨道并计算轨道族几何量。metric 为 \"moon-distance\"、"
               "\"earth-distance\"、\"l45-distance\"、\"z-amplitude\" 或 \"y-amplitude\"；"
               "返回一个周期内相应绝对距离或振幅的 (最小值, 最大值)，无量纲。") {
  auto a = args.read<double, std::string, std::uint8_t, FloatList, double, double, double,
                     OptFloat, Count>();
  if (!a) return nullptr;
  auto& [mu, metric, point, initial_state, period, rtol, atol, max_step, sample_count] = *a;
  if (initial_state.size() != 6) {
    return raise_value_error(
        format("expected a sequence of length 6 (got {})", initial_state.size()));
  }
  if (!finite_positive(period)) return raise_value_error("period 必须为正数");
  if (!finite_positive(rtol) || !finite_positive(atol)) {
    return raise_value_error("rtol/atol 必须为正数");
  }
  if (sample_count < 2) return raise_value_error("sample_count 必须至少为 2");
  if (!check_non_negative(mu, "mu", Wording::chinese) ||
      !check_finite(initial_state, "initial_state", Wording::chinese) ||
      !check_max_step(max_step, Wording::chinese)) {
    return nullptr;
  }
  // NOTE: without a max_step of the caller's, the period alone decides that
  // the default bound is below one tick of the clock at its end; the
  // propagator's refusal named that bound, which the caller never gave.
  if (!max_step && tavex::integrate::limit_below_clock_in(0.0, period, kDefaultMetricMaxStep)) {
    return raise_value_error(
        format("period = {} 过长：t={} 处时钟的一个刻度（{}）超过默认最大步长 {}，"
               "须给出不小于该刻度的 max_step",
               period, period, tavex::fmt_debug_float(tavex::integrate::tick_towards_zero(period)),
               kDefaultMetricMaxStep));
  }
  // Each sample holds its requested time, its output time and its state.
  if (!check_count_fits(sample_count, 8 + 8 + 48, "sample_count", Wording::chinese)) {
    return nullptr;
  }
  std::vector<double> times = fam::sample_times(period, sample_count);
  // NOTE: each sample ends a step, and the propagation's step budget is
  // fixed: a denser sampling could only fail after the whole propagation,
  // naming a budget this entry point does not take.
  if (const std::uint64_t fewest = fam::fewest_recording_steps(times);
      fewest > fam::kPropagationStepBudget) {
    return raise_value_error(
        format("sample_count = {} 个采样时刻至少需要 {} 个积分步，超过传播步数上限 {}",
               sample_count, fewest, fam::kPropagationStepBudget));
  }
  const double step_bound = max_step.value_or(kDefaultMetricMaxStep);
  // NOTE: the entry point keeps the lock; a signal still ends the run.
  auto run = with_signal_watch([&] {
    return fam::propagate_states_from_zero(mu, to_array<6>(initial_state), std::move(times),
                                           rtol, atol, step_bound);
  });
  if (!run) {
    tavex::integrate::RunFailure failure = std::move(run).error();
    // NOTE: the propagator's own text of a spent budget names a max_steps
    // that this entry point does not take; it is told in the arguments it
    // does take.
    if (failure.end == tavex::integrate::RunEnd::budget_spent) {
      failure.message = format("period = {} 在传播步数上限 {} 内未能传播完成（max_step = {}）",
                               period, fam::kPropagationStepBudget, step_bound);
    }
    return raise_run_end(kFamilyMetricRun, failure);
  }
  std::optional<fam::OrbitMetric> kind = fam::parse_orbit_metric(metric);
  if (!kind) return raise_value_error(format("未知族度量 {}", tavex::fmt_debug_str(metric)));
  if (*kind == fam::OrbitMetric::l45_distance && point != 4 && point != 5) {
    return raise_value_error("l45-distance 的 point 必须为 4 或 5");
  }
  fam::MetricRange range = fam::orbit_metric_range(*kind, mu, point == 4, run->states);
  Ref lo(to_py_float(range.minimum)), hi(to_py_float(range.maximum));
  if (!lo || !hi) return nullptr;
  return PyTuple_Pack(2, lo.get(), hi.get());
}

}  // namespace
