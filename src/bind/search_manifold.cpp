// Entry points of the invariant-manifold seeding and arc propagation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bind/args.hpp"
#include "bind/convert.hpp"
#include "bind/errors.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/max_step.hpp"
#include "bind/py.hpp"
#include "bind/search_frame.hpp"
#include "core/base/format.hpp"
#include "core/search/manifold.hpp"
#include "bind/parallel_switch.hpp"
#include "bind/result_bytes.hpp"

namespace {

using namespace tavex::bind;
namespace search = tavex::search;
using tavex::restricted::State6;

PyObject* states_to_py(const std::vector<State6>& states) {
  return to_py_list_of(states, [](const State6& s) { return to_py_list(s.data(), 6); });
}

}  // namespace

TAVEX_FUNCTION(manifold_seeds_py,
               "manifold_seeds_py(mu, initial_state, period, kind, branch_sign, epsilon, n_points, "
               "rtol, atol, max_step=None)",
               "生成周期轨道的不变流形种子：沿一个周期做带状态转移矩阵的相位扫掠，"
               "从单值矩阵中选取双曲实特征值（unstable 取 |λ|>1，stable 取 |λ|<1）的特征向量，"
               "用各相位的状态转移矩阵输运并按位置部分归一化，再以 ±epsilon 扰动得到种子。"
               "全部在原生代码中完成，全程释放 GIL，没有 Python 数值回退。"
               "返回 dict：\"seeds\"、\"phase_states\"（各 n_points 个 6 维状态）与 \"eigvec0\"。") {
  auto a = args.read<double, std::vector<double>, double, std::string, double, double,
                     unsigned long long, double, double, std::optional<double>>();
  if (!a) return nullptr;
  auto& [mu, initial_state, period, kind_text, branch_sign, epsilon, n_points, rtol, atol,
         max_step] = *a;
  if (initial_state.size() != 6) {
    return raise_value_error(
        tavex::format("initial_state 须含 6 个分量，得到 {}", initial_state.size()));
  }
  auto kind = search::parse_manifold_kind(kind_text);
  if (!kind) return raise_value_error(kind.error());
  // NOTE: NaN or infinite numbers ran the sweep into NaN eigenvectors.
  if (!check_non_negative(mu, "mu", Wording::chinese) ||
      !check_finite(initial_state, "initial_state", Wording::chinese) ||
      !check_positive(rtol, "rtol", Wording::chinese) ||
      !check_positive(atol, "atol", Wording::chinese) ||
      !check_max_step(max_step, Wording::chinese)) {
    return nullptr;
  }
  // Each phase holds its requested and output times, its state and STM,
  // then its seed and phase state, natively and as rows of the result.
  if (!check_count_fits(n_points, 8 + 8 + 48 + 288 + 2 * py_bytes::matrix_row(6), "n_points",
                        Wording::chinese)) {
    return nullptr;
  }
  State6 x0;
  std::copy(initial_state.begin(), initial_state.end(), x0.begin());
  auto seeds = without_gil([&] {
    return search::generate_manifold_seeds(mu, x0, period, *kind, branch_sign, epsilon,
                                           static_cast<std::size_t>(n_points), rtol, atol,
                                           max_step);
  });
  if (!seeds) return raise_value_error(seeds.error());
  // NOTE: a finite epsilon near the largest double displaces the seeds to
  // ±inf.
  for (const State6& seed : seeds->seeds) {
    if (!check_finite_result(seed, "epsilon", epsilon, Wording::chinese)) return nullptr;
  }
  return DictBuilder()
      .set("seeds", states_to_py(seeds->seeds))
      .set("phase_states", states_to_py(seeds->phase_states))
      .set("eigvec0", to_py_list(seeds->eigvec0.data(), 6))
      .finish();
}

