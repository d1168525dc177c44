// One-step entry points for Python right-hand sides: rk_step, multistep_step
// and cowell_step, with their read-only result classes. Every step keeps the
// interpreter lock, since it calls Python at every stage.
#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/integrate_types.hpp"
#include "bind/python_rhs.hpp"
#include "bind/types.hpp"
#include "core/base/finite.hpp"
#include "core/base/format.hpp"
#include "core/integrate/abm_step.hpp"
#include "core/integrate/cowell_step.hpp"
#include "core/integrate/rk_step.hpp"

namespace {

using namespace tavex;
using namespace tavex::bind;
using integrate::MultistepMethod;
using integrate::RkMethod;
using Vec = std::vector<double>;

// A list of floats as Python's repr shows it: "[1.0, 2.5e-05, inf]".
std::string float_list_repr(const Vec& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    char* text = PyOS_double_to_string(values[i], 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    // Only memory runs out here; the repr slot turns this into MemoryError.
    if (text == nullptr) throw std::bad_alloc();
    out += text;
    PyMem_Free(text);
  }
  return out + "]";
}

struct StepRecord {
  Vec y_new;
  double error;
  double h_next;
};

struct MultistepRecord {
  Vec y_new;
  double error;
  double h_next;
  std::vector<Vec> history;
};

struct CowellRecord {
  Vec x_new;
  double error;
  double h_next;
  std::vector<Vec> history;
};

RecordClass<StepRecord> step_result(
    "StepResult", "单步 Runge-Kutta 的结果。",
    {{"y_new", [](const StepRecord& r) { return to_py_list(r.y_new); }},
     {"error", [](const StepRecord& r) { return to_py_float(r.error); }},
     {"h_next", [](const StepRecord& r) { return to_py_float(r.h_next); }}},
    [](const StepRecord& r) {
      return "StepResult(y_new=" + float_list_repr(r.y_new) + ", error=" + fmt_exp(r.error, 3) +
             ", h_next=" + fmt_exp(r.h_next, 3) + ")";
    });

RecordClass<MultistepRecord> multistep_result(
    "MultistepResult",
    "单步多步的结果。携带滚动后的历史缓冲，供 Python 传播循环传入下一步调用。",
    {{"y_new", [](const MultistepRecord& r) { return to_py_list(r.y_new); }},
     {"error", [](const MultistepRecord& r) { return to_py_float(r.error); }},
     {"h_next", [](const MultistepRecord& r) { return to_py_float(r.h_next); }},
     {"history", [](const MultistepRecord& r) { return to_py_list_of_lists(r.history); }}},
    [](const MultistepRecord& r) {
      return "MultistepResult(y_new=" + float_list_repr(r.y_new) +
             ", error=" + fmt_exp(r.error, 3) + ", h_next=" + fmt_exp(r.h_next, 3) + ")";
    });

RecordClass<CowellRecord> cowell_result(
    "CowellResult",
    "单步 Cowell (Störmer-Cowell) 的结果。`x_new` 仅含位置；\n"
    "历史缓冲混合位置与加速度采样（见 `cowell_step` ）。",
    {{"x_new", [](const CowellRecord& r) { return to_py_list(r.x_new); }},
     {"error", [](const CowellRecord& r) { return to_py_float(r.error); }},
     {"h_next", [](const CowellRecord& r) { return to_py_float(r.h_next); }},
     {"history", [](const CowellRecord& r) { return to_py_list_of_lists(r.history); }}},
    [](const CowellRecord& r) {
      return "CowellResult(x_new=" + float_list_repr(r.x_new) + ", error=" + fmt_exp(r.error, 3) +
             ", h_next=" + fmt_exp(r.h_next, 3) + ")";
    });

// NOTE: a NaN or infinite time, step or tolerance is refused before the
// step runs: the callback would be called at a time that is no time, and a
// NaN tolerance would come back as a NaN next step, reported as a result.
// Finite non-positive values keep their own texts.
PyObject* check_time_step_and_tolerance(double t, double h, double tol) {
  if (!check_finite(t, "t") || !check_finite(h, "h") || !check_finite(tol, "tol")) {
    return nullptr;
  }
  if (h <= 0.0) return raise_value_error("step size h must be positive");
  if (tol <= 0.0) return raise_value_error("tolerance tol must be positive");
  return Py_None;
}

// ValueError "step produced non-finite values (…): … out of range" unless
// every value of a step's new state is finite; nullptr then. The inputs
// were checked finite, so the cause is an overflow of what `inputs` names.
PyObject* check_step_finite(const Vec& state, const char* name, const char* inputs) {
  if (tavex::all_finite(state.data(), state.size())) return Py_None;
  std::size_t i = 0;
  while (std::isfinite(state[i])) ++i;
  return raise_value_error(format("step produced non-finite values ({}[{}] = {}): {} out of range",
                                  name, i, fmt_debug_float(state[i]), inputs));
}

// ValueError unless a step's error estimate and next step are finite.
// NOTE: finite inputs near the largest double overflow them (an error
// estimate of states near 1e308, five times a step near 1e308), which came
// back as a result; `inputs` names the arguments that reach them.
PyObject* check_step_numbers(double err, double h_next, const char* inputs) {
  if (std::isfinite(err) && std::isfinite(h_next)) return Py_None;
  return raise_value_error(format("step produced a non-finite error estimate or next step "
                                  "(error {}, h_next {}): {} out of range",
                                  fmt_debug_float(err), fmt_debug_float(h_next), inputs));
}

TAVEX_FUNCTION(rk_step, "rk_step(method, t, y, h, tol, f, state_error_dim=None)",
               "执行一次显式 Runge-Kutta 单步。\n\n"
               "``state_error_dim`` ：步长误差控制只统计前 N 维（``None`` 时统计全部）。\n"
               "用于 STM 增广传播：物理状态占前 6 维，STM 展平占后 36 维，后者不应\n"
               "主导步长控制。") {
  auto a = args.read<RkMethod, double, Vec, double, double, Callable,
                     std::optional<unsigned long long>>();
  if (!a) return nullptr;
  auto& [method, t, y, h, tol, f, state_error_dim] = *a;
  if (!check_time_step_and_tolerance(t, h, tol)) return nullptr;
  const std::size_t n = y.size();
  if (n == 0) return raise_value_error("state vector y must not be empty");
  if (state_error_dim && (*state_error_dim < 1 || *state_error_dim > n)) {
    return raise_value_error(
        format("state_error_dim must be in 1..={}, got {}", n, *state_error_dim));
  }
  if (!check_finite(y, "y")) return nullptr;

  const integrate::ButcherTable& tab = integrate::butcher_table(method);
  integrate::RkWorkspace ws;
  Vec y_new(n);
  std::optional<std::size_t> error_dim;
  if (state_error_dim) error_dim = static_cast<std::size_t>(*state_error_dim);
  auto step = integrate::explicit_rk_step(tab, y.data(), n, t, h, PythonRhs{f.get(), n}, error_dim,
                                          y_new.data(), ws);
  if (!step) return step.error().restore();
  if (!check_step_finite(y_new, "y_new", "y, h and the values of f")) return nullptr;
  const double err = *step;
  const double h_next = integrate::suggest_next_step(tab.embedded_order, h, err, tol);
  if (!check_step_numbers(err, h_next, "y, h and tol")) return nullptr;
  return step_result.instance(StepRecord{std::move(y_new), err, h_next});
}

TAVEX_FUNCTION(multistep_step, "multistep_step(method, t, y, h, tol, f, history)",
               "执行一次多步预测-校正单步。") {
  auto a = args.read<MultistepMethod, double, Vec, double, double, Callable, std::vector<Vec>>();
  if (!a) return nullptr;
  auto& [method, t, y, h, tol, f, history] = *a;
  if (!check_time_step_and_tolerance(t, h, tol)) return nullptr;
  const std::size_t n = y.size();
  if (n == 0) return raise_value_error("state vector y must not be empty");
  constexpr std::size_t kSamples = 4;
  if (history.size() != kSamples) {
    return raise_value_error(
        format("multistep method needs {} history samples, got {}", kSamples, history.size()));
  }
  for (const Vec& sample : history) {
    if (sample.size() != n) {
      return raise_value_error(format("history sample has length {} but state vector has length {}",
                                      sample.size(), n));
    }
  }
  // NOTE: a NaN or infinite entry would reach the callback and come back as a
  // failed step, or through the error estimate alone as a NaN error reported
  // as a result; it is refused before any call, named by its place.
  if (!check_finite(y, "y") || !check_finite(history, "history")) return nullptr;

  // Adams-Bashforth-Moulton is the only predictor-corrector method.
  (void)method;
  auto step = integrate::abm_step(y, history, PythonRhs{f.get(), n}, t, h);
  if (!step) return step.error().restore();
  if (!check_step_finite(step->y_new, "y_new", "y, h, history and the values of f")) {
    return nullptr;
  }
  const double h_next = integrate::suggest_next_step(4, h, step->err, tol);
  if (!check_step_numbers(step->err, h_next, "y, h, tol and history")) return nullptr;
  std::vector<Vec> rolled(step->history.begin(), step->history.end());
  return multistep_result.instance(
      MultistepRecord{std::move(step->y_new), step->err, h_next, std::move(rolled)});
}

TAVEX_FUNCTION(cowell_step, "cowell_step(t, h, tol, accel, history)",
               "执行一次 Cowell (Störmer-Cowell) 8 阶单步，用于 x'' = a(t, x)。\n\n"
               "`history` = `[x_{n−1}, x_n, a_{n−7}, ..., a_n]` （10 个向量：2 个位置采样\n"
               "+ 8 个加速度采样，由旧到新）。`accel` 计算 a(t, x)。\n"
               "输出仅含位置。固定步长；改变 `h` 需重新初始化历史缓冲。") {
  auto a = args.read<double, double, double, Callable, std::vector<Vec>>();
  if (!a) return nullptr;
  auto& [t, h, tol, accel, history] = *a;
  if (!check_time_step_and_tolerance(t, h, tol)) return nullptr;
  constexpr std::size_t kSamples = 10;
  if (history.size() != kSamples) {
    return raise_value_error(format(
        "cowell needs {} history samples [x_(n-1), x_n, a_(n-7), ..., a_n] (2 positions + 8 "
        "accelerations), got {}",
        kSamples, history.size()));
  }
  const std::size_t d = history[0].size();
  if (d == 0) return raise_value_error("position dimension must be positive");
  for (std::size_t j = 1; j < kSamples; ++j) {
    if (history[j].size() != d) {
      return raise_value_error(format("history sample has length {} but position dimension is {}",
                                      history[j].size(), d));
    }
  }
  if (!check_finite(history, "history")) return nullptr;

  auto step = integrate::cowell_step(history, PythonRhs{accel.get(), d}, t, h);
  if (!step) return step.error().restore();
  if (!check_step_finite(step->x_new, "x_new", "h, history and the values of accel")) {
    return nullptr;
  }
  const double h_next = integrate::suggest_next_step(8, h, step->err, tol);
  if (!check_step_numbers(step->err, h_next, "h, tol and history")) return nullptr;
  std::vector<Vec> rolled(step->history.begin(), step->history.end());
  return cowell_result.instance(
      CowellRecord{std::move(step->x_new), step->err, h_next, std::move(rolled)});
}

}  // namespace
