// HJB solve in reversed time with snapshot thinning.
#include "core/reachability/hjb_solve.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base/format.hpp"
#include "core/levelset/march_clock.hpp"

namespace tavex::reachability {

void SnapshotRecorder::thin() {
  stride_ *= 2;
  std::size_t kept = 0;
  for (std::size_t j = 0; j < times_.size(); j += 2, ++kept) {
    times_[kept] = times_[j];
    if (kept != j) blocks_[kept] = std::move(blocks_[j]);
  }
  times_.resize(kept);
  blocks_.resize(kept);
}

void SnapshotRecorder::record(const GridFunction& data, double tau) {
  if (counter_ % stride_ == 0) {
    times_.push_back(tau);
    blocks_.push_back(data.values);
    if (times_.size() > cap_) thin();
  }
  ++counter_;
}

void SnapshotRecorder::keep_last(const GridFunction& data, double tau) {
  if (counter_ == 0) return record(data, tau);
  if ((counter_ - 1) % stride_ == 0) return;  // already kept
  if (times_.size() >= cap_) thin();
  times_.push_back(tau);
  blocks_.push_back(data.values);
}

std::vector<double> SnapshotRecorder::values() const {
  std::vector<double> out;
  out.reserve(blocks_.size() * nodes_);
  for (const auto& block : blocks_) out.insert(out.end(), block.begin(), block.end());
  return out;
}

std::uint64_t snapshot_capacity(std::uint64_t nodes) {
  std::uint64_t divisor = 8 * nodes;  // wraps like the unsigned product it is
  if (divisor == 0) divisor = 1;
  const std::uint64_t fit = 4294967296ULL / divisor;
  return std::min<std::uint64_t>(std::max<std::uint64_t>(fit, 2), 64);
}

std::string hjb_budget_refusal(double t0, double tf, double step, std::string_view what) {
  const double span = tf - t0;
  // NOTE: far beyond the budget the count is plain; the clock's rounding
  // only decides the count near it, where it is counted step by step (at
  // most a few tens of milliseconds, against minutes of marching).
  const double steps = span / step;
  if (steps <= 0.5 * static_cast<double>(kHjbStepBudget)) return std::string();
  if (steps <= 2.0 * static_cast<double>(kHjbStepBudget) &&
      levelset::march_steps_within(0.0, span, step, kHjbStepBudget) <= kHjbStepBudget) {
    return std::string();
  }
  const double fewest = std::fmax(std::ceil(steps), static_cast<double>(kHjbStepBudget) + 1.0);
  return format("{} 推进 [t0, tf] 至少需要 {} 步，超过步数上限 {}", what, fmt_exp(fewest, 3),
                kHjbStepBudget);
}

namespace {

// The model's partial bounds along its fixed axes, zero along the others,
// and a zero Hamiltonian. The stable step 1 / Σ_i max(α_i)/dx_i of a term on
// it is at least the model's at every time and for every data: the bounds
// left out only add to the sum.
class FixedPartialBounds final : public levelset::Hamiltonian {
 public:
  explicit FixedPartialBounds(const levelset::Hamiltonian& model) : model_(model) {}
  Status<> hamiltonian_into(const Grid& grid, const GridFunction&,
                            const std::vector<GridFunction>&, double,
                            GridFunction& out) const override {
    levelset::fill_for(grid, 0.0, out);
    return ok_status();
  }
  Status<> partial_bound_into(const Grid& grid, const GridFunction& data,
                              const std::vector<GridFunction>& mins,
                              const std::vector<GridFunction>& maxs, double t, std::size_t dim,
                              GridFunction& out) const override {
    if (!model_.fixed_partial_bound(dim)) {
      levelset::fill_for(grid, 0.0, out);
      return ok_status();
    }
    return model_.partial_bound_into(grid, data, mins, maxs, t, dim, out);
  }
  bool reads_gradient_box() const override { return model_.reads_gradient_box(); }

 private:
  const levelset::Hamiltonian& model_;
};

}  // namespace

Result<std::string> hjb_stable_step_refusal(const Grid& grid, const GridFunction& terminal,
                                            const levelset::Hamiltonian& model, double t0,
                                            double tf, double cfl, double max_step) {
  bool any_fixed = false;
  for (std::size_t dim = 0; dim < grid.ndim; ++dim) any_fixed |= model.fixed_partial_bound(dim);
  if (!any_fixed) return std::string();
  // The time reversal leaves the partial bounds as they are: the model
  // serves as it is.
  const FixedPartialBounds fixed(model);
  const levelset::LaxFriedrichsTerm term(grid, fixed);
  auto first = term.rhs(terminal, tf);
  if (!first) return fail(std::move(first).error());
  const double step = cfl * first->stable_step;
  if (!(step < max_step)) return std::string();
  return hjb_budget_refusal(t0, tf, step, format("cfl·稳定步长 {}", fmt_exp(step, 3)));
}

Result<HjbSolution> solve_hjb_reversed(const Grid& grid, GridFunction terminal,
                                       const levelset::Hamiltonian& reversed, double t0,
                                       double tf, double cfl, double max_step) {
  const std::uint64_t nodes = terminal.size();
  auto recorder = std::make_shared<SnapshotRecorder>(snapshot_capacity(nodes), nodes);
  recorder->record(terminal, 0.0);

  const levelset::LaxFriedrichsTerm term(grid, reversed);
  levelset::CflOptions options;
  options.cfl = cfl;
  options.max_step = max_step;
  options.max_steps = kHjbStepBudget;
  options.hooks.push_back(std::make_unique<RecorderHandle>(recorder));
  auto marched = levelset::ode_cfl2(term, std::move(terminal), 0.0, tf - t0, options);
  if (!marched) return fail(std::move(marched).error());
  // The value at t0 is what callers came for; thinning must not drop it.
  recorder->keep_last(marched->u, marched->t);

  HjbSolution solution;
  solution.steps = marched->steps;
  const std::vector<double>& taus = recorder->times();
  const std::size_t n = taus.size();
  solution.times.reserve(n);
  solution.values.reserve(n * nodes);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t src = n - 1 - j;
    // NOTE: tf − τ carries the rounding of tf; no snapshot lies before t0.
    solution.times.push_back(std::max(tf - taus[src], t0));
    const std::vector<double>& block = recorder->snapshot(src);
    solution.values.insert(solution.values.end(), block.begin(), block.end());
  }
  // NOTE: the march lands on tf − t0 only within its end tolerance and tf −
  // (tf − t0) need not round to t0; the state it ends on is the one at t0.
  solution.times.front() = t0;
  return solution;
}

}  // namespace tavex::reachability
