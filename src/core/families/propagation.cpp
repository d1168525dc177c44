// One-call propagations from time 0 for the periodic-orbit solvers.
#include "core/families/propagation.hpp"

#include <cmath>
#include <new>
#include <utility>

#include "core/integrate/landing_steps.hpp"

namespace tavex::families {

namespace {
constexpr const char* kBadMaxStep = "max_step must be positive";

restricted::PropagationRequest request_from_zero(const restricted::State6& state,
                                                 std::vector<double> t_eval, double rtol,
                                                 double atol, std::optional<double> max_step) {
  restricted::PropagationRequest r;
  r.t_span = {0.0, t_eval.empty() ? 0.0 : t_eval.back()};
  r.t_eval = std::move(t_eval);
  r.initial_state = state;
  r.rtol = rtol;
  r.atol = atol;
  r.max_step = max_step;  // max_steps left unset: the default budget of 500000
  return r;
}
}  // namespace

Result<restricted::Cr3bpStmResult, restricted::PropagateError> propagate_stm_from_zero(
    double mu, const restricted::State6& state, std::vector<double> t_eval, double rtol,
    double atol, std::optional<double> max_step) {
  if (max_step && !(*max_step > 0.0)) return fail(restricted::PropagateError(kBadMaxStep));
  return restricted::propagate_cr3bp_stm(
      mu, request_from_zero(state, std::move(t_eval), rtol, atol, max_step));
}

Result<restricted::Cr3bpStateResult, restricted::PropagateError> propagate_states_from_zero(
    double mu, const restricted::State6& state, std::vector<double> t_eval, double rtol,
    double atol, std::optional<double> max_step) {
  if (max_step && !(*max_step > 0.0)) {
    return fail(restricted::PropagateError(kBadMaxStep));
  }
  return restricted::propagate_cr3bp(
      mu, request_from_zero(state, std::move(t_eval), rtol, atol, max_step));
}

Result<restricted::Cr3bpStateResult, std::string> propagate_from_zero(
    double mu, const restricted::State6& state, std::vector<double> t_eval, double rtol,
    double atol, std::optional<double> max_step) {
  auto r = propagate_states_from_zero(mu, state, std::move(t_eval), rtol, atol, max_step);
  if (!r) return fail(std::move(r.error().message));
  return std::move(*r);
}

std::vector<double> sample_times(double period, std::size_t n) {
  // NOTE: a count beyond what a vector can hold is an allocation failure
  // like any other, not a length error.
  if (n > std::vector<double>().max_size()) throw std::bad_alloc();
  std::vector<double> t(n);
  const double dt = period / static_cast<double>(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) t[i] = static_cast<double>(i) * dt;
  t[n - 1] = period;
  return t;
}

std::uint64_t fewest_recording_steps(const std::vector<double>& t_eval) {
  if (t_eval.empty()) return 0;
  std::size_t i = 0;
  // NOTE: as the propagation records, a time once the clock has reached it;
  // a time ahead, however little, ends a step of its own.
  auto record_reached = [&](double t) {
    while (i < t_eval.size() && t_eval[i] <= t) ++i;
  };
  // Times at the start are recorded before any step.
  record_reached(0.0);
  std::uint64_t steps = 0;
  while (i < t_eval.size()) {
    ++steps;
    record_reached(t_eval[i]);
  }
  return steps;
}

}  // namespace tavex::families
