// IAS15 propagation of a spacecraft state through a force list, optionally
// with its state-transition matrix and coefficient sensitivity columns as
// first-order companions of the second-order motion.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/forces/compiled_stm.hpp"
#include "core/integrate/run_outcome.hpp"

namespace tavex::forces {

struct CompiledIas15Result {
  std::vector<std::array<double, 6>> states;  // one per output time
  std::vector<Stm6> stms;                     // empty unless the matrix was asked for
  // The p columns (∂r/∂p_k, then ∂v/∂p_k) one after the other, 6·p values
  // per output time; empty without sensitivity requests.
  std::vector<std::vector<double>> sensitivities;
  std::vector<double> times;
  integrate::RunOutcome outcome;  // how the run ended, where, its steps
};

// Propagates initial_state (km, km/s, J2000 axes about `observer`) from t0 to
// t1 (t1 < t0 goes backwards), recording every time of t_eval (in the
// direction of integration); steps end exactly on output times and burn
// edges. tol is the relative tolerance of the IAS15 step rule; max_step
// defaults to no limit, max_steps to 500000; a max_step below one tick of
// the clock anywhere in the run fails before any step (see
// limit_below_clock_in). Output times recorded at t0 are all labelled t0. A
// failure during stepping is the driver's own text (the entry point names the
// propagation); no partial result survives.
Result<CompiledIas15Result, integrate::RunFailure> propagate_compiled_ias15(
    const ForceList& forces, std::string_view observer, double t0, double t1,
    const std::vector<double>& t_eval, const std::array<double, 6>& initial_state, double tol,
    std::optional<double> max_step, std::optional<std::size_t> max_steps, bool with_stm,
    const std::vector<SensRequest>& sens);

}  // namespace tavex::forces
