// Bounded SBX (Deb & Agrawal 1995, in the bounded form of Deb's NSGA-II code)
// and bounded polynomial mutation (Deb & Goyal 1996) driven by caller draws.
#include "core/nsga2/variation.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>


#include "core/base/finite.hpp"
#include "core/base/format.hpp"

namespace tavex::nsga2 {

namespace {

// Below lo becomes lo, above hi becomes hi; NaN passes through.
double clamp_to(double x, double lo, double hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// Parent genes closer than this are treated as equal and not crossed.
constexpr double kSameGene = 1e-14;
constexpr double kLargest = std::numeric_limits<double>::max();

// A pair is crossed unless its draw exceeds the crossover probability.
bool pair_crossed(double draw, const VariationParams& p) { return !(draw > p.crossover_prob); }

// Gene j of a crossed pair: selected by its draw and distinct parent values
// (a NaN difference counts as distinct).
bool gene_crossed(double draw, double x1, double x2) {
  return !(draw > 0.5) && !(std::fabs(x1 - x2) <= kSameGene);
}

bool gene_mutated(double draw, const VariationParams& p) { return !(draw > p.mutation_prob); }

// Whether a draw the variation reads is a uniform number on [0, 1], as every
// draw is (the reference takes them all from one generator of that range).
// NOTE: branch-free, for the variation loops, which test every draw they
// read. Outside [0, 1] (NaN and infinities included) the spread factor's u
// and the mutation's r sample outside their distribution or take powers of
// negative numbers: NaN children, which the clamp lets through. A selection
// draw outside it selected or skipped as its comparison fell (a NaN
// selected, a crossover draw of 5 skipped the pair), as if a draw had been
// read. A draw that is never read may hold anything.
bool unit_draw(double u) { return (u >= 0.0) & (u <= 1.0); }

// The refusal of draw k of the list `name`, which unit_draw refused.
std::string draw_refusal(const char* name, std::size_t k, double u) {
  if (!std::isfinite(u)) return format("{}[{}] must be finite, got {}", name, k, u);
  return format("{}[{}] must be in [0, 1], got {}", name, k, u);
}

// Whether gene j's bounds serve the variation, as check_bounds decides.
// NOTE: branch-free (a finite width means two finite bounds), for the
// variation loops, which test every varied gene as they reach it.
bool bounds_usable(const std::vector<double>& lo, const std::vector<double>& hi, std::size_t j,
                   bool mutated) {
  const double width = hi[j] - lo[j];
  return (lo[j] <= hi[j]) & (!mutated | (std::abs(width) <= kLargest));
}

// Why gene j's bounds cannot serve a variation, if they cannot. Both
// variations clamp to [lo, hi], which only has a meaning when lo <= hi and
// neither bound is NaN; the mutation also scales by the width hi − lo,
// which an infinite bound, or finite bounds whose difference overflows,
// turn into NaN children (the crossover only cuts its spread at a bound,
// and an infinite one leaves it uncut).
Status<> check_bounds(const std::vector<double>& lo, const std::vector<double>& hi, std::size_t j,
                      bool mutated) {
  if (bounds_usable(lo, hi, j, mutated)) return ok_status();
  if (!(lo[j] <= hi[j])) {
    return fail(format("invalid bounds for gene {}: lo {} and hi {} must be ordered and not NaN", j,
                       lo[j], hi[j]));
  }
  if (!mutated) return ok_status();
  if (!std::isfinite(lo[j])) return fail(format("lo[{}] must be finite, got {}", j, lo[j]));
  if (!std::isfinite(hi[j])) return fail(format("hi[{}] must be finite, got {}", j, hi[j]));
  const double width = hi[j] - lo[j];
  if (!std::isfinite(width)) {
    return fail(format("hi[{}] - lo[{}] must be finite, got {}", j, j, width));
  }
  return ok_status();
}

// NOTE: both variations measure a parent gene against its bounds (the
// spread factors 2·(y1 − lo)/spread + 1 and the mutation's relative
// distances); a gene outside them takes powers of negative numbers, and its
// children are NaN, which the clamp lets through. A gene pinned by
// lo == hi is exempt: it can only become that value, whatever the parent
// held (as after the caller tightened it).
bool within_bounds(double x, const std::vector<double>& lo, const std::vector<double>& hi,
                   std::size_t j) {
  return (lo[j] == hi[j]) | ((x >= lo[j]) & (x <= hi[j]));
}

Status<> check_parent_within_bounds(const std::vector<std::vector<double>>& parents,
                                    const std::vector<double>& lo, const std::vector<double>& hi,
                                    std::size_t i, std::size_t j) {
  const double x = parents[i][j];
  if (within_bounds(x, lo, hi, j)) return ok_status();
  return fail(format("parents[{}][{}] must be in [lo[{}], hi[{}]] = [{}, {}], got {}", i, j, j, j,
                     lo[j], hi[j], x));
}

// NOTE: the crossover divides each parent's distance from its bound by the
// parents' spread; two parents whose difference overflows (possible only
// within bounds whose width does) make that inf / inf, and the children NaN.
Status<> check_parents_spread(const std::vector<std::vector<double>>& parents, std::size_t i,
                             std::size_t j) {
  const double spread = parents[i + 1][j] - parents[i][j];
  if (std::abs(spread) <= kLargest) return ok_status();
  return fail(format("parents[{}][{}] - parents[{}][{}] must be finite, got {}", i + 1, j, i, j,
                     spread));
}

// The refusal of a variation whose loops found a fault: every gene that
// would be crossed or mutated is checked in the order the variation reaches
// it, so that the first refusal is the one a check before any work would
// give; else the first draw read outside [0, 1] names the failure. Genes
// that are neither crossed nor mutated never look at their bounds, and
// draws that are never read are never checked.
// NOTE: run only when the variation's own tests found a fault: through
// Status<> per gene it cost a seventh of a call of 200 x 30 genes.
Status<> check_varied_genes_and_draws(const std::vector<std::vector<double>>& parents,
                                      const std::vector<double>& lo,
                                      const std::vector<double>& hi,
                                      const VariationParams& params,
                                      const VariationDraws& draws) {
  std::optional<std::string> draw_fault;
  auto read = [&](const std::vector<double>& list, std::size_t k, const char* name) {
    const double u = list[k];
    if (!draw_fault && !unit_draw(u)) draw_fault = draw_refusal(name, k, u);
    return u;
  };
  const std::size_t n = lo.size();
  const std::size_t pairs = parents.size() / 2;
  for (std::size_t f = 0; f < pairs; ++f) {
    if (!pair_crossed(read(draws.crossover, f, "crossover_draws"), params)) continue;
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t k = f * n + j;
      if (!gene_crossed(read(draws.gene, k, "gene_draws"), parents[2 * f][j],
                        parents[2 * f + 1][j])) {
        continue;
      }
      if (auto s = check_bounds(lo, hi, j, false); !s) return s;
      for (std::size_t i : {2 * f, 2 * f + 1}) {
        if (auto s = check_parent_within_bounds(parents, lo, hi, i, j); !s) return s;
      }
      if (lo[j] == hi[j]) continue;  // pinned: never divides by the spread, reads no draw
      if (auto s = check_parents_spread(parents, 2 * f, j); !s) return s;
      read(draws.beta, k, "beta_draws");
      read(draws.swap, k, "swap_draws");
    }
  }
  for (std::size_t i = 0; i < parents.size(); ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t k = i * n + j;
      if (!gene_mutated(read(draws.mutation, k, "mutation_draws"), params)) continue;
      if (auto s = check_bounds(lo, hi, j, true); !s) return s;
      // A crossed gene's child is clamped into its bounds; an uncrossed one
      // is the parent's.
      if (auto s = check_parent_within_bounds(parents, lo, hi, i, j); !s) return s;
      if (lo[j] == hi[j]) continue;  // pinned: reads no draw
      read(draws.mutation_value, k, "mutation_value_draws");
    }
  }
  if (draw_fault) return fail(std::move(*draw_fault));
  return ok_status();
}

// NOTE: the SBX spread factor has the density (η + 1)/2·β^η below 1 and
// (η + 1)/2·β^−(η+2) above, and the polynomial mutation's perturbation
// (η + 1)/2·(1 − |δ|)^η: each integrates to 1 only for η > −1, and the
// operators' exponents 1/(η + 1) and β^−(η+1) are those of its inverse
// distribution. At η = −1 they divide by zero, below it the "inverse" takes
// powers of negative numbers: NaN children. Within (−1, 0) the
// distributions exist and the children are finite.
Status<> check_distribution_index(double eta, const char* name) {
  if (eta > -1.0) return ok_status();
  return fail(format("{} must be greater than -1, got {}", name, eta));
}

// NOTE: the variations carry a NaN or infinite parent gene into NaN
// children, which the clamp lets through and the caller would rank as
// ordinary genes; such genes are refused before any work, even one that is
// only copied.
Status<> check_finite_genes(const std::vector<std::vector<double>>& parents) {
  for (std::size_t i = 0; i < parents.size(); ++i) {
    if (tavex::all_finite(parents[i].data(), parents[i].size())) continue;
    for (std::size_t j = 0; j < parents[i].size(); ++j) {
      if (!std::isfinite(parents[i][j])) {
        return fail(format("parents[{}][{}] must be finite, got {}", i, j, parents[i][j]));
      }
    }
  }
  return ok_status();
}

}  // namespace

