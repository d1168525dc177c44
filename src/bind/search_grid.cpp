// Entry points of the transfer grid search and its result class.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/max_step.hpp"
#include "bind/search_frame.hpp"
#include "bind/types.hpp"
#include "bind/parallel_switch.hpp"
#include "core/search/transfer_grid.hpp"

namespace {

using namespace tavex::bind;
namespace search = tavex::search;
using search::TransferPointResult;

using FloatList = std::vector<double>;

PyObject* py_none() {
  Py_INCREF(Py_None);
  return Py_None;
}
PyObject* py_bool(bool v) { return PyBool_FromLong(v ? 1 : 0); }
PyObject* opt_float(const std::optional<double>& v) { return v ? to_py_float(*v) : py_none(); }
PyObject* opt_int(const std::optional<std::int64_t>& v) { return v ? to_py_int(*v) : py_none(); }
PyObject* opt_list(const std::optional<FloatList>& v) { return v ? to_py_list(*v) : py_none(); }
PyObject* opt_str(const std::optional<std::string>& v) { return v ? to_py_str(*v) : py_none(); }

using R = TransferPointResult;
RecordClass<R> transfer_point_result(
    "TransferPointResult", "单个候选点的评估结果。所有字段只读，不可写入。",
    {
        {"status", [](const R& r) { return to_py_str(r.status); }},
        {"cause", [](const R& r) { return to_py_str(r.cause); }},
        {"message", [](const R& r) { return to_py_str(r.message); }},
        {"departure_state", [](const R& r) { return to_py_list(r.departure_state.data(), 6); }},
        {"departure_time", [](const R& r) { return to_py_float(r.departure_time); }},
        {"alpha", [](const R& r) { return to_py_float(r.alpha); }},
        {"transfer_trajectory", [](const R& r) { return opt_list(r.transfer_trajectory); }},
        {"transfer_times", [](const R& r) { return opt_list(r.transfer_times); }},
        {"transfer_time", [](const R& r) { return opt_float(r.transfer_time); }},
        {"min_distance", [](const R& r) { return opt_float(r.min_distance); }},
        {"min_distance_idx", [](const R& r) { return opt_int(r.min_distance_idx); }},
        {"min_distance_orbit_idx", [](const R& r) { return opt_int(r.min_distance_orbit_idx); }},
        {"dv_departure", [](const R& r) { return to_py_float(r.dv_departure); }},
        {"dv_insertion", [](const R& r) { return opt_float(r.dv_insertion); }},
        {"intersection_found", [](const R& r) { return py_bool(r.intersection_found); }},
        {"intersection_point",
         [](const R& r) {
           return r.intersection_point ? to_py_list(r.intersection_point->data(), 6) : py_none();
         }},
        {"intersection_idx", [](const R& r) { return to_py_int(r.intersection_idx); }},
        {"first_intersection_idx", [](const R& r) { return opt_int(r.first_intersection_idx); }},
        {"first_intersection_time",
         [](const R& r) { return opt_float(r.first_intersection_time); }},
        {"first_min_distance_idx", [](const R& r) { return opt_int(r.first_min_distance_idx); }},
        {"first_min_distance_time",
         [](const R& r) { return opt_float(r.first_min_distance_time); }},
        {"local_minimum_found", [](const R& r) { return py_bool(r.local_minimum_found); }},
        {"local_minimum_distance",
         [](const R& r) { return to_py_float(r.local_minimum_distance); }},
        {"local_minimum_idx", [](const R& r) { return to_py_int(r.local_minimum_idx); }},
        {"collision_found", [](const R& r) { return py_bool(r.collision_found); }},
        {"collision_body", [](const R& r) { return opt_str(r.collision_body); }},
        {"collision_idx", [](const R& r) { return to_py_int(r.collision_idx); }},
    });

using GridResult = tavex::Result<std::vector<TransferPointResult>, std::string>;

PyObject* records_to_py(SearchRun<GridResult>& run) {
  if (run.spawn_error) return raise_runtime_error(*run.spawn_error);
  if (!*run.value) return raise_value_error(run.value->error());
  std::vector<TransferPointResult>& records = **run.value;
  return to_py_list_of(records, [](TransferPointResult& record) {
    return transfer_point_result.instance(std::move(record));
  });
}

#define TRANSFER_GRID_ARGS                                                                   \
  "dep_states, dep_times, alpha_grid, arrival_states, mu, max_transfer_time, integration_dt, " \
  "intersection_threshold, min_distance_threshold, collision_earth_radius, "                   \
  "collision_moon_radius, rtol, atol, max_step"

#define TRANSFER_GRID_DOC                                                                      \
  "dep_states 为 n_dep 个出发状态的展平列表（6·n_dep 个 float），dep_times 为对应的出发时刻；"   \
  "alpha_grid 为 n_alpha 个速度缩放因子；arrival_states 为目标轨道采样状态的展平列表"           \
  "（6·n_arrival 个 float，不能为空）。mu、max_transfer_time、integration_dt、"                   \
  "intersection_threshold、min_distance_threshold、collision_earth_radius、"                     \
  "collision_moon_radius、rtol、atol、max_step 为搜索参数（CR3BP 无量纲单位）。\n\n"              \
  "每个格点把出发速度乘以 alpha，传播 max_transfer_time，并与目标轨道采样比较，"                 \
  "结果为 TransferPointResult（status 为 converged/infeasible/collision/failed）。\n"            \
  "返回长度为 n_dep·n_alpha 的列表，按出发状态为主序：出发 d、缩放因子 a 的结果位于 d·n_alpha + a。\n" \
  "progress_callback（可选）在每个出发状态的全部缩放因子评估完成后收到进度（每次调用的参数为"   \
  "完成的出发状态个数，总和为 n_dep）。"

search::TransferGridParams params_of(double mu, double max_transfer_time, double integration_dt,
                                     double intersection_threshold, double min_distance_threshold,
                                     double earth_radius, double moon_radius, double rtol,
                                     double atol, double max_step) {
  return {mu,          max_transfer_time, integration_dt, intersection_threshold,
          min_distance_threshold, earth_radius, moon_radius, rtol, atol, max_step};
}

// The grid's lists and the search parameters, finite and of the signs the
// model needs; false with the ValueError set.
// NOTE: NaN or infinite numbers made every point a failure or a NaN record
// returned as a search.
bool check_grid_values(const FloatList& dep_states, const FloatList& dep_times,
                       const FloatList& alpha_grid, const FloatList& arrival_states,
                       const search::TransferGridParams& p) {
  const std::pair<const FloatList*, const char*> lists[] = {{&dep_states, "dep_states"},
                                                            {&dep_times, "dep_times"},
                                                            {&alpha_grid, "alpha_grid"},
                                                            {&arrival_states, "arrival_states"}};
  for (const auto& [list, name] : lists) {
    if (!check_finite(*list, name, Wording::chinese)) return false;
  }
  const std::pair<double, const char*> positive[] = {{p.max_transfer_time, "max_transfer_time"},
                                                     {p.rtol, "rtol"},
                                                     {p.atol, "atol"}};
  for (const auto& [value, name] : positive) {
    if (!check_positive(value, name, Wording::chinese)) return false;
  }
  // A zero mu (the two-body limit) and a zero integration_dt (two samples
  // per transfer) keep their meaning.
  const std::pair<double, const char*> non_negative[] = {
      {p.mu, "mu"},
      {p.integration_dt, "integration_dt"},
      {p.intersection_threshold, "intersection_threshold"},
      {p.min_distance_threshold, "min_distance_threshold"},
      {p.collision_earth_radius, "collision_earth_radius"},
      {p.collision_moon_radius, "collision_moon_radius"}};
  for (const auto& [value, name] : non_negative) {
    if (!check_non_negative(value, name, Wording::chinese)) return false;
  }
  return check_step_bound(p.max_step, "max_step", Wording::chinese);
}

// False with MemoryError set when one cell's samples cannot all be held: its
// output times, the propagator's times and states, the trajectory and the
// distance series with its target indices.
// NOTE: such a grid used to fill memory until the allocator refused, and
// then ended in a MemoryError without a text.
bool check_samples_fit(const FloatList& dep_states, const FloatList& alpha_grid,
                       const search::TransferGridParams& p) {
  if (dep_states.size() < 6 || alpha_grid.empty()) return true;  // no cell
  return check_count_fits(search::transfer_sample_count(p.max_transfer_time, p.integration_dt),
                          8 + 8 + 48 + 48 + 8 + 8, "每格点样本数", Wording::chinese);
}

}  // namespace

