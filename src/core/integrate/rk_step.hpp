// One step of an embedded explicit Runge-Kutta pair on any right-hand side,
// and the step-size rule shared by every Runge-Kutta driver.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/unrecoverable.hpp"
#include "core/integrate/butcher.hpp"
#include "core/integrate/error_norm.hpp"
#include "core/integrate/fixed_tables.hpp"

namespace tavex::integrate {

// Next step from the error of the step just taken: 5h for a zero error,
// else h·min(max(0.1, 0.9·(tol/err)^(1/(q+1))), 5). A NaN factor stays NaN.
inline double suggest_next_step(unsigned q, double h, double err, double tol) {
  if (err == 0.0) return 5.0 * h;
  double f = 0.9 * std::pow(tol / err, 1.0 / (static_cast<double>(q) + 1.0));
  double factor = std::isnan(f) ? f : std::max(0.1, f);
  return h * (std::isnan(factor) ? factor : std::min(factor, 5.0));
}

// Stage storage for a state of n components: one derivative row per stage
// and the stage state. Reused across steps so the hot path never allocates.
class RkWorkspace {
 public:
  void resize(std::size_t n) {
    if (n_ == n && !k_.empty()) return;
    n_ = n;
    k_.assign(kMaxStages * n, 0.0);
    stage_.assign(n, 0.0);
  }
  std::size_t size() const { return n_; }
  double* k(std::size_t i) { return k_.data() + i * n_; }
  std::span<double> stage() { return {stage_.data(), n_}; }

 private:
  std::size_t n_ = 0;
  std::vector<double> k_;
  std::vector<double> stage_;
};

// The same storage on the stack, for states whose length N is fixed at
// compile time (restricted problems, force models): every loop of the step
// then runs to a constant.
template <std::size_t N>
class FixedRkWorkspace {
 public:
  // A state of another length does not fit the fixed rows: a broken caller
  // invariant.
  void resize(std::size_t n) {
    if (n != N) throw UnrecoverableFailure("fixed Runge-Kutta workspace does not fit the state");
  }
  static constexpr std::size_t size() { return N; }
  double* k(std::size_t i) { return k_[i].data(); }
  // NOTE: each stage state is a fresh local array rather than a member: it
  // provably aliases no derivative row, so the compiler keeps it in
  // registers instead of storing and reloading it after every term.
  static std::array<double, N> stage() { return {}; }

