// Entry points of the restricted three- and four-body problems: the CR3BP
// and BCR4BP propagators (state, STM, MEGNO) and the geocentric fate map.
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <span>
#include <tuple>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/driver_callbacks.hpp"
#include "bind/event_result.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/integrate_types.hpp"
#include "bind/max_step.hpp"
#include "bind/output_times.hpp"
#include "bind/result_bytes.hpp"
#include "core/base/format.hpp"
#include "core/integrate/solve_ivp.hpp"
#include "core/restricted/bcr4bp.hpp"
#include "core/restricted/cr3bp.hpp"
#include "core/restricted/cr3bp_field.hpp"
#include "core/restricted/eom_kernels.hpp"
#include "core/restricted/fate_map.hpp"
#include "core/restricted/megno.hpp"

namespace {

using namespace tavex::bind;
using tavex::format;
namespace rp = tavex::restricted;

using FloatPair = std::pair<double, double>;
using FloatList = std::vector<double>;
using OptFloat = std::optional<double>;
using OptCount = std::optional<unsigned long long>;

PyObject* optional_float(const std::optional<double>& value) {
  if (!value) Py_RETURN_NONE;
  return to_py_float(*value);
}

rp::State6 to_state6(const FloatList& values) {
  rp::State6 s;
  std::copy(values.begin(), values.begin() + 6, s.begin());
  return s;
}

// The sign of the steps the propagation loop takes over t_span.
double integration_direction(const FloatPair& t_span) {
  return t_span.second - t_span.first >= 0.0 ? 1.0 : -1.0;
}

// The model parameters of the kernels and propagators, in the order they
// are read: the CR3BP reads the first, the BCR4BP all five.
const char* const kKernelParams[] = {"mu", "mu_sun", "sun_distance", "sun_angular_rate",
                                     "sun_phase0"};

// False with the ValueError set when a model parameter is not finite.
bool check_model_params(std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!check_finite(values[i], kKernelParams[i])) return false;
  }
  return true;
}

// NOTE: the field is floored within kPrimaryDistanceFloor of a primary's
// centre, where it is singular, so a run started there could only collapse
// its steps; such a start is refused, naming the primary. A primary of zero
// mass (mu = 0) pulls nowhere and has no singular point. `state` holds at
// least a position; `name` is its argument's name.
bool check_off_primaries(double mu, const FloatList& state, const char* name) {
  const double y = state[1];
  const double z = state[2];
  for (const auto& [centre, mass] : {std::pair{-mu, 1.0 - mu}, std::pair{1.0 - mu, mu}}) {
    if (!(mass > 0.0)) continue;
    const double dx = state[0] - centre;
    const double distance = std::sqrt((dx * dx + y * y) + z * z);
    if (distance <= rp::kPrimaryDistanceFloor) {
      raise_value_error(format(
          "{} is at the centre of the primary at ({}, 0, 0), where the field is "
          "singular: distance {} is within the {} floor",
          name, centre, tavex::fmt_exp(distance, 3), tavex::fmt_exp(rp::kPrimaryDistanceFloor, 3)));
      return false;
    }
  }
  return true;
}

// The request of the six propagators, once it passes its checks in this
// order: the lengths of the state and of the tangent vector (MEGNO forms);
// the state, the tangent vector, the model parameters and t_span finite; the
// output times (present, in order in the direction of integration, none ahead
// of a t_span of no length); the tolerances; then max_step. Empty, with the
// ValueError raised, when one fails.
std::optional<rp::PropagationRequest> checked_request(
    std::span<const double> model, const FloatPair& t_span, FloatList& t_eval,
    const FloatList& initial_state, double rtol, double atol, const OptFloat& max_step,
    const OptCount& max_steps, const std::optional<FloatList>* initial_delta = nullptr) {
  if (initial_state.size() != 6) {
    raise_value_error(format("initial_state must have length 6, got {}", initial_state.size()));
    return std::nullopt;
  }
  const bool with_delta = initial_delta != nullptr && initial_delta->has_value();
  if (with_delta && (*initial_delta)->size() != 6) {
    raise_value_error(format("initial_delta must have length 6, got {}", (*initial_delta)->size()));
    return std::nullopt;
  }
  if (!check_finite(initial_state, "initial_state") ||
      (with_delta && !check_finite(**initial_delta, "initial_delta")) ||
      !check_model_params(model) || !check_off_primaries(model[0], initial_state, "initial_state") ||
      !check_finite_span(t_span)) {
    return std::nullopt;
  }
  // NOTE: the run ends at the last output time, before or beyond t_span[1];
  // but a t_span of no length gives the first step no length, and no step
  // could reach an output time ahead of t0.
  if (!check_output_times(t_span.first, t_eval, integration_direction(t_span)) ||
      !check_span_moves(t_span.first, t_span.second, t_eval)) {
    return std::nullopt;
  }
  // NOTE: steps are accepted on rtol alone (atol has no effect), so a zero
  // rtol asks for error-free steps whatever atol is, and could only collapse.
  if (!check_tolerances(rtol, atol) || !check_tolerance(rtol, "rtol") ||
      !check_max_step(max_step)) {
    return std::nullopt;
  }
  rp::PropagationRequest r;
  r.t_span = t_span;
  r.t_eval = std::move(t_eval);
  r.initial_state = to_state6(initial_state);
  r.rtol = rtol;
  r.atol = atol;
  r.max_step = max_step;
  if (max_steps) r.max_steps = static_cast<std::uint64_t>(*max_steps);
  return r;
}

