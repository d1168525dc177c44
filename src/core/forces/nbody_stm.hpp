// Point-mass N-body propagation of a spacecraft about an origin body, alone
// or with its state-transition matrix, with failures that name their likely
// cause (variational equations: Montenbruck & Gill, Satellite Orbits, 2000,
// sec. 7.2).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/spice/ephem_source.hpp"

namespace tavex::forces {

// The attracting bodies (summed in this order), the centre of the state and
// one gravitational parameter (km³/s²) per body. Only the first
// min(len(bodies), len(gm_values)) bodies take part. A body named exactly
// like `origin` pulls as the central body, every other one as a third body.
struct NBodyConfig {
  std::vector<std::string> bodies;
  std::string origin;
  std::vector<double> gm_values;
};

// A right-hand-side failure and the time at which the failing evaluation
// was asked.
struct NBodyFailure {
  std::string message;
  double t = 0.0;
  // The derivative came out NaN or infinite: the message says so and no
  // ephemeris cause is looked for.
  bool not_finite = false;
};

struct NBodyAccelJacobian {
  Vec3 acceleration{};
  std::array<double, 9> da_dr{};  // row-major
  std::array<double, 9> da_dv{};  // always zero: point masses ignore velocity
};

// Acceleration (km/s²) of the position r (km, J2000 axes about the origin)
// at t; body positions come from `source`. Fails with "SPICE query failed
// for {body}: {the SPICE error record in debug form}".
Result<Vec3> compute_nbody_acceleration(const NBodyConfig& config, const double* r, double t,
                                        const ephem::EphemSource& source);
Result<NBodyAccelJacobian> compute_nbody_acceleration_and_jacobian(
    const NBodyConfig& config, const double* r, double t, const ephem::EphemSource& source);

// Fails when r (km) lies within the distance floor of a central body that
// pulls (nonzero gm): the field there is singular and a run could only
// collapse its steps. Other bodies are not looked at (their positions need
// the ephemeris).
Status<> check_off_central_body(const NBodyConfig& config, const double* r);

// Derivative of the 42-component state (r, v, Φ row-major) along fixed body
// trajectories.
Status<> augmented_eom(const NBodyConfig& config, const double* y, double t, double* dydt,
                       const ephem::EphemSource& source);

using NBodyState = std::array<double, 6>;
using NBodyMatrix = std::array<double, 36>;

struct NBodyStmOutput {
  std::vector<NBodyState> states;
  std::vector<NBodyMatrix> matrices;  // ∂x(t)/∂x(t0), row-major
  std::vector<double> times;
  integrate::RunOutcome outcome;  // how the run ended, where, its steps
};

struct NBodyStateOutput {
  std::vector<NBodyState> states;
  std::vector<double> times;
  integrate::RunOutcome outcome;  // how the run ended, where, its steps
};

// The span of a run (it starts at t_span.first), its tolerances and its step
// limits; an absent limit leaves the driver's own.
struct NBodyRunSettings {
  std::pair<double, double> t_span{};
  double rtol = 0.0;
  double atol = 0.0;
  std::optional<double> max_step;
  std::optional<unsigned long long> max_steps;
};

// Runs the adaptive PD78 driver from t_span.first to the output times. Only
// the six state components enter the step error. Every early end is a
// failure: the initial evaluation's or a truncation message with its cause.
Result<NBodyStmOutput, integrate::RunFailure> propagate_with_stm(
    const NBodyConfig& config, const std::vector<double>& t_eval, const NBodyState& initial_state,
    const NBodyRunSettings& settings);
Result<NBodyStateOutput, integrate::RunFailure> propagate_with_state(
    const NBodyConfig& config, const std::vector<double>& t_eval, const NBodyState& initial_state,
    const NBodyRunSettings& settings);

// The likely cause of an early end, read from the process-wide cache state
// (and, with no cache and strict mode off, the number of loaded SPK kernels)
// at the moment of the call.
std::string classify_failure(const std::optional<NBodyFailure>& failure);
std::string initial_failure_message(const NBodyFailure& failure);
std::string truncation_failure_message(std::size_t got, std::size_t expected,
                                       const std::optional<NBodyFailure>& failure, double t0,
                                       double t_end);

}  // namespace tavex::forces
