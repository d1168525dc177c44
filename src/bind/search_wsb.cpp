// Entry point of the weak-stability-boundary search and its result class.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/convert.hpp"
#include "bind/errors.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/max_step.hpp"
#include "bind/search_frame.hpp"
#include "bind/types.hpp"
#include "bind/parallel_switch.hpp"
#include "core/search/wsb.hpp"

namespace {

using namespace tavex::bind;
namespace search = tavex::search;
using C = search::WsbCandidate;
using tavex::restricted::State6;

// Each instance converts one double member of the candidate to a Python float. The member pointer
// is a template argument, so every attribute gets its own plain function with the getter's
// signature; for example, float_field<&C::tof_sec> reads c.tof_sec.
template <double C::*F>
PyObject* float_field(const C& c) {
  return to_py_float(c.*F);
}
// This is the same pattern for the state members: the member's six components become a 6-element
// Python list.
template <State6 C::*F>
PyObject* state_field(const C& c) {
  return to_py_list((c.*F).data(), 6);
}

// The attributes carry no docstrings (null doc).
RecordClass<C> wsb_candidate("WsbCandidate", "原生绑定的 WSB（弱稳定边界）搜索候选结果。",
                             {
                                 {"sun_phase0", float_field<&C::sun_phase0>, nullptr},
                                 {"departure_phase", float_field<&C::departure_phase>, nullptr},
                                 {"tof_sec", float_field<&C::tof_sec>, nullptr},
                                 {"departure_state", state_field<&C::departure_state>, nullptr},
                                 {"perilune_state", state_field<&C::perilune_state>, nullptr},
                                 {"perilune_alt_km", float_field<&C::perilune_alt_km>, nullptr},
                                 {"perilune_time_dim", float_field<&C::perilune_time_dim>, nullptr},
                                 {"arrival_state", state_field<&C::arrival_state>, nullptr},
                                 {"h2_kepler", float_field<&C::h2_kepler>, nullptr},
                                 {"dv_departure", float_field<&C::dv_departure>, nullptr},
                                 {"dv_arrival", float_field<&C::dv_arrival>, nullptr},
                                 {"total_dv", float_field<&C::total_dv>, nullptr},
                                 {"arrival_time_dim", float_field<&C::arrival_time_dim>, nullptr},
                             });

// The function copies exactly six values and does not look at v.size(). Callers must pass a vector
// of length 6, which the check at 361 ensures before either call.
State6 to_state(const std::vector<double>& v) {
  State6 s;
  std::copy_n(v.begin(), 6, s.begin());
  return s;
}

}  // namespace