// Runs a propagator without the interpreter lock, then builds its result
// dictionary, or raises its failure (PropagationFailure "{context}: {message}").
template <class ToDict, class Propagate>
PyObject* run_propagator(std::string_view context, ToDict&& to_dict, Propagate&& propagate) {
  auto run = without_gil(std::forward<Propagate>(propagate));
  if (!run) return raise_run_end(kPropagationRun, run.error(), context);
  return to_dict(*run);
}

PyObject* state_result_to_dict(const rp::Cr3bpStateResult& r) {
  return DictBuilder()
      .set("time", to_py_list(r.time))
      .set("states", to_py_rows(r.states))
      .set("n_steps", to_py_uint(r.outcome.steps))
      .set("n_rejected", to_py_uint(r.outcome.rejected))
      .finish();
}

PyObject* stm_result_to_dict(const rp::Cr3bpStmResult& r) {
  return DictBuilder()
      .set("states", to_py_rows(r.states))
      .set("stm", to_py_rows(r.stm))
      .set("time", to_py_list(r.time))
      .set("n_steps", to_py_uint(r.outcome.steps))
      .set("n_rejected", to_py_uint(r.outcome.rejected))
      .finish();
}

PyObject* megno_result_to_dict(const rp::MegnoResult& r) {
  return DictBuilder()
      .set("states", to_py_rows(r.states))
      .set("deltas", to_py_rows(r.deltas))
      .set("y", to_py_list(r.y))
      .set("ybar", to_py_list(r.ybar))
      .set("time", to_py_list(r.time))
      .set("n_steps", to_py_uint(r.outcome.steps))
      .set("n_rejected", to_py_uint(r.outcome.rejected))
      .finish();
}

// What one output time of each result form holds, natively and in Python:
// its time and state; the 36-float STM row beside; the tangent row and the
// two MEGNO floats beside.
constexpr std::uint64_t kStateOutputBytes = py_bytes::state_output(6);
constexpr std::uint64_t kStmOutputBytes = kStateOutputBytes + py_bytes::matrix_row(36);
constexpr std::uint64_t kMegnoOutputBytes =
    kStateOutputBytes + py_bytes::matrix_row(6) + 2 * (py_bytes::kListedFloat + 8);

std::optional<rp::State6> parse_initial_delta(const std::optional<FloatList>& initial_delta) {
  if (!initial_delta) return std::nullopt;
  return to_state6(*initial_delta);
}

// The body shared by the state and STM entry points of the CR3BP:
// propagate(mu, request) under the context named in its failure, each
// output time holding `output_bytes`.
template <class ToDict, class Propagate>
PyObject* cr3bp_entry(Args& args, std::string_view context, std::uint64_t output_bytes,
                      ToDict&& to_dict, Propagate&& propagate) {
  auto a = args.read<double, FloatPair, FloatList, FloatList, double, double, OptFloat, OptCount>();
  if (!a) return nullptr;
  auto& [mu, t_span, t_eval, initial_state, rtol, atol, max_step, max_steps] = *a;
  const std::array<double, 1> model{mu};
  auto request =
      checked_request(model, t_span, t_eval, initial_state, rtol, atol, max_step, max_steps);
  if (!request || !check_outputs_fit(request->t_eval.size(), output_bytes)) return nullptr;
  return run_propagator(context, to_dict, [&] { return propagate(mu, *request); });
}

