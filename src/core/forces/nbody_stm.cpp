// Point-mass N-body accelerations, their Jacobian, the variational
// equations and the two adaptive propagations with classified failures.
#include "core/forces/nbody_stm.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "core/base/finite.hpp"
#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/forces/third_body.hpp"
#include "core/forces/vec3.hpp"
#include "core/integrate/butcher.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/integrate/solve_ivp.hpp"
#include "core/spice/cache_state.hpp"
#include "core/spice/spice_ffi.hpp"

namespace tavex::forces {

namespace {

// Every body enters with the same distance floor (km), the one the force
// models pass to the third-body routines.
constexpr double kFloorKm = kThirdBodyFloorKm;

std::size_t n_active(const NBodyConfig& config) {
  return std::min(config.bodies.size(), config.gm_values.size());
}

// Position of `body` relative to the origin, J2000 axes, no aberration
// correction: the cache first, the locked SPICE road when nothing is cached.
Result<Vec3> body_position(const NBodyConfig& config, const std::string& body, double t,
                           const ephem::EphemSource& source) {
  auto p = source.body_position_locked(body, config.origin, t);
  if (!p) return fail(tavex::format("SPICE query failed for {}: {}", body, p.error().debug()));
  return *p;
}

}  // namespace

Status<> check_off_central_body(const NBodyConfig& config, const double* r) {
  const double n = norm3(r);
  for (std::size_t b = 0; b < n_active(config); ++b) {
    if (config.bodies[b] != config.origin || config.gm_values[b] == 0.0) continue;
    if (n <= kFloorKm) {
      return fail(tavex::format("initial_state is at the centre of the origin body {}, where the "
                                "field is singular: |r| = {} km is within the {} km floor",
                                config.origin, n, kFloorKm));
    }
  }
  return ok_status();
}

Result<Vec3> compute_nbody_acceleration(const NBodyConfig& config, const double* r, double t,
                                        const ephem::EphemSource& source) {
  const Vec3 pos{r[0], r[1], r[2]};
  Vec3 a{0.0, 0.0, 0.0};
  for (std::size_t b = 0; b < n_active(config); ++b) {
    const std::string& body = config.bodies[b];
    const double gm = config.gm_values[b];
    if (body == config.origin) {
      const double rho = std::max(norm3(r), kFloorKm);
      const double k = gm / (rho * rho * rho);
      for (int i = 0; i < 3; ++i) a[i] -= k * r[i];
      continue;
    }
    auto p = body_position(config, body, t, source);
    if (!p) return fail(std::move(p).error());
    const Vec3 third = third_body_accel_at(pos, *p, gm, kFloorKm);
    for (int i = 0; i < 3; ++i) a[i] += third[i];
  }
  return a;
}

Result<NBodyAccelJacobian> compute_nbody_acceleration_and_jacobian(
    const NBodyConfig& config, const double* r, double t, const ephem::EphemSource& source) {
  const Vec3 pos{r[0], r[1], r[2]};
  NBodyAccelJacobian out;
  for (std::size_t b = 0; b < n_active(config); ++b) {
    const std::string& body = config.bodies[b];
    const double gm = config.gm_values[b];
    if (body == config.origin) {
      const double rho = std::max(norm3(r), kFloorKm);
      const double rho3 = rho * rho * rho;
      const double rho5 = rho3 * rho * rho;
      const double k = gm / rho3;
      for (int i = 0; i < 3; ++i) {
        out.acceleration[i] -= k * r[i];
        for (int j = 0; j < 3; ++j) {
          const double identity = i == j ? 1.0 / rho3 : 0.0;
          out.da_dr[i * 3 + j] += -gm * (identity - 3.0 * r[i] * r[j] / rho5);
        }
      }
      continue;
    }
    auto p = body_position(config, body, t, source);
    if (!p) return fail(std::move(p).error());
    const Vec3 third = third_body_accel_at(pos, *p, gm, kFloorKm);
    const std::array<double, 9> jac = third_body_jacobian_at(pos, *p, gm, kFloorKm);
    for (int i = 0; i < 3; ++i) out.acceleration[i] += third[i];
    for (int k = 0; k < 9; ++k) out.da_dr[k] += jac[k];
  }
  return out;
}

Status<> augmented_eom(const NBodyConfig& config, const double* y, double t, double* dydt,
                       const ephem::EphemSource& source) {
  auto aj = compute_nbody_acceleration_and_jacobian(config, y, t, source);
  if (!aj) return fail(std::move(aj).error());
  for (int i = 0; i < 3; ++i) {
    dydt[i] = y[3 + i];
    dydt[3 + i] = aj->acceleration[i];
  }
  // Φ' = [[0, I], [G, V]]·Φ with Φ at y + 6, row-major.
  const double* phi = y + 6;
  double* dphi = dydt + 6;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 6; ++j) dphi[i * 6 + j] = phi[(3 + i) * 6 + j];
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 6; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += aj->da_dr[i * 3 + k] * phi[k * 6 + j];
      for (int k = 0; k < 3; ++k) sum += aj->da_dv[i * 3 + k] * phi[(3 + k) * 6 + j];
      dphi[(3 + i) * 6 + j] = sum;
    }
  }
  return ok_status();
}

