// Entry points of low-thrust optimisation: the multiple-arc shooting
// evaluation and the Hermite-Simpson collocation defects offered to an
// outside nonlinear-programming solver, and Q-law guidance and flight.
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/max_step.hpp"
#include "bind/force_tuples.hpp"
#include "core/base/format.hpp"
#include "core/integrate/step_controller.hpp"
#include "core/lowthrust/collocation.hpp"
#include "core/lowthrust/qlaw.hpp"
#include "core/lowthrust/qlaw_propagate.hpp"
#include "core/lowthrust/shooting_evaluate.hpp"

namespace {

using namespace tavex;
using namespace tavex::bind;
using Rows = std::vector<std::vector<double>>;

bool levels_valid(const std::vector<int>& levels) {
  for (int level : levels) {
    if (level != 0 && level != 60 && level != 100) return false;
  }
  return true;
}

// The engine of the low-thrust entry points: a thrust that may be zero and a
// specific impulse that divides the mass rate.
bool check_engine(double t_max, double isp) {
  return check_non_negative(t_max, "t_max") && check_positive(isp, "isp");
}

// Finite node states with a positive mass and finite controls; a node of
// the wrong length is left to the evaluation, which names it.
// NOTE: a zero mass or a zero specific impulse divides by zero, and NaN
// nodes flow through; both came back as inf or NaN defects.
bool check_nodes(const Rows& states, const Rows& controls) {
  for (std::size_t k = 0; k < states.size(); ++k) {
    if (states[k].size() != 7) continue;
    if (!check_finite(states[k], format("states[{}]", k)) ||
        !check_positive(states[k][6], format("states[{}][6] (mass)", k))) {
      return false;
    }
  }
  for (std::size_t k = 0; k < controls.size(); ++k) {
    if (!check_finite(controls[k], format("controls[{}]", k))) return false;
  }
  return true;
}

// NOTE: finite nodes still overflow a defect (positions past about 1e154 km,
// a mass near 5e-324 kg, node times 1e-308 apart), which came back as inf
// or NaN; the first such interval k names its two nodes.
bool check_finite_defects(const std::vector<double>& defects) {
  constexpr std::size_t kPerInterval = 7;
  for (std::size_t i = 0; i < defects.size(); ++i) {
    if (std::isfinite(defects[i])) continue;
    const std::size_t k = i / kPerInterval;
    const std::string inputs = format(
        "interval {}: states[{}], states[{}], their controls, the node times, t_max and isp", k, k,
        k + 1);
    return check_finite_result(defects, inputs);
  }
  return true;
}

// The tail the three collocation entry points share once their own checks
// have passed: read the force tuples, evaluate the defects with
// `defects_of(nodes)` and return them; a node refused by the core raises
// `node_error_type`.
template <class DefectsOf>
PyObject* collocation_defects(const Rows& states, const Rows& controls, const std::string& observer,
                              const ListArg& forces_py, double t_max, double isp,
                              PyObject* node_error_type, DefectsOf&& defects_of) {
  if (!check_engine(t_max, isp) || !check_nodes(states, controls)) return nullptr;
  forces::ForceList force_list;
  if (!parse_force_sequence(forces_py.list, force_list)) return nullptr;
  const lowthrust::CollocationNodes nodes{&states, &controls, observer, &force_list, t_max, isp};
  Result<std::vector<double>, lowthrust::DefectError> defects = defects_of(nodes);
  if (defects) {
    if (!check_finite_defects(*defects)) return nullptr;
    return to_py_list(*defects);
  }
  const lowthrust::DefectError& e = defects.error();
  return raise(e.kind == lowthrust::DefectFailure::InvalidNode ? node_error_type
                                                               : PyExc_RuntimeError,
               e.message);
}

TAVEX_FUNCTION(lowthrust_shooting_evaluate_py,
               "lowthrust_shooting_evaluate_py(controls, t0, tf, initial_state, observer, "
               "forces_py, t_max, isp, with_jacobian)",
               "多弧直接打靶：把 [t0, tf] 等分为 N 段，每段以一组恒定控制（油门, alpha, beta）"
               "在力模型加推力下传播并首尾相接；返回节点时刻与七维状态，with_jacobian 为真时"
               "另给末端位置速度对全部控制参数的 6×3N 雅可比矩阵。") {
  auto a = args.read<Rows, double, double, std::vector<double>, std::string, ListArg, double,
                     double, bool>();
  if (!a) return nullptr;
  auto& [controls, t0, tf, initial_state, observer, forces_py, t_max, isp, with_jacobian] = *a;
  if (controls.empty()) return raise_value_error("controls must not be empty");
  if (initial_state.size() != 7) {
    return raise_value_error(
        format("initial_state must have length 7, got {}", initial_state.size()));
  }
  // NOTE: a NaN t0 or tf is refused too: the arc grid would be all NaN.
  if (!(tf > t0) || t_max <= 0.0 || isp <= 0.0) {
    return raise_value_error("tf must exceed t0; t_max and isp must be positive");
  }
  // NaN and infinite values pass the test above. (The controls and the mass
  // have their own checks in the evaluation, before any arc is flown.)
  if (!check_finite(t0, "t0") || !check_finite(tf, "tf") || !check_positive(t_max, "t_max") ||
      !check_positive(isp, "isp") || !check_finite(initial_state, "initial_state")) {
    return nullptr;
  }
  // NOTE: arcs shorter than one tick of the clock cannot be told apart from
  // their neighbours: some had no length and the last ended short of tf,
  // returned as a success.
  const double arc = lowthrust::arc_length(t0, tf, controls.size());
  if (const double at = integrate::limit_check_time(t0, tf);
      !(arc >= integrate::tick_towards_zero(at))) {
    return raise_value_error(
        format("the {} arcs between t0={} and tf={} are {} s each, shorter than one tick of "
               "the clock at t={} ({} s)",
               controls.size(), t0, tf, fmt_debug_float(arc), at,
               fmt_debug_float(integrate::tick_towards_zero(at))));
  }
  // NOTE: arcs of between one and two ticks can still round to an arc that
  // ends where the one before it ended: a repeated node time, and a control
  // that has no effect, returned as a success.
  if (const auto empty = lowthrust::first_empty_arc(t0, tf, controls.size())) {
    return raise_value_error(
        format("the {} arcs between t0={} and tf={} are {} s each, which the clock rounds to "
               "an arc {} of no length at t={}",
               controls.size(), t0, tf, fmt_debug_float(arc), *empty,
               lowthrust::arc_end(t0, arc, *empty)));
  }
  forces::ForceList force_list;
  if (!parse_force_sequence(forces_py.list, force_list)) return nullptr;

  lowthrust::ShootingProblem problem;
  problem.controls = &controls;
  problem.t0 = t0;
  problem.tf = tf;
  std::copy(initial_state.begin(), initial_state.end(), problem.initial_state.begin());
  problem.observer = observer;
  problem.forces = &force_list;
  problem.t_max = t_max;
  problem.isp = isp;
  problem.with_jacobian = with_jacobian;
  auto out = with_signal_watch([&] { return lowthrust::shooting_evaluate(problem); });
  if (!out) {
    const lowthrust::ShootingError& e = out.error();
    if (e.kind == lowthrust::ShootingFailure::InvalidControl) {
      return raise_value_error(e.failure.message);
    }
    return raise_run_end(kCompiledFullRun, e.failure);
  }
  DictBuilder result;
  result.set("time", to_py_list(out->times))
      .set("states", to_py_rows(out->states));
  if (with_jacobian) {
    result.set("terminal_jacobian", to_py_rows(out->terminal_jacobian.data(), 6,
                                               3 * controls.size()));
  }
  return result.finish();
}

TAVEX_FUNCTION(lowthrust_collocation_defects_py,
               "lowthrust_collocation_defects_py(states, controls, t0, tf, observer, forces_py, "
               "t_max, isp)",
               "连续油门、等距节点的 Hermite-Simpson 配点缺陷：每个区间七个分量，"
               "返回长度 7N 的扁平列表。") {
  auto a = args.read<Rows, Rows, double, double, std::string, ListArg, double, double>();
  if (!a) return nullptr;
  auto& [states, controls, t0, tf, observer, forces_py, t_max, isp] = *a;
  if (states.size() < 2 || controls.size() != states.size()) {
    return raise_value_error("states and controls must have the same length of at least 2");
  }
  if (!check_finite(t0, "t0") || !check_finite(tf, "tf")) return nullptr;
  return collocation_defects(states, controls, observer, forces_py, t_max, isp, PyExc_ValueError,
                             [&](const lowthrust::CollocationNodes& nodes) {
                               return lowthrust::continuous_collocation_defects(nodes, t0, tf);
                             });
}

TAVEX_FUNCTION(lowthrust_discrete_collocation_defects_py,
               "lowthrust_discrete_collocation_defects_py(states, controls, levels, t0, tf, "
               "observer, forces_py, t_max, isp)",
               "离散推力档位（0、60 或 100%，每区间一档）、等距节点的 Hermite-Simpson 配点缺陷；"
               "返回长度 7N 的扁平列表。") {
  auto a = args.read<Rows, Rows, std::vector<int>, double, double, std::string, ListArg,
                     double, double>();
  if (!a) return nullptr;
  auto& [states, controls, levels, t0, tf, observer, forces_py, t_max, isp] = *a;
  if (states.size() < 2 || controls.size() != states.size() ||
      levels.size() + 1 != states.size()) {
    return raise_value_error("states/controls/levels lengths must be N+1/N+1/N");
  }
  // NOTE: a NaN t0 or tf is refused too: every node time would be NaN.
  if (!(tf > t0)) return raise_value_error("tf must exceed t0");
  if (!check_finite(t0, "t0") || !check_finite(tf, "tf")) return nullptr;
  if (!levels_valid(levels)) {
    return raise_value_error("discrete thrust levels must be 0, 60, or 100");
  }
  const std::size_t n = levels.size();
  const double h = (tf - t0) / static_cast<double>(n);
  std::vector<double> t_nodes(n + 1);
  for (std::size_t k = 0; k <= n; ++k) t_nodes[k] = static_cast<double>(k) * h + t0;
  return collocation_defects(states, controls, observer, forces_py, t_max, isp,
                             PyExc_RuntimeError, [&](const lowthrust::CollocationNodes& nodes) {
                               return lowthrust::discrete_collocation_defects(nodes, levels,
                                                                              t_nodes);
                             });
}

TAVEX_FUNCTION(lowthrust_variable_time_collocation_defects_py,
               "lowthrust_variable_time_collocation_defects_py(states, controls, levels, t_nodes, "
               "observer, forces_py, t_max, isp)",
               "离散推力档位、节点时刻由调用者给定（严格递增）的 Hermite-Simpson 配点缺陷；"
               "返回长度 7N 的扁平列表。") {
  auto a = args.read<Rows, Rows, std::vector<int>, std::vector<double>, std::string, ListArg,
                     double, double>();
  if (!a) return nullptr;
  auto& [states, controls, levels, t_nodes, observer, forces_py, t_max, isp] = *a;
  if (states.size() < 2 || controls.size() != states.size() ||
      levels.size() + 1 != states.size() || t_nodes.size() != states.size()) {
    return raise_value_error("states/controls/levels/t_nodes lengths must be N+1/N+1/N/N+1");
  }
  if (!levels_valid(levels)) {
    return raise_value_error("discrete thrust levels must be 0, 60, or 100");
  }
  for (std::size_t k = 1; k < t_nodes.size(); ++k) {
    // NOTE: written so that a pair with a NaN is refused as well.
    if (!(t_nodes[k - 1] < t_nodes[k])) {
      return raise_value_error("t_nodes must be strictly increasing");
    }
  }
  if (!check_finite(t_nodes, "t_nodes")) return nullptr;
  return collocation_defects(states, controls, observer, forces_py, t_max, isp,
                             PyExc_RuntimeError, [&](const lowthrust::CollocationNodes& nodes) {
                               return lowthrust::discrete_collocation_defects(nodes, levels,
                                                                              t_nodes);
                             });
}

// The state, target and model numbers both Q-law entry points take.
// NOTE: a non-positive mu, or a state without angular momentum (at the
// centre, or moving on a radial line), puts the guidance at a singular
// point: the orbit plane is undefined, and NaN flowed into the direction
// and the trajectory as a result.
bool check_qlaw_values(const std::vector<double>& state7, const char* state_name,
                       const std::vector<double>& target_oe, double mu, double t_max) {
  if (!check_finite(state7, state_name) || !check_finite(target_oe, "target_oe") ||
      !check_positive(mu, "mu") || !check_non_negative(t_max, "t_max")) {
    return false;
  }
  const double* r = state7.data();
  const double* v = state7.data() + 3;
  const double hx = r[1] * v[2] - r[2] * v[1];
  const double hy = r[2] * v[0] - r[0] * v[2];
  const double hz = r[0] * v[1] - r[1] * v[0];
  if (hx * hx + hy * hy + hz * hz == 0.0) {
    raise_value_error(format("{} has no angular momentum (r × v = 0: at the centre or on a "
                             "radial line), where the Q-law elements are undefined",
                             state_name));
    return false;
  }
  return true;
}

TAVEX_FUNCTION(qlaw_propagate_py,
               "qlaw_propagate_py(t0, tf, y0, target_oe, mu, t_max, isp, h_init, tol, max_steps)",
               "在二体问题中以满推力和连续 Q-law 反馈制导传播七维状态（位置、速度、质量），"
               "使半长轴、偏心率与倾角趋向目标值；计算期间释放解释器锁。") {
  auto a = args.read<double, double, std::vector<double>, std::vector<double>, double, double,
                     double, double, double, unsigned long long>();
  if (!a) return nullptr;
  auto& [t0, tf, y0, target_oe, mu, t_max, isp, h_init, tol, max_steps] = *a;
  if (y0.size() != 7) return raise_value_error(format("y0 must have length 7, got {}", y0.size()));
  if (target_oe.size() != 3) {
    return raise_value_error(format("target_oe must have length 3, got {}", target_oe.size()));
  }
  if (tol <= 0.0 || h_init <= 0.0 || max_steps == 0) {
    return raise_value_error("h_init, tol and max_steps must be positive");
  }
  if (!check_qlaw_values(y0, "y0", target_oe, mu, t_max) || !check_positive(isp, "isp") ||
      !check_finite(t0, "t0") || !check_finite(tf, "tf") || !check_step_bound(h_init, "h_init") ||
      !check_positive(tol, "tol")) {
    return nullptr;
  }
  // NOTE: such a run took no step and returned the start alone as a
  // success, whatever the caller meant by the times.
  if (!(tf > t0)) {
    return raise_value_error(format("tf must exceed t0, got t0={} and tf={}", t0, tf));
  }
  lowthrust::QlawRun run;
  std::copy(y0.begin(), y0.end(), run.y0.begin());
  run.target = {target_oe[0], target_oe[1], target_oe[2]};
  run.max_steps = static_cast<std::size_t>(max_steps);
  run.t0 = t0;
  run.tf = tf;
  run.mu = mu;
  run.t_max = t_max;
  run.isp = isp;
  run.h_init = h_init;
  run.tol = tol;
  auto out = without_gil([&] { return lowthrust::qlaw_propagate(run); });
  if (!out) return raise_run_end(kPropagationRun, out.error(), "Q-law propagation failed");
  return DictBuilder()
      .set("time", to_py_list(out->times))
      .set("states", to_py_rows(out->states))
      .finish();
}

TAVEX_FUNCTION(qlaw_segment_direction_py,
               "qlaw_segment_direction_py(state7, target_oe, mu, t_max)",
               "对一个七维状态求一次 Q-law：返回密切半长轴、偏心率、倾角、接近度函数 Q "
               "及惯性系推力单位方向。该方向是把 Q 的速率尺度固定为当前状态的值时 Q 的"
               "最速下降方向；尺度本身也随状态变化，故它不一定是 Q 实际下降最快的方向。") {
  auto a = args.read<std::vector<double>, std::vector<double>, double, double>();
  if (!a) return nullptr;
  auto& [state7, target_oe, mu, t_max] = *a;
  if (state7.size() != 7) {
    return raise_value_error(format("state7 must have length 7, got {}", state7.size()));
  }
  if (target_oe.size() != 3) {
    return raise_value_error(format("target_oe must have length 3, got {}", target_oe.size()));
  }
  // NOTE: the propagation reports a zero mass as its failure; one guidance
  // evaluation divided by it and returned NaN as a direction.
  if (!check_qlaw_values(state7, "state7", target_oe, mu, t_max) ||
      !check_positive(state7[6], "state7[6] (mass)")) {
    return nullptr;
  }
  const lowthrust::QlawTarget target{target_oe[0], target_oe[1], target_oe[2]};
  const lowthrust::SegmentGuidance g =
      lowthrust::evaluate_segment(state7.data(), target, mu, t_max);
  // NOTE: finite numbers near the limits of a double (positions past about
  // 1e154 km, a thrust over a mass near 5e-324) overflow the elements or Q.
  const double values[] = {g.a, g.e, g.i, g.q_value, g.u_inertial[0], g.u_inertial[1],
                           g.u_inertial[2]};
  if (!check_finite_result(values, "state7, target_oe, mu and t_max")) return nullptr;
  return DictBuilder()
      .set("a", to_py_float(g.a))
      .set("e", to_py_float(g.e))
      .set("i", to_py_float(g.i))
      .set("q_value", to_py_float(g.q_value))
      .set("u_inertial", to_py_list(g.u_inertial.data(), 3))
      .finish();
}

}  // namespace