// The same for the BCR4BP: propagate(mu, sun, request).
template <class ToDict, class Propagate>
PyObject* bcr4bp_entry(Args& args, std::string_view context, std::uint64_t output_bytes,
                       ToDict&& to_dict, Propagate&& propagate) {
  auto a = args.read<double, double, double, double, double, FloatPair, FloatList, FloatList,
                     double, double, OptFloat, OptCount>();
  if (!a) return nullptr;
  auto& [mu, mu_sun, sun_distance, sun_rate, sun_phase0, t_span, t_eval, initial_state, rtol, atol,
         max_step, max_steps] = *a;
  const std::array<double, 5> model{mu, mu_sun, sun_distance, sun_rate, sun_phase0};
  auto request =
      checked_request(model, t_span, t_eval, initial_state, rtol, atol, max_step, max_steps);
  if (!request || !check_outputs_fit(request->t_eval.size(), output_bytes)) return nullptr;
  const rp::SunModel sun{mu_sun, sun_distance, sun_rate, sun_phase0};
  return run_propagator(context, to_dict, [&] { return propagate(mu, sun, *request); });
}

TAVEX_FUNCTION(propagate_cr3bp_py,
               "propagate_cr3bp_py(mu, t_span, t_eval, initial_state, rtol, atol, max_step=None, "
               "max_steps=None)",
               "Python 接口：CR3BP 6 维纯状态传播（PD78）。\n\n"
               "无量纲旋转系中的纯数学传播，不访问 SPICE；宿主类 `CR3BP_Dynamics` 经由本函数传播。\n"
               "步长控制只比较未加权的嵌入误差与 rtol；atol 被接受但不起作用。\n\n"
               "参数：mu 质量参数 m2/(m1+m2)；t_span (t0, t1) 元组；t_eval 输出时刻；"
               "initial_state 6 维状态 (x, y, z, vx, vy, vz)；rtol、atol 容差；"
               "max_step 最大步长（None 为不限，须为正）；max_steps 步数上限（None 为 500000）。\n\n"
               "返回字典：\"time\"、\"states\"（每个输出时刻一个 6 元列表）、\"n_steps\"、\"n_rejected\"。\n"
               "传播失败时抛出 PropagationFailure。") {
  return cr3bp_entry(args, "CR3BP propagation failed", kStateOutputBytes, state_result_to_dict,
                     rp::propagate_cr3bp);
}

TAVEX_FUNCTION(propagate_cr3bp_stm_py,
               "propagate_cr3bp_stm_py(mu, t_span, t_eval, initial_state, rtol, atol, "
               "max_step=None, max_steps=None)",
               "Python 接口：CR3BP 42 维增广状态传播（状态 + STM，PD78）。\n\n"
               "无量纲旋转系中的纯数学传播，不访问 SPICE；宿主类 `CR3BP_Dynamics` 经由本函数传播。\n"
               "初始状态转移矩阵为单位阵；步长误差控制只看前 6 个分量（状态），"
               "因此步长与状态和 `propagate_cr3bp_py` 逐位一致。atol 不起作用。\n\n"
               "参数同 `propagate_cr3bp_py`。\n\n"
               "返回字典：\"states\"（6 元列表）、\"stm\"（每个输出时刻一个按行存放的 36 元列表，"
               "元素 i*6+j 为 ∂x_i(t)/∂x_j(t0)）、\"time\"、\"n_steps\"、\"n_rejected\"。\n"
               "传播失败时抛出 PropagationFailure。") {
  return cr3bp_entry(args, "CR3BP STM propagation failed", kStmOutputBytes, stm_result_to_dict,
                     rp::propagate_cr3bp_stm);
}

TAVEX_FUNCTION(propagate_bcr4bp_py,
               "propagate_bcr4bp_py(mu, mu_sun, sun_distance, sun_angular_rate, sun_phase0, "
               "t_span, t_eval, initial_state, rtol, atol, max_step=None, max_steps=None)",
               "Python 接口：BCR4BP 6 维纯状态传播（PD78）。\n\n"
               "无量纲旋转系中的纯数学传播，不访问 SPICE；宿主类 `BCR4BP_Dynamics` 经由本函数传播。\n"
               "太阳在旋转系中做圆周运动：r_s(t) = a_s·(cos th, sin th, 0)，th = th0 + w_s·t，"
               "t 为当前积分级的绝对时刻；太阳的直接项与间接项都计入。atol 不起作用。\n\n"
               "参数：mu 地月质量参数；mu_sun 太阳质量（以地月质量和为单位）；sun_distance 圆半径 a_s；"
               "sun_angular_rate 角速度 w_s（负值为逆行）；sun_phase0 t = 0 时的相位 th0（弧度）；"
               "其余同 `propagate_cr3bp_py`。\n\n"
               "返回字典：\"time\"、\"states\"、\"n_steps\"、\"n_rejected\"。\n"
               "传播失败时抛出 PropagationFailure。") {
  return bcr4bp_entry(args, "BCR4BP propagation failed", kStateOutputBytes, state_result_to_dict,
                      rp::propagate_bcr4bp);
}

