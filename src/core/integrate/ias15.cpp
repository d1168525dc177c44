// IAS15 step rules and adaptive driver: Gauss-Radau predictor-corrector
// steps (Everhart 1985; Rein & Spiegel 2015) that end exactly on output and
// stop times.
#include "core/integrate/ias15.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/base/finite.hpp"
#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/integrate/step_budget.hpp"
#include "core/integrate/step_controller.hpp"

namespace tavex::integrate::ias15 {

namespace {

constexpr std::size_t kTerms = 8;
constexpr int kMaxCorrectorIterations = 12;
// The corrector has converged when no coefficient moved by more than this
// share of its row's derivative scale.
constexpr double kCorrectorConverged = 1e-16;
constexpr double kTiny = 1e-300;  // keeps ratios finite for zero scales
constexpr double kInf = std::numeric_limits<double>::infinity();
// Largest error estimate that round-off alone can explain: the last Newton
// coefficient of a step too short to show truncation error is the noise of a
// seventh divided difference, ~2^10 machine epsilons of the row's scale.
constexpr double kRoundOffError = 1024 * std::numeric_limits<double>::epsilon();
// Round-off of a last Newton term against the largest term of the three
// acceleration rows: a seventh divided difference (1/basis_diag[7] ~ 230 times the rounding of
// the values) weighted by the last integral (V_7 ~ 2.5e-4), 16 machine
// epsilons with room to spare.
constexpr double kGroupRoundOff = 16 * std::numeric_limits<double>::epsilon();

// A value held as the unevaluated sum hi + lo of two doubles.
struct Split {
  double hi;
  double lo;
};

// a + b and its rounding error (Knuth's two-sum, exact for any order of
// magnitude of a and b).
Split two_sum(double a, double b) {
  const double s = a + b;
  const double b_part = s - a;
  return {s, (a - (s - b_part)) + (b - b_part)};
}

// a·b and its rounding error, exact by the fused multiply-add.
Split two_product(double a, double b) {
  const double p = a * b;
  return {p, std::fma(a, b, -p)};
}

// (a.hi + a.lo)·b to about twice the precision of a double.
Split times(Split a, double b) {
  Split p = two_product(a.hi, b);
  p.lo += a.lo * b;
  return p;
}

// y += d with compensation c carrying the rounding error of the previous
// update (Kahan-Babuska summation in Neumaier's form, which stays exact when
// the increment outgrows the running value). d's low part joins c, so the
// increment enters rounded once, not as the sum of its roundings. NOTE:
// carrying the rounding of d.hi + c as well, a double-double state, measured
// worse: circular orbits at tol 1e-9 then drift by the step's truncation
// error, -1.4e-14 of the energy over 1000 orbits (against -3.5e-15).
void compensated_add(double& y, double& c, Split d) {
  const double a = d.hi + (c + d.lo);
  const double s = y + a;
  c = std::fabs(a) <= std::fabs(y) ? (y - s) + a : (a - s) + y;
  y = s;
}

// The larger of two numbers that are not NaN (fmax without its NaN rules).
// NOTE: std::fmax is a library call here, some hundred per step attempt in
// step_error; a comparison gives the same maximum of finite magnitudes.
double larger(double a, double b) { return b > a ? b : a; }

double dot8(const double* g, const std::array<double, 8>& w) {
  double sum = 0.0;
  for (std::size_t j = 0; j < kTerms; ++j) sum += g[j] * w[j];
  return sum;
}

// A step-end integral sum_j g_j·(w_j + low_j), the highest-order term first,
// with the rounding error of every partial sum kept. NOTE: the rounding of a
// plain sum and of the weights repeats from step to step on a steady orbit:
// together they drifted a circular orbit's energy by ~1.5e-14 over 1000
// orbits at tol 1e-9, always upwards. The products' own rounding does not
// drift (it measured as noise), so they stay plain.
Split end_integral(const double* g, const std::array<double, 8>& w,
                   const std::array<double, 8>& low) {
  double sum = 0.0;
  double error = 0.0;
  for (std::size_t j = kTerms; j-- > 0;) {
    const Split s = two_sum(sum, g[j] * w[j]);
    sum = s.hi;
    error += s.lo + g[j] * low[j];
  }
  return {sum, error};
}

// Error estimate of a step: the share of the last Newton term in the
// velocity-like and position-like increments, the largest over the three
// acceleration rows. NaN when a coefficient of any row is not finite.
// NOTE: the first-order companions (a transition matrix, sensitivity
// columns) never enter it: the motion drives the step size, as in REBOUND.
// Companions are derivatives of the motion along it, resolved by the steps
// that resolve the motion, while their own error shares stall wherever
// their derivatives are noisy (finite-difference Jacobians) or kinked (a
// shadow edge, an atmosphere layer), which would reject steps for ever.
// A row's share counts only when its last term stands above the round-off
// of the three rows, measured on their largest term.
double step_error(const std::vector<double>& g, const Coeff& C) {
  const auto& V = C.single_integral[8];
  const auto& X = C.double_integral[8];
  for (double v : g) {
    if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
  }
  // Each row's largest term, and the three rows' largest, from one pass.
  std::array<double, 3> max_v{};
  std::array<double, 3> max_x{};
  double group_v = 0.0;
  double group_x = 0.0;
  for (std::size_t r = 0; r < 3; ++r) {
    const double* row = g.data() + r * kTerms;
    for (std::size_t j = 0; j < kTerms; ++j) {
      max_v[r] = larger(max_v[r], std::fabs(row[j] * V[j]));
      max_x[r] = larger(max_x[r], std::fabs(row[j] * X[j]));
    }
    group_v = larger(group_v, max_v[r]);
    group_x = larger(group_x, max_x[r]);
  }
  double err = 0.0;
  for (std::size_t r = 0; r < 3; ++r) {
    const double last = g[r * kTerms + 7];
    const double last_v = std::fabs(last * V[7]);
    const double last_x = std::fabs(last * X[7]);
    if (last_v > kGroupRoundOff * group_v) err = larger(err, last_v / (max_v[r] + kTiny));
    if (last_x > kGroupRoundOff * group_x) err = larger(err, last_x / (max_x[r] + kTiny));
  }
  return err;
}

// Whether the last Newton term of every acceleration row, as an error of
// the step's increments, lies within tol of the state itself: positions
// against the largest position component, velocities against the largest
// velocity component. This holds for a short enough step even where the
// share of the last term cannot fall (a force that jumps inside the step:
// an atmosphere layer boundary).
bool error_small_against_state(const std::vector<double>& g, const std::vector<double>& y,
                               double h, double tol, const Coeff& C) {
  auto largest = [&](std::size_t from, std::size_t to) {
    double m = 0.0;
    for (std::size_t i = from; i < to; ++i) m = std::fmax(m, std::fabs(y[i]));
    return m;
  };
  const double r_scale = largest(0, 3);
  const double v_scale = largest(3, 6);
  const double V7 = C.single_integral[8][7];
  const double X7 = C.double_integral[8][7];
  for (std::size_t r = 0; r < 3; ++r) {
    const double last = g[r * kTerms + 7];
    if (!(std::fabs(h * h * last * X7) <= tol * r_scale)) return false;
    if (!(std::fabs(h * last * V7) <= tol * v_scale)) return false;
  }
  return true;
}

// Whether component i is the position-like half of a companion block.
bool paired_position(std::span<const std::size_t> velocity_of, std::size_t i) {
  return !velocity_of.empty() && velocity_of[i] != kNoVelocity;
}

// A position-like component at node time tau of a step h: its start value y,
// its velocity's start value v over the time, and the twofold integral of
// its acceleration's Newton form (weights w of the node).
double position_at(double y, double v, const double* row, double h, double tau,
                   const std::array<double, 8>& w) {
  return y + v * h * tau + h * h * dot8(row, w);
}

// The increment of a position-like component over a whole step h, h²·X·g +
// h·v, its velocity v at the start of the step, to about twice the precision
// of a double (hh: h² split). NOTE: the compensated sum keeps the state to
// that precision only if the increment has it too.
Split position_increment(double v, const double* row, double h, Split hh, const Coeff& C) {
  const Split integral = end_integral(row, C.double_integral[8], C.double_end_low);
  Split twofold = two_product(hh.hi, integral.hi);
  twofold.lo += hh.hi * integral.lo + hh.lo * integral.hi;
  const Split drift = two_product(h, v);
  Split sum = two_sum(twofold.hi, drift.hi);
  sum.lo += twofold.lo + drift.lo;
  return sum;
}

// The increment of a velocity-like component over a whole step h, h·V·g, to
// about twice the precision of a double.
Split velocity_increment(const double* row, double h, const Coeff& C) {
  return times(end_integral(row, C.single_integral[8], C.single_end_low), h);
}

bool all_finite(const std::vector<double>& y) { return tavex::all_finite(y.data(), y.size()); }

RunFailure not_finite(double t) { return {RunEnd::non_finite, "ias15: " + not_finite_text(t)}; }

}  // namespace

double next_h(double h, double err, double tol) {
  if (err == 0.0) return 10.0 * h;
  double f = 0.9 * std::pow(tol / err, 1.0 / 7.0);
  if (f < 0.1) f = 0.1;
  if (f > 10.0) f = 10.0;
  return h * f;
}

std::vector<std::size_t> velocity_indices(std::size_t n,
                                          std::span<const SecondOrderBlock> blocks) {
  std::vector<std::size_t> velocity_of;
  if (blocks.empty()) return velocity_of;
  velocity_of.assign(n, kNoVelocity);
  for (const SecondOrderBlock& block : blocks) {
    for (std::size_t j = 0; j < block.count; ++j) {
      velocity_of[block.first + j] = block.first + block.count + j;
    }
  }
  return velocity_of;
}

void accept_step(std::span<double> y, std::span<double> comp, std::span<const double> g, double h,
                 const Coeff& coeff, std::size_t n_extra,
                 std::span<const std::size_t> velocity_of) {
  const Split hh = two_product(h, h);
  for (std::size_t c = 0; c < 3; ++c) {
    const double* row = g.data() + c * kTerms;
    compensated_add(y[c], comp[c], position_increment(y[3 + c], row, h, hh, coeff));
    compensated_add(y[3 + c], comp[3 + c], velocity_increment(row, h, coeff));
  }
  // NOTE: a block's velocities follow its positions, so each position still
  // advances from its velocity at the start of the step.
  for (std::size_t i = 6; i < 6 + n_extra; ++i) {
    if (paired_position(velocity_of, i)) {
      const std::size_t v = velocity_of[i];
      compensated_add(y[i], comp[i],
                      position_increment(y[v], g.data() + (v - 3) * kTerms, h, hh, coeff));
    } else {
      compensated_add(y[i], comp[i], velocity_increment(g.data() + (i - 3) * kTerms, h, coeff));
    }
  }
}

Result<Ias15Result, RunFailure> integrate(
    const Rhs& rhs, double t0, double t1, const std::vector<double>& y0,
    const std::vector<double>& t_eval, double tol, std::optional<double> max_step_opt,
    std::optional<std::size_t> max_steps_opt, const std::vector<double>& stop_times,
    const StepStart& on_step, const ShorterStepMayAvoid& may_avoid,
    std::span<const SecondOrderBlock> second_order) {
  const std::size_t n = y0.size();
  const std::size_t rows = n - 3;
  const Coeff& C = coeff();
  const double max_step = max_step_opt.value_or(std::numeric_limits<double>::infinity());
  const std::size_t max_steps = max_steps_opt.value_or(kDefaultMaxSteps);
  const double span = t1 - t0;
  const double s = span >= 0.0 ? 1.0 : -1.0;
  // NOTE: the run integrates on to t1 past its last output time, and the
  // caller's limit binds every step up to there.
  auto controller = StepController::for_run(run_extent(t0, s, std::span(&t1, 1)), {max_step});
  if (!controller) return fail(std::move(controller).error());
  StepController& control = *controller;

  // NOTE: companions that are positions and velocities of their own (a
  // transition matrix's rows, sensitivity columns) are integrated as the
  // motion is: predicted from their velocities and the twofold integral of
  // their accelerations. As plain first-order components, the position half
  // learns of a corrected velocity only one corrector sweep later, so the
  // sweeps contract by about h·omega instead of (h·omega)^2: twelve of them
  // left a transition matrix unconverged at any step the motion accepts
  // (1e-3 of it at tol 1e-7 on a low orbit) and diverged at the long steps of
  // loose tolerances (entries of 1e100) while the state was fine. Paired,
  // the matrix is the derivative of the motion's own step, exact to the
  // motion's accuracy and converging with it.
  const std::vector<std::size_t> velocity_of = velocity_indices(n, second_order);
  std::vector<double> y = y0;
  if (!all_finite(y)) return fail(not_finite(t0));
  std::vector<double> comp(n, 0.0);
  // NOTE: the coefficients carry over from one attempt to the next for the
  // whole integration (only column 0 is rewritten): they are the corrector's
  // starting guess, and a good one when steps change slowly.
  std::vector<double> g(rows * kTerms, 0.0);
  std::vector<double> predicted(n, 0.0);
  std::vector<double> scale(rows, 0.0);

  Ias15Result out;
  OutputCursor outputs(t_eval, s);
  auto record = [&](std::size_t i) {
    out.times.push_back(t_eval[i]);
    out.states.push_back(y);
  };
  // Every output already reached at t0 (repeated ones included) is recorded
  // now, each labelled t0: a step aimed at one would have no length.
  // NOTE: an interrupted recording ends the run at the loop's next poll or
  // after it (interrupt_stopped).
  outputs.record_reached(t0, record);
  for (double& label : out.times) label = t0;

  std::size_t attempts = 0;
  std::size_t rejected = 0;

  auto check_length = [&](const std::vector<double>& f) -> Status<> {
    if (f.size() == n) return ok_status();
    return fail(format("ias15: rhs returned length {}, expected {}", f.size(), n));
  };

  // NOTE: an output time past t1 by no more than the clock's rounding is
  // accepted by the callers and counted as t1 before; the run now goes on to
  // land on it, rather than record t1's state under it.
  const bool last_past_t1 = !t_eval.empty() && (t_eval.back() - t1) * s > 0.0 &&
                           output_reached(t_eval.back(), t1, s);
  const double t_end = last_past_t1 ? t_eval.back() : t1;
  double t = t0;
  if ((t_end - t0) * s > 0.0) {
    // The step taken may be shorter than the controller's (landing, limit).
    control.start(std::min(std::fabs(span) / 100.0, max_step), std::fabs(span) * 1e-12);
    // Working tolerance: raised where round-off bounds the error.
    double tol_w = tol;
    // The smallest error among the rejections since the last acceptance.
    double best = kInf;
    // The node failure that rejected the last step when a shorter step may
    // avoid it.
    std::optional<std::string> node_failure;

    while ((t_end - t) * s > 0.0) {
      if (attempts >= max_steps) break;
      if (interrupt_requested()) return fail(run_interrupted());
      ++attempts;

      // Target: the end, the next output time or the next stop time,
      // whichever comes first. NOTE: only output times strictly ahead of t
      // are targets; those at t or behind it are already recorded.
      double T = t_end;
      if (!outputs.done()) {
        const double ahead = (outputs.next_time() - t) * s;
        if (ahead > 0.0 && ahead < (t_end - t) * s) T = outputs.next_time();
      }
      for (double d : stop_times) {
        const double ahead = (d - t) * s;
        if (0.0 < ahead && ahead < (T - t) * s) T = d;
      }

      // A landing step ends exactly on T (t is set to T on acceptance, since
      // t + (T - t) need not round to T). Any other step is one the clock
      // takes, so that the nodes t + h_k·h lie inside it.
      const LoopStep next = control.plan(t, T);
      const double step = next.plan.step;
      const bool landing = next.plan.lands;
      const bool collapsed = control.collapsed(next);
      if (collapsed && node_failure) return fail(std::move(*node_failure));
      if (collapsed) {
        return fail(RunFailure(RunEnd::collapsed, "ias15: " + collapsed_after_text(attempts)));
      }
      node_failure.reset();

      if (on_step) on_step(t, step);
      auto f0 = rhs(t, y);
      if (!f0) return fail(std::move(f0.error()));
      if (auto ok = check_length(*f0); !ok) return fail(std::move(ok.error()));
      const std::vector<double>& F = *f0;
      double acc_scale = 0.0;
      for (std::size_t c = 0; c < 3; ++c) {
        g[c * kTerms] = F[3 + c];
        acc_scale = std::fmax(acc_scale, std::fabs(F[3 + c]));
      }
      for (std::size_t r = 3; r < rows; ++r) {
        if (paired_position(velocity_of, r + 3)) continue;
        g[r * kTerms] = F[r + 3];
        scale[r] = std::fabs(F[r + 3]);
      }

      for (int it = 0; it < kMaxCorrectorIterations; ++it) {
        double ratio_max = 0.0;
        for (std::size_t k = 1; k < kTerms; ++k) {
          const double hk = radau_spacings[k];
          for (std::size_t c = 0; c < 3; ++c) {
            const double* row = g.data() + c * kTerms;
            predicted[c] = position_at(y[c], y[3 + c], row, step, hk, C.double_integral[k]);
            predicted[3 + c] = y[3 + c] + step * dot8(row, C.single_integral[k]);
          }
          for (std::size_t i = 6; i < n; ++i) {
            if (paired_position(velocity_of, i)) {
              const std::size_t v = velocity_of[i];
              predicted[i] = position_at(y[i], y[v], g.data() + (v - 3) * kTerms, step, hk,
                                         C.double_integral[k]);
            } else {
              predicted[i] =
                  y[i] + step * dot8(g.data() + (i - 3) * kTerms, C.single_integral[k]);
            }
          }
          auto fk = rhs(t + hk * step, predicted);
          if (!fk && may_avoid && may_avoid(fk.error())) {
            node_failure = std::move(fk).error();
            break;
          }
          if (!fk) return fail(std::move(fk.error()));
          if (auto ok = check_length(*fk); !ok) return fail(std::move(ok.error()));
          for (std::size_t r = 0; r < rows; ++r) {
            if (r >= 3 && paired_position(velocity_of, r + 3)) continue;  // row unused
            double* row = g.data() + r * kTerms;
            // Row r holds the derivative of component r + 3: the accelerations
            // (components 3..5) first, then the first-order components.
            const double value = (*fk)[r + 3];
            const double residual = value - dot8(row, C.basis_at_node[k]);
            row[k] += residual / C.basis_diag[k];
            // The three acceleration rows share one scale; NaN leaves it as is.
            double& row_scale = r < 3 ? acc_scale : scale[r];
            if (std::fabs(value) > row_scale) row_scale = std::fabs(value);
            const double ratio = std::fabs(residual) / (row_scale + kTiny);
            if (ratio > ratio_max) ratio_max = ratio;
          }
        }
        if (node_failure || (it > 0 && !(ratio_max > kCorrectorConverged))) break;
      }
      if (node_failure) {
        // Rejected as an infinite error would be (the rule's smallest
        // factor). NOTE: the corrector's values from a step cut short by a
        // failure are no guess for the next one: it starts from rest.
        for (std::size_t r = 0; r < rows; ++r) {
          std::fill(g.begin() + static_cast<std::ptrdiff_t>(r * kTerms + 1),
                    g.begin() + static_cast<std::ptrdiff_t>((r + 1) * kTerms), 0.0);
        }
        control.rejected(next_h(step, kInf, tol_w));
        ++rejected;
        continue;
      }

      // NOTE: a NaN error estimate (a NaN or infinite derivative anywhere in
      // the step) can be neither accepted nor cured by a shorter step.
      const double err = step_error(g, C);
      if (std::isnan(err)) return fail(not_finite(t));

      // An accepted step; the controller goes on with `h_next`, the error
      // control's proposal or its own step where the step is kept.
      auto advance = [&](double h_next) -> Status<RunFailure> {
        accept_step(y, comp, g, step, C, n - 6, velocity_of);
        t = landing ? T : t + step;
        if (!all_finite(y)) return fail(not_finite(t));
        outputs.record_reached(t, record);
        control.accepted(h_next);
        best = kInf;
        return ok_status();
      };
      const double proposed = next_h(step, err, tol_w);
      auto reject = [&] {
        control.rejected(proposed);
        ++rejected;
        best = std::fmin(best, err);
      };
      if (err <= tol_w) {
        if (auto ok = advance(proposed); !ok) return fail(std::move(ok.error()));
      } else if (err <= 0.5 * best) {
        // Still falling: a shorter step helps.
        reject();
      } else if (err <= kRoundOffError) {
        // Round-off bound: the error is near the floor of double precision
        // and no longer halves between rejections, so take the step and
        // judge later ones by what is attainable. NOTE: only there; a step
        // far too long for the orbit also fails to halve its (saturated)
        // error, and accepting it would ruin the rest of the run.
        tol_w = std::fmax(tol_w, 2.0 * std::fmin(best, err));
        if (auto ok = advance(control.step()); !ok) return fail(std::move(ok.error()));
      } else if (error_small_against_state(g, y, step, tol_w, C)) {
        // NOTE: a step whose error share no longer falls, but which is short
        // enough that its error is within tol of the state, crosses a jump of
        // the force; it is taken without touching the working tolerance.
        if (auto ok = advance(control.step()); !ok) return fail(std::move(ok.error()));
      } else {
        reject();
      }
    }
  }

  // NOTE: a run stopped while it recorded many outputs at one time (see
  // OutputCursor::record_reached) is interrupted, not short of its outputs.
  if (interrupt_stopped()) return fail(run_interrupted());
  if (out.times.size() != t_eval.size()) {
    return fail(RunFailure(RunEnd::budget_spent,
                           "ias15: " + output_length_mismatch_text(out.times.size(), t_eval.size(),
                                                                   max_steps, t)));
  }
  out.outcome = {RunEnd::finished, t, attempts, rejected};
  return out;
}

}  // namespace tavex::integrate::ias15