std::string classify_failure(const std::optional<NBodyFailure>& failure) {
  if (!failure) {
    return "step size collapsed or max steps reached (integrator exited early, force model "
           "reported no error)";
  }
  const std::string& message = failure->message;
  if (failure->not_finite) return message;
  if (const auto span = ephem::enabled_span()) {
    const auto [s, e] = *span;
    if (s <= failure->t && failure->t <= e) {
      return "ephem cache lookup failed (key not registered): " + message;
    }
    return tavex::format("ephem cache query outside cached window (et {}, window [{}, {}]): {}",
                         fmt_fixed(failure->t, 3), fmt_fixed(s, 3), fmt_fixed(e, 3), message);
  }
  if (ephem::strict_enabled()) {
    return "ephem cache not enabled (strict region forbids cspice fallback): " + message;
  }
  auto spk_count = spice_ffi::ktotal("SPK");
  if (spk_count && *spk_count <= 0) {
    return "SPICE kernels not loaded (SPK kernel pool is empty): " + message;
  }
  return "SPICE ephemeris query failed (insufficient kernel coverage or missing data): " + message;
}

std::string initial_failure_message(const NBodyFailure& failure) {
  return tavex::format("initial RHS evaluation failed at t={}; cause: {}", failure.t,
                       classify_failure(failure));
}

std::string truncation_failure_message(std::size_t got, std::size_t expected,
                                       const std::optional<NBodyFailure>& failure, double t0,
                                       double t_end) {
  return tavex::format(
      "propagation truncated: got {} of {} time points (t_span=({}, {})); cause: {}", got,
      expected, fmt_fixed(t0, 3), fmt_fixed(t_end, 3), classify_failure(failure));
}

namespace {

// How a truncated run ended: as the force model failed (its derivative not
// finite, or its own error), which the driver took for a failing callback;
// otherwise as the driver stopped (budget, collapse, non-finite error).
// NOTE: a failure at the first call leaves the driver with y0 alone, a
// finished run of one output time; the failure tells.
integrate::RunEnd truncation_end(integrate::RunEnd driver_end,
                                 const std::optional<NBodyFailure>& failure) {
  if (!failure) return driver_end;
  return failure->not_finite ? integrate::RunEnd::non_finite : integrate::RunEnd::callback;
}

// The states of a run at its distinct output times, and how many output
// times in a row each stands for.
struct DistinctStates {
  std::vector<std::vector<double>> states;
  std::vector<std::size_t> repeats;
  integrate::RunOutcome outcome;
};

// One adaptive PD78 run of the n-component state y0 under `eom`, which fills
// the derivative or fails with a text; every early end becomes a failure.
// NOTE: a row of equal output times is one landing, handed to the driver
// once: ten million copies of t0 would otherwise be as many allocated states,
// whose release alone keeps Ctrl-C waiting for a second.
template <class Eom>
Result<DistinctStates, integrate::RunFailure> run_nbody(Eom&& eom, const std::vector<double>& y0,
                                                       const std::vector<double>& t_eval,
                                                       const NBodyRunSettings& run) {
  const double t0 = run.t_span.first;
  const double dir = run.t_span.second < t0 ? -1.0 : 1.0;
  std::optional<NBodyFailure> last_failure;
  auto rhs = [&](double t, const double* y, double* dydt) -> Status<> {
    auto st = eom(y, t, dydt);
    if (!st) {
      last_failure = NBodyFailure{st.error(), t};
    } else if (!tavex::all_finite(dydt, y0.size())) {
      last_failure = NBodyFailure{integrate::not_finite_text(t), t, true};
      return fail(last_failure->message);
    }
    return st;
  };
  {
    std::vector<double> dydt(y0.size());
    if (!rhs(t0, y0.data(), dydt.data())) return fail(initial_failure_message(*last_failure));
    last_failure.reset();
  }
  // NOTE: output times up to the clock's rounding behind t0 stand for t0
  // itself, as in the other force-model propagators; the driver would
  // otherwise turn back to reach them and end the run truncated. Their
  // labels are the caller's times: the entry points return t_eval itself.
  DistinctStates out;
  std::vector<double> targets;
  bool leading = true;
  for (const double t : t_eval) {
    leading = leading && (t0 - t) * dir > 0.0 && integrate::output_at(t, t0);
    const double target = leading ? t0 : t;
    if (!targets.empty() && target == targets.back()) {
      ++out.repeats.back();
    } else {
      targets.push_back(target);
      out.repeats.push_back(1);
    }
  }
  integrate::AdaptiveSettings settings{run.rtol, run.atol};
  if (run.max_step) settings.max_step = *run.max_step;
  if (run.max_steps) settings.max_steps = *run.max_steps;
  // The first step is chosen from every component, the step error from the
  // six state components only.
  settings.state_error_dim = 6;
  integrate::EventSolveResult driven = integrate::solve_ivp_run(
      integrate::butcher_table(integrate::RkMethod::PD78), rhs, std::span<const double>(y0),
      run.t_span, std::span<const double>(targets), settings);
  // NOTE: a refused step limit leaves no state, which would otherwise read
  // as a run truncated by its budget.
  if (driven.refused) return fail(std::move(*driven.refused));
  out.states = std::move(driven.states);
  out.outcome = driven.outcome;
  // NOTE: a right-hand side that fails at its first call leaves the driver
  // with y0 alone, which would pass for a complete run of one output time;
  // any failure of a run that reached every output time is that case.
  if (interrupt_stopped()) return fail(integrate::run_interrupted());
  if (out.states.size() != targets.size() || last_failure) {
    std::size_t got = 0;
    for (std::size_t k = 0; k < out.states.size(); ++k) got += out.repeats[k];
    return fail(integrate::RunFailure(
        truncation_end(driven.outcome.end, last_failure),
        truncation_failure_message(got, t_eval.size(), last_failure, t0, run.t_span.second)));
  }
  return out;
}

// Calls row(state) once for every output time, in order; false when the run
// was interrupted meanwhile.
template <class Row>
bool each_output_state(const DistinctStates& run, Row&& row) {
  for (std::size_t k = 0; k < run.states.size(); ++k) {
    for (std::size_t r = 0; r < run.repeats[k]; ++r) {
      if (interrupt_requested()) return false;
      row(run.states[k]);
    }
  }
  return true;
}

}  // namespace