TAVEX_FUNCTION(propagate_bcr4bp_stm_py,
               "propagate_bcr4bp_stm_py(mu, mu_sun, sun_distance, sun_angular_rate, sun_phase0, "
               "t_span, t_eval, initial_state, rtol, atol, max_step=None, max_steps=None)",
               "Python 接口：BCR4BP 42 维增广状态传播（状态 + STM，PD78）。\n\n"
               "无量纲旋转系中的纯数学传播，不访问 SPICE；宿主类 `BCR4BP_Dynamics` 经由本函数传播。\n"
               "太阳模型同 `propagate_bcr4bp_py`：r_s(t) = a_s·(cos th, sin th, 0)，th = th0 + w_s·t，"
               "t 为当前积分级的绝对时刻。初始状态转移矩阵为单位阵；步长误差控制只看前 6 个分量。"
               "atol 不起作用。\n\n"
               "参数同 `propagate_bcr4bp_py`。\n\n"
               "返回字典：\"states\"、\"stm\"（按行存放的 36 元列表）、\"time\"、\"n_steps\"、"
               "\"n_rejected\"。\n"
               "传播失败时抛出 PropagationFailure。") {
  return bcr4bp_entry(args, "BCR4BP STM propagation failed", kStmOutputBytes, stm_result_to_dict,
                      rp::propagate_bcr4bp_stm);
}

TAVEX_FUNCTION(propagate_cr3bp_megno_py,
               "propagate_cr3bp_megno_py(mu, t_span, t_eval, initial_state, rtol, atol, "
               "initial_delta=None, max_step=None, max_steps=None)",
               "Python 接口：CR3BP MEGNO 传播（14 维：状态 + 切变分 + 两累加器）。\n\n"
               "无量纲旋转系中的纯数学传播，不访问 SPICE；宿主类 `CR3BP_Dynamics` 经由本函数计算混沌指标。\n"
               "返回 MEGNO 值 Y(t) = 2·S1/t 及其均值 Ybar(t) = S2/t：规则轨道上 Ybar 趋于 2，"
               "混沌轨道上线性增长。步长误差控制只看前 6 个分量；atol 不起作用。\n\n"
               "参数：initial_delta 初始切向量（6 元，None 为 (1, 0, 0, 0, 0, 0)，不做归一化）；"
               "其余同 `propagate_cr3bp_py`。\n\n"
               "返回字典：\"states\"、\"deltas\"（切向量，范数越出 [1e-100, 1e100] 时已重新归一化）、"
               "\"y\"、\"ybar\"、\"time\"、\"n_steps\"、\"n_rejected\"。\n"
               "传播失败时抛出 PropagationFailure。") {
  auto a = args.read<double, FloatPair, FloatList, FloatList, double, double,
                     std::optional<FloatList>, OptFloat, OptCount>();
  if (!a) return nullptr;
  auto& [mu, t_span, t_eval, initial_state, rtol, atol, initial_delta, max_step, max_steps] = *a;
  const std::array<double, 1> model{mu};
  auto request = checked_request(model, t_span, t_eval, initial_state, rtol, atol, max_step,
                                 max_steps, &initial_delta);
  if (!request || !check_outputs_fit(request->t_eval.size(), kMegnoOutputBytes)) return nullptr;
  const std::optional<rp::State6> delta = parse_initial_delta(initial_delta);
  return run_propagator("CR3BP MEGNO propagation failed", megno_result_to_dict,
                        [&] { return rp::propagate_cr3bp_megno(mu, *request, delta); });
}