// The function reads 28 positional and 3 keyword-only arguments and checks them in a fixed order.
// It then packs the grid settings into WsbSearchConfig and runs either the serial or the parallel
// search through run_search. It returns a tuple of WsbCandidate records, the failure count and the
// perilune count.
TAVEX_FUNCTION(
    wsb_search_py,
    "wsb_search_py(departure_state, target_state, mu, mu_sun, sun_distance, sun_angular_rate, "
    "sun_phase_min, sun_phase_max, n_sun_phase, departure_phase_min, departure_phase_max, "
    "n_departure_phase, tof_min_sec, tof_max_sec, n_tof, perilune_alt_min, perilune_alt_max, "
    "max_total_dv, h2_energy_threshold, tli_speed_factor, n_propagation_samples, rtol, atol, "
    "max_step, max_steps, secondary_radius_km, characteristic_length_km, "
    "characteristic_time_sec, *, parallel=None, n_workers=None, progress_callback=None)",
    "三维 WSB（弱稳定边界）网格搜索：太阳相位 × 飞行时间 × 出发相位。"
    "BCR4BP 传播、近月点检测、H₂ 能量、到达状态插值与候选筛选全部在原生代码中完成；"
    "出发相位使出发状态（位置与速度方向）绕质心（旋转系原点）的 z 轴旋转，"
    "而非绕地球，故出发点的地心高度随相位而变；"
    "近月点是出发之后到月球距离的第一个极小值；近月点与到达状态由 n_propagation_samples "
    "个传播记录之间的线性插值得到，不再重新传播，其精度随 n_propagation_samples 而定；"
    "parallel 与 n_workers 只控制原生核心，其工作线程从不回调 Python。"
    "parallel 为 None 时由环境变量 TAVEX_WSB_PARALLEL 决定（恰为 \"0\" 时串行）；"
    "progress_callback 每完成一个（太阳相位，飞行时间）任务收到一次计数。"
    "返回 (按总 Δv 升序的 WsbCandidate 列表, n_failures, n_perilune)。") {
  // The 31 types must match, position for position, the names bound at 355. Unlike the other entry
  // points, max_step is a plain double here. A failed read leaves the Python exception set, so 354
  // just returns null.
  auto a = args.read<std::vector<double>, std::vector<double>, double, double, double, double,
                     double, double, unsigned long long, double, double, unsigned long long,
                     double, double, unsigned long long, double, double, double, double, double,
                     unsigned long long, double, double, double, unsigned long long, double,
                     double, double, std::optional<bool>, std::optional<unsigned long long>,
                     std::optional<PyObject*>>();
  if (!a) return nullptr;
  auto& [departure_state, target_state, mu, mu_sun, sun_distance, sun_angular_rate,
         sun_phase_min, sun_phase_max, n_sun_phase, departure_phase_min, departure_phase_max,
         n_departure_phase, tof_min_sec, tof_max_sec, n_tof, perilune_alt_min, perilune_alt_max,
         max_total_dv, h2_energy_threshold, tli_speed_factor, n_propagation_samples, rtol, atol,
         max_step, max_steps, secondary_radius_km, characteristic_length_km,
         characteristic_time_sec, parallel, n_workers, progress_callback] = *a;
  // This shape check must come before to_state, which copies six values unconditionally.
  if (departure_state.size() != 6 || target_state.size() != 6) {
    return raise_value_error("departure_state 与 target_state 必须都是长度 6 的状态");
  }
  // Every count must be at least 1. Without this check, a zero count would make the product below
  // 0 and pass the overflow test unnoticed.
  if (n_sun_phase == 0 || n_departure_phase == 0 || n_tof == 0 || n_propagation_samples == 0) {
    return raise_value_error("WSB 网格计数必须全部大于 0");
  }
  // NOTE: a grid of more points than a 64-bit count holds could never be
  // searched; the serial loops would run for ever.
  std::uint64_t points = 0;
  // __builtin_mul_overflow stores the product and returns true if it wrapped. The chain forms
  // n_sun_phase·n_tof, then multiplies by n_departure_phase. For example, 2^32 × 2^32 already
  // overflows at the first step. points is used only for this test.
  if (__builtin_mul_overflow(n_sun_phase, n_tof, &points) ||
      __builtin_mul_overflow(points, n_departure_phase, &points)) {
    return raise_value_error("WSB 网格点数 n_sun_phase·n_tof·n_departure_phase 超出 64 位无符号整数范围");
  }
  // NOTE: NaN or infinite model numbers, states, grid bounds, tolerances or
  // scales ran every propagation of the grid into a failure or a NaN
  // perilune that no filter keeps, reported as an empty search.
  const std::pair<double, const char*> finite[] = {
      {mu_sun, "mu_sun"},
      {sun_angular_rate, "sun_angular_rate"},
      {sun_phase_min, "sun_phase_min"},
      {sun_phase_max, "sun_phase_max"},
      {departure_phase_min, "departure_phase_min"},
      {departure_phase_max, "departure_phase_max"},
      {tof_min_sec, "tof_min_sec"},
      {tof_max_sec, "tof_max_sec"},
      {secondary_radius_km, "secondary_radius_km"}};
  // These values must be strictly positive. perilune_alt_min, perilune_alt_max, max_total_dv,
  // h2_energy_threshold and max_steps appear in neither table, so they reach the search unchecked.
  const std::pair<double, const char*> positive[] = {
      {sun_distance, "sun_distance"},
      {tli_speed_factor, "tli_speed_factor"},
      {rtol, "rtol"},
      {atol, "atol"},
      {characteristic_length_km, "characteristic_length_km"},
      {characteristic_time_sec, "characteristic_time_sec"}};
  // (A NaN filter bound fails every filter, as the result reports.)
  if (!check_finite(departure_state, "departure_state", Wording::chinese) ||
      !check_finite(target_state, "target_state", Wording::chinese)) {
    // The states are checked first, then the finite table, then the positive table. Each loop
    // stops at the first bad entry, so the error names the earliest offender in this order.
    return nullptr;
  }
  for (const auto& [value, name] : finite) {
    if (!check_finite(value, name, Wording::chinese)) return nullptr;
  }
  for (const auto& [value, name] : positive) {
    if (!check_positive(value, name, Wording::chinese)) return nullptr;
  }
  // mu may be zero. It is checked only after both tables, so a bad mu is reported only once every
  // table entry has passed.
  if (!check_non_negative(mu, "mu", Wording::chinese)) return nullptr;
  // Because max_step is a required double here, it goes through check_step_bound rather than the
  // optional-aware check_max_step used by the other searches.
  if (!check_step_bound(max_step, "max_step", Wording::chinese)) return nullptr;
  // NOTE: every propagation holds an output time, a time and a state per
  // sample; a count beyond memory ended in a MemoryError without a text.
  if (!check_count_fits(n_propagation_samples, 8 + 8 + 48, "n_propagation_samples",
                        Wording::chinese)) {
    // Each sample costs 8 + 8 + 48 = 64 bytes, with 48 being six doubles. So n_propagation_samples
    // = 1,000,000 asks check_count_fits about 64 MB per propagation.
    return nullptr;
  }
  // This is positional aggregate initialisation: the order must follow WsbSearchConfig's member
  // declarations, and a swapped pair of doubles would still compile. mu, mu_sun, sun_distance and
  // sun_angular_rate stay outside the config and are passed to the search directly.
  const search::WsbSearchConfig config{
      sun_phase_min,       sun_phase_max,       n_sun_phase,           departure_phase_min,
      departure_phase_max, n_departure_phase,   tof_min_sec,           tof_max_sec,
      n_tof,               perilune_alt_min,    perilune_alt_max,      max_total_dv,
      h2_energy_threshold, tli_speed_factor,    n_propagation_samples, rtol,
      atol,                max_step,            max_steps,             secondary_radius_km,
      characteristic_length_km, characteristic_time_sec};
  // Both lengths were checked at 361, so each to_state call reads exactly six values.
  const State6 departure = to_state(departure_state);
  const State6 target = to_state(target_state);
  // An explicit parallel argument wins; when it is None, the environment variable decides.
  const bool run_parallel = parallel_switch(parallel, "TAVEX_WSB_PARALLEL");
  auto pool = dedicated_pool(run_parallel, n_workers);
  // A pool that cannot be created surfaces as a RuntimeError before any propagation starts.
  if (!pool) return raise_runtime_error(pool.error());
  // A None callback becomes nullptr. The lambda captures by reference, so departure, target,
  // config and pool must outlive run_search; they do, because the result is read right after it
  // returns.
  auto run = run_search(progress_callback.value_or(nullptr), [&](const search::ProgressSender* s) {
    return run_parallel
               ? search::wsb_search_parallel(departure, target, config, s, mu, mu_sun,
                                             sun_distance, sun_angular_rate, pool->get())
               : search::wsb_search_serial(departure, target, config, s, mu, mu_sun, sun_distance,
                                           sun_angular_rate);
  });
  // There are two failure layers: first a spawn error from run_search, then an error held in the
  // search's own result, and both become RuntimeError.
  if (run.spawn_error) return raise_runtime_error(*run.spawn_error);
  if (!*run.value) return raise_runtime_error(run.value->error());
  search::WsbSearchResult& result = **run.value;
  // Candidates are wrapped in the order the search returned them. If any conversion fails, the
  // list is null with the exception set, and 438 passes that on.
  PyObject* list = to_py_list_of(result.candidates, [](const C& c) {
    return wsb_candidate.instance(c);
  });
  if (list == nullptr) return nullptr;
  // "N" hands the list's reference to the tuple, so no extra decref is needed. "K" expects
  // unsigned long long, hence the casts.
  return Py_BuildValue("(NKK)", list, static_cast<unsigned long long>(result.n_failures),
                       static_cast<unsigned long long>(result.n_perilune));
}