Result<NBodyStmOutput, integrate::RunFailure> propagate_with_stm(
    const NBodyConfig& config, const std::vector<double>& t_eval, const NBodyState& initial_state,
    const NBodyRunSettings& settings) {
  const ephem::EphemSource source;
  std::vector<double> y0(42, 0.0);
  std::copy(initial_state.begin(), initial_state.end(), y0.begin());
  for (int i = 0; i < 6; ++i) y0[6 + i * 6 + i] = 1.0;
  auto eom = [&](const double* y, double t, double* dydt) {
    return augmented_eom(config, y, t, dydt, source);
  };
  auto run = run_nbody(eom, y0, t_eval, settings);
  if (!run) return fail(std::move(run).error());
  NBodyStmOutput out;
  out.times = t_eval;
  out.states.reserve(t_eval.size());
  out.matrices.reserve(t_eval.size());
  const bool whole = each_output_state(*run, [&](const std::vector<double>& y) {
    NBodyState& s = out.states.emplace_back();
    NBodyMatrix& m = out.matrices.emplace_back();
    std::copy(y.begin(), y.begin() + 6, s.begin());
    std::copy(y.begin() + 6, y.begin() + 42, m.begin());
  });
  if (!whole) return fail(integrate::run_interrupted());
  out.outcome = run->outcome;
  return out;
}

Result<NBodyStateOutput, integrate::RunFailure> propagate_with_state(
    const NBodyConfig& config, const std::vector<double>& t_eval, const NBodyState& initial_state,
    const NBodyRunSettings& settings) {
  const ephem::EphemSource source;
  const std::vector<double> y0(initial_state.begin(), initial_state.end());
  auto eom = [&](const double* y, double t, double* dydt) -> Status<> {
    auto a = compute_nbody_acceleration(config, y, t, source);
    if (!a) return fail(std::move(a).error());
    for (int i = 0; i < 3; ++i) {
      dydt[i] = y[3 + i];
      dydt[3 + i] = (*a)[i];
    }
    return ok_status();
  };
  auto run = run_nbody(eom, y0, t_eval, settings);
  if (!run) return fail(std::move(run).error());
  NBodyStateOutput out;
  out.times = t_eval;
  out.states.reserve(t_eval.size());
  const bool whole = each_output_state(*run, [&](const std::vector<double>& y) {
    NBodyState& s = out.states.emplace_back();
    std::copy(y.begin(), y.begin() + 6, s.begin());
  });
  if (!whole) return fail(integrate::run_interrupted());
  out.outcome = run->outcome;
  return out;
}

}  // namespace tavex::forces
