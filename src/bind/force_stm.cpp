// Entry points of force-model propagation with state-transition matrix and
// coefficient sensitivities: the Runge-Kutta form and the IAS15 form.
#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/force_tuples.hpp"
#include "bind/integrate_types.hpp"
#include "bind/max_step.hpp"
#include "bind/output_times.hpp"
#include "bind/result_bytes.hpp"
#include "core/base/format.hpp"
#include "core/forces/compiled_ias15.hpp"
#include "core/forces/ephemeris.hpp"
#include "core/forces/compiled_stm.hpp"

namespace {

using namespace tavex;
using namespace tavex::bind;
using integrate::RkMethod;

using SensPairs = std::optional<std::vector<std::tuple<unsigned long long, std::string>>>;

// The force list and sensitivity requests common to both entry points, read
// in this order after the state and output-time checks (output times in the
// direction of t_span); none with the reader's Python exception set.
struct ForceInputs {
  forces::ForceList forces;
  std::vector<forces::SensRequest> sens;
};

std::optional<ForceInputs> read_force_inputs(PyObject* forces_py,
                                             const std::vector<double>& initial_state,
                                             std::pair<double, double> t_span,
                                             const std::vector<double>& t_eval,
                                             const SensPairs& sens_params) {
  if (!PyList_Check(forces_py)) {
    raise_type_error("argument 'forces_py': '" + type_name(forces_py) +
                     "' object cannot be converted to 'PyList'");
    return std::nullopt;
  }
  if (initial_state.size() != 6) {
    raise_value_error(format("initial_state must have length 6, got {}", initial_state.size()));
    return std::nullopt;
  }
  if (!check_finite(initial_state, "initial_state") || !check_finite_span(t_span) ||
      !check_output_times(t_span.first, t_eval, t_span.second - t_span.first)) {
    return std::nullopt;
  }
  ForceInputs in;
  if (!parse_force_sequence(forces_py, in.forces)) return std::nullopt;
  std::optional<std::vector<std::pair<unsigned long long, std::string>>> pairs;
  if (sens_params) {
    pairs.emplace();
    for (const auto& [index, name] : *sens_params) pairs->emplace_back(index, name);
  }
  auto sens = parse_sens_params(pairs, in.forces.size());
  if (!sens) return std::nullopt;
  in.sens = std::move(*sens);
  return in;
}

// What one output time holds: its time and state, the 36-float STM when
// asked for, and a row of six sensitivities per request in a vector of its
// own when there are any.
std::uint64_t output_bytes(bool with_stm, std::size_t n_sens) {
  return py_bytes::state_output(6) + (with_stm ? py_bytes::matrix_row(36) : 0) +
         (n_sens == 0 ? 0 : py_bytes::vector_row(6 * n_sens));
}

std::array<double, 6> state6(const std::vector<double>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

TAVEX_FUNCTION(propagate_compiled_stm_py,
               "propagate_compiled_stm_py(observer, forces_py, t_span, t_eval, initial_state, "
               "rtol, atol, max_step=None, max_steps=None, method=..., sens_params=None)",
               "在力模型列表下用嵌入式 Runge-Kutta 方法（默认 PD78）自适应传播航天器状态及其"
               "6×6 状态转移矩阵，并可按 (力序号, \"cr\"|\"cd\") 计算系数灵敏度列；在输出时刻与"
               "推力开关时刻精确落步。返回字典：states、stm、time、n_steps、n_rejected，"
               "有灵敏度请求时另含 sensitivity。") {
  auto a = args.read<std::string, PyObject*, std::pair<double, double>, std::vector<double>,
                     std::vector<double>, double, double, std::optional<double>,
                     std::optional<unsigned long long>, std::optional<RkMethod>, SensPairs>();
  if (!a) return nullptr;
  auto& [observer, forces_py, t_span, t_eval, initial_state, rtol, atol, max_step, max_steps,
         method, sens_params] = *a;
  auto in = read_force_inputs(forces_py, initial_state, t_span, t_eval, sens_params);
  // NOTE: steps are accepted on rtol alone (atol has no effect), so a zero
  // rtol asks for error-free steps whatever atol is, and could only collapse.
  // The steps go on past t_span[1] to the last output time, but their first
  // is no longer than the span: a span of no length could never move.
  if (!in || !check_span_moves(t_span.first, t_span.second, t_eval) ||
      !check_tolerances(rtol, atol) || !check_tolerance(rtol, "rtol") ||
      !check_max_step(max_step)) {
    return nullptr;
  }
  if (!check_outputs_fit(t_eval.size(), output_bytes(true, in->sens.size()))) return nullptr;
  std::optional<std::size_t> budget;
  if (max_steps) budget = static_cast<std::size_t>(*max_steps);
  // The interpreter lock stays held: this entry point runs on the calling
  // thread from start to end; the watch lets a signal end the run.
  auto run = with_signal_watch([&] {
    return forces::with_run_ephem_source(in->forces, observer, [&] {
      return forces::propagate_compiled_stm_sens(in->forces, observer, t_span, t_eval,
                                                 state6(initial_state), rtol, atol, max_step,
                                                 budget, method.value_or(RkMethod::PD78), in->sens);
    });
  });
  if (!run) return raise_run_end(kCompiledFullRun, run.error(), "STM propagation failed");
  DictBuilder dict;
  dict.set("states", to_py_rows(run->states))
      .set("stm", to_py_rows(run->stms))
      .set("time", to_py_list(run->times))
      .set("n_steps", to_py_uint(run->outcome.steps))
      .set("n_rejected", to_py_uint(run->outcome.rejected));
  if (!in->sens.empty()) dict.set("sensitivity", to_py_list_of_lists(run->sensitivities));
  return dict.finish();
}

TAVEX_FUNCTION(propagate_compiled_ias15_py,
               "propagate_compiled_ias15_py(observer, forces_py, t_span, t_eval, initial_state, "
               "tol, max_step=None, max_steps=None, with_stm=False, sens_params=None)",
               "在力模型列表下用 IAS15 积分器传播航天器状态，可选同时积分 6×6 状态转移矩阵"
               "（with_stm）与按 (力序号, \"cr\"|\"cd\") 请求的系数灵敏度列；在输出时刻与推力开关"
               "时刻精确落步，计算期间释放解释器锁。返回字典：states、time、n_steps、"
               "n_rejected，with_stm 为真时另含 stm，有灵敏度请求时另含 sensitivity。") {
  auto a = args.read<std::string, PyObject*, std::pair<double, double>, std::vector<double>,
                     std::vector<double>, double, std::optional<double>,
                     std::optional<unsigned long long>, bool, SensPairs>();
  if (!a) return nullptr;
  auto& [observer, forces_py, t_span, t_eval, initial_state, tol, max_step, max_steps, with_stm,
         sens_params] = *a;
  auto in = read_force_inputs(forces_py, initial_state, t_span, t_eval, sens_params);
  // NOTE: this driver stops at t_span[1]; an output past it could never be
  // reached, so it is refused before any work.
  if (!in || !check_outputs_within_end(t_span.first, t_span.second, t_eval) ||
      !check_tolerance(tol, "tol") || !check_max_step(max_step) ||
      !check_outputs_fit(t_eval.size(), output_bytes(with_stm, in->sens.size()))) {
    return nullptr;
  }
  std::optional<std::size_t> budget;
  if (max_steps) budget = static_cast<std::size_t>(*max_steps);
  const std::array<double, 6> start = state6(initial_state);
  const bool stm = with_stm;
  auto run = without_gil([&] {
    return forces::with_run_ephem_source(in->forces, observer, [&] {
      return forces::propagate_compiled_ias15(in->forces, observer, t_span.first, t_span.second,
                                              t_eval, start, tol, max_step, budget, stm, in->sens);
    });
  });
  if (!run) return raise_run_end(kCompiledFullRun, run.error(), "IAS15 propagation failed");
  DictBuilder dict;
  dict.set("states", to_py_rows(run->states))
      .set("time", to_py_list(run->times))
      .set("n_steps", to_py_uint(run->outcome.steps))
      .set("n_rejected", to_py_uint(run->outcome.rejected));
  if (with_stm) dict.set("stm", to_py_rows(run->stms));
  if (!in->sens.empty()) dict.set("sensitivity", to_py_list_of_lists(run->sensitivities));
  return dict.finish();
}

}  // namespace