Status<> validate_draws(std::size_t actual, std::size_t expected, const char* name) {
  if (actual == expected) return ok_status();
  return fail(format("{} must contain {} values, got {}", name, expected, actual));
}

Result<std::vector<std::vector<double>>> vary(const std::vector<std::vector<double>>& parents,
                                              const std::vector<double>& lo,
                                              const std::vector<double>& hi,
                                              const VariationParams& params,
                                              const VariationDraws& draws) {
  if (parents.empty() || lo.empty() || lo.size() != hi.size()) {
    return fail("invalid parents or bounds");
  }
  const std::size_t n = lo.size();
  for (const auto& parent : parents) {
    if (parent.size() != n) return fail("parents must match bounds dimensions");
  }
  const std::size_t count = parents.size();
  const std::size_t pairs = count / 2;
  const std::pair<const std::vector<double>*, std::pair<std::size_t, const char*>> lengths[] = {
      {&draws.crossover, {pairs, "crossover_draws"}},
      {&draws.gene, {pairs * n, "gene_draws"}},
      {&draws.beta, {pairs * n, "beta_draws"}},
      {&draws.swap, {pairs * n, "swap_draws"}},
      {&draws.mutation, {count * n, "mutation_draws"}},
      {&draws.mutation_value, {count * n, "mutation_value_draws"}},
  };
  for (const auto& [list, expected] : lengths) {
    if (auto s = validate_draws(list->size(), expected.first, expected.second); !s) {
      return fail(std::move(s.error()));
    }
  }
  for (const auto& [eta, name] :
       {std::pair{params.eta_c, "eta_c"}, std::pair{params.eta_m, "eta_m"}}) {
    if (auto s = check_distribution_index(eta, name); !s) return fail(std::move(s.error()));
  }
  if (auto s = check_finite_genes(parents); !s) return fail(std::move(s.error()));

  // Whether every varied gene passed check_varied_genes_and_draws' tests so
  // far, and every draw read lay in [0, 1].
  bool genes_usable = true;
  bool draws_usable = true;

  std::vector<std::vector<double>> children = parents;

  // Exponents formed once per call.
  const double sbx_alpha_exp = -(params.eta_c + 1.0);
  const double sbx_root = 1.0 / (params.eta_c + 1.0);
  const double mut_exp = params.eta_m + 1.0;
  const double mut_root = 1.0 / mut_exp;

  for (std::size_t f = 0; f < pairs; ++f) {
    const double crossover_draw = draws.crossover[f];
    draws_usable &= unit_draw(crossover_draw);
    if (!pair_crossed(crossover_draw, params)) continue;
    const auto& p1 = parents[2 * f];
    const auto& p2 = parents[2 * f + 1];
    auto& child1 = children[2 * f];
    auto& child2 = children[2 * f + 1];
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t k = f * n + j;
      const double x1 = p1[j];
      const double x2 = p2[j];
      const double gene_draw = draws.gene[k];
      draws_usable &= unit_draw(gene_draw);
      if (!gene_crossed(gene_draw, x1, x2)) continue;
      genes_usable &= bounds_usable(lo, hi, j, false);
      // NOTE: a gene pinned by lo == hi can only become that value (the
      // clamp's limit); the spread factors of a parent outside such a bound
      // would be NaN.
      if (lo[j] == hi[j]) {
        child1[j] = lo[j];
        child2[j] = lo[j];
        continue;
      }
      genes_usable &= within_bounds(x1, lo, hi, j) & within_bounds(x2, lo, hi, j) &
                      (std::abs(x2 - x1) <= kLargest);
      const double y1 = std::fmin(x1, x2);
      const double y2 = std::fmax(x1, x2);
      const double spread = y2 - y1;
      const double u = draws.beta[k];
      const double swap_draw = draws.swap[k];
      draws_usable &= unit_draw(u) & unit_draw(swap_draw);
      // Spread factor of one side: the SBX distribution cut at the bound that
      // side faces, so that children stay reachable within [lo, hi].
      auto betaq = [&](double beta) {
        const double alpha = 2.0 - std::pow(beta, sbx_alpha_exp);
        if (u <= 1.0 / alpha) return std::pow(u * alpha, sbx_root);
        return std::pow(1.0 / (2.0 - u * alpha), sbx_root);
      };
      const double betaq1 = betaq(2.0 * (y1 - lo[j]) / spread + 1.0);
      const double betaq2 = betaq(2.0 * (hi[j] - y2) / spread + 1.0);
      // ((x1 + x2) + offset)·0.5.
      // NOTE: two genes near the largest double overflow their sum, and the
      // child would be the clamp of an infinity (or NaN); halving first gives
      // the same children wherever the sum is finite.
      auto around_mean = [&](double offset) {
        const double sum = x1 + x2;
        if (std::isfinite(sum)) return (sum + offset) * 0.5;
        return (x1 * 0.5 + x2 * 0.5) + offset * 0.5;
      };
      const double c1 = clamp_to(around_mean(-(betaq1 * spread)), lo[j], hi[j]);
      const double c2 = clamp_to(around_mean(betaq2 * spread), lo[j], hi[j]);
      if (swap_draw <= 0.5) {
        child1[j] = c2;
        child2[j] = c1;
      } else {
        child1[j] = c1;
        child2[j] = c2;
      }
    }
  }

  for (std::size_t i = 0; i < count; ++i) {
    auto& child = children[i];
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t k = i * n + j;
      const double mutation_draw = draws.mutation[k];
      draws_usable &= unit_draw(mutation_draw);
      if (!gene_mutated(mutation_draw, params)) continue;
      // A crossed gene's child is clamped into its bounds; an uncrossed one
      // is the parent's.
      genes_usable &= bounds_usable(lo, hi, j, true) & within_bounds(parents[i][j], lo, hi, j);
      // NOTE: a zero width would make the relative distances 0/0.
      if (lo[j] == hi[j]) {
        child[j] = lo[j];
        continue;
      }
      const double y = child[j];
      const double r = draws.mutation_value[k];
      draws_usable &= unit_draw(r);
      const double width = hi[j] - lo[j];
      double dq;
      if (r <= 0.5) {
        const double delta1 = (y - lo[j]) / width;
        dq = std::pow(2.0 * r + (1.0 - 2.0 * r) * std::pow(1.0 - delta1, mut_exp), mut_root) - 1.0;
      } else {
        const double delta2 = (hi[j] - y) / width;
        dq = 1.0 - std::pow(2.0 * (1.0 - r) + 2.0 * (r - 0.5) * std::pow(1.0 - delta2, mut_exp),
                            mut_root);
      }
      child[j] = clamp_to(y + dq * width, lo[j], hi[j]);
    }
  }
  // NOTE: the children of genes or draws that failed are thrown away unread.
  if (!(genes_usable & draws_usable)) {
    if (auto s = check_varied_genes_and_draws(parents, lo, hi, params, draws); !s) {
      return fail(std::move(s.error()));
    }
  }
  return children;
}

}  // namespace tavex::nsga2
