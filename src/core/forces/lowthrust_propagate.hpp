// Forward propagation of the mass-augmented low-thrust model with an
// embedded explicit Runge-Kutta pair, plain or with the state-transition
// matrix and control sensitivities, landing on output times.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/augmented_state.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/integrate/butcher.hpp"
#include "core/integrate/run_outcome.hpp"

namespace tavex::forces {

// One run's samples, flattened: 7 state values, 36 Φ values (row-major) and
// 21 S values (7×3 row-major) per output time; `stm` and `sensitivity`
// stay empty for the plain model.
struct LowThrustOutput {
  std::vector<double> times;
  std::vector<double> states;
  std::vector<double> stm;
  std::vector<double> sensitivity;
  integrate::RunOutcome outcome;  // how the run ended, where, its steps; capped: cut to h_init
};

// Common inputs of both runs. The output times must be non-decreasing and
// not before t0 (the entry points check this); every step is at most h_init
// and the step error is the Euclidean norm over every component propagated.
struct LowThrustRun {
  integrate::RkMethod method = integrate::RkMethod::PD45;
  double t0 = 0.0;
  State7 y0{};
  double h_init = 0.0;
  double tol = 0.0;
  std::vector<double> t_eval;
  std::string_view observer;
  const ForceList* forces = nullptr;
  std::size_t max_steps = 0;
};

// A run's output, or how it failed.
using LowThrustResult = Result<LowThrustOutput, integrate::RunFailure>;

// The 7-state under the engine `thrust` (its direction used as given).
// Fails with "RK step force error: {}", "step size collapsed below minimum",
// "propagation reached max_steps ({}) before t_final", or before any step
// where h_init is below one tick of the clock at the last output time (see
// StepController::for_run). Output times recorded at t0 are all labelled t0.
LowThrustResult propagate_lowthrust(const LowThrustRun& run, const ThrustParams& thrust);

// The 64-component state: Φ from the identity, S from zero, the direction
// from the angles. Fails as above.
LowThrustResult propagate_lowthrust_sensitivity(const LowThrustRun& run,
                                                const ThrustParams& thrust, double theta1,
                                                double theta2);

}  // namespace tavex::forces