TAVEX_FUNCTION(manifold_propagate_py,
               "manifold_propagate_py(mu, seeds, kind, t_span, sample_dt, rtol, atol, "
               "max_step=None, *, n_workers=None, parallel=None)",
               "批量传播不变流形弧：seeds 为展平的 n·6 个种子分量，kind 决定积分方向"
               "（unstable 向前、stable 向后，积分跨度为 ±|t_span|），所有弧共用以 sample_dt"
               " 为间隔的采样时刻；积分失败的弧被跳过并计入 n_failures。"
               "请求多于一个工作线程（n_workers ≥ 2）或环境变量 TAVEX_MANIFOLD_PARALLEL"
               " 设为非 \"0\" 的值时走并行路径；显式 parallel 优先。串行与并行结果相同。"
               "返回 dict：\"arcs\"（每弧含 \"times\" 与 \"states\"）、\"seed_indices\" 与 \"n_failures\"。") {
  auto a = args.read<double, std::vector<double>, std::string, double, double, double, double,
                     std::optional<double>, std::optional<unsigned long long>,
                     std::optional<bool>>();
  if (!a) return nullptr;
  auto& [mu, flat_seeds, kind_text, t_span, sample_dt, rtol, atol, max_step, n_workers,
         parallel] = *a;
  if (flat_seeds.size() % 6 != 0) return raise_value_error("seeds 展平长度必须是 6 的倍数");
  if (sample_dt <= 0.0) {
    return raise_value_error(
        tavex::format("sample_dt 必须为正，当前为 {}", tavex::fmt_float(sample_dt)));
  }
  if (t_span == 0.0) {
    return raise_value_error(tavex::format("t_span 必须非零，当前为 {}", tavex::fmt_float(t_span)));
  }
  auto kind = search::parse_manifold_kind(kind_text);
  if (!kind) return raise_value_error(kind.error());
  // NOTE: NaN passes the two tests above; a NaN or infinite model number or
  // span made every arc a failure. (A failing seed is skipped and counted; a
  // span of more samples than memory holds is a MemoryError.)
  if (!check_non_negative(mu, "mu", Wording::chinese) ||
      !check_finite(t_span, "t_span", Wording::chinese) ||
      !check_positive(sample_dt, "sample_dt", Wording::chinese) ||
      !check_positive(rtol, "rtol", Wording::chinese) ||
      !check_positive(atol, "atol", Wording::chinese) ||
      !check_max_step(max_step, Wording::chinese)) {
    return nullptr;
  }
  // NOTE: every arc keeps a time and a state per sample, then a float and a
  // row of its result; a tiny sample_dt used to grow for seconds before the
  // allocator gave up.
  const std::size_t n_seeds = flat_seeds.size() / 6;
  if (!check_count_fits(search::manifold_sample_count(t_span, sample_dt),
                        8 + py_bytes::state_output(6) * std::max<std::uint64_t>(n_seeds, 1),
                        "每弧样本数", Wording::chinese)) {
    return nullptr;
  }
  const double span =
      *kind == search::ManifoldKind::Unstable ? std::abs(t_span) : -std::abs(t_span);
  std::vector<State6> seeds(n_seeds);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::copy_n(flat_seeds.begin() + 6 * i, 6, seeds[i].begin());
  }
  const bool run_parallel =
      manifold_parallel_switch(parallel, n_workers, "TAVEX_MANIFOLD_PARALLEL");
  auto pool = dedicated_pool(run_parallel, n_workers);
  if (!pool) return raise_runtime_error(pool.error());
  search::ManifoldTubeResult tube = without_gil([&] {
    return run_parallel ? search::propagate_manifold_arcs_parallel(
                              seeds, mu, span, sample_dt, rtol, atol, max_step, pool->get())
                        : search::propagate_manifold_arcs_serial(seeds, mu, span, sample_dt, rtol,
                                                                 atol, max_step);
  });
  PyObject* arcs = to_py_list_of(tube.arcs, [](const search::ManifoldArc& arc) {
    return DictBuilder()
        .set("times", to_py_list(arc.times))
        .set("states", states_to_py(arc.states))
        .finish();
  });
  return DictBuilder()
      .set("arcs", arcs)
      .set("seed_indices", to_py_index_list(tube.seed_indices))
      .set("n_failures", to_py_uint(tube.n_failures))
      .finish();
}
