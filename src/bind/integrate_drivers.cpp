// Adaptive integration of Python right-hand sides to output times, with
// Python event functions: solve_ivp_py and solve_ivp_events_py.
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/integrate_types.hpp"
#include "bind/driver_callbacks.hpp"
#include "bind/event_result.hpp"
#include "bind/max_step.hpp"
#include "bind/output_times.hpp"
#include "bind/result_bytes.hpp"
#include "core/integrate/solve_ivp.hpp"

namespace {

using namespace tavex;
using namespace tavex::bind;
using namespace tavex::integrate;

AdaptiveSettings settings_from(double rtol, double atol, std::optional<double> max_step,
                               std::optional<unsigned long long> max_steps,
                               std::optional<unsigned long long> state_error_dim) {
  AdaptiveSettings s{.rtol = rtol, .atol = atol};
  s.max_step = max_step.value_or(std::numeric_limits<double>::infinity());
  s.max_steps = max_steps.value_or(kDefaultMaxSteps);
  if (state_error_dim) s.state_error_dim = static_cast<std::size_t>(*state_error_dim);
  return s;
}

TAVEX_FUNCTION(solve_ivp_py,
               "solve_ivp_py(t_span, y0, t_eval, rtol, atol, f, max_step=None, max_steps=None, "
               "state_error_dim=None)",
               "以 Prince-Dormand 8(7) 自适应积分 Python 右端函数 f(t, y)，"
               "步长落在 t_eval 的每个输出时刻上。\n\n"
               "回调抛出的异常会提前结束积分并返回已得到的部分结果，不再抛出，"
               "而是发出注明异常与时刻的 RuntimeWarning（KeyboardInterrupt 与 SystemExit "
               "照常抛出）。步长崩溃、f 给出非有限值或 max_steps 用尽而未到达全部输出时刻时，"
               "返回部分结果并发出注明原因与时刻的 RuntimeWarning；max_step 小于运行区间内时钟的"
               "一个刻度时抛出 ValueError。f 不可调用时抛出 TypeError。返回字典的键为 "
               "\"states\"、\"time\"、\"n_steps\"（样本数）。") {
  auto a = args.read<std::pair<double, double>, std::vector<double>, std::vector<double>, double,
                     double, Callable, std::optional<double>, std::optional<unsigned long long>,
                     std::optional<unsigned long long>>();
  if (!a) return nullptr;
  auto& [t_span, y0, t_eval, rtol, atol, f, max_step, max_steps, state_error_dim] = *a;
  if (!check_driver_inputs(t_span, y0, t_eval, rtol, atol) || !check_max_step(max_step) ||
      !check_outputs_fit(t_eval.size(), py_bytes::vector_row_output(y0.size()))) {
    return nullptr;
  }

  CallbackFailureLog failures;
  std::vector<EventSpec<DriverEvent>> no_events;
  const AdaptiveSettings settings = settings_from(rtol, atol, max_step, max_steps,
                                                 state_error_dim);
  // NOTE: the watch lets a signal end the stretches in which no Python code
  // runs (millions of output times at t0 recorded before the first step).
  EventSolveResult run = with_signal_watch([&] {
    return solve_ivp_events_impl(butcher_table(RkMethod::PD78),
                                 DriverRhs{f.get(), y0.size(), &failures}, y0, t_span, t_eval,
                                 settings, no_events);
  });
  if (!finish_driver_run(run, failures, settings, t_eval.size())) return nullptr;

  const std::size_t n_samples = run.states.size();
  return DictBuilder()
      .set("states", to_py_list_of_lists(run.states))
      .set("time", to_py_list(run.time))
      .set("n_steps", to_py_uint(n_samples))
      .finish();
}

TAVEX_FUNCTION(solve_ivp_events_py,
               "solve_ivp_events_py(t_span, y0, t_eval, rtol, atol, f, events, method=None, "
               "max_step=None, max_steps=None, state_error_dim=None)",
               "自适应积分 Python 右端函数 f(t, y) 并定位事件。\n\n"
               "``events`` 为 (g, terminal, direction) 三元组序列：g(t, y) 返回浮点数，"
               "其符号按 direction 所允许的方向改变时记录一次穿越（在积分器自身的步上二分定位）；"
               "terminal 为真时该穿越结束积分；同一步内有多个穿越时，时间上最早的终止穿越结束积分，"
               "其后的穿越不记录（结果不随步长的落点而变）。``method`` 默认 ``RkMethod.PD78``。"
               "回调抛出的异常会提前结束积分并返回已得到的部分结果，并发出注明异常与时刻的 "
               "RuntimeWarning（KeyboardInterrupt 与 SystemExit 照常抛出）；g 在定位穿越的试探点上"
               "返回 NaN 时，该次定位放弃、不记录穿越（终止事件则在该步起点结束积分），"
               "同样发出 RuntimeWarning，步端的 NaN 值则从不触发事件。提前结束与 max_step 的规则同 "
               "`solve_ivp_py`。f 或 g 不可调用时"
               "抛出 TypeError。返回字典的键为 \"states\"、\"time\"、\"n_steps\"（步数）、"
               "\"t_events\"、\"y_events\"、\"terminal_event\"。") {
  auto a = args.read<std::pair<double, double>, std::vector<double>, std::vector<double>, double,
                     double, Callable, std::vector<std::tuple<Callable, bool, double>>,
                     std::optional<RkMethod>, std::optional<double>,
                     std::optional<unsigned long long>, std::optional<unsigned long long>>();
  if (!a) return nullptr;
  auto& [t_span, y0, t_eval, rtol, atol, f, event_tuples, method, max_step, max_steps,
         state_error_dim] = *a;
  if (!check_driver_inputs(t_span, y0, t_eval, rtol, atol) || !check_max_step(max_step) ||
      !check_outputs_fit(t_eval.size(), py_bytes::vector_row_output(y0.size()))) {
    return nullptr;
  }

  CallbackFailureLog failures;
  std::optional<std::vector<EventSpec<DriverEvent>>> events = driver_events(event_tuples, failures);
  if (!events) return nullptr;
  const AdaptiveSettings settings = settings_from(rtol, atol, max_step, max_steps,
                                                 state_error_dim);
  // NOTE: the watch lets a signal end the stretches in which no Python code
  // runs, as in solve_ivp_py.
  EventSolveResult run = with_signal_watch([&] {
    return solve_ivp_events_impl(butcher_table(method.value_or(RkMethod::PD78)),
                                 DriverRhs{f.get(), y0.size(), &failures}, y0, t_span, t_eval,
                                 settings, *events);
  });
  if (!finish_driver_run(run, failures, settings, t_eval.size())) return nullptr;

  return event_solve_result_to_dict(run);
}

}  // namespace