TAVEX_FUNCTION(propagate_bcr4bp_megno_py,
               "propagate_bcr4bp_megno_py(mu, mu_sun, sun_distance, sun_angular_rate, sun_phase0, "
               "t_span, t_eval, initial_state, rtol, atol, initial_delta=None, max_step=None, "
               "max_steps=None)",
               "Python 接口：BCR4BP MEGNO 传播（太阳参数语义同 `propagate_bcr4bp_py`）。") {
  auto a = args.read<double, double, double, double, double, FloatPair, FloatList, FloatList,
                     double, double, std::optional<FloatList>, OptFloat, OptCount>();
  if (!a) return nullptr;
  auto& [mu, mu_sun, sun_distance, sun_rate, sun_phase0, t_span, t_eval, initial_state, rtol, atol,
         initial_delta, max_step, max_steps] = *a;
  const std::array<double, 5> model{mu, mu_sun, sun_distance, sun_rate, sun_phase0};
  auto request = checked_request(model, t_span, t_eval, initial_state, rtol, atol, max_step,
                                 max_steps, &initial_delta);
  if (!request || !check_outputs_fit(request->t_eval.size(), kMegnoOutputBytes)) return nullptr;
  const rp::SunModel sun{mu_sun, sun_distance, sun_rate, sun_phase0};
  const std::optional<rp::State6> delta = parse_initial_delta(initial_delta);
  return run_propagator("BCR4BP MEGNO propagation failed", megno_result_to_dict,
                        [&] { return rp::propagate_bcr4bp_megno(mu, sun, *request, delta); });
}

TAVEX_FUNCTION(solve_ivp_events_kernel_py,
               "solve_ivp_events_kernel_py(t_span, y0, t_eval, rtol, atol, kernel, params, events, "
               "method=None, max_step=None, max_steps=None, state_error_dim=None)",
               "与 `solve_ivp_events_py` 的唯一区别在右端函数：由 kernel 与 params 选择内置的 CR3BP "
               "或 BCR4BP 运动方程（可带状态转移矩阵），右端求值全部在原生代码中完成。\n\n"
               "事件函数仍是 Python 回调 g(t, y)，事件语义与返回字典同 `solve_ivp_events_py`："
               "\"states\"、\"time\"、\"n_steps\"、\"t_events\"、\"y_events\"、\"terminal_event\"。\n\n"
               "kernel 取值：\"cr3bp\"、\"cr3bp-with-stm\"、\"bcr4bp\"、\"bcr4bp-with-stm\"；"
               "带 stm 的内核需要 42 维初始状态（状态后接按行存放的 Φ），此时宜传 state_error_dim=6，"
               "使 Φ 不进入步长控制。\n"
               "params 的键：cr3bp 类内核需要 mu；bcr4bp 类内核需要 mu、mu_sun、sun_distance、"
               "sun_angular_rate、sun_phase0。\n"
               "其余参数同 `solve_ivp_events_py`（method 默认 PD78，max_step 须为正）。") {
  auto a = args.read<FloatPair, FloatList, FloatList, double, double, std::string,
                     std::map<std::string, double>, std::vector<std::tuple<Callable, bool, double>>,
                     std::optional<tavex::integrate::RkMethod>, OptFloat, OptCount, OptCount>();
  if (!a) return nullptr;
  auto& [t_span, y0, t_eval, rtol, atol, kernel, params, event_tuples, method, max_step,
         max_steps, state_error_dim] = *a;
  if (!check_driver_inputs(t_span, y0, t_eval, rtol, atol)) return nullptr;
  const std::optional<rp::EomKernelKind> kind = rp::eom_kernel_from_name(kernel);
  if (!kind) {
    return raise_value_error(format(
        "unknown EOM kernel `{}` (supported: cr3bp, cr3bp-with-stm, bcr4bp, bcr4bp-with-stm)",
        kernel));
  }
  const std::size_t n_params = rp::eom_kernel_is_bcr4bp(*kind) ? 5 : 1;
  double values[5] = {};
  for (std::size_t i = 0; i < n_params; ++i) {
    auto found = params.find(kKernelParams[i]);
    if (found == params.end()) {
      return raise_value_error(
          format("kernel {} missing required param `{}`", kernel, kKernelParams[i]));
    }
    values[i] = found->second;
  }
  if (!check_model_params(std::span<const double>(values, n_params))) return nullptr;
  const std::size_t length = rp::eom_kernel_state_length(*kind);
  if (y0.size() != length) {
    return raise_value_error(
        format("y0 must have length {} for kernel `{}`, got {}", length, kernel, y0.size()));
  }
  if (!check_off_primaries(values[0], y0, "y0")) return nullptr;
  if (!check_max_step(max_step)) return nullptr;
  // Each output time holds its time and a state row of its own vector.
  if (!check_outputs_fit(t_eval.size(), py_bytes::vector_row_output(length))) return nullptr;

  CallbackFailureLog failures;
  std::optional<std::vector<tavex::integrate::EventSpec<DriverEvent>>> events =
      driver_events(event_tuples, failures);
  if (!events) return nullptr;
  tavex::integrate::AdaptiveSettings settings{.rtol = rtol, .atol = atol};
  settings.max_step = max_step.value_or(std::numeric_limits<double>::infinity());
  settings.max_steps = max_steps.value_or(tavex::integrate::kDefaultMaxSteps);
  if (state_error_dim) settings.state_error_dim = static_cast<std::size_t>(*state_error_dim);
  const tavex::integrate::ButcherTable& tableau =
      tavex::integrate::butcher_table(method.value_or(tavex::integrate::RkMethod::PD78));
  const double mu = values[0];
  const rp::SunModel sun{values[1], values[2], values[3], values[4]};
  auto run_with = [&](const auto& rhs) {
    return tavex::integrate::solve_ivp_events_impl(tableau, rhs, std::span<const double>(y0),
                                                   t_span, std::span<const double>(t_eval),
                                                   settings, *events);
  };
  // NOTE: the lock stays held for the event functions; without any, no
  // Python code runs, and the watch lets a signal end the run.
  auto run = with_signal_watch([&] {
    switch (*kind) {
      case rp::EomKernelKind::cr3bp:
        return run_with(rp::Cr3bpKernel{mu});
      case rp::EomKernelKind::cr3bp_with_stm:
        return run_with(rp::Cr3bpStmKernel{mu});
      case rp::EomKernelKind::bcr4bp:
        return run_with(rp::Bcr4bpKernel{mu, sun});
      case rp::EomKernelKind::bcr4bp_with_stm:
        break;
    }
    return run_with(rp::Bcr4bpStmKernel{mu, sun});
  });
  if (!finish_driver_run(run, failures, settings, t_eval.size())) return nullptr;
  return event_solve_result_to_dict(run);
}

