// The per-interval Hermite-Simpson defect, shared by the continuous and the
// discrete-throttle transcriptions: three right-hand-side evaluations each.
#include "core/lowthrust/collocation.hpp"

#include "core/forces/augmented_state.hpp"

namespace tavex::lowthrust {

namespace {

using forces::State7;

// Throttles of one interval: at its two nodes and at its midpoint.
struct IntervalThrottle {
  double start;
  double end;
  double mid;
};

// Appends the 7 defects of the interval [s, s + h] between nodes k and k+1.
template <class ThrottleOf>
Status<DefectError> append_interval(const CollocationNodes& nodes, std::size_t k, double s,
                                    double h, ThrottleOf&& throttle_of,
                                    std::vector<double>& out) {
  const std::vector<double>& xk = (*nodes.states)[k];
  const std::vector<double>& xk1 = (*nodes.states)[k + 1];
  const std::vector<double>& uk = (*nodes.controls)[k];
  const std::vector<double>& uk1 = (*nodes.controls)[k + 1];
  if (xk.size() != 7 || xk1.size() != 7) {
    return fail(DefectError{DefectFailure::InvalidNode, "every state must have length 7"});
  }
  if (uk.size() != 3 || uk1.size() != 3) {
    return fail(DefectError{DefectFailure::InvalidNode, "every control must have length 3"});
  }
  const IntervalThrottle throttle = throttle_of(uk, uk1);
  auto f = [&](double t, const double* x, double thr, double alpha,
               double beta) -> Result<State7, DefectError> {
    const forces::ThrustParams thrust{nodes.t_max, nodes.isp, thr,
                                      forces::direction_from_angles(alpha, beta)};
    auto d = forces::augmented_eom_7d(*nodes.forces, nodes.observer, t, x, thrust);
    if (!d) return fail(DefectError{DefectFailure::Evaluation, std::move(d).error().text});
    return *d;
  };
  auto fk = f(s, xk.data(), throttle.start, uk[1], uk[2]);
  if (!fk) return fail(std::move(fk).error());
  auto fk1 = f(s + h, xk1.data(), throttle.end, uk1[1], uk1[2]);
  if (!fk1) return fail(std::move(fk1).error());
  State7 xm{};
  for (std::size_t i = 0; i < 7; ++i) {
    xm[i] = (xk[i] + xk1[i]) * 0.5 + ((*fk)[i] - (*fk1)[i]) * (0.125 * h);
  }
  // NOTE: the midpoint direction comes from the averaged angles, not from
  // the average of the two node directions.
  const double alpha_m = (uk[1] + uk1[1]) * 0.5;
  const double beta_m = (uk[2] + uk1[2]) * 0.5;
  auto fm = f(s + 0.5 * h, xm.data(), throttle.mid, alpha_m, beta_m);
  if (!fm) return fail(std::move(fm).error());
  for (std::size_t i = 0; i < 7; ++i) {
    out.push_back(xk1[i] - xk[i] - ((*fk)[i] + 4.0 * (*fm)[i] + (*fk1)[i]) * (h / 6.0));
  }
  return ok_status();
}

}  // namespace

Result<std::vector<double>, DefectError> continuous_collocation_defects(
    const CollocationNodes& nodes, double t0, double tf) {
  if (nodes.states->size() < 2 || nodes.controls->size() != nodes.states->size()) {
    return fail(DefectError{DefectFailure::InvalidNode,
                            "states and controls must have the same length of at least 2"});
  }
  const std::size_t n = nodes.states->size() - 1;
  const double h = (tf - t0) / static_cast<double>(n);
  auto throttle_of = [](const std::vector<double>& uk, const std::vector<double>& uk1) {
    return IntervalThrottle{uk[0], uk1[0], (uk[0] + uk1[0]) * 0.5};
  };
  std::vector<double> out;
  out.reserve(7 * n);
  for (std::size_t k = 0; k < n; ++k) {
    const double s = static_cast<double>(k) * h + t0;
    if (auto st = append_interval(nodes, k, s, h, throttle_of, out); !st) {
      return fail(std::move(st).error());
    }
  }
  return out;
}

Result<std::vector<double>, DefectError> discrete_collocation_defects(
    const CollocationNodes& nodes, const std::vector<int>& levels,
    const std::vector<double>& t_nodes) {
  const std::size_t n_nodes = nodes.states->size();
  if (n_nodes < 2 || nodes.controls->size() != n_nodes || levels.size() + 1 != n_nodes ||
      t_nodes.size() != n_nodes) {
    return fail(DefectError{DefectFailure::InvalidNode,
                            "states/controls/levels/t_nodes lengths must be N+1/N+1/N/N+1"});
  }
  const std::size_t n = nodes.states->size() - 1;
  std::vector<double> out;
  out.reserve(7 * n);
  for (std::size_t k = 0; k < n; ++k) {
    const double throttle = static_cast<double>(levels[k]) / 100.0;
    auto throttle_of = [throttle](const std::vector<double>&, const std::vector<double>&) {
      return IntervalThrottle{throttle, throttle, throttle};
    };
    // NOTE: the end node is evaluated at t_nodes[k] + h_k, which may differ
    // from t_nodes[k+1] in the last bits.
    const double h = t_nodes[k + 1] - t_nodes[k];
    if (auto st = append_interval(nodes, k, t_nodes[k], h, throttle_of, out); !st) {
      return fail(std::move(st).error());
    }
  }
  return out;
}

}  // namespace tavex::lowthrust
