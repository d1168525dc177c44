// Entry points of the point-mass N-body model: propagation with and without
// the state-transition matrix; failures reach Python as the host package's
// PropagationFailure.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/max_step.hpp"
#include "bind/output_times.hpp"
#include "bind/result_bytes.hpp"
#include "core/base/format.hpp"
#include "core/forces/nbody_stm.hpp"

namespace {

using namespace tavex;
using namespace tavex::bind;
using forces::NBodyConfig;
using forces::NBodyState;

// The arguments both entry points share, read and checked in their order;
// none with the Python exception set.
struct NBodyCall {
  NBodyConfig config;
  std::vector<double> t_eval;
  NBodyState start{};
  forces::NBodyRunSettings settings;
};

std::optional<NBodyCall> read_nbody_call(Args& args) {
  auto a = args.read<std::vector<std::string>, std::string, std::vector<double>,
                     std::pair<double, double>, std::vector<double>, std::vector<double>, double,
                     double, std::optional<double>, std::optional<unsigned long long>>();
  if (!a) return std::nullopt;
  auto& [bodies, origin, gm_values, t_span, t_eval, initial_state, rtol, atol, max_step,
         max_steps] = *a;
  if (initial_state.size() != 6) {
    raise_value_error(format("initial_state must have length 6, got {}", initial_state.size()));
    return std::nullopt;
  }
  if (gm_values.size() != bodies.size()) {
    raise_value_error(format("gm_values length ({}) must match bodies length ({})",
                             gm_values.size(), bodies.size()));
    return std::nullopt;
  }
  if (!check_finite(initial_state, "initial_state") || !check_finite(gm_values, "gm_values") ||
      !check_finite_span(t_span)) {
    return std::nullopt;
  }
  // NOTE: the driver counts an output time behind the time reached as
  // reached, and a t_span of no length gives it no first step: unordered
  // output times, or one ahead of such a t_span, are refused here by name.
  if (!check_output_times(t_span.first, t_eval, t_span.second - t_span.first) ||
      !check_span_moves(t_span.first, t_span.second, t_eval)) {
    return std::nullopt;
  }
  if (!check_tolerances(rtol, atol) || !check_max_step(max_step)) return std::nullopt;
  NBodyCall call{{std::move(bodies), std::move(origin), std::move(gm_values)},
                 std::move(t_eval),
                 {},
                 {t_span, rtol, atol, max_step, max_steps}};
  std::copy(initial_state.begin(), initial_state.end(), call.start.begin());
  // NOTE: a start at the origin body's centre, where its field is floored,
  // could only collapse the steps; it is refused before any work.
  if (auto off = forces::check_off_central_body(call.config, call.start.data()); !off) {
    raise_value_error(off.error());
    return std::nullopt;
  }
  return call;
}

TAVEX_FUNCTION(propagate_with_stm_py,
               "propagate_with_stm_py(bodies, origin, gm_values, t_span, t_eval, initial_state, "
               "rtol, atol, max_step=None, max_steps=None)",
               "在点质量 N 体模型下（原点天体为中心引力，其余天体为第三体摄动）用 PD78 "
               "自适应积分传播航天器状态及其状态转移矩阵，返回各输出时刻的状态与 6×6 矩阵；"
               "提前结束时抛出 PropagationFailure 并说明可能原因。") {
  auto call = read_nbody_call(args);
  // Each output time holds its time, its state and its 36-float STM.
  constexpr std::uint64_t kOutputBytes = py_bytes::state_output(6) + py_bytes::matrix_row(36);
  if (!call || !check_outputs_fit(call->t_eval.size(), kOutputBytes)) return nullptr;
  auto run = with_signal_watch([&] {
    return forces::propagate_with_stm(call->config, call->t_eval, call->start, call->settings);
  });
  if (!run) return raise_run_end(kPropagationRun, run.error(), "NBody STM propagation failed");
  return DictBuilder()
      .set("states", to_py_rows(run->states))
      .set("stm", to_py_rows(run->matrices))
      .set("time", to_py_list(run->times))
      .finish();
}

TAVEX_FUNCTION(propagate_with_state_py,
               "propagate_with_state_py(bodies, origin, gm_values, t_span, t_eval, initial_state, "
               "rtol, atol, max_step=None, max_steps=None)",
               "在点质量 N 体模型下用 PD78 自适应积分传播航天器状态，返回各输出时刻的状态；"
               "提前结束时抛出 PropagationFailure 并说明可能原因。") {
  auto call = read_nbody_call(args);
  if (!call || !check_outputs_fit(call->t_eval.size(), py_bytes::state_output(6))) return nullptr;
  auto run = with_signal_watch([&] {
    return forces::propagate_with_state(call->config, call->t_eval, call->start, call->settings);
  });
  if (!run) return raise_run_end(kPropagationRun, run.error(), "NBody propagation failed");
  return DictBuilder()
      .set("states", to_py_rows(run->states))
      .set("time", to_py_list(run->times))
      .finish();
}

}  // namespace