// Default Sun ellipse about the Earth when none is given: 1 au (IAU 2012
// Resolution B2, 149597870.7 km) and the mean eccentricity of the Earth's
// orbit at J2000 (Simon et al. 1994, A&A 282, 663: 0.0167086342).
constexpr std::array<double, 6> kDefaultSunElements = {149597870.7, 0.0167086342, 0.0, 0.0, 0.0,
                                                       0.0};

tavex::restricted::KeplerBody kepler_body(double gm, const FloatList& e) {
  return {gm, e[0], e[1], e[2], e[3], e[4], e[5]};
}

// False with the ValueError set unless the elements are finite and describe
// an ellipse. NOTE: a degenerate one puts the body at NaN, and every
// distance and event after it is NaN, returned as a success.
bool check_ellipse(const FloatList& e, const char* name) {
  if (!check_finite(e, name)) return false;
  if (e[0] > 0.0 && e[1] >= 0.0 && e[1] < 1.0) return true;
  raise_value_error(
      format("{} must describe an ellipse (a_km > 0, 0 <= ecc < 1), got a_km={}, ecc={}", name,
             e[0], e[1]));
  return false;
}

// The model's numbers, after the shapes: GMs, ellipses, radii, the window,
// the state and the tolerance.
// NOTE: NaN or infinite values ran the whole step budget into rejected steps
// (a NaN error estimate) and returned NaN fields as a success.
bool check_fate_map_values(double earth_gm, double moon_gm, const FloatList& moon_elements,
                           double sun_gm, const FloatList* sun_elements,
                           const std::array<double, 4>& radii, double span_s,
                           const FloatList& initial_state, double rtol) {
  static constexpr const char* kRadii[] = {"earth_radius_km", "moon_radius_km", "hill_earth_km",
                                           "hill_moon_km"};
  if (!check_positive(earth_gm, "earth_gm") || !check_non_negative(moon_gm, "moon_gm") ||
      !check_ellipse(moon_elements, "moon_elements") || !check_non_negative(sun_gm, "sun_gm") ||
      (sun_elements != nullptr && !check_ellipse(*sun_elements, "sun_elements"))) {
    return false;
  }
  for (std::size_t i = 0; i < radii.size(); ++i) {
    // The event radii may be 0 (no such event); the Hill radii may not.
    const bool ok = i < 2 ? check_non_negative(radii[i], kRadii[i])
                          : check_positive(radii[i], kRadii[i]);
    if (!ok) return false;
  }
  // NOTE: a window of no length or a negative one has no grid to sample;
  // it was refused as a grid finer than the minimum step, with a spacing of
  // its own sign.
  if (!check_positive(span_s, "span_s") || !check_finite(initial_state, "initial_state") ||
      !check_positive(rtol, "rtol")) {
    return false;
  }
  // NOTE: a start at the Earth's centre, where the field is floored, could
  // only collapse its steps.
  const double r = std::sqrt((initial_state[0] * initial_state[0] +
                              initial_state[1] * initial_state[1]) +
                             initial_state[2] * initial_state[2]);
  if (r <= rp::kFateMapDistanceFloorKm) {
    raise_value_error(format("initial_state is at the Earth's centre, where the field is "
                             "singular: |r| = {} km is within the {} km floor",
                             tavex::fmt_exp(r, 3), tavex::fmt_exp(rp::kFateMapDistanceFloorKm, 3)));
    return false;
  }
  return true;
}

