// Damped Gauss-Newton multiple shooting over force-model segments.
#include "core/shooting/multiple_shooting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "core/base/format.hpp"
#include "core/base/worker_pool.hpp"
#include "core/forces/compiled_stm.hpp"
#include "core/forces/ephemeris.hpp"
#include "core/forces/evaluate.hpp"
#include "core/integrate/step_budget.hpp"
#include "core/shooting/console.hpp"
#include "core/shooting/gauss_solve.hpp"
#include "core/spice/cache_state.hpp"

namespace tavex::shooting {

namespace {

constexpr double kInitialDamping = 1e-6;
constexpr double kMinDamping = 1e-10;
constexpr double kDampingGrowth = 10.0;
constexpr std::size_t kMaxSolves = 8;    // damping increases per iteration
constexpr std::size_t kMaxTrials = 16;   // step halvings per solve: α = 1 … 2^-15
constexpr std::size_t kStallRuns = 5;    // iterations in a row below the improvement floor
constexpr double kStallImprovement = 5e-4;
constexpr double kInf = std::numeric_limits<double>::infinity();

struct SegmentPartials {
  forces::Stm6 phi{};  // ∂e_i/∂x_i, row-major
  State6 end{};        // e_i
  State6 f_start{};    // (v, a) at the segment's start node
  State6 g_end{};      // (v, a) at its end state
};

// |v|, with NaN read as +inf: an undefined defect is as far from continuous
// as a defect can be, and no maximum may hide it.
double defect_size(double v) {
  return std::isnan(v) ? kInf : std::abs(v);
}

// Largest defect size over `values`, from 0.
double max_abs(const std::vector<double>& values) {
  double m = 0.0;
  for (double v : values) m = std::max(m, defect_size(v));
  return m;
}

// Largest unweighted position and velocity defects over all segments,
// from the end states and nodes themselves (exact for any weight).
std::pair<double, double> split_defects(const std::vector<State6>& ends,
                                        const std::vector<State6>& nodes) {
  double pos = 0.0;
  double vel = 0.0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    for (std::size_t a = 0; a < 6; ++a) {
      double& slot = a < 3 ? pos : vel;
      slot = std::max(slot, defect_size(ends[i][a] - nodes[i + 1][a]));
    }
  }
  return {pos, vel};
}

class Corrector {
 public:
  Corrector(const forces::ForceList& forces, std::string_view observer,
            const ShootingSettings& settings)
      : forces_(forces), observer_(observer), settings_(settings) {}

  // Column map: block index of every free node, none for fixed ones.
  void map_columns(std::size_t n_nodes) {
    block_.assign(n_nodes, std::nullopt);
    n_free_ = 0;
    for (std::size_t k = 0; k < n_nodes; ++k) {
      bool fixed = false;
      if (settings_.fixed_node_mask) {
        fixed = (*settings_.fixed_node_mask)[k];
      } else if (settings_.fix_first_node) {
        fixed = k == 0;
      }
      if (!fixed) block_[k] = n_free_++;
    }
    n_unknowns_ = 6 * n_free_ + (settings_.var_time ? n_nodes : 0);
  }
  std::size_t n_free() const { return n_free_; }

  Result<MultipleShootingRecord> run(std::vector<double> times, std::vector<State6> states);

 private:
  Result<forces::CompiledStmResult> propagate(double t0, double t1, const State6& x0) const {
    return forces::propagate_compiled_stm(forces_, observer_, {t0, t1}, {t0, t1}, x0,
                                          settings_.rtol, 0.1 * settings_.rtol,
                                          settings_.max_step, integrate::kDefaultMaxSteps,
                                          settings_.method);
  }

  Result<State6> rates(const State6& x, double t) const {
    auto acc = forces::compute_total_acceleration_and_jacobian(forces_, x.data(), observer_, t);
    if (!acc) return fail(std::move(acc).error().text);
    return State6{x[3], x[4], x[5], (*acc)[0], (*acc)[1], (*acc)[2]};
  }

