// Entry points of the NSGA-II operators: ranking with crowding, tournament
// and environmental selection, and variation from the caller's draws.
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "core/nsga2/nondominated_sort.hpp"
#include "core/nsga2/selection.hpp"
#include "core/nsga2/variation.hpp"

namespace {

using tavex::bind::check_finite;
using tavex::bind::raise_value_error;
using tavex::bind::Ref;
using tavex::bind::to_py_index_list;
using tavex::bind::to_py_list_of;

// The objective rows and the violation list go to sort_population unchecked here; any error text
// it returns is raised as a ValueError, and the sort runs inside with_signal_watch like the other
// long runs in this document.
TAVEX_FUNCTION(nsga2_sort_py, "nsga2_sort_py(fit, viol)",
               "带约束的非支配排序：可行个体按 Pareto 前沿分级，不可行个体按约束违反量排在其后；"
               "返回 (等级列表, 拥挤距离列表)。") {
  auto a = args.read<std::vector<std::vector<double>>, std::vector<double>>();
  if (!a) return nullptr;
  auto& [fit, viol] = *a;
  auto sorted =
      tavex::bind::with_signal_watch([&] { return tavex::nsga2::sort_population(fit, viol); });
  if (!sorted) return raise_value_error(sorted.error());
  // Each list is held by a Ref until PyTuple_Pack takes its own references, so a failure partway
  // returns nullptr and releases whatever was already built.
  Ref rank(to_py_list_of(sorted->rank, [](long long r) { return tavex::bind::to_py_int(r); }));
  if (!rank) return nullptr;
  Ref crowd(tavex::bind::to_py_list(sorted->crowd));
  if (!crowd) return nullptr;
  return PyTuple_Pack(2, rank.get(), crowd.get());
}

TAVEX_FUNCTION(nsga2_environmental_selection_py,
               "nsga2_environmental_selection_py(rank, crowd, n_keep)",
               "环境选择：按等级升序、拥挤距离降序稳定排序，返回前 n_keep 个个体的下标。") {
  auto a = args.read<std::vector<long long>, std::vector<double>, unsigned long long>();
  if (!a) return nullptr;
  auto& [rank, crowd, n_keep] = *a;
  // Lengths and n_keep are not checked here, and environmental_selection's error text becomes the
  // ValueError.
  auto kept = tavex::bind::with_signal_watch(
      [&] { return tavex::nsga2::environmental_selection(rank, crowd, n_keep); });
  if (!kept) return raise_value_error(kept.error());
  return to_py_index_list(*kept);
}

TAVEX_FUNCTION(nsga2_tournament_selection_py, "nsga2_tournament_selection_py(rank, crowd, draws)",
               "二元锦标赛选择：draws 中每两个下标一组，等级低者胜，等级相同时拥挤距离大者胜；"
               "返回每组胜者的下标。") {
  auto a = args.read<std::vector<long long>, std::vector<double>, std::vector<unsigned long long>>();
  if (!a) return nullptr;
  auto& [rank, crowd, draws] = *a;
  // This call is not wrapped in with_signal_watch. Draws are taken two at a time, so six draws
  // give three winners.
  auto winners = tavex::nsga2::tournament_selection(rank, crowd, draws);
  if (!winners) return raise_value_error(winners.error());
  return to_py_index_list(*winners);
}

TAVEX_FUNCTION(nsga2_variation_py,
               "nsga2_variation_py(parents, lo, hi, crossover_prob, eta_c, mutation_prob, eta_m, "
               "crossover_draws, gene_draws, beta_draws, swap_draws, mutation_draws, "
               "mutation_value_draws)",
               "有界模拟二进制交叉（SBX）与多项式变异；所有随机数由调用者按固定位置提供，"
               "返回子代列表。每个被读取的随机数须在 [0, 1] 内（否则以 ValueError 拒绝并指明列表与下标），"
               "不被读取的位置可为任意值（如 NaN）。上下界相等的基因被交叉或变异时取该值。") {
  using Vec = std::vector<double>;
  auto a = args.read<std::vector<Vec>, Vec, Vec, double, double, double, double, Vec, Vec, Vec, Vec,
                     Vec, Vec>();
  if (!a) return nullptr;
  // Only the four scalars are checked for finiteness here. The draw lists are not, because a
  // position that is never read may hold NaN; vary checks the draws it actually reads.
  auto& [parents, lo, hi, crossover_prob, eta_c, mutation_prob, eta_m, crossover_draws, gene_draws,
         beta_draws, swap_draws, mutation_draws, mutation_value_draws] = *a;
  // NOTE: a NaN probability selects every pair or gene, reading draws the
  // caller left as NaN, and a NaN or infinite index makes NaN children.
  if (!check_finite(crossover_prob, "crossover_prob") || !check_finite(eta_c, "eta_c") ||
      !check_finite(mutation_prob, "mutation_prob") || !check_finite(eta_m, "eta_m")) {
    return nullptr;
  }
  const tavex::nsga2::VariationParams params{crossover_prob, eta_c, mutation_prob, eta_m};
  // The six draw lists are moved into the bundle, so the locals are empty afterwards and must not
  // be read again.
  const tavex::nsga2::VariationDraws draws{std::move(crossover_draws), std::move(gene_draws),
                                           std::move(beta_draws),      std::move(swap_draws),
                                           std::move(mutation_draws),  std::move(mutation_value_draws)};
  // A failure in vary, such as a draw outside [0, 1], comes back as a ValueError; success returns
  // one list per child.
  auto children = tavex::nsga2::vary(parents, lo, hi, params, draws);
  if (!children) return raise_value_error(children.error());
  return tavex::bind::to_py_list_of_lists(*children);
}

}  // namespace
