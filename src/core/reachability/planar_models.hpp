// Minimum-fuel Hamiltonians of two planar low-thrust models on (x, y, vx,
// vy) grids: a double integrator under constant drift and the circular
// restricted three-body problem in the synodic frame (Szebehely 1967, §1.4).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "core/base/result.hpp"
#include "core/levelset/grid.hpp"
#include "core/levelset/lax_friedrichs.hpp"
#include "core/levelset/sweep.hpp"

namespace tavex::reachability {

using levelset::Grid;
using levelset::GridFunction;

// min over s in [0, 1] and any direction of s·fuel_weight + p_v·(s·max_accel·û):
// min(fuel_weight − max_accel·|p_v|, 0).
double control_term(double fuel_weight, double max_accel, double p_vx, double p_vy);

class PlanarDoubleIntegrator final : public levelset::Hamiltonian {
 public:
  static Result<PlanarDoubleIntegrator> create(std::array<double, 2> drift, double max_accel,
                                               double fuel_weight);

  Status<> hamiltonian_into(const Grid& grid, const GridFunction& data,
                            const std::vector<GridFunction>& centrals, double t,
                            GridFunction& out) const override;
  Status<> partial_bound_into(const Grid& grid, const GridFunction& data,
                              const std::vector<GridFunction>& mins,
                              const std::vector<GridFunction>& maxs, double t, std::size_t dim,
                              GridFunction& out) const override;
  bool reads_gradient_box() const override { return false; }
  bool fixed_partial_bound(std::size_t) const override { return true; }

 private:
  PlanarDoubleIntegrator(std::array<double, 2> drift, double max_accel, double fuel_weight)
      : drift_(drift), max_accel_(max_accel), fuel_weight_(fuel_weight) {}
  std::array<double, 2> drift_;
  double max_accel_;
  double fuel_weight_;
};

class Cr3bpSynodic final : public levelset::Hamiltonian {
 public:
  static Result<Cr3bpSynodic> create(double mu, double max_accel, double fuel_weight);

  // Gravity plus Coriolis and centrifugal acceleration at (x, y, vx, vy);
  // both distances are floored at 1e-10 before cubing.
  std::array<double, 2> acceleration(double x, double y, double vx, double vy) const;
  Result<double> partial_bound_at(const std::array<double, 4>& state, std::size_t dim) const;

  Status<> hamiltonian_into(const Grid& grid, const GridFunction& data,
                            const std::vector<GridFunction>& centrals, double t,
                            GridFunction& out) const override;
  Status<> partial_bound_into(const Grid& grid, const GridFunction& data,
                              const std::vector<GridFunction>& mins,
                              const std::vector<GridFunction>& maxs, double t, std::size_t dim,
                              GridFunction& out) const override;
  bool reads_gradient_box() const override { return false; }
  bool fixed_partial_bound(std::size_t) const override { return true; }

 private:
  Cr3bpSynodic(double mu, double max_accel, double fuel_weight)
      : mu_(mu), max_accel_(max_accel), fuel_weight_(fuel_weight) {}
  double mu_;
  double max_accel_;
  double fuel_weight_;
};

// Calls fn(k, coords) for the nodes k = begin .. end-1 of a grid in
// row-major order, k the flat index and coords the node's coordinates (ndim
// entries).
template <class Fn>
void for_each_node_in(const Grid& grid, std::size_t begin, std::size_t end, Fn&& fn) {
  const std::size_t ndim = grid.ndim;
  std::array<std::size_t, 5> idx{};
  std::array<double, 5> coords{};
  std::size_t rest = begin;
  for (std::size_t d = ndim; d-- > 0;) {
    idx[d] = rest % grid.n[d];
    rest /= grid.n[d];
    coords[d] = grid.axes[d][idx[d]];
  }
  for (std::size_t k = begin; k < end; ++k) {
    fn(k, coords);
    for (std::size_t d = ndim; d-- > 0;) {
      if (++idx[d] < grid.n[d]) {
        coords[d] = grid.axes[d][idx[d]];
        break;
      }
      idx[d] = 0;
      coords[d] = grid.axes[d][0];
    }
  }
}

// Every node of a grid in row-major order.
template <class Fn>
void for_each_node(const Grid& grid, Fn&& fn) {
  for_each_node_in(grid, 0, grid.node_count(), fn);
}

// Every node of a grid, in chunks that may run in parallel: fn(k, coords)
// must write only to node k's entries.
template <class Fn>
void sweep_nodes(const Grid& grid, Fn&& fn) {
  levelset::sweep(grid.node_count(), 1, [&](std::size_t begin, std::size_t end) {
    for_each_node_in(grid, begin, end, fn);
  });
}

// The bound of a position dimension, |v| of its velocity axis `axis`, at
// every node: constant along the other axes, so whole rows are filled.
void speed_bound(const Grid& grid, std::size_t axis, GridFunction& out);

}  // namespace tavex::reachability
