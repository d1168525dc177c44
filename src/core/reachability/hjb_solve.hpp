// Backward solve of the Hamilton-Jacobi-Bellman equation V_t + H(t, x, ∇V) = 0,
// V(tf) = terminal cost, marched forward in τ = tf − t on the level-set
// toolkit, with a bounded, thinned history of value-function snapshots.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/levelset/cfl_march.hpp"
#include "core/levelset/grid.hpp"
#include "core/levelset/lax_friedrichs.hpp"
#include "core/levelset/sweep.hpp"

namespace tavex::reachability {

using levelset::Grid;
using levelset::GridFunction;

// The model's Hamiltonian at physical time tf − τ, negated; its partial
// bounds unchanged (negation keeps |∂H/∂p|).
template <class D>
class NegHamiltonian final : public levelset::Hamiltonian {
 public:
  NegHamiltonian(D model, double tf) : model_(std::move(model)), tf_(tf) {}

  Status<> hamiltonian_into(const Grid& grid, const GridFunction& data,
                            const std::vector<GridFunction>& centrals, double tau,
                            GridFunction& out) const override {
    if (auto ok = model_.hamiltonian_into(grid, data, centrals, tf_ - tau, out); !ok) return ok;
    double* values = out.values.data();
    levelset::sweep(out.size(), 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) values[k] = -values[k];
    });
    return ok_status();
  }
  Status<> partial_bound_into(const Grid& grid, const GridFunction& data,
                              const std::vector<GridFunction>& mins,
                              const std::vector<GridFunction>& maxs, double tau, std::size_t dim,
                              GridFunction& out) const override {
    return model_.partial_bound_into(grid, data, mins, maxs, tf_ - tau, dim, out);
  }
  bool reads_gradient_box() const override { return model_.reads_gradient_box(); }
  bool fixed_partial_bound(std::size_t dim) const override {
    return model_.fixed_partial_bound(dim);
  }

 private:
  D model_;
  double tf_;
};

// Keeps at most `cap` snapshots, evenly spaced in record calls: when the
// history overflows, the stride doubles and every second snapshot goes.
class SnapshotRecorder {
 public:
  // NOTE: each snapshot has its own block, allocated when it is kept and
  // released when thinning drops it, so memory follows the kept count (at
  // most cap + 1 blocks, between an append and its thinning) instead of
  // claiming the whole bound up front or copying blocks on growth.
  SnapshotRecorder(std::uint64_t cap, std::uint64_t nodes) : cap_(cap), nodes_(nodes) {
    times_.reserve(cap + 1);
  }

  void record(const GridFunction& data, double tau);
  // Keeps the state of the last record call whatever the stride: when that
  // call was skipped, its state is appended (after one thinning if the
  // history is full), so the history always ends at the march's end.
  void keep_last(const GridFunction& data, double tau);

  const std::vector<double>& times() const { return times_; }
  // Kept snapshot j, `nodes` values in row-major order.
  const std::vector<double>& snapshot(std::size_t j) const { return blocks_[j]; }
  // The kept snapshots concatenated in the order of `times`.
  std::vector<double> values() const;
  std::uint64_t stride() const { return stride_; }
  std::uint64_t nodes() const { return nodes_; }

 private:
  void thin();

  std::vector<double> times_;
  std::vector<std::vector<double>> blocks_;
  std::uint64_t stride_ = 1;
  std::uint64_t counter_ = 0;
  std::uint64_t cap_;
  std::uint64_t nodes_;
};

// The march's post-step hook: records into a recorder shared with the solve.
class RecorderHandle final : public levelset::PostTimestep {
 public:
  explicit RecorderHandle(std::shared_ptr<SnapshotRecorder> recorder)
      : recorder_(std::move(recorder)) {}
  void post_step(const GridFunction& data, double tau) override { recorder_->record(data, tau); }

 private:
  std::shared_ptr<SnapshotRecorder> recorder_;
};

// min(max(⌊2^32 / (8·nodes)⌋, 2), 64): snapshots within 4 GiB where that
// leaves room for two.
std::uint64_t snapshot_capacity(std::uint64_t nodes);

// Most march steps one solve may take. NOTE: a step costs two sweeps of the
// whole grid, so ten million steps already run for minutes on the smallest
// grids; a horizon that needs more at max_step, or at the largest stable
// step the model's fixed partial bounds allow, is refused before the march,
// and a march whose varying stable steps are so short that it needs more
// ends with an error.
inline constexpr std::uint64_t kHjbStepBudget = 10'000'000;

// The refusal text of a horizon [t0, tf] that steps of `step` (named by
// `what`) cannot cross within kHjbStepBudget steps; empty when they may.
// NOTE: near the budget the steps are counted as the march's clock takes
// them (its end tolerance, its last clipped step, its rounding), so that a
// horizon is refused exactly when a march of such steps would spend the
// budget and fail.
std::string hjb_budget_refusal(double t0, double tf, double step, std::string_view what);

// The refusal text of a horizon [t0, tf] that steps of cfl times the
// model's stable step cannot cross within kHjbStepBudget steps. The partial
// bounds along the axes where they are fixed bound the stable step of every
// step from above (exactly, when every axis is fixed); the bound comes from
// one evaluation of the term on the terminal cost. Empty when the horizon
// may be crossed, when max_step is the shorter step (checked on its own), or
// when no axis is fixed (the march's own budget then holds).
Result<std::string> hjb_stable_step_refusal(const Grid& grid, const GridFunction& terminal,
                                            const levelset::Hamiltonian& model, double t0,
                                            double tf, double cfl, double max_step);

struct HjbSolution {
  std::vector<double> times;   // physical, ascending; the last is tf
  std::vector<double> values;  // len(times) × nodes, block j at times[j]
  std::uint64_t steps = 0;
};

// The solve with the time-reversed Hamiltonian already built. Preconditions
// (checked by the entry point): t0 < tf finite, 0 < cfl <= 1, max_step > 0
// finite, terminal finite and shaped like the grid. Fails when the
// Hamiltonian cannot be evaluated (an ephemeris lookup mid-march), the
// march cannot advance its clock, or it needs more than kHjbStepBudget
// steps. The state at t0 is always kept, at t0 exactly.
Result<HjbSolution> solve_hjb_reversed(const Grid& grid, GridFunction terminal,
                                       const levelset::Hamiltonian& reversed, double t0,
                                       double tf, double cfl, double max_step);

template <class D>
Result<HjbSolution> solve_hjb(const Grid& grid, GridFunction terminal, D model, double t0,
                              double tf, double cfl, double max_step) {
  const NegHamiltonian<D> reversed(std::move(model), tf);
  return solve_hjb_reversed(grid, std::move(terminal), reversed, t0, tf, cfl, max_step);
}

}  // namespace tavex::reachability
