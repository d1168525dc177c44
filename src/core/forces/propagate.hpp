// Adaptive propagation of a spacecraft state through a force list with an
// embedded explicit Runge-Kutta pair, landing on output times and burn edges.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/integrate/butcher.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/integrate/step_controller.hpp"
#include "core/spice/ephem_source.hpp"

namespace tavex::forces {

using State6 = std::array<double, 6>;

struct PropagationOutput {
  std::vector<double> times;
  std::vector<State6> states;
  integrate::RunOutcome outcome;  // how the run ended, where, its steps; capped: cut to h_init
};

// Propagates y0 (km, km/s, J2000 axes about `observer`) from t0 to the last
// of `t_eval` (at least one time, in the direction of propagation). Every
// step is at most h_init long and ends on the next output time or burn edge
// when it would pass it; the error bound is on the Euclidean norm of the
// embedded error over the six components. Output times recorded at t0 (at
// it or behind it within the clock's rounding) are all labelled t0. Running
// out of `max_steps` ends the run early without error. Fails with "step size
// collapsed below minimum" or "RK step force error: {force's text}", and
// before any step where h_init, the caller's (`limit` says whose it is), is
// below one tick of the clock at the run's far end. With a `source`, every
// force evaluation of the run reads that ephemeris.
Result<PropagationOutput, integrate::RunFailure> propagate_compiled_core(
    integrate::RkMethod method, const State6& y0, const std::vector<double>& t_eval, double t0,
    double h_init, double tol, std::string_view observer, const ForceList& forces,
    std::size_t max_steps, const ephem::EphemSource* source = nullptr,
    integrate::LimitOwner limit = integrate::LimitOwner::caller);

}  // namespace tavex::forces