TAVEX_FUNCTION(transfer_grid_search_py,
               "transfer_grid_search_py(" TRANSFER_GRID_ARGS
               ", *, parallel=None, n_workers=None, progress_callback=None)",
               "在 CR3BP 中对出发状态 × 速度缩放因子网格搜索弹道转移。\n\n" TRANSFER_GRID_DOC
               "\n\nparallel 为 None 时由环境变量 TAVEX_SEARCH_PARALLEL 决定：恰为 \"0\" 时串行，"
               "其余（含未设置）并行；显式 True/False 优先。并行且给出 n_workers 时为本次调用建立"
               " max(n_workers, 1) 个线程的专用线程池，否则使用共享线程池。串行与并行结果相同。") {
  auto a = args.read<FloatList, FloatList, FloatList, FloatList, double, double, double, double,
                     double, double, double, double, double, double, std::optional<bool>,
                     std::optional<unsigned long long>, std::optional<PyObject*>>();
  if (!a) return nullptr;
  auto& [dep_states, dep_times, alpha_grid, arrival_states, mu, max_transfer_time, integration_dt,
         intersection_threshold, min_distance_threshold, earth_radius, moon_radius, rtol, atol,
         max_step, parallel, n_workers, progress_callback] = *a;
  const search::TransferGridParams params =
      params_of(mu, max_transfer_time, integration_dt, intersection_threshold,
                min_distance_threshold, earth_radius, moon_radius, rtol, atol, max_step);
  if (!check_grid_values(dep_states, dep_times, alpha_grid, arrival_states, params) ||
      !check_samples_fit(dep_states, alpha_grid, params)) {
    return nullptr;
  }
  const bool run_parallel = parallel_switch(parallel, "TAVEX_SEARCH_PARALLEL");
  auto pool = dedicated_pool(run_parallel, n_workers);
  if (!pool) return raise_runtime_error(pool.error());
  auto run = run_search(progress_callback.value_or(nullptr), [&](const search::ProgressSender* s) {
    return run_parallel
               ? search::transfer_grid_search_parallel(dep_states, dep_times, alpha_grid,
                                                       arrival_states, params, s, pool->get())
               : search::transfer_grid_search_serial(dep_states, dep_times, alpha_grid,
                                                     arrival_states, params, s);
  });
  return records_to_py(run);
}

