// Direct multiple-arc transcription of a low-thrust trajectory: [t0, tf] cut
// into equal arcs of constant control, chained, with the sensitivity of the
// final position and velocity to every control (Betts, Practical Methods for
// Optimal Control, 2nd ed., 2010, sec. 4.3, multiple shooting).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/augmented_state.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/integrate/run_outcome.hpp"

namespace tavex::lowthrust {

// Absolute error bound of one arc step.
inline constexpr double kArcTolerance = 1e-10;

struct ShootingProblem {
  // One control (throttle, alpha, beta) per arc; all of them are checked
  // (length, throttle range, finite angles) before the first arc is flown.
  const std::vector<std::vector<double>>* controls = nullptr;
  double t0 = 0.0;
  double tf = 0.0;
  forces::State7 initial_state{};
  std::string_view observer;
  const forces::ForceList* forces = nullptr;
  double t_max = 0.0;  // N
  double isp = 0.0;    // s
  bool with_jacobian = false;
};

struct ShootingEvaluation {
  std::vector<double> times;            // t0, then the end of every arc
  std::vector<forces::State7> states;   // the initial state, then every arc end
  std::vector<double> terminal_jacobian;  // 6 × 3N row-major; empty without Jacobian
};

// A bad control is the caller's input (ValueError); anything else is a
// failed propagation (RuntimeError).
enum class ShootingFailure { InvalidControl, Propagation };

struct ShootingError {
  ShootingFailure kind;
  integrate::RunFailure failure;  // an arc's failure, or the control's fault
};

// First step of every arc, and the cap on every step: dt/10 clamped to
// [min(1 s, dt), dt].
double arc_first_step(double dt);

// Length of each of the n arcs over [t0, tf].
double arc_length(double t0, double tf, std::size_t n_arcs);

// End of arc k: t_k + dt with t_k = k·dt + t0, not t0 + (k+1)·dt, so the
// last end need not be tf exactly.
double arc_end(double t0, double dt, std::size_t k);

// The first arc that the clock rounds to no length (it ends at the time the
// arc before it ended, or at t0), if any.
std::optional<std::size_t> first_empty_arc(double t0, double tf, std::size_t n_arcs);

Result<ShootingEvaluation, ShootingError> shooting_evaluate(const ShootingProblem& problem);

}  // namespace tavex::lowthrust
