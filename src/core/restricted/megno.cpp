// CR3BP and BCR4BP MEGNO propagators: the shared loop on the 14-value state,
// with the tangent vector renormalised between steps.
#include "core/restricted/megno.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/hot_path.hpp"
#include "core/restricted/propagation_loop.hpp"

namespace tavex::restricted {

namespace {

// Rescale δ to unit length once its norm leaves [1e-100, 1e100]. S1 and S2
// stay as they are: the integrand (δ·δ̇)/|δ|² does not depend on the scale.
void renormalise_tangent(MegnoState& s) {
  double norm_sq = 0.0;
  for (std::size_t i = 6; i < 12; ++i) norm_sq += s[i] * s[i];
  const double norm = std::sqrt(norm_sq);
  if (std::isinf(norm) || !(norm_sq > 0.0) || (1e-100 <= norm && norm <= 1e100)) return;
  for (std::size_t i = 6; i < 12; ++i) s[i] /= norm;
}

template <class Eom>
Result<MegnoResult, PropagateError> propagate_megno(const PropagationRequest& request,
                                                 const std::optional<State6>& initial_delta,
                                                 Eom&& eom) {
  const std::size_t n = request.t_eval.size();
  MegnoResult out;
  reserve_records(out.states, n);
  reserve_records(out.deltas, n);
  reserve_records(out.y, n);
  reserve_records(out.ybar, n);
  reserve_records(out.time, n);
  MegnoState y{};
  std::copy(request.initial_state.begin(), request.initial_state.end(), y.begin());
  const State6 delta = initial_delta.value_or(State6{1.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  std::copy(delta.begin(), delta.end(), y.begin() + 6);
  auto rhs = [&eom](double t, const double* s, double* ds) {
    eom(t, s, ds);
    return RhsStatus(Unit{});
  };
  auto record = [&](double label, double t, const MegnoState& s) {
    State6& state = out.states.emplace_back();
    std::copy(s.begin(), s.begin() + 6, state.begin());
    State6& tangent = out.deltas.emplace_back();
    std::copy(s.begin() + 6, s.begin() + 12, tangent.begin());
    out.y.push_back(t > 0.0 ? 2.0 * s[12] / t : 0.0);
    out.ybar.push_back(t > 0.0 ? s[13] / t : 0.0);
    out.time.push_back(label);
  };
  auto run = run_propagation_loop(loop_settings(request, Continuation::time, 6), y, rhs,
                                  renormalise_tangent, record);
  if (!run) return fail(std::move(run).error());
  out.outcome = *run;
  return out;
}

}  // namespace

TAVEX_HOT_PATH
Result<MegnoResult, PropagateError> propagate_cr3bp_megno(
    double mu, const PropagationRequest& request, const std::optional<State6>& initial_delta) {
  return propagate_megno(request, initial_delta, [mu](double t, const double* s, double* ds) {
    cr3bp_megno_eom(mu, t, s, ds);
  });
}

TAVEX_HOT_PATH
Result<MegnoResult, PropagateError> propagate_bcr4bp_megno(
    double mu, const SunModel& sun, const PropagationRequest& request,
    const std::optional<State6>& initial_delta) {
  return propagate_megno(request, initial_delta,
                         [mu, sun](double t, const double* s, double* ds) {
                           bcr4bp_megno_eom(mu, sun, t, s, ds);
                         });
}

}  // namespace tavex::restricted