 private:
  std::array<std::array<double, N>, kMaxStages> k_{};
};

// Two doubles side by side in one vector register.
using DoublePair = double __attribute__((vector_size(16)));

[[gnu::always_inline]] inline DoublePair load_pair(const double* p) {
  DoublePair v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store_pair(double* p, DoublePair v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// The fixed storage of a state of position (3) then velocity (3) whose
// right-hand side writes each derivative row with store_halves and reads
// the position alone: the stage sums then form the position half apart from
// the velocity half, in the same blocks as the row was written.
// NOTE: the position of stage i then waits only for the velocity of stage
// i-1, which waits for the acceleration of stage i-2, so that the field of
// one stage is evaluated while that of the stage before is still in flight.
// Summed six components at once, the position shared a vector with the
// velocity and so waited for the acceleration just evaluated, and the row
// written a component at a time was read back as wider vectors, a failed
// store forward on x86: every stage then waited on the whole field of the
// stage before (split, a point-mass run of one LEO day took 0.70 of the
// time). A field that reads the velocity gains nothing from the split, and
// a long one pays more for its extra terms than it saves: it is the
// caller's choice.
class HalvesRkWorkspace : public FixedRkWorkspace<6> {};

// A derivative row of a HalvesRkWorkspace: the first two values of each
// half as one pair, then the third.
[[gnu::always_inline]] inline void store_halves(double* row, double d0, double d1, double d2,
                                                double d3, double d4, double d5) {
  store_pair(row, DoublePair{d0, d1});
  row[2] = d2;
  store_pair(row + 3, DoublePair{d3, d4});
  row[5] = d5;
}

// A right-hand side is called as rhs(t, y, dydt) with n-component arrays and
// returns a Status<E>: ok, or the caller's own error value.
template <class Rhs>
using rhs_error_t =
    typename std::invoke_result_t<Rhs&, double, const double*, double*>::error_type;

namespace detail {

// The two kinds of table seen alike by the step: rows of a, and the number of
// weights that enter the sums, min(len(b), len(b_hat), stages).
inline const double* a_row(const ButcherTable& tab, std::size_t i) { return tab.a[i].data(); }
inline std::size_t weight_count(const ButcherTable& tab) {
  return std::min({tab.b.size(), tab.b_hat.size(), tab.stages});
}
template <std::size_t S>
constexpr const double* a_row(const FixedButcherTable<S>& tab, std::size_t i) {
  return tab.row(i);
}
template <std::size_t S>
constexpr std::size_t weight_count(const FixedButcherTable<S>&) {
  return S;
}

template <class Table>
inline constexpr bool is_fixed_table = false;
template <std::size_t S>
inline constexpr bool is_fixed_table<FixedButcherTable<S>> = true;

template <class Workspace>
inline constexpr bool is_fixed_workspace = false;
template <std::size_t N>
inline constexpr bool is_fixed_workspace<FixedRkWorkspace<N>> = true;
template <>
inline constexpr bool is_fixed_workspace<HalvesRkWorkspace> = true;

// The stage state of stage i for a HalvesRkWorkspace, each half read and
// summed in the blocks store_halves wrote: y_l + Σ_{j<i} coeff_j·k_jl in
// stage order, component by component the operations of stage_block.
[[gnu::always_inline]] inline void stage_halves(const double* y, const double* coeff,
                                                std::size_t i, HalvesRkWorkspace& ws,
                                                double* stage) {
  DoublePair position = load_pair(y), velocity = load_pair(y + 3);
  double position_z = y[2], velocity_z = y[5];
  for (std::size_t j = 0; j < i; ++j) {
    const double c = coeff[j];
    const DoublePair cc = {c, c};
    const double* kj = ws.k(j);
    position += cc * load_pair(kj);
    position_z += c * kj[2];
    velocity += cc * load_pair(kj + 3);
    velocity_z += c * kj[5];
  }
  store_halves(stage, position[0], position[1], position_z, velocity[0], velocity[1],
               velocity_z);
}

// The stage state at the B components from l: y_l + Σ_{j<i} coeff_j·k_jl.
// NOTE: each component's sum is accumulated in a register, term by term in
// stage order, and stored once: the same operations in the same order as a
// sum kept in the stage vector, without a load and a store of it for every
// term.
template <std::size_t B, class Workspace>
[[gnu::always_inline]] inline void stage_block(const double* y, const double* coeff,
                                               std::size_t i, std::size_t l, Workspace& ws,
                                               double* stage) {
  std::array<double, B> sum;
  for (std::size_t b = 0; b < B; ++b) sum[b] = y[l + b];
  for (std::size_t j = 0; j < i; ++j) {
    const double c = coeff[j];
    const double* kj = ws.k(j) + l;
    for (std::size_t b = 0; b < B; ++b) sum[b] += c * kj[b];
  }
  for (std::size_t b = 0; b < B; ++b) stage[l + b] = sum[b];
}

// The largest fixed length whose stage sums are all held in registers at
// once.
inline constexpr std::size_t kRegisterStageLength = 8;

// The stage state of stage i over every component, each sum y_l + Σ_{j<i}
// coeff_j·k_jl in stage order.
// NOTE: the forms differ in what the processor can overlap, not in the
// arithmetic. A short fixed state keeps every sum in a register with the
// terms of one stage for all components side by side, so that the
// components' chains of additions run in parallel; a long fixed state (a
// transition matrix) keeps one sum in a register at a time; a length known
// only at run time adds each term into the stage vector, a loop over the
// components that the processor pipelines (one block of sums in registers at
// a time took more time there, though fewer instructions).
template <class Workspace>
[[gnu::always_inline]] inline void stage_sums(const double* y, const double* row, double h,
                                              std::size_t i, Workspace& ws, double* stage) {
  // NOTE: a_ij·h is formed first and zero coefficients are not skipped,
  // so every caller sees the same arithmetic (and NaNs propagate).
  if constexpr (is_fixed_workspace<Workspace>) {
    std::array<double, kMaxStages> coeff;
    for (std::size_t j = 0; j < i; ++j) coeff[j] = row[j] * h;
    constexpr std::size_t n = Workspace::size();
    if constexpr (std::is_same_v<Workspace, HalvesRkWorkspace>) {
      stage_halves(y, coeff.data(), i, ws, stage);
    } else if constexpr (n <= kRegisterStageLength) {
      stage_block<n>(y, coeff.data(), i, 0, ws, stage);
    } else {
      for (std::size_t l = 0; l < n; ++l) stage_block<1>(y, coeff.data(), i, l, ws, stage);
    }
  } else {
    const std::size_t n = ws.size();
    for (std::size_t l = 0; l < n; ++l) stage[l] = y[l];
    for (std::size_t j = 0; j < i; ++j) {
      const double c = row[j] * h;
      const double* kj = ws.k(j);
      for (std::size_t l = 0; l < n; ++l) stage[l] += c * kj[l];
    }
  }
}

// Stages k_0 … k_{s-1} of one step into the workspace, in stage order. A
// failing rhs ends the stages there.
template <class Table, class Rhs, class Workspace>
Status<rhs_error_t<Rhs>> rk_stages(const Table& tab, const double* y, std::size_t n, double t,
                                   double h, Rhs& rhs, Workspace& ws) {
  ws.resize(n);
  if (auto st = rhs(t, y, ws.k(0)); !st) return fail(std::move(st).error());
  std::optional<rhs_error_t<Rhs>> error;
  auto stage_i = [&](std::size_t i) {
    auto stage = ws.stage();
    stage_sums(y, a_row(tab, i), h, i, ws, stage.data());
    auto st = rhs(tab.c[i] * h + t, stage.data(), ws.k(i));
    if (!st) error.emplace(std::move(st).error());
    return !error;
  };
  if constexpr (is_fixed_table<Table>) {
    // NOTE: the stages of a fixed table unroll completely, so every a_ij is
    // a constant and each stage's right-hand side is scheduled together with
    // its neighbours' sums.
#pragma GCC unroll 16
    for (std::size_t i = 1; i < tab.stages; ++i) {
      if (!stage_i(i)) break;
    }
  } else {
    for (std::size_t i = 1; i < tab.stages; ++i) {
      if (!stage_i(i)) break;
    }
  }
  if (error) return fail(std::move(*error));
  return ok_status();
}

// The propagated (higher-order) and embedded (lower-order) solutions at
// component l from the stages in ws: each weighted sum is accumulated from
// 0 in stage order, then times h plus y[l].
// NOTE: always inlined: called from the step and from the rare rescaled
// norm, it would otherwise stay a call per component, some 10 % of a
// propagation with a point-mass force.
template <class Table, class Workspace>
[[gnu::always_inline]] inline std::pair<double, double> solutions_at(const Table& tab, const double* y, std::size_t l, double h,
                                       Workspace& ws) {
  const std::size_t m_weights = weight_count(tab);
  double sum = 0.0, sum_hat = 0.0;
  for (std::size_t j = 0; j < m_weights; ++j) {
    const double kjl = ws.k(j)[l];
    sum += tab.b[j] * kjl;
    sum_hat += tab.b_hat[j] * kjl;
  }
  return {sum * h + y[l], sum_hat * h + y[l]};
}

// The propagated solution alone at component l, the same sum as the first
// of solutions_at.
template <class Table, class Workspace>
[[gnu::always_inline]] inline double propagated_at(const Table& tab, const double* y, std::size_t l,
                                                   double h, Workspace& ws) {
  const std::size_t m_weights = weight_count(tab);
  double sum = 0.0;
  for (std::size_t j = 0; j < m_weights; ++j) sum += tab.b[j] * ws.k(j)[l];
  return sum * h + y[l];
}

// How many error terms (higher − lower) a step keeps for the rare rescaled
// norm: all of them for a fixed state of at most six components, none
// otherwise (the rescaled norm forms them again from the stages).
// NOTE: the six-component steps hold their derivative rows in registers
// and spill slots; a norm that read the rows back from the workspace made
// the compiler store every row a second time (some 3 % of a CR3BP run).
// Longer states read their rows from the workspace anyway, and keeping
// their terms made the low-thrust step too large to be inlined into its
// loop (8 % more instructions).
template <class Workspace>
inline constexpr std::size_t kept_error_terms = 0;
template <std::size_t N>
inline constexpr std::size_t kept_error_terms<FixedRkWorkspace<N>> = N <= 6 ? N : 0;
template <>
inline constexpr std::size_t kept_error_terms<HalvesRkWorkspace> = 6;

// The propagated solution into y_new from the stages in ws, and the
// Euclidean norm of (higher − lower) over its first min(state_error_dim, n)
// components.
// NOTE: split by hand at the error components: the components past them
// (a transition matrix, sensitivity columns) form no embedded sum, whatever
// the compiler would decide for one loop over both kinds. The plain norm is
// tried before the test for an exact 0, so that an ordinary step decides on
// one comparison.
template <class Table, class Workspace>
double propagated_with_error(const Table& tab, const double* y, std::size_t n, double h,
                             std::optional<std::size_t> state_error_dim, double* y_new,
                             Workspace& ws) {
  constexpr std::size_t kept = kept_error_terms<Workspace>;
  const std::size_t m = state_error_dim ? std::min(*state_error_dim, n) : n;
  std::array<double, kept> terms;
  double err_sq = 0.0;
  for (std::size_t l = 0; l < m; ++l) {
    const auto [high, low] = solutions_at(tab, y, l, h, ws);
    y_new[l] = high;
    if constexpr (kept > 0) terms[l] = high - low;
    err_sq += (high - low) * (high - low);
  }
  for (std::size_t l = m; l < ws.size(); ++l) y_new[l] = propagated_at(tab, y, l, h, ws);
  if (in_normal_range(err_sq)) return std::sqrt(err_sq);
  if (err_sq == 0.0 && zero_sum_exact(y_new, m)) return 0.0;
  if constexpr (kept > 0) {
    return euclidean_norm(err_sq, m, [&terms](std::size_t l) { return terms[l]; });
  } else {
    return euclidean_norm(err_sq, m, [&](std::size_t l) {
      const auto [high, low] = solutions_at(tab, y, l, h, ws);
      return high - low;
    });
  }
}

}  // namespace detail

// One step of size h (either sign) from (t, y): every stage is evaluated,
// the higher-order solution is written to y_new, and the result is the
// Euclidean norm of (higher − lower) over the first min(state_error_dim, n)
// components. A failing rhs ends the step with its error; no later stage
// runs.
template <class Table, class Rhs, class Workspace>
Result<double, rhs_error_t<Rhs>> explicit_rk_step(const Table& tab, const double* y, std::size_t n,
                                                  double t, double h, Rhs&& rhs,
                                                  std::optional<std::size_t> state_error_dim,
                                                  double* y_new, Workspace& ws) {
  if (auto st = detail::rk_stages(tab, y, n, t, h, rhs, ws); !st) {
    return fail(std::move(st).error());
  }
  return detail::propagated_with_error(tab, y, n, h, state_error_dim, y_new, ws);
}

// The same step with the fixed-size table of `method` (see
// with_fixed_table): bit for bit the step with butcher_table(method).
template <class Rhs, class Workspace>
Result<double, rhs_error_t<Rhs>> explicit_rk_step_fixed(
    RkMethod method, const double* y, std::size_t n, double t, double h, Rhs&& rhs,
    std::optional<std::size_t> state_error_dim, double* y_new, Workspace& ws) {
  return with_fixed_table(method, [&](const auto& tab) {
    return explicit_rk_step(tab, y, n, t, h, rhs, state_error_dim, y_new, ws);
  });
}

// One step that keeps both solutions of the pair: the propagated
// (higher-order) one in y_new, bit for bit that of explicit_rk_step, and the
// embedded (lower-order) one in y_emb, for drivers that weigh the error of
// each component against their own tolerances. y_new and y_emb must not
// alias y.
template <class Table, class Rhs, class Workspace>
Status<rhs_error_t<Rhs>> explicit_rk_step_pair(const Table& tab, const double* y,
                                               std::size_t n, double t, double h, Rhs&& rhs,
                                               double* y_new, double* y_emb, Workspace& ws) {
  if (auto st = detail::rk_stages(tab, y, n, t, h, rhs, ws); !st) return st;
  for (std::size_t l = 0; l < ws.size(); ++l) {
    std::tie(y_new[l], y_emb[l]) = detail::solutions_at(tab, y, l, h, ws);
  }
  return ok_status();
}

// Error of a step measured against the caller's tolerances, the weighted
// root-mean-square norm of Hairer, Nørsett & Wanner, Solving Ordinary
// Differential Equations I (2nd ed.), II.4, eq. (4.11):
//   sqrt(mean over l < m of ((y_new_l − y_emb_l) / (atol + rtol·max(|y_l|, |y_new_l|)))²).
// A step is within tolerance when this is at most 1. Zero when m = 0.
namespace detail {

// The weighted error of component l, (y_new_l − y_emb_l) / (atol +
// rtol·max(|y_l|, |y_new_l|)), where the max is std::fmax's (a NaN argument
// gives way to the other) written as a comparison that vectorises.
[[gnu::always_inline]] inline double scaled_error_at(const double* y, const double* y_new,
                                                     const double* y_emb, std::size_t l,
                                                     double rtol, double atol) {
  const double a = std::abs(y[l]), b = std::abs(y_new[l]);
  const double larger = (b > a || a != a) ? b : a;
  return (y_new[l] - y_emb[l]) / (atol + rtol * larger);
}

}  // namespace detail

// NOTE: the weighted errors are formed four at a time, side by side (the
// compiler vectorises them), and their squares summed one by one in
// component order: the same sum, to the bit, as one loop that does both, at
// a third of its instructions for a 42-value state. Always inlined: the
// longer body was otherwise called once a step from the N-body driver.
[[gnu::always_inline]] inline double scaled_error_rms(const double* y, const double* y_new,
                                                     const double* y_emb, std::size_t m,
                                                     double rtol, double atol) {
  if (m == 0) return 0.0;
  constexpr std::size_t kBlock = 4;
  double sum = 0.0;
  std::size_t l = 0;
  for (; l + kBlock <= m; l += kBlock) {
    double e[kBlock];
    for (std::size_t b = 0; b < kBlock; ++b) {
      e[b] = detail::scaled_error_at(y, y_new, y_emb, l + b, rtol, atol);
    }
    for (std::size_t b = 0; b < kBlock; ++b) sum += e[b] * e[b];
  }
  for (; l < m; ++l) {
    const double e = detail::scaled_error_at(y, y_new, y_emb, l, rtol, atol);
    sum += e * e;
  }
  return std::sqrt(sum / static_cast<double>(m));
}

}  // namespace tavex::integrate
