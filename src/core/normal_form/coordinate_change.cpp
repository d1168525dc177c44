// Lie-series coordinate changes between center-manifold and quasi-Floquet
// coordinates. Each generator W acts by the flow of dq/dτ = ∂W/∂p,
// dp/dτ = −∂W/∂q over τ ∈ [0, 1] (Deprit, Celest. Mech. 1, 1969), W taken
// holomorphically in the complex coordinates and integrated on the twelve
// real and imaginary parts.
#include "core/normal_form/coordinate_change.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/rk_step.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/integrate/step_budget.hpp"
#include "core/integrate/step_controller.hpp"
#include "core/normal_form/poly_algebra.hpp"

namespace tavex::normal_form {

namespace {

// 1/√2 rounded to the nearest double.
constexpr double kS = 0.7071067811865475;
constexpr std::size_t kDim = 12;
// √12, the RMS normaliser of the initial-step estimate.
constexpr double kSqrt12 = 3.4641016151377544;

// Hamiltonian vector field of one generator on the twelve real components.
struct LieField {
  const WPoly& w;
  double sign;  // −1 applies the flow of −W

  tavex::Status<std::string> operator()(double, const double* y, double* dydt) const {
    Complex6 z;
    for (std::size_t k = 0; k < 6; ++k) z[k] = {y[k], y[k + 6]};
    Complex6 grad{};
    std::array<std::complex<double>, 6> pw;
    for (std::size_t m = 0; m < w.exps.size(); ++m) {
      const MonomialKey& e = w.exps[m];
      const std::complex<double> c{sign * w.coefs[m].real(), sign * w.coefs[m].imag()};
      for (std::size_t k = 0; k < 6; ++k) pw[k] = complex_power(z[k], static_cast<std::uint64_t>(e[k]));
      for (std::size_t j = 0; j < 6; ++j) {
        if (e[j] == 0) continue;
        std::complex<double> term = mul(c, {static_cast<double>(e[j]), 0.0});
        term = mul(term, complex_power(z[j], static_cast<std::uint64_t>(e[j] - 1)));
        for (std::size_t k = 0; k < 6; ++k) {
          if (k != j) term = mul(term, pw[k]);
        }
        grad[j] = {grad[j].real() + term.real(), grad[j].imag() + term.imag()};
      }
    }
    for (std::size_t i = 0; i < 3; ++i) {
      dydt[i] = grad[i + 3].real();
      dydt[i + 6] = grad[i + 3].imag();
      dydt[i + 3] = -grad[i].real();
      dydt[i + 9] = -grad[i].imag();
    }
    return tavex::ok_status();
  }
};

// The state at τ = 1 and how the flow got there.
struct LieFlow {
  std::array<double, kDim> y;
  tavex::integrate::RunOutcome outcome;
};

tavex::Result<LieFlow, tavex::integrate::RunFailure> integrate_lie_order(
    const WPoly& w, double sign, std::array<double, kDim> y, double rtol, double atol) {
  using namespace tavex::integrate;
  // NOTE: the fixed-size table, so that the step's loops run to constants.
  const FixedButcherTable<13>& tab = kPrinceDormand87;
  const LieField field{w, sign};
  std::array<double, kDim> f0{};
  (void)field(0.0, y.data(), f0.data());
  double d0 = 0.0, d1 = 0.0;
  for (std::size_t i = 0; i < kDim; ++i) {
    const double sc = rtol * std::max(std::abs(y[i]), std::abs(f0[i])) + atol;
    d0 += (std::abs(y[i]) / sc) * (std::abs(y[i]) / sc);
    d1 += (std::abs(f0[i]) / sc) * (std::abs(f0[i]) / sc);
  }
  d0 = std::sqrt(d0) / kSqrt12;
  d1 = std::sqrt(d1) / kSqrt12;
  const double h = (d0 < 1e-5 || d1 < 1e-5) ? 1e-6 : std::min(0.01 * d0 / d1, 1.0);

  // The flow runs over τ from 0 to 1, without a step limit: the step planner
  // lands on 1, and ends the flow as collapsed where no step can move the
  // clock, or a step of one tick is rejected.
  constexpr double kEnd = 1.0;
  StepController control =
      *StepController::for_run(run_extent(0.0, 1.0, std::span(&kEnd, 1)), {});
  // NOTE: a first step whose estimate d1 overflowed is 0, which no step could
  // grow from: one tick instead (the planner's shortest step).
  control.start(h > 0.0 ? h : std::numeric_limits<double>::denorm_min(), 0.0);
  FixedRkWorkspace<kDim> ws;
  std::array<double, kDim> y_new{}, y_emb{};
  double t = 0.0;
  RunOutcome outcome{RunEnd::budget_spent};
  RunEnd& end = outcome.end;
  for (std::size_t attempt = 0; attempt < integrate::kDefaultMaxSteps; ++attempt) {
    if (interrupt_requested()) return fail(run_interrupted());
    const LoopStep next = control.plan(t, kEnd);
    if (control.collapsed(next)) {
      end = RunEnd::collapsed;
      break;
    }
    const double step = next.plan.step;
    auto st = explicit_rk_step_pair(tab, y.data(), kDim, t, step, field, y_new.data(),
                                    y_emb.data(), ws);
    ++outcome.steps;
    if (!st) {
      end = RunEnd::callback;
      break;
    }
    // NOTE: the step error is weighed against rtol/atol per component, so
    // the caller's tolerances bound the local error of every step.
    const double err = scaled_error_rms(y.data(), y_new.data(), y_emb.data(), kDim, rtol, atol);
    if (std::isnan(err)) {
      end = RunEnd::non_finite;
      break;
    }
    const double proposed = suggest_next_step(tab.embedded_order, step, err, 1.0);
    if (!(err <= 1.0)) {
      ++outcome.rejected;
      control.rejected(proposed);
      continue;
    }
    t = next.plan.lands ? kEnd : t + step;
    y = y_new;
    if (next.plan.lands) {
      end = RunEnd::finished;
      break;
    }
    control.accepted(proposed);
  }
  // A collapse, a spent budget, a failing or non-finite field: the flow did
  // not arrive at τ = 1, and its one recorded point is the start.
  outcome.time = t;
  if (end != RunEnd::finished) {
    return fail(RunFailure(end, "Lie 流积分未完成：输出 1/2 点（步长塌缩或步数耗尽）"));
  }
  for (double v : y) {
    if (!std::isfinite(v)) {
      return fail(RunFailure(RunEnd::non_finite, "Lie 流积分末态含非有限值"));
    }
  }
  return LieFlow{y, outcome};
}

}  // namespace

const Matrix6c& real_to_complex_matrix() {
  static const Matrix6c m = [] {
    Matrix6c a{};
    a[0][0] = 1.0;
    a[1][1] = kS;
    a[1][4] = {0.0, -kS};
    a[2][2] = kS;
    a[2][5] = {0.0, -kS};
    a[3][3] = 1.0;
    a[4][1] = {0.0, -kS};
    a[4][4] = kS;
    a[5][2] = {0.0, -kS};
    a[5][5] = kS;
    return a;
  }();
  return m;
}

const Matrix6c& complex_to_real_matrix() {
  static const Matrix6c m = [] {
    Matrix6c a{};
    a[0][0] = 1.0;
    a[1][1] = kS;
    a[1][4] = {0.0, kS};
    a[2][2] = kS;
    a[2][5] = {0.0, kS};
    a[3][3] = 1.0;
    a[4][1] = {0.0, kS};
    a[4][4] = kS;
    a[5][2] = {0.0, kS};
    a[5][5] = kS;
    return a;
  }();
  return m;
}

Complex6 mat_vec(const Matrix6c& m, const Complex6& v) {
  Complex6 out{};
  for (std::size_t r = 0; r < 6; ++r) {
    std::complex<double> sum{0.0, 0.0};
    for (std::size_t c = 0; c < 6; ++c) {
      const std::complex<double> p = mul(m[r][c], v[c]);
      sum = {sum.real() + p.real(), sum.imag() + p.imag()};
    }
    out[r] = sum;
  }
  return out;
}

Result<WPoly> to_wpoly(const WOrderInput& in) {
  if (in.exps.size() != in.coefs_re.size() || in.exps.size() != in.coefs_im.size()) {
    return fail(tavex::format("order={} 的 exps/coefs 长度不一致：exps={}, re={}, im={}", in.order,
                              in.exps.size(), in.coefs_re.size(), in.coefs_im.size()));
  }
  WPoly w;
  w.exps = in.exps;
  w.coefs.reserve(in.exps.size());
  for (std::size_t i = 0; i < in.exps.size(); ++i) w.coefs.emplace_back(in.coefs_re[i], in.coefs_im[i]);
  return w;
}

Result<Complex6, integrate::RunFailure> apply_lie_series(
    const Complex6& z, std::vector<std::pair<std::int64_t, WPoly>> generators,
    LieDirection direction, double rtol, double atol) {
  const bool forward = direction == LieDirection::cm_to_qf;
  std::stable_sort(generators.begin(), generators.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // NOTE: QF→CM undoes CM→QF flow by flow, so it runs the very same sequence
  // backwards, generators of equal order included.
  if (!forward) std::reverse(generators.begin(), generators.end());
  std::array<double, kDim> y{};
  for (std::size_t k = 0; k < 6; ++k) {
    y[k] = z[k].real();
    y[k + 6] = z[k].imag();
  }
  for (const auto& [order, w] : generators) {
    if (order < 2 || w.coefs.empty()) continue;
    auto flowed = integrate_lie_order(w, forward ? 1.0 : -1.0, y, rtol, atol);
    if (!flowed) {
      integrate::RunFailure failure = std::move(flowed).error();
      failure.message = tavex::format("order={}: {}", order, failure.message);
      return fail(std::move(failure));
    }
    y = flowed->y;
  }
  Complex6 out;
  for (std::size_t k = 0; k < 6; ++k) out[k] = {y[k], y[k + 6]};
  return out;
}

Result<std::array<double, 6>, integrate::RunFailure> change_coordinates(
    const std::vector<double>& x, const std::vector<WOrderInput>& w_series,
    LieDirection direction, double rtol, double atol) {
  if (x.size() != 6) {
    return fail(integrate::RunFailure(tavex::format("状态须为 6 维，得到 {}", x.size())));
  }
  Complex6 xc;
  for (std::size_t k = 0; k < 6; ++k) xc[k] = {x[k], 0.0};
  const Complex6 z = mat_vec(real_to_complex_matrix(), xc);
  std::vector<std::pair<std::int64_t, WPoly>> generators;
  generators.reserve(w_series.size());
  for (const auto& in : w_series) {
    auto w = to_wpoly(in);
    if (!w) return fail(integrate::RunFailure(std::move(w).error()));
    generators.emplace_back(in.order, std::move(*w));
  }
  auto moved = apply_lie_series(z, std::move(generators), direction, rtol, atol);
  if (!moved) return fail(std::move(moved).error());
  const Complex6 back = mat_vec(complex_to_real_matrix(), *moved);
  std::array<double, 6> out{};
  for (std::size_t k = 0; k < 6; ++k) out[k] = back[k].real();
  return out;
}

}  // namespace tavex::normal_form