PyObject* fate_result_to_dict(const rp::FateMapCellResult& r) {
  PyObject* terminal = nullptr;
  if (r.terminal) {
    terminal = to_py_uint(*r.terminal);
  } else {
    terminal = Py_NewRef(Py_None);
  }
  return DictBuilder()
      .set("states", to_py_rows(r.states))
      .set("times", to_py_list(r.times))
      .set("y", to_py_float(r.y))
      .set("ybar", to_py_float(r.ybar))
      .set("reentry", PyBool_FromLong(r.reentry))
      .set("t_reentry_s", optional_float(r.t_reentry_s))
      .set("impact", PyBool_FromLong(r.impact))
      .set("t_impact_s", optional_float(r.t_impact_s))
      .set("escaped", PyBool_FromLong(r.escaped))
      .set("t_escape_s", optional_float(r.t_escape_s))
      .set("min_r_geo_km", to_py_float(r.min_r_geo_km))
      .set("min_r_sel_km", to_py_float(r.min_r_sel_km))
      .set("moon_hill_entries", to_py_uint(r.moon_hill_entries))
      .set("terminal", terminal)
      .set("n_steps", to_py_uint(r.outcome.steps))
      .set("n_rejected", to_py_uint(r.outcome.rejected))
      .finish();
}

TAVEX_FUNCTION(propagate_geocentric_fate_map_py,
               "propagate_geocentric_fate_map_py(earth_gm, moon_gm, moon_elements, sun_gm, "
               "sun_elements, earth_radius_km, moon_radius_km, hill_earth_km, hill_moon_km, "
               "span_s, stop_on_terminal, n_out, initial_state, rtol, max_step, max_steps)",
               "Python 接口：地心 EM/EMS 六域制图单格传播（命运 + MEGNO，式 142）。\n\n"
               "模型：地心惯性系中的地球点质量，加上沿固定开普勒椭圆绕地球运动的摄动体——月球，"
               "EMS 模型中还有太阳（各自的平均角速度为 sqrt((earth_gm + gm)/a³)，计入直接项与间接项）。"
               "命运事件（再入、撞月、逃逸）在积分循环中每个接受步之后检测，可选择在首个事件处提前停止；"
               "同时积分切向量与 MEGNO 累加器。\n\n"
               "参数（km、km/s、s、km³/s²、弧度）：earth_gm 地球引力常数；moon_gm 月球引力常数；"
               "moon_elements 月球根数 [a_km, ecc, inc_rad, raan_rad, argp_rad, m0_rad]；"
               "sun_gm 太阳引力常数（0 表示 EM 模型，此时忽略 sun_elements，可为 None）；"
               "sun_elements 太阳根数（None 时取 1 AU 的默认椭圆）；earth_radius_km 再入半径；"
               "moon_radius_km 撞月半径；hill_earth_km 地球 Hill 半径（逃逸）；hill_moon_km 月球 Hill 半径"
               "（统计进入次数）；span_s 时间窗长度（秒，从 0 起，须为正）；stop_on_terminal 是否在首个命运事件处停止；"
               "n_out 输出采样数（小于 2 按 2 计；积分步精确落在各采样时刻上，样本即该时刻的状态；"
               "采样间隔 span_s/(n_out − 1) 小于最小步长 1e-6 s 时拒绝；在命运事件处停止时仍返回全部 "
               "n_out 个采样，停止之后的采样为停止处的状态）；"
               "initial_state 地心惯性系初始状态；rtol 步长控制容差；"
               "max_step 最大步长（秒，None 为 6 小时，不得小于最小步长 1e-6 s）；"
               "max_steps 步数上限（None 为 2000000；耗尽时只返回已到达的采样，并发出注明停止时刻的 "
               "RuntimeWarning）。\n\n"
               "返回字典的 16 个键：\"states\"、\"times\"、\"y\"、\"ybar\"、\"reentry\"、\"t_reentry_s\"、"
               "\"impact\"、\"t_impact_s\"、\"escaped\"、\"t_escape_s\"、\"min_r_geo_km\"、"
               "\"min_r_sel_km\"、\"moon_hill_entries\"、\"terminal\"（0 再入、1 撞月、2 逃逸或 None）、"
               "\"n_steps\"、\"n_rejected\"；未触发事件的时间字段为 None。") {
  auto a = args.read<double, double, FloatList, double, std::optional<FloatList>, double, double,
                     double, double, double, bool, unsigned long long, FloatList, double, OptFloat,
                     OptCount>();
  if (!a) return nullptr;
  auto& [earth_gm, moon_gm, moon_elements, sun_gm, sun_elements, earth_radius_km, moon_radius_km,
         hill_earth_km, hill_moon_km, span_s, stop_on_terminal, n_out, initial_state, rtol,
         max_step, max_steps] = *a;
  if (moon_elements.size() != 6) {
    return raise_value_error("moon_elements must have length 6 [a, e, i, raan, argp, m0]");
  }
  if (initial_state.size() != 6) {
    return raise_value_error(
        format("initial_state must have length 6, got {}", initial_state.size()));
  }
  rp::FateMapConfig config;
  FloatList sun_used;
  if (sun_gm > 0.0) {
    sun_used.assign(kDefaultSunElements.begin(), kDefaultSunElements.end());
    if (sun_elements) {
      if (sun_elements->size() != 6) return raise_value_error("sun_elements must have length 6");
      sun_used = *sun_elements;
    }
    config.sun = kepler_body(sun_gm, sun_used);
  }
  const std::array<double, 4> radii{earth_radius_km, moon_radius_km, hill_earth_km, hill_moon_km};
  if (!check_fate_map_values(earth_gm, moon_gm, moon_elements, sun_gm,
                             config.sun ? &sun_used : nullptr, radii, span_s, initial_state,
                             rtol)) {
    return nullptr;
  }
  if (!check_max_step(max_step)) return nullptr;
  // NOTE: every step the run takes as its own is at least the minimum step,
  // which a shorter max_step forbids: it failed at its first step as a
  // collapse at t=0.
  if (max_step && *max_step < rp::kFateMapMinStepS) {
    return raise_value_error(format("max_step ({}) is below the minimum step of {} s",
                                    tavex::fmt_debug_float(*max_step), rp::kFateMapMinStepS));
  }
  // Each sample is a 6-float state and its time, all reserved up front,
  // then a row of `states` and a float of `times`.
  if (!check_count_fits(n_out, py_bytes::state_output(6), "n_out")) return nullptr;
  config.earth_gm = earth_gm;
  config.moon = kepler_body(moon_gm, moon_elements);
  config.earth_radius_km = earth_radius_km;
  config.moon_radius_km = moon_radius_km;
  config.hill_earth_km = hill_earth_km;
  config.hill_moon_km = hill_moon_km;
  config.span_s = span_s;
  config.n_out = n_out;
  config.stop_on_terminal = stop_on_terminal;
  const rp::State6 state = to_state6(initial_state);
  const std::uint64_t budget = max_steps.value_or(rp::kFateMapDefaultMaxSteps);
  auto run = without_gil([&] {
    return rp::propagate_geocentric_fate_map(config, state, rtol, max_step, budget);
  });
  if (!run) {
    return raise_run_end(kFateMapRun, run.error(), "geocentric fate map propagation failed");
  }
  // NOTE: finite elements still overflow (a Moon orbit of a_km near 1e-308
  // has an infinite mean motion, and every selenocentric distance was NaN),
  // as can states near 1e308 km.
  const double summary[] = {run->y, run->ybar, run->min_r_geo_km, run->min_r_sel_km};
  if (!check_finite_result(summary, "moon_elements, sun_elements, the GMs and initial_state")) {
    return nullptr;
  }
  for (const auto& row : run->states) {
    if (!check_finite_result(row, "moon_elements, sun_elements, the GMs and initial_state")) {
      return nullptr;
    }
  }
  const ShortRunWords words{.max_steps = budget,
                            .returned = run->times.size(),
                            .asked = rp::fate_map_sample_count(n_out),
                            .time_unit = " s",
                            .outputs = "samples"};
  if (!settle_run(kFateMapRun, run->outcome, words)) return nullptr;
  return fate_result_to_dict(*run);
}

}  // namespace
