// Entry points of multiple and segmented shooting with their read-only
// result classes. Arguments are read under the interpreter lock; the
// corrections run without it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/errors.hpp"
#include "bind/force_tuples.hpp"
#include "bind/integrate_types.hpp"
#include "bind/max_step.hpp"
#include "bind/parallel_switch.hpp"
#include "bind/types.hpp"
#include "core/base/finite.hpp"
#include "core/base/format.hpp"
#include "core/forces/ephemeris.hpp"
#include "core/integrate/step_controller.hpp"
#include "core/shooting/multiple_shooting.hpp"
#include "core/shooting/segmented_shooting.hpp"

namespace {

using namespace tavex;
using namespace tavex::bind;
using integrate::RkMethod;
using shooting::MultipleShootingRecord;
using shooting::SegmentedShootingRecord;
using shooting::State6;

// Each state becomes a 6-element list inside an outer list, which gives the (N, 6) shape the
// attribute docs describe.
PyObject* states_to_py(const std::vector<State6>& states) {
  return to_py_list_of(states, [](const State6& s) { return to_py_list(s.data(), 6); });
}

// status and cause both read outcome_words for the same code, so the two attributes always agree
// with each other.
PyObject* status_to_py(shooting::ShootingStatus code) {
  return to_py_str(shooting::outcome_words(code).status);
}
PyObject* cause_to_py(shooting::ShootingStatus code) {
  return to_py_str(shooting::outcome_words(code).cause);
}

using M = MultipleShootingRecord;
// In this record, message is derived from the status through outcome_words, so it can only be one
// of the fixed texts for that status.
RecordClass<M> multiple_shooting_result(
    "MultipleShootingResult", "多重打靶迭代结果。",
    {
        {"t_patch", [](const M& r) { return to_py_list(r.t_patch); }, "修正后的时间节点，形状 (N,)"},
        {"state_patch", [](const M& r) { return states_to_py(r.state_patch); },
         "修正后的状态量，形状 (N, 6)"},
        {"status", [](const M& r) { return status_to_py(r.status); },
         "最终状态（受控值：`converged` / `max_iterations` / `stagnated`）。"},
        {"cause", [](const M& r) { return cause_to_py(r.status); },
         "最终原因（受控值，与 `status` 一一对应）。"},
        {"message", [](const M& r) { return to_py_str(shooting::outcome_words(r.status).message); },
         "面向调用方的最终诊断信息。"},
        {"iterations", [](const M& r) { return to_py_uint(r.iterations); }, "实际迭代次数"},
        {"max_residual", [](const M& r) { return to_py_float(r.max_residual); },
         "最终最大残差（加权 max：位置分量原值，速度分量 × vel_weight）。"},
        {"position_residual", [](const M& r) { return to_py_float(r.position_residual); },
         "最终最大位置残差（km，未加权）。分离报告便于诊断速度连续性。"},
        {"velocity_residual", [](const M& r) { return to_py_float(r.velocity_residual); },
         "最终最大速度残差（km/s，未加权）。"},
        {"residual_history", [](const M& r) { return to_py_list(r.residual_history); },
         "每次迭代最大残差的历史（加权 max）"},
    });

using S = SegmentedShootingRecord;
// Unlike the multiple shooting record, message is the record's own stored text and not derived
// from status. The iteration count is total_iterations, summed over all stages.
RecordClass<S> segmented_shooting_result(
    "SegmentedShootingResult", "分段打靶拼接结果。",
    {
        {"t_patch", [](const S& r) { return to_py_list(r.t_patch); }, "修正后的时间节点"},
        {"state_patch", [](const S& r) { return states_to_py(r.state_patch); }, "修正后的状态量"},
        {"status", [](const S& r) { return status_to_py(r.status); },
         "最终状态（受控值，与多重打靶结果契约一致）。"},
        {"cause", [](const S& r) { return cause_to_py(r.status); },
         "最终原因（受控值，与 `status` 一一对应）。"},
        {"message", [](const S& r) { return to_py_str(r.message); }, "面向调用方的最终诊断信息。"},
        {"total_iterations", [](const S& r) { return to_py_uint(r.total_iterations); },
         "总迭代次数"},
        {"max_residual", [](const S& r) { return to_py_float(r.max_residual); }, "最终残差"},
        {"stage_residuals", [](const S& r) { return to_py_list(r.stage_residuals); },
         "每阶段的残差历史（第 1 步各段 + 各合并层合并段，按执行顺序）"},
        {"n_segments", [](const S& r) { return to_py_uint(r.n_segments); }, "分段数"},
    });

// The force list and states shared by both entry points, checked in this
// order: a non-empty force list, each tuple, each state's length, then the
// values: finite, strictly increasing node times, finite node states and
// finite settings (named in parameter order). None with the Python
// exception set; nothing has been run yet.
struct PatchInputs {
  // These are the parsed force models, kept in the order the caller listed them.
  forces::ForceList forces;
  // Each input row becomes one fixed-size State6, in input order.
  std::vector<State6> states;
};

// name is a borrowed C string; the call sites pass string literals, which outlive the check.
struct NamedValue {
  const char* name;
  double value;
};

// This runs only after the shape checks succeed. The order decides which error the caller sees:
// node times first, then node states, then the settings in the order given.
bool check_patch_values(const std::vector<double>& t_patch, const std::vector<State6>& states,
                        std::initializer_list<NamedValue> settings) {
  if (!tavex::all_finite(t_patch.data(), t_patch.size())) {
    raise_value_error("t_patch must be finite");
    return false;
  }
  // adjacent_find with greater_equal finds the first pair where t[i] >= t[i+1]. For example, {0,
  // 1, 1, 2} stops at (1, 1), so repeated times are refused as well as decreasing ones. An empty
  // or one-element list has no pair and passes.
  if (std::adjacent_find(t_patch.begin(), t_patch.end(), std::greater_equal<>()) !=
      t_patch.end()) {
    raise_value_error("t_patch must be strictly increasing");
    return false;
  }
  // Any non-finite component in any node fails the check; the message does not say which node.
  for (const State6& x : states) {
    if (!tavex::all_finite(x.data(), x.size())) {
      raise_value_error("state_patch must be finite");
      return false;
    }
  }
  // Both call sites pass tolerance, rtol, vel_weight, so that is the reporting order.
  for (const NamedValue& setting : settings) {
    if (!std::isfinite(setting.value)) {
      raise_value_error(std::string(setting.name) + " must be finite");
      return false;
    }
  }
  return true;
}

// The function returns nullopt with the Python exception already set by whichever step failed. A
// failed parse_force_tuple is returned as is, without raising again here.
std::optional<PatchInputs> read_patch_inputs(const std::vector<Ref>& force_items,
                                             const std::vector<double>& t_patch,
                                             const std::vector<std::vector<double>>& states,
                                             std::initializer_list<NamedValue> settings) {
  // An empty force list is refused first, before any tuple is parsed.
  if (force_items.empty()) {
    raise_value_error("forces must not be empty");
    return std::nullopt;
  }
  PatchInputs in;
  in.forces.reserve(force_items.size());
  for (const Ref& item : force_items) {
    // If a tuple fails to parse, the forces parsed so far are discarded with in when the function
    // returns.
    auto force = parse_force_tuple(item.get());
    if (!force) return std::nullopt;
    in.forces.push_back(std::move(*force));
  }
  in.states.reserve(states.size());
  for (const std::vector<double>& s : states) {
    // The row length is checked before any values. The message does not give the row's index.
    if (s.size() != 6) {
      raise_value_error("state must have 6 elements");
      return std::nullopt;
    }
    in.states.push_back({s[0], s[1], s[2], s[3], s[4], s[5]});
  }
  // The value checks run on the converted states, so every row is already known to hold six
  // numbers.
  if (!check_patch_values(t_patch, in.states, settings)) return std::nullopt;
  return in;
}

// A max_step the clock cannot take at the patch's end farther from zero is
// the caller's argument: refused before any arc (ValueError), as every
// propagator refuses it, not by the first arc that meets it. False with the
// exception set.
bool check_max_step_on_clock(const std::vector<double>& t_patch, std::optional<double> max_step) {
  // With no max_step, or no nodes to build a run from, there is nothing to test against the clock;
  // check_max_step has already checked the value on its own.
  if (!max_step || t_patch.empty()) return true;
  // run_extent is given the first node time, 1.0 and all node times. StepController::for_run then
  // decides whether max_step is acceptable for that extent, and a refusal is raised through
  // raise_run_end before any arc is propagated.
  auto control = integrate::StepController::for_run(
      integrate::run_extent(t_patch.front(), 1.0, t_patch), {*max_step});
  if (control) return true;
  raise_run_end(kCompiledFullRun, control.error());
  return false;
}

// The flow is: read arguments, check inputs and max_step, fill ShootingSettings, bind cached
// bodies under the lock, run the correction without it, then wrap the record.
TAVEX_FUNCTION(multiple_shooting_correct_py,
               "multiple_shooting_correct_py(forces, observer, t_patch, state_patch, "
               "var_time=False, fix_first_node=False, fixed_node_mask=None, max_iter=50, "
               "tolerance=1e-8, rtol=1e-10, max_step=None, vel_weight=1.0, verbose=False, "
               "method=...)",
               "多重打靶迭代修正：在完整力模型下修正补丁点，使相邻节点间传播的轨道段首尾连续。"
               "forces 为 Python 元组列表，每个元组描述一个力模型，格式同 propagate_compiled。"
               "计算期间释放解释器锁。") {
  auto a = args.read<std::vector<Ref>, std::string, std::vector<double>,
                     std::vector<std::vector<double>>, bool, bool,
                     std::optional<std::vector<bool>>, unsigned long long, double, double,
                     std::optional<double>, double, bool, std::optional<RkMethod>>();
  if (!a) return nullptr;
  auto& [force_items, observer, t_patch, state_patch, var_time, fix_first_node, fixed_node_mask,
         max_iter, tolerance, rtol, max_step, vel_weight, verbose, method] = *a;
  auto in = read_patch_inputs(force_items, t_patch, state_patch,
                              {{"tolerance", tolerance}, {"rtol", rtol}, {"vel_weight", vel_weight}});
  // The || short-circuit reports only the first failure: patch inputs first, then the max_step
  // value, then the max_step against the node times.
  if (!in || !check_max_step(max_step) || !check_max_step_on_clock(t_patch, max_step)) {
    return nullptr;
  }

  shooting::ShootingSettings settings;
  settings.var_time = var_time;
  settings.fix_first_node = fix_first_node;
  // A None mask stays an empty optional in the settings.
  settings.fixed_node_mask = std::move(fixed_node_mask);
  settings.max_iter = static_cast<std::size_t>(max_iter);
  settings.tolerance = tolerance;
  settings.rtol = rtol;
  settings.max_step = max_step;
  settings.vel_weight = vel_weight;
  settings.verbose = verbose;
  // When method is None, the default is PD78.
  settings.method = method.value_or(RkMethod::PD78);
  // Parallelism is not an argument of this entry point; ms_parallel_switch alone decides it.
  settings.parallel = ms_parallel_switch();
  // The run reads the cache enabled now, whatever other threads change.
  const ephem::EphemSource source;
  // Bodies are bound while the lock is still held, using the same source object that the
  // correction receives.
  forces::bind_cached_bodies(in->forces, source, observer);
  // The lambda captures by reference; in, t_patch, settings and source all live in this frame
  // until without_gil returns.
  auto run = without_gil([&] {
    return shooting::multiple_shooting_correct(in->forces, observer, t_patch, in->states,
                                               settings, source);
  });
  // Only an error result raises a RuntimeError. A run that stops at max_iterations or stagnates
  // still returns a record, and its status says which.
  if (!run) return raise_runtime_error(run.error());
  // The record is moved into the Python instance rather than copied.
  return multiple_shooting_result.instance(std::move(*run));
}

// This entry point has no max_step parameter, so it runs neither max_step check. It shares the
// input reader and settings checks with multiple shooting.
TAVEX_FUNCTION(segmented_shooting_correct_py,
               "segmented_shooting_correct_py(forces, observer, t_patch, state_patch, "
               "revs_per_group=3, per_rev=12, var_time=False, max_iter_per_segment=50, "
               "tolerance=1e-8, rtol=1e-10, vel_weight=1.0, verbose=False, method=...)",
               "分段打靶拼接：按每组若干圈把长弧补丁点分段，各段先分别做多重打靶修正，再逐层两两"
               "合并并重新修正，直至拼成一段。forces 格式同 propagate_compiled。与多重打靶入口"
               "相同，只有参数解析在解释器锁下进行；核心计算并行执行且不触及任何 Python 对象，"
               "期间释放解释器锁。") {
  auto a = args.read<std::vector<Ref>, std::string, std::vector<double>,
                     std::vector<std::vector<double>>, unsigned long long, unsigned long long,
                     bool, unsigned long long, double, double, double, bool,
                     std::optional<RkMethod>>();
  if (!a) return nullptr;
  auto& [force_items, observer, t_patch, state_patch, revs_per_group, per_rev, var_time,
         max_iter_per_segment, tolerance, rtol, vel_weight, verbose, method] = *a;
  auto in = read_patch_inputs(force_items, t_patch, state_patch,
                              {{"tolerance", tolerance}, {"rtol", rtol}, {"vel_weight", vel_weight}});
  if (!in) return nullptr;
  // NOTE: too few nodes for one group would leave nothing to correct; that
  // is refused rather than returned as an empty converged result.
  if (t_patch.size() >= 2 && per_rev > 0 && !shooting::forms_a_group(t_patch.size(), per_rev)) {
    // The group test runs only with at least two nodes and a positive per_rev. Other cases skip it
    // and go on to segmented_shooting_correct.
    return raise_value_error(format("need at least per_rev = {} patch points for one group, got {}",
                                    per_rev, t_patch.size()));
  }

  shooting::SegmentedSettings settings;
  // The unsigned long long counts are narrowed to size_t for the settings.
  settings.revs_per_group = static_cast<std::size_t>(revs_per_group);
  settings.per_rev = static_cast<std::size_t>(per_rev);
  settings.var_time = var_time;
  settings.max_iter_per_segment = static_cast<std::size_t>(max_iter_per_segment);
  settings.tolerance = tolerance;
  settings.rtol = rtol;
  settings.vel_weight = vel_weight;
  settings.verbose = verbose;
  settings.method = method.value_or(RkMethod::PD78);
  // The same argument-free switch decides parallelism for both shooting entry points.
  settings.parallel = ms_parallel_switch();
  // A fresh source is created for each call. As in multiple shooting, it is bound under the lock
  // and then passed to the run.
  const ephem::EphemSource source;
  forces::bind_cached_bodies(in->forces, source, observer);
  auto run = without_gil([&] {
    return shooting::segmented_shooting_correct(in->forces, observer, t_patch, in->states,
                                                settings, source);
  });
  // A failed correction raises a RuntimeError; otherwise the record is moved into a
  // SegmentedShootingResult.
  if (!run) return raise_runtime_error(run.error());
  return segmented_shooting_result.instance(std::move(*run));
}

}  // namespace
