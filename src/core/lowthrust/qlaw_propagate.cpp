// The Q-law flight loop: steps landed on tf, rejected steps retried, and the
// three ways a run can end early.
#include "core/lowthrust/qlaw_propagate.hpp"

#include <cmath>
#include <span>
#include <string>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/forces/augmented_state.hpp"
#include "core/integrate/butcher.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/rk_step.hpp"
#include "core/integrate/step_controller.hpp"

namespace tavex::lowthrust {

namespace {

// The minimum step in seconds: a step the error control shrinks below it
// (after any attempt), short of a landing, has collapsed.
constexpr double kMinStepS = 1e-6;
// Consecutive rejections after which the run is taken to diverge.
constexpr std::size_t kMaxRejections = 100;
// Components of the error estimate: position and velocity, not the mass.
constexpr std::size_t kErrorComponents = 6;

constexpr const char* kNonFiniteText = "Q-law propagation produced non-finite values";

// The failure of a step that the error control shrank below kMinStepS, or
// that would repeat the step just rejected.
std::string collapse_text(double t) {
  return tavex::format("step size collapsed below 1e-6 at t={}", fmt_exp(t, 6));
}

integrate::RunFailure collapsed(double t) {
  return {integrate::RunEnd::collapsed, collapse_text(t)};
}
integrate::RunFailure not_finite() { return {integrate::RunEnd::non_finite, kNonFiniteText};
}

// The first step to try: the caller's guess, or the minimum step where the
// guess is shorter. A NaN guess stays NaN.
double first_step(double h_init) { return h_init < kMinStepS ? kMinStepS : h_init; }

}  // namespace

QlawState qlaw_eom_7d(const double* state, const QlawTarget& target, double mu, double t_max,
                      double isp) {
  const Vec3 r{state[0], state[1], state[2]};
  const Vec3 v{state[3], state[4], state[5]};
  const Vec3 u = rtn_to_inertial(r, v, direction_rtn_from_state(state, target, mu, t_max));
  const double rn = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  const double r3 = rn * rn * rn;
  // N/kg is m/s²; 1/1000 gives km/s².
  const double f = t_max / state[6] / 1000.0;
  QlawState d{};
  for (int k = 0; k < 3; ++k) {
    d[k] = v[k];
    d[3 + k] = -mu * r[k] / r3 + f * u[k];
  }
  d[6] = -t_max / (isp * forces::kLowThrustG0);
  return d;
}

Result<QlawTrajectory, integrate::RunFailure> qlaw_propagate(const QlawRun& run) {
  QlawTrajectory out;
  out.times.push_back(run.t0);
  out.states.push_back(run.y0);
  // NOTE: the fixed-size table, so that the step's loops run to constants.
  constexpr const integrate::FixedButcherTable<7>& kPair = integrate::kDormandPrince54;
  const unsigned q = kPair.embedded_order;
  auto rhs = [&](double, const double* y, double* dydt) -> Status<> {
    const QlawState d = qlaw_eom_7d(y, run.target, run.mu, run.t_max, run.isp);
    std::copy(d.begin(), d.end(), dydt);
    return ok_status();
  };
  integrate::FixedRkWorkspace<7> ws;
  QlawState y = run.y0;
  QlawState y_new{};
  double t = run.t0;
  std::size_t attempts = 0;
  std::size_t rejections = 0;
  integrate::StepController control = *integrate::StepController::for_run(
      integrate::run_extent(run.t0, 1.0, std::span(&run.tf, 1)), {});
  control.start(first_step(run.h_init), kMinStepS, integrate::MinimumJudges::every_step);
  if (run.t0 < run.tf && run.max_steps > 0) {
    do {
      if (interrupt_requested()) {
        return fail(integrate::run_interrupted());
      }
      const integrate::LoopStep next = control.plan(t, run.tf);
      const integrate::PlannedStep& plan = next.plan;
      // NOTE: a NaN h_init is the only step that cannot move the clock here
      // (h_init > 0 is checked, and the step rule keeps a step positive).
      if (next.stall == integrate::Stall::no_step) return fail(not_finite());
      if (control.collapsed(next)) return fail(collapsed(t));
      const double h = plan.step;
      auto step = integrate::explicit_rk_step(kPair, y.data(), 7, t, h, rhs, kErrorComponents,
                                              y_new.data(), ws);
      const double err = *step;  // the right-hand side never fails
      ++attempts;
      bool finite = std::isfinite(err);
      for (double x : y_new) finite = finite && std::isfinite(x);
      if (!finite) return fail(not_finite());
      const double h_next = integrate::suggest_next_step(q, h, err, run.tol);
      if (err <= run.tol) {
        // A step landing on tf ends on it exactly (t + h may round one ulp
        // short of it).
        t = plan.lands ? run.tf : t + h;
        y = y_new;
        out.times.push_back(t);
        out.states.push_back(y);
        rejections = 0;
        control.accepted(h_next);
      } else if (++rejections == kMaxRejections) {
        return fail(integrate::RunFailure(
            integrate::RunEnd::collapsed,
            tavex::format("{} consecutive rejected steps at t={} (h={}); trajectory diverges",
                          rejections, fmt_exp(t, 6), fmt_exp(h_next, 3))));
      } else {
        control.rejected(h_next);
      }
    } while (t < run.tf && attempts < run.max_steps);
  }
  // A run is complete once it has landed on tf: a step that stopped short of
  // it, within the clock's rounding, left it to the next.
  if (!(t >= run.tf)) {
    return fail(integrate::RunFailure(
        integrate::RunEnd::budget_spent,
        tavex::format("step budget ({}) exhausted at t={} < tf={}", run.max_steps, fmt_exp(t, 6),
                      fmt_exp(run.tf, 6))));
  }
  // Every accepted step is recorded after the start.
  out.outcome = {integrate::RunEnd::finished, t, attempts, attempts - (out.times.size() - 1)};
  return out;
}

}  // namespace tavex::lowthrust
