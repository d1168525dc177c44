// IAS15: adaptive 15th-order Gauss-Radau predictor-corrector integrator for
// second-order systems with optional first-order components (Everhart 1985;
// Rein & Spiegel 2015, MNRAS 446, 1424), with compensated summation.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/integrate/ias15_coeff.hpp"
#include "core/integrate/run_outcome.hpp"

namespace tavex::integrate::ias15 {

// Derivative of the state at (t, y): components 3..5 are the accelerations,
// components 6.. the derivatives of the first-order components; components
// 0..2 are ignored (positions advance from the velocities in the state).
using Rhs = std::function<Result<std::vector<double>>(double t, const std::vector<double>& y)>;

// Told the start t and the signed length of every step attempt before its
// first evaluation (force models decide burn windows once per step with it).
using StepStart = std::function<void(double t, double step)>;

// Whether a failure of the right-hand side at a node of a step attempt is
// one a shorter step may avoid: the node's predicted state, far off in a
// step too long for the motion, strays where the model has no answer.
using ShorterStepMayAvoid = std::function<bool(std::string_view failure)>;

// Companion components that form a second-order system of their own, as the
// motion does: `count` position-like components from `first`, then their
// `count` velocities. The right-hand side's derivatives of the position-like
// components are ignored (they are the velocities in the state); those of
// the velocities are their accelerations.
struct SecondOrderBlock {
  std::size_t first = 0;
  std::size_t count = 0;
};

// Marks a component that is not the position-like half of a block.
inline constexpr std::size_t kNoVelocity = static_cast<std::size_t>(-1);

// For each of n components, the index of its velocity when it is the
// position-like half of a block, else kNoVelocity (also for the motion's own
// positions, which the driver advances itself); empty without blocks. Blocks
// lie within 6..n and do not overlap; callers guarantee it.
std::vector<std::size_t> velocity_indices(std::size_t n,
                                          std::span<const SecondOrderBlock> blocks);

struct Ias15Result {
  std::vector<double> times;               // one per output time, in order
  std::vector<std::vector<double>> states;  // full state at each recorded time
  RunOutcome outcome;                       // how the run ended, where, its steps
};

// Next step size: 10·h for a zero error, else h·f with f = 0.9·(tol/err)^(1/7)
// limited to [0.1, 10] (a NaN factor passes and gives a NaN step).
double next_h(double h, double err, double tol);

// Adds the increments of an accepted step of size h to y (n values) with
// compensated summation carried in comp (n values). g holds n - 3 rows of
// eight Newton coefficients: rows 0..2 the accelerations, row r >= 3 the
// derivative of component r + 3. n_extra = n - 6. velocity_of (empty, or
// from velocity_indices) names the position-like companions, which advance
// from their velocities and their rows' accelerations as the motion does.
void accept_step(std::span<double> y, std::span<double> comp, std::span<const double> g, double h,
                 const Coeff& coeff, std::size_t n_extra,
                 std::span<const std::size_t> velocity_of = {});

// Integrates from t0 towards t1 and records the state at each output time
// (t_eval, not empty, in the direction of integration). Steps end exactly on
// output times and on stop times. max_step (the caller's) defaults to no
// limit, and fails the run before any step where it is below one tick of the
// clock between t0 and t1; max_steps defaults to 500000; y0 has at least six
// components. The motion (components 0..5)
// alone sizes the steps; the companions ride along, as first-order components
// or, where `second_order` pairs them, as second-order blocks. A state or
// derivative that is not finite ends the run with a failure. A node failure
// that `may_avoid` accepts rejects the attempt (as an infinite error would);
// the run ends with it only once the step can shrink no further.
Result<Ias15Result, RunFailure> integrate(
    const Rhs& rhs, double t0, double t1, const std::vector<double>& y0,
    const std::vector<double>& t_eval, double tol, std::optional<double> max_step,
    std::optional<std::size_t> max_steps, const std::vector<double>& stop_times,
    const StepStart& on_step = {}, const ShorterStepMayAvoid& may_avoid = {},
    std::span<const SecondOrderBlock> second_order = {});

}  // namespace tavex::integrate::ias15
