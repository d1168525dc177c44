// Entry points of the force models: adaptive force-model propagation,
// segment batches and the single-point third-body and radiation-pressure
// evaluators.
#include <string>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/max_step.hpp"
#include "bind/force_tuples.hpp"
#include "bind/integrate_types.hpp"
#include "bind/output_times.hpp"
#include "bind/parallel_switch.hpp"
#include "bind/result_bytes.hpp"
#include "core/base/format.hpp"
#include "core/forces/ephemeris.hpp"
#include "core/forces/propagate.hpp"
#include "core/forces/segments.hpp"
#include "core/forces/srp.hpp"
#include "core/forces/third_body.hpp"

namespace {

using namespace tavex;
using namespace tavex::bind;
using forces::State6;
using integrate::RkMethod;

TAVEX_FUNCTION(propagate_compiled,
               "propagate_compiled(method, t0, y0, h_init, tol, t_eval, observer, forces_py, "
               "max_steps)",
               "用嵌入式显式 Runge-Kutta 方法在力模型列表下自适应传播航天器状态，"
               "在输出时刻与推力开关时刻精确落步；计算期间释放解释器锁。"
               "力元组 (\"gravity\", …) 的球谐系数含 Condon-Shortley 相位：取自 EGM 或 ICGEM "
               "文件（不含该相位）的系数，阶 m 为奇数者须变号。") {
  auto a = args.read<RkMethod, double, std::vector<double>, double, double, std::vector<double>,
                     std::string, PyObject*, unsigned long long>();
  if (!a) return nullptr;
  auto& [method, t0, y0, h_init, tol, t_eval, observer, forces_py, max_steps] = *a;
  if (!PyList_Check(forces_py)) {
    return raise_type_error("argument 'forces_py': '" + type_name(forces_py) +
                            "' object cannot be converted to 'PyList'");
  }
  if (y0.size() != 6) return raise_value_error(format("y0 must have length 6, got {}", y0.size()));
  if (!(h_init > 0.0) || !(tol > 0.0)) return raise_value_error("tol and h_init must be positive");
  if (!check_tolerance(tol, "tol") || !check_step_bound(h_init, "h_init") ||
      !check_finite(y0, "y0") || !check_finite(t0, "t0")) {
    return nullptr;
  }
  // The core integrates towards the last output time.
  if (!check_output_times(t0, t_eval, t_eval.empty() ? 0.0 : t_eval.back() - t0)) return nullptr;
  if (!check_outputs_fit(t_eval.size(), py_bytes::state_output(6))) return nullptr;
  forces::ForceList force_list;
  if (!parse_force_sequence(forces_py, force_list)) return nullptr;

  State6 start{};
  std::copy(y0.begin(), y0.end(), start.begin());
  // The run reads the cache enabled now, whatever other threads change.
  const ephem::EphemSource source;
  forces::bind_cached_bodies(force_list, source, observer);
  auto run = without_gil([&] {
    return forces::propagate_compiled_core(method, start, t_eval, t0, h_init, tol, observer,
                                           force_list, static_cast<std::size_t>(max_steps),
                                           &source);
  });
  if (!run) return raise_run_end(kCompiledRun, run.error());
  if (!settle_run(kCompiledRun, run->outcome, {})) return nullptr;
  return DictBuilder()
      .set("time", to_py_list(run->times))
      .set("states", to_py_rows(run->states))
      .set("n_steps", to_py_uint(run->outcome.steps))
      .set("n_rejected", to_py_uint(run->outcome.rejected))
      .set("n_steps_capped", to_py_uint(run->outcome.capped))
      .finish();
}

TAVEX_FUNCTION(propagate_segments_py,
               "propagate_segments_py(observer, forces, seg_t0, seg_t1, seg_states, t_eval_list, "
               "rtol, max_steps=500000, method=...)",
               "在同一力模型列表下批量传播多段轨道，每段从各自的初始时刻与状态传播到各自的"
               "输出时刻；默认在共享工作线程池上并行执行（TAVEX_MS_PARALLEL=0 时串行），"
               "两种方式结果逐位一致。") {
  auto a = args.read<std::string, std::vector<Ref>, std::vector<double>, std::vector<double>,
                     std::vector<std::vector<double>>, std::vector<std::vector<double>>, double,
                     unsigned long long, std::optional<RkMethod>>();
  if (!a) return nullptr;
  auto& [observer, forces_py, seg_t0, seg_t1, seg_states, t_eval_list, rtol, max_steps,
         method] = *a;
  const std::size_t n = seg_t0.size();
  if (seg_t1.size() != n || seg_states.size() != n || t_eval_list.size() != n) {
    return raise_value_error("seg_t0/seg_t1/seg_states/t_eval_list 长度必须一致");
  }
  if (forces_py.empty()) return raise_value_error("forces must not be empty");
  forces::ForceList force_list;
  for (const Ref& item : forces_py) {
    auto force = parse_force_tuple(item.get());
    if (!force) return nullptr;
    force_list.push_back(std::move(*force));
  }
  for (const std::vector<double>& state : seg_states) {
    if (state.size() != 6) return raise_value_error("state must have 6 elements");
  }
  if (!check_tolerance(rtol, "rtol") || !check_finite(seg_t0, "seg_t0") ||
      !check_finite(seg_t1, "seg_t1")) {
    return nullptr;
  }
  // A segment propagates from its t0 towards its last output time.
  for (std::size_t i = 0; i < n; ++i) {
    if (!check_finite(seg_states[i], format("seg_states[{}]", i))) return nullptr;
    const std::vector<double>& t_eval = t_eval_list[i];
    const double direction = t_eval.empty() ? 0.0 : t_eval.back() - seg_t0[i];
    if (!check_output_times(seg_t0[i], t_eval, direction, format("t_eval_list[{}]", i))) {
      return nullptr;
    }
  }
  std::vector<forces::Segment> segments(n);
  for (std::size_t i = 0; i < n; ++i) {
    segments[i].t0 = seg_t0[i];
    segments[i].t1 = seg_t1[i];
    std::copy(seg_states[i].begin(), seg_states[i].end(), segments[i].state.begin());
    segments[i].t_eval = std::move(t_eval_list[i]);
  }
  const bool parallel = ms_parallel_switch();
  const RkMethod pair = method.value_or(RkMethod::PD45);
  const ephem::EphemSource source;
  forces::bind_cached_bodies(force_list, source, observer);
  auto outcomes = without_gil([&] {
    return forces::propagate_segments(observer, force_list, segments, rtol,
                                      static_cast<std::size_t>(max_steps), pair, parallel, source);
  });
  for (const forces::SegmentOutcome& outcome : outcomes) {
    // A failure that unwound a worker is raised here, on the calling thread.
    if (outcome.exception) std::rethrow_exception(outcome.exception);
    if (!outcome.result) return raise_run_end(kCompiledRun, outcome.result.error());
    if (!settle_run(kCompiledRun, outcome.result->outcome, {})) return nullptr;
  }
  return to_py_list_of(outcomes, [](const forces::SegmentOutcome& outcome) {
    return to_py_rows(outcome.result->states);
  });
}

TAVEX_FUNCTION(third_body_acceleration,
               "third_body_acceleration(et, target, observer, sc_pos, mu)",
               "计算第三体摄动加速度（直接项加间接项），先查星历缓存，再经加锁的 SPICE 封装。") {
  auto a = args.read<double, std::string, std::string, std::vector<double>, double>();
  if (!a) return nullptr;
  auto& [et, target, observer, sc_pos, mu] = *a;
  if (sc_pos.size() != 3) {
    return raise_value_error(format("sc_pos must have length 3, got {}", sc_pos.size()));
  }
  if (!check_finite(et, "et") || !check_finite(sc_pos, "sc_pos") ||
      !check_non_negative(mu, "mu")) {
    return nullptr;
  }
  auto acc = forces::third_body_acceleration(target, observer, sc_pos.data(), et, mu,
                                             forces::kThirdBodyFloorKm);
  if (!acc) return raise_runtime_error("third_body_acceleration cspice failed: " + acc.error());
  if (!check_finite_result(*acc, "sc_pos and mu")) return nullptr;
  return to_py_list(acc->data(), 3);
}

TAVEX_FUNCTION(indirect_term_acceleration,
               "indirect_term_acceleration(et, target, observer, mu)",
               "计算第三体的间接项加速度（观测者原点受该天体吸引产生的参考系加速度）。") {
  auto a = args.read<double, std::string, std::string, double>();
  if (!a) return nullptr;
  auto& [et, target, observer, mu] = *a;
  if (!check_finite(et, "et") || !check_non_negative(mu, "mu")) return nullptr;
  auto acc =
      forces::indirect_term_acceleration(target, observer, et, mu, forces::kThirdBodyFloorKm);
  if (!acc) {
    return raise_runtime_error("indirect_term_acceleration cspice failed: " + acc.error());
  }
  if (!check_finite_result(*acc, "mu", mu)) return nullptr;
  return to_py_list(acc->data(), 3);
}

TAVEX_FUNCTION(srp_acceleration,
               "srp_acceleration(et, sc_pos, area, mass, cr, shadow_bodies, observer)",
               "计算炮弹模型的太阳光压加速度（km/s²），可选锥形阴影遮挡天体。") {
  auto a = args.read<double, std::vector<double>, double, double, double,
                     std::vector<std::string>, std::string>();
  if (!a) return nullptr;
  auto& [et, sc_pos, area, mass, cr, shadow_bodies, observer] = *a;
  if (sc_pos.size() != 3) {
    return raise_value_error(format("sc_pos must have length 3, got {}", sc_pos.size()));
  }
  // NOTE: a zero mass divides the force; NaN or infinite numbers came back
  // as a NaN or infinite acceleration.
  if (!check_finite(et, "et") || !check_finite(sc_pos, "sc_pos") ||
      !check_non_negative(area, "area") || !check_positive(mass, "mass") ||
      !check_non_negative(cr, "cr")) {
    return nullptr;
  }
  auto acc = forces::srp_acceleration({sc_pos[0], sc_pos[1], sc_pos[2]}, shadow_bodies, observer,
                                      et, area, mass, cr);
  if (!acc) return raise_runtime_error("srp_acceleration failed: " + acc.error());
  // NOTE: a position beyond about 1e154 km overflows its squared distance
  // from the Sun, a tiny mass the force over it: NaN or inf came back.
  if (!check_finite_result(*acc, "sc_pos, area, mass and cr")) return nullptr;
  return to_py_list(acc->data(), 3);
}

}  // namespace
