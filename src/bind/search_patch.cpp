// Entry point of the low-energy patch search and its result class.
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/search_frame.hpp"
#include "bind/types.hpp"
#include "core/base/format.hpp"
#include "core/search/low_energy_patch.hpp"
#include "bind/parallel_switch.hpp"
#include "bind/result_bytes.hpp"

namespace {

using namespace tavex::bind;
namespace search = tavex::search;
using C = search::LowEnergyPatchCandidate;

RecordClass<C> low_energy_patch_candidate(
    "LowEnergyPatchCandidate", "低能转移流形截面状态配对结果（Python 绑定）。",
    {
        {"i_a", [](const C& c) { return to_py_uint(c.i_a); }},
        {"i_b", [](const C& c) { return to_py_uint(c.i_b); }},
        {"state_a", [](const C& c) { return to_py_list(c.state_a.data(), 6); }},
        {"state_b", [](const C& c) { return to_py_list(c.state_b.data(), 6); }},
        {"delta_r", [](const C& c) { return to_py_float(c.delta_r); }},
        {"delta_v", [](const C& c) { return to_py_float(c.delta_v); }},
        {"cost", [](const C& c) { return to_py_float(c.cost); }},
    });

// NOTE: finite states and weights still overflow a mismatch norm (states
// about 1e154 apart) or the weighted cost, which came back as inf, or NaN
// (0 × inf, inf − inf) ranked last. The first such pair in ranking order
// names the inputs.
bool require_finite_costs(const std::vector<C>& candidates) {
  for (const C& c : candidates) {
    if (std::isfinite(c.delta_r) && std::isfinite(c.delta_v) && std::isfinite(c.cost)) continue;
    raise_value_error(tavex::format(
        "states_a 第 {} 个状态与 states_b 第 {} 个状态的配对超出浮点范围："
        "delta_r = {}，delta_v = {}，cost = {}",
        c.i_a, c.i_b, c.delta_r, c.delta_v, c.cost));
    return false;
  }
  return true;
}

}  // namespace

TAVEX_FUNCTION(low_energy_patch_py,
               "low_energy_patch_py(states_a, states_b, weight_r, weight_v, *, parallel=None, "
               "n_workers=None, progress_callback=None)",
               "低能转移的流形截面配对：Python 端负责解析 Poincaré 截面并收集两组穿越状态，"
               "本函数只接收展平的普通状态列表（states_a、states_b，长度须为 6 的倍数），"
               "对两组状态做笛卡尔积，计算每对的位置差范数 delta_r 与速度差范数 delta_v，"
               "代价 cost = weight_r·delta_r + weight_v·delta_v，并按代价稳定升序排序后返回全部"
               " LowEnergyPatchCandidate。整个计算在释放 GIL 的情况下进行，工作线程从不回调 Python。"
               "parallel 为 None 时由环境变量 TAVEX_LOW_ENERGY_PARALLEL 决定（恰为 \"0\" 时串行）；"
               "并行且给出 n_workers 时使用 max(n_workers, 1) 个线程的专用线程池；"
               "progress_callback 收到已完成的配对数（总和为 n_a·n_b）。") {
  auto a = args.read<std::vector<double>, std::vector<double>, double, double, std::optional<bool>,
                     std::optional<unsigned long long>, std::optional<PyObject*>>();
  if (!a) return nullptr;
  auto& [states_a, states_b, weight_r, weight_v, parallel, n_workers, progress_callback] = *a;
  if (states_a.size() % 6 != 0 || states_b.size() % 6 != 0) {
    return raise_value_error("states_a 与 states_b 展平长度必须是 6 的倍数");
  }
  // NOTE: a NaN state made its pairs' costs NaN, ranked last; a NaN weight
  // made every cost NaN.
  if (!check_finite(states_a, "states_a", Wording::chinese) ||
      !check_finite(states_b, "states_b", Wording::chinese) ||
      !check_finite(weight_r, "weight_r", Wording::chinese) ||
      !check_finite(weight_v, "weight_v", Wording::chinese)) {
    return nullptr;
  }
  const std::size_t n_a = states_a.size() / 6;
  const std::size_t n_b = states_b.size() / 6;
  // NOTE: every pair is kept, as a record and then as a list slot and the
  // Python record that holds a copy; a count beyond memory used to end in a
  // bare allocation failure.
  if (!check_grid_fits(n_a, n_b, sizeof(C) + py_bytes::kSlot + py_bytes::record(sizeof(C)),
                       "n_a × n_b", Wording::chinese)) {
    return nullptr;
  }
  // A pair count beyond a machine word could never be allocated (reached
  // only where the process's memory is unknown).
  if (n_b != 0 && n_a > std::numeric_limits<std::size_t>::max() / n_b) throw std::bad_alloc();
  const bool run_parallel = parallel_switch(parallel, "TAVEX_LOW_ENERGY_PARALLEL");
  auto pool = dedicated_pool(run_parallel, n_workers);
  if (!pool) return raise_runtime_error(pool.error());
  auto run = run_search(progress_callback.value_or(nullptr), [&](const search::ProgressSender* s) {
    if (run_parallel) {
      return search::low_energy_patch_parallel(states_a, states_b, s, weight_r, weight_v,
                                               pool->get());
    }
    return search::low_energy_patch_serial(states_a, states_b, s, weight_r, weight_v);
  });
  if (run.spawn_error) return raise_runtime_error(*run.spawn_error);
  std::vector<C>& candidates = *run.value;
  if (!require_finite_costs(candidates)) return nullptr;
  return to_py_list_of(candidates, [](const C& candidate) {
    return low_energy_patch_candidate.instance(candidate);
  });
}