  Result<SegmentPartials> segment_partials(const std::vector<double>& t,
                                           const std::vector<State6>& x, std::size_t i) const {
    auto run = propagate(t[i], t[i + 1], x[i]);
    if (!run) return fail(std::move(run).error());
    if (run->states.empty()) return fail("empty propagation result");
    if (run->stms.empty()) return fail("empty STM result");
    SegmentPartials p;
    p.end = run->states.back();
    p.phi = run->stms.back();
    auto f = rates(x[i], t[i]);
    if (!f) return fail(std::move(f).error());
    p.f_start = *f;
    auto g = rates(p.end, t[i + 1]);
    if (!g) return fail(std::move(g).error());
    p.g_end = *g;
    return p;
  }

  Result<State6> segment_end(const std::vector<double>& t, const std::vector<State6>& x,
                             std::size_t i) const {
    auto run = propagate(t[i], t[i + 1], x[i]);
    if (!run) return fail(std::move(run).error());
    if (run->states.empty()) return fail("empty propagation result");
    return run->states.back();
  }

  // fn(i) for every segment, serially or on the pool, in index order.
  template <class T, class Fn>
  std::vector<T> each_segment(std::size_t n_segments, Fn&& fn) const {
    return parallel_map<T>(n_segments, settings_.parallel, fn);
  }

  std::vector<double> jacobian(const std::vector<SegmentPartials>& parts) const;
  bool line_search(const std::vector<double>& jtj, const std::vector<double>& rhs, double m,
                   double& damping, std::vector<double>& times,
                   std::vector<State6>& states) const;
  std::optional<double> trial_defect(const std::vector<double>& times,
                                     const std::vector<State6>& states) const;

