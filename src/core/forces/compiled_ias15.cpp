// IAS15 force-model propagation: the right-hand side of the motion and of its
// variational equations, and the burn edges as stop times, for the IAS15
// integrator (Rein & Spiegel 2015, MNRAS 446, 1424).
#include "core/forces/compiled_ias15.hpp"

#include <cmath>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/forces/evaluate.hpp"
#include "core/forces/variational.hpp"
#include "core/integrate/ias15.hpp"

namespace tavex::forces {

namespace {

// Burn edges strictly between t0 and t1 (t1 included) in the direction of
// integration, nearest first.
std::vector<double> burn_edges(const ForceList& forces, double t0, double t1) {
  std::vector<double> edges;
  double last = t0;
  const bool forward = t1 > t0;
  while (auto e = forward ? next_force_discontinuity(forces, last, t1)
                          : prev_force_discontinuity(forces, last, t1)) {
    edges.push_back(*e);
    last = *e;
  }
  return edges;
}

}  // namespace

Result<CompiledIas15Result, integrate::RunFailure> propagate_compiled_ias15(
    const ForceList& forces, std::string_view observer, double t0, double t1,
    const std::vector<double>& t_eval, const std::array<double, 6>& initial_state, double tol,
    std::optional<double> max_step, std::optional<std::size_t> max_steps, bool with_stm,
    const std::vector<SensRequest>& sens) {
  if (t_eval.empty()) return fail("t_eval must not be empty");
  if (auto fits = check_sens_indices(sens, forces.size()); !fits) {
    return fail(std::move(fits).error());
  }
  const std::size_t p = sens.size();
  const std::size_t b = with_stm ? 42 : 6;  // first sensitivity entry
  const std::size_t n = b + 6 * p;
  const bool need_jacobian = with_stm || p > 0;

  std::vector<double> y0(n, 0.0);
  std::copy(initial_state.begin(), initial_state.end(), y0.begin());
  if (with_stm) {
    for (int i = 0; i < 6; ++i) y0[6 + 7 * i] = 1.0;
  }

  const std::vector<double> stop_times = burn_edges(forces, t0, t1);
  // The burn clock of the step being taken (see BurnClock): steps end on
  // burn edges, so the step's midpoint tells on which side of every edge the
  // whole step lies. NOTE: the epoch of a node is not enough: the last node
  // of a step a few ulps long rounds onto the step's end, that is onto the
  // burn edge, and would see the thrust of the step after it.
  double burn_clock = t0;
  auto on_step = [&burn_clock](double t, double step) { burn_clock = t + 0.5 * step; };

  // The driver takes failures as texts: the kind of the failure the
  // right-hand side returned last answers its question whether a shorter
  // step may avoid that failure.
  ForceFailureKind last_failure = ForceFailureKind::fatal;
  auto failed = [&last_failure](ForceFailure failure) {
    last_failure = failure.kind;
    return fail(std::move(failure.text));
  };
  auto may_avoid = [&last_failure](std::string_view) {
    return last_failure == ForceFailureKind::stage_out_of_domain;
  };
  auto rhs = [&](double t, const std::vector<double>& y) -> Result<std::vector<double>> {
    std::vector<double> dydt(n, 0.0);
    for (int i = 0; i < 3; ++i) dydt[i] = y[3 + i];
    if (!need_jacobian) {
      auto a = compute_total_acceleration(forces, y.data(), observer, t, burn_clock);
      if (!a) return failed(std::move(a).error());
      for (int i = 0; i < 3; ++i) dydt[3 + i] = (*a)[i];
      return dydt;
    }
    auto aj = compute_total_acceleration_and_jacobian(forces, y.data(), observer, t, burn_clock);
    if (!aj) return failed(std::move(aj).error());
    for (int i = 0; i < 3; ++i) dydt[3 + i] = (*aj)[i];
    if (with_stm) stm_derivative(*aj, y.data() + 6, dydt.data() + 6);
    for (std::size_t k = 0; k < p; ++k) {
      auto q =
          param_accel_derivative(forces[sens[k].force_index], sens[k].param, y.data(), observer, t);
      if (!q) return failed(std::move(q).error());
      sensitivity_derivative(*aj, y.data() + b + 6 * k, *q, dydt.data() + b + 6 * k);
    }
    return dydt;
  };

  // The matrix's position rows and each column's ∂r/∂p are positions whose
  // velocities are the matrix's velocity rows and the column's ∂v/∂p.
  std::vector<integrate::ias15::SecondOrderBlock> second_order;
  if (with_stm) second_order.push_back({6, 18});
  for (std::size_t k = 0; k < p; ++k) second_order.push_back({b + 6 * k, 3});

  // NOTE: a negative max_step would make the driver step away from t1 until
  // its budget is spent; as a zero limit it fails at once as a collapsed step.
  if (max_step && *max_step < 0.0) max_step = 0.0;
  auto run = integrate::ias15::integrate(rhs, t0, t1, y0, t_eval, tol, max_step, max_steps,
                                         stop_times, on_step, may_avoid, second_order);
  // NOTE: the entry point names the propagation; the driver's text follows it
  // unchanged, so the phrase is said once.
  if (!run) return fail(std::move(run).error());

  CompiledIas15Result out;
  const std::size_t n_out = run->times.size();
  out.times = std::move(run->times);
  out.states.reserve(n_out);
  if (with_stm) out.stms.reserve(n_out);
  if (p > 0) out.sensitivities.reserve(n_out);
  // NOTE: each row is released once copied, and the copying polls: millions
  // of output times at t0 are as many rows.
  for (std::vector<double>& y : run->states) {
    if (interrupt_requested()) return fail(integrate::run_interrupted());
    std::array<double, 6>& state = out.states.emplace_back();
    std::copy(y.begin(), y.begin() + 6, state.begin());
    if (with_stm) {
      Stm6& stm = out.stms.emplace_back();
      std::copy(y.begin() + 6, y.begin() + 42, stm.begin());
    }
    if (p > 0) out.sensitivities.emplace_back(y.begin() + static_cast<std::ptrdiff_t>(b), y.end());
    std::vector<double>().swap(y);
  }
  out.outcome = run->outcome;
  return out;
}

}  // namespace tavex::forces
