// Propagation of a spacecraft state with its state-transition matrix and
// coefficient sensitivity columns: an embedded Runge-Kutta pair on the
// variational equations, landing on output times and burn edges.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/forces/evaluate.hpp"
#include "core/integrate/butcher.hpp"
#include "core/integrate/run_outcome.hpp"

namespace tavex::forces {

using Stm6 = std::array<double, 36>;  // row-major: entry 6i + j is ∂x_i(t)/∂x_j(t0)

struct CompiledStmResult {
  std::vector<std::array<double, 6>> states;  // one per output time
  std::vector<Stm6> stms;
  // The n columns (∂r/∂p_k, then ∂v/∂p_k) one after the other, 6·n values
  // per output time; empty without sensitivity requests.
  std::vector<std::vector<double>> sensitivities;
  std::vector<double> times;
  integrate::RunOutcome outcome;  // how the run ended, where, its steps
};

// Length of the augmented state (r, v, Φ, columns) for n columns.
constexpr std::size_t stm_augmented_size(std::size_t n_sens) { return 42 + 6 * n_sens; }

namespace compiled_stm {

// Derivative of the augmented state y (42 + 6·n values) at t into dydt, or
// the first force's error text. Every request's force index must lie inside
// `forces`. `clock` decides burn windows (see BurnClock).
ForceStatus augmented_eom(const ForceList& forces, std::string_view observer, double t,
                          const double* y, const std::vector<SensRequest>& sens, double* dydt,
                          BurnClock clock = std::nullopt);

}  // namespace compiled_stm

// Propagates y0 (km, km/s, J2000 axes about `observer`) from t_span.first to
// every time of t_eval (in the direction of integration) with Φ and one
// sensitivity column per request. A step is accepted when the Euclidean norm
// of the embedded error over the six state components is at most rtol; atol
// is accepted and not used. max_step defaults to no limit, max_steps to
// kDefaultMaxSteps; a max_step below one tick of the clock at the run's far
// end fails before any step (see limit_below_clock_in). Output times recorded
// at t0 are all labelled t0. Fails with a text; no partial result survives.
Result<CompiledStmResult, integrate::RunFailure> propagate_compiled_stm_sens(
    const ForceList& forces, std::string_view observer, std::pair<double, double> t_span,
    const std::vector<double>& t_eval, const std::array<double, 6>& y0, double rtol, double atol,
    std::optional<double> max_step, std::optional<std::size_t> max_steps,
    integrate::RkMethod method, const std::vector<SensRequest>& sens);

// The same without sensitivity columns. Keeps no state; safe to run on
// several threads at once.
Result<CompiledStmResult, integrate::RunFailure> propagate_compiled_stm(
    const ForceList& forces, std::string_view observer, std::pair<double, double> t_span,
    const std::vector<double>& t_eval, const std::array<double, 6>& y0, double rtol, double atol,
    std::optional<double> max_step, std::optional<std::size_t> max_steps,
    integrate::RkMethod method);

}  // namespace tavex::forces