TAVEX_FUNCTION(transfer_grid_search_serial_py,
               "transfer_grid_search_serial_py(" TRANSFER_GRID_ARGS ", *, progress_callback=None)",
               "transfer_grid_search_py 的串行版本：总在调用线程上运行，不使用线程池。\n\n"
               TRANSFER_GRID_DOC) {
  auto a = args.read<FloatList, FloatList, FloatList, FloatList, double, double, double, double,
                     double, double, double, double, double, double, std::optional<PyObject*>>();
  if (!a) return nullptr;
  auto& [dep_states, dep_times, alpha_grid, arrival_states, mu, max_transfer_time, integration_dt,
         intersection_threshold, min_distance_threshold, earth_radius, moon_radius, rtol, atol,
         max_step, progress_callback] = *a;
  const search::TransferGridParams params =
      params_of(mu, max_transfer_time, integration_dt, intersection_threshold,
                min_distance_threshold, earth_radius, moon_radius, rtol, atol, max_step);
  if (!check_grid_values(dep_states, dep_times, alpha_grid, arrival_states, params) ||
      !check_samples_fit(dep_states, alpha_grid, params)) {
    return nullptr;
  }
  auto run = run_search(progress_callback.value_or(nullptr), [&](const search::ProgressSender* s) {
    return search::transfer_grid_search_serial(dep_states, dep_times, alpha_grid, arrival_states,
                                               params, s);
  });
  return records_to_py(run);
}
