// Invariant manifolds of a CR3BP periodic orbit: seeds displaced along the
// monodromy matrix's hyperbolic eigenvector carried to each phase by the
// state-transition matrix (Gómez, Koon, Lo, Marsden, Masdemont & Ross 2004),
// and the arcs of those seeds on a shared sample grid.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/worker_pool.hpp"
#include "core/restricted/propagation_request.hpp"
#include "core/search/manifold_eigen.hpp"

namespace tavex::search {

// "stable" or "unstable", nothing else.
Result<ManifoldKind, std::string> parse_manifold_kind(std::string_view text);

// n points (i/(n − 1))·x, from exactly 0 to exactly x; requires n ≥ 2.
std::vector<double> linspace(std::size_t n, double x);

struct ManifoldSeeds {
  std::vector<restricted::State6> seeds;         // one per phase
  std::vector<restricted::State6> phase_states;  // the orbit at each phase
  Vec6 eigvec0{};                                // unit eigenvector at phase 0
};

Result<ManifoldSeeds, std::string> generate_manifold_seeds(
    double mu, const restricted::State6& initial_state, double period, ManifoldKind kind,
    double branch_sign, double epsilon, std::size_t n_points, double rtol, double atol,
    std::optional<double> max_step);

struct ManifoldArc {
  std::vector<double> times;
  std::vector<restricted::State6> states;
};

struct ManifoldTubeResult {
  std::vector<ManifoldArc> arcs;          // successful seeds, in seed order
  std::vector<std::size_t> seed_indices;  // the seed of each arc
  std::size_t n_failures = 0;
};

// Number of samples of every arc: ceil(|t_span|/sample_dt) + 1 (at least 2,
// saturating at the largest count).
std::size_t manifold_sample_count(double t_span, double sample_dt);

// Sample times of the arcs: manifold_sample_count points from 0 to the
// signed t_span.
std::vector<double> manifold_sample_times(double t_span, double sample_dt);

Result<ManifoldArc, std::string> propagate_one_seed(const restricted::State6& seed,
                                                    const std::vector<double>& sample_times,
                                                    double mu, double t_span, double rtol,
                                                    double atol, std::optional<double> max_step);

// The sign of t_span is the direction of integration. A failed seed is
// skipped and counted; both forms return identical results.
ManifoldTubeResult propagate_manifold_arcs_serial(const std::vector<restricted::State6>& seeds,
                                                  double mu, double t_span, double sample_dt,
                                                  double rtol, double atol,
                                                  std::optional<double> max_step);
ManifoldTubeResult propagate_manifold_arcs_parallel(const std::vector<restricted::State6>& seeds,
                                                    double mu, double t_span, double sample_dt,
                                                    double rtol, double atol,
                                                    std::optional<double> max_step,
                                                    WorkerPool* pool = nullptr);

}  // namespace tavex::search