  const forces::ForceList& forces_;
  std::string_view observer_;
  const ShootingSettings& settings_;
  std::vector<std::optional<std::size_t>> block_;
  std::size_t n_free_ = 0;
  std::size_t n_unknowns_ = 0;
};

// Dense 6(N−1) × n Jacobian of the defects, row-major.
std::vector<double> Corrector::jacobian(const std::vector<SegmentPartials>& parts) const {
  const std::size_t n = n_unknowns_;
  const double w = settings_.vel_weight;
  std::vector<double> jac(6 * parts.size() * n, 0.0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const SegmentPartials& p = parts[i];
    for (std::size_t a = 0; a < 6; ++a) {
      double* row = jac.data() + (6 * i + a) * n;
      const double scale = a < 3 ? 1.0 : w;
      if (block_[i]) {
        const std::size_t col = 6 * *block_[i];
        for (std::size_t b = 0; b < 6; ++b) {
          row[col + b] = a < 3 ? p.phi[6 * a + b] : w * p.phi[6 * a + b];
        }
      }
      if (block_[i + 1]) row[6 * *block_[i + 1] + a] = -scale;
      if (settings_.var_time) {
        // ∂e_i/∂t_i = −Φ_i·f_i: moving the start time with the start state
        // held shifts the whole arc, and the shift is carried to the end
        // by the state-transition matrix. ∂e_i/∂t_{i+1} = g_i.
        const std::size_t tcol = 6 * n_free_ + i;
        double phi_f = 0.0;
        for (std::size_t b = 0; b < 6; ++b) phi_f += p.phi[6 * a + b] * p.f_start[b];
        row[tcol] = a < 3 ? -phi_f : -(w * phi_f);
        row[tcol + 1] = a < 3 ? p.g_end[a] : w * p.g_end[a];
      }
    }
  }
  return jac;
}

// Normal equations of the Gauss-Newton step: JᵀJ (n × n, row-major) and
// −Jᵀr, the products summed over the rows in order, each row's structural
// zeros skipped.
std::pair<std::vector<double>, std::vector<double>> normal_equations(
    const std::vector<double>& jac, const std::vector<double>& r, std::size_t n) {
  std::vector<double> jtj(n * n, 0.0);
  std::vector<double> rhs(n, 0.0);
  std::vector<std::size_t> nonzero;
  for (std::size_t row = 0; row < r.size(); ++row) {
    const double* jr = jac.data() + row * n;
    nonzero.clear();
    for (std::size_t c = 0; c < n; ++c) {
      if (jr[c] != 0.0) nonzero.push_back(c);
    }
    for (std::size_t p : nonzero) {
      for (std::size_t q : nonzero) jtj[p * n + q] += jr[p] * jr[q];
      rhs[p] += jr[p] * r[row];
    }
  }
  for (double& v : rhs) v = -v;
  return {std::move(jtj), std::move(rhs)};
}

Result<MultipleShootingRecord> Corrector::run(std::vector<double> times,
                                              std::vector<State6> states) {
  MultipleShootingRecord rec;
  rec.status = ShootingStatus::MaxIterations;
  rec.position_residual = kInf;
  rec.velocity_residual = kInf;
  const std::size_t n_seg = times.size() - 1;
  const double w = settings_.vel_weight;
  double damping = kInitialDamping;
  std::size_t stall_count = 0;

  for (std::size_t k = 1; k <= settings_.max_iter; ++k) {
    auto outcomes = each_segment<Result<SegmentPartials>>(
        n_seg, [&](std::size_t i) { return segment_partials(times, states, i); });
    std::vector<SegmentPartials> parts;
    parts.reserve(n_seg);
    std::vector<State6> ends;
    ends.reserve(n_seg);
    for (auto& o : outcomes) {
      if (!o) return fail(std::move(o).error());
      parts.push_back(*o);
      ends.push_back(o->end);
    }

    const std::vector<double> r = build_residual(ends, states, n_seg, w);
    const double m = max_abs(r);
    std::tie(rec.position_residual, rec.velocity_residual) = split_defects(ends, states);
    rec.residual_history.push_back(m);
    if (settings_.verbose) {
      write_progress_line(format("Iteration {}: max_residual = {}", k, fmt_exp(m, 2)));
    }
    // NOTE: a NaN defect counts as +inf in every maximum, so nodes with
    // undefined defects never converge and report an infinite residual.
    if (m < settings_.tolerance) {
      rec.status = ShootingStatus::Converged;
      break;
    }
    if (rec.residual_history.size() >= 2) {
      const double previous = rec.residual_history[rec.residual_history.size() - 2];
      const double improvement = 1.0 - m / previous;
      stall_count = improvement < kStallImprovement ? stall_count + 1 : 0;
      if (stall_count >= kStallRuns) {
        if (settings_.verbose) {
          write_progress_line(format("Iteration {}: stalled (improvement {}%), stopping", k,
                                     fmt_fixed(100.0 * improvement, 3)));
        }
        rec.status = ShootingStatus::Stagnated;
        break;
      }
    }

    const auto [jtj, rhs] = normal_equations(jacobian(parts), r, n_unknowns_);
    if (!line_search(jtj, rhs, m, damping, times, states)) {
      if (settings_.verbose) {
        write_progress_line(
            format("Iteration {}: line search stalled, stopping at residual {}", k, fmt_exp(m, 2)));
      }
      rec.status = ShootingStatus::Stagnated;
      break;
    }
    damping = std::max(damping / 2.0, kMinDamping);
  }

  rec.t_patch = std::move(times);
  rec.state_patch = std::move(states);
  rec.iterations = rec.residual_history.size();
  rec.max_residual = rec.residual_history.empty() ? kInf : rec.residual_history.back();
  return rec;
}

// Up to kMaxSolves damped solves, each followed by up to kMaxTrials halved
// steps; the first trial whose largest defect falls below m replaces the
// nodes. The damping grows tenfold after every solve without one.
bool Corrector::line_search(const std::vector<double>& jtj, const std::vector<double>& rhs,
                            double m, double& damping, std::vector<double>& times,
                            std::vector<State6>& states) const {
  const std::size_t n = n_unknowns_;
  const std::size_t n_nodes = times.size();
  std::vector<double> trial_times(n_nodes);
  std::vector<State6> trial_states(n_nodes);
  for (std::size_t solve = 1; solve <= kMaxSolves; ++solve) {
    std::vector<double> aug(n * (n + 1));
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t q = 0; q < n; ++q) aug[p * (n + 1) + q] = jtj[p * n + q];
      aug[p * (n + 1) + p] += damping;
      aug[p * (n + 1) + n] = rhs[p];
    }
    const std::vector<double> dx = gauss_solve_augmented(aug, n);

