// Two-body low-thrust flight under continuous Q-law steering at full
// thrust, on the Dormand-Prince 5(4) pair with an absolute error bound on
// position and velocity.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/lowthrust/qlaw.hpp"

namespace tavex::lowthrust {

using QlawState = std::array<double, 7>;

struct QlawRun {
  QlawState y0{};
  QlawTarget target;
  std::size_t max_steps = 0;  // attempts, accepted and rejected
  double t0 = 0.0;
  double tf = 0.0;
  double mu = 0.0;     // km³/s²
  double t_max = 0.0;  // N
  double isp = 0.0;    // s
  double h_init = 0.0;  // the first step to try; one below the 1e-6 s minimum starts there
  double tol = 0.0;
};

struct QlawTrajectory {
  std::vector<double> times;      // t0, then every accepted step
  std::vector<QlawState> states;  // y0, then every accepted step
  integrate::RunOutcome outcome;  // how the run ended, where, its steps
};

// Derivative of (r, v, m): gravity plus t_max along the Q-law direction;
// ṁ = −t_max/(isp·g0). Time does not enter.
QlawState qlaw_eom_7d(const double* state, const QlawTarget& target, double mu, double t_max,
                      double isp);

// Fails as collapsed (a step the error control shrank below 1e-6 s, or 100
// rejections in a row: the trajectory diverges), not finite, interrupted, or
// with the budget spent short of tf.
Result<QlawTrajectory, integrate::RunFailure> qlaw_propagate(const QlawRun& run);

}  // namespace tavex::lowthrust