    double alpha = 1.0;
    for (std::size_t trial = 0; trial < kMaxTrials; ++trial, alpha *= 0.5) {
      for (std::size_t node = 0; node < n_nodes; ++node) {
        trial_times[node] =
            settings_.var_time ? times[node] + alpha * dx[6 * n_free_ + node] : times[node];
        trial_states[node] = states[node];
        if (block_[node]) {
          for (std::size_t a = 0; a < 6; ++a) {
            trial_states[node][a] += alpha * dx[6 * *block_[node] + a];
          }
        }
      }
      auto m_trial = trial_defect(trial_times, trial_states);
      if (m_trial && *m_trial < m) {
        times = std::move(trial_times);
        states = std::move(trial_states);
        return true;
      }
    }
    if (solve < kMaxSolves) damping *= kDampingGrowth;
  }
  return false;
}

// Largest defect of the trial nodes; none when a segment fails.
std::optional<double> Corrector::trial_defect(const std::vector<double>& times,
                                              const std::vector<State6>& states) const {
  const std::size_t n_seg = times.size() - 1;
  auto outcomes = each_segment<Result<State6>>(
      n_seg, [&](std::size_t i) { return segment_end(times, states, i); });
  std::vector<State6> ends;
  ends.reserve(n_seg);
  for (auto& e : outcomes) {
    if (!e) return std::nullopt;
    ends.push_back(*e);
  }
  return max_abs(build_residual(ends, states, n_seg, settings_.vel_weight));
}

}  // namespace

std::vector<double> build_residual(const std::vector<State6>& end_states,
                                   const std::vector<State6>& node_states,
                                   std::size_t n_segments, double vel_weight) {
  std::vector<double> r(6 * n_segments);
  for (std::size_t i = 0; i < n_segments; ++i) {
    for (std::size_t a = 0; a < 3; ++a) r[6 * i + a] = end_states[i][a] - node_states[i + 1][a];
    for (std::size_t a = 3; a < 6; ++a) {
      r[6 * i + a] = (end_states[i][a] - node_states[i + 1][a]) * vel_weight;
    }
  }
  return r;
}

Result<MultipleShootingRecord> multiple_shooting_correct(const forces::ForceList& forces,
                                                         std::string_view observer,
                                                         const std::vector<double>& t_patch,
                                                         const std::vector<State6>& state_patch,
                                                         const ShootingSettings& settings,
                                                         const ephem::EphemSource& source) {
  const std::size_t n_nodes = t_patch.size();
  if (n_nodes < 2) return fail("need at least 2 patch points");
  if (state_patch.size() != n_nodes) {
    return fail(format("state_patch length {} != t_patch length {}", state_patch.size(), n_nodes));
  }
  if (settings.fixed_node_mask && settings.fixed_node_mask->size() != n_nodes) {
    return fail(format("fixed_node_mask length {} != n_nodes {}",
                       settings.fixed_node_mask->size(), n_nodes));
  }
  Corrector corrector(forces, observer, settings);
  corrector.map_columns(n_nodes);
  if (corrector.n_free() == 0) return fail("all nodes fixed, no free variables");

  // Every force evaluation of the run reads the cache it started with and
  // refuses SPICE when no cache answers: on this thread, and in every task it
  // hands to the pool's threads (the pool carries both); other threads keep
  // their own.
  const forces::ScopedEphemSource run_source(source);
  const ephem::StrictGuard strict;
  return corrector.run(t_patch, state_patch);
}

}  // namespace tavex::shooting
