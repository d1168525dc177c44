// Adaptive integration of y' = f(t, y) to a list of output times with one
// embedded Runge-Kutta pair, with optional event location by bisection on
// the pair's own steps (step control: Hairer, Nørsett & Wanner, Solving
// Ordinary Differential Equations I, 2nd ed., II.4).
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/interrupt.hpp"
#include "core/base/result.hpp"
#include "core/integrate/butcher.hpp"
#include "core/integrate/landing_steps.hpp"
#include "core/integrate/rk_step.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/integrate/step_budget.hpp"
#include "core/integrate/step_controller.hpp"

namespace tavex::integrate {

// How a run is controlled. rtol and atol weigh the embedded error of every
// step (and shape the first step); a step is accepted when the weighted RMS
// error is at most 1.
struct AdaptiveSettings {
  double rtol;
  double atol;
  double max_step = std::numeric_limits<double>::infinity();  // largest |h|; positive
  unsigned long long max_steps = kDefaultMaxSteps;             // attempts of any kind
  std::optional<std::size_t> state_error_dim;                  // leading components in the error
};

// One event: g(t, y) with y a std::span<const double> of the state, returning
// Result<double, E>. A crossing counts when g changes sign in the allowed
// direction: > 0 rising only, < 0 falling only, 0 or NaN both.
template <class G>
struct EventSpec {
  G function;
  bool terminal = false;
  double direction = 0.0;
};

// NOTE: the driver returns what it sampled whatever the end (RunEnd); the
// entry points warn of the ends that leave output times unreached for no
// reason the caller already sees, and refuse a run that could not start.

// The record of one run.
struct EventSolveResult {
  std::optional<std::size_t> terminal_event;     // event that ended the run
  std::vector<double> time;                      // sampled output times, then a terminal crossing
  std::vector<std::vector<double>> states;       // the state at each entry of `time`
  std::vector<std::vector<double>> t_events;     // crossing times, one list per event
  std::vector<std::vector<std::vector<double>>> y_events;  // crossing states, parallel
  RunOutcome outcome;                            // how the run ended, where, its steps
  std::optional<RunFailure> refused;             // a run that could not start, and why
};

// A callback failure that must end a run at once, also where the driver
// would otherwise carry on (a failed evaluation during a crossing search).
// Error types opt in with `bool interrupts() const`; the Python adapters use
// it for KeyboardInterrupt and SystemExit, which stay pending for the caller.
template <class E>
bool failure_interrupts(const E& error) {
  if constexpr (requires {
                  { error.interrupts() } -> std::convertible_to<bool>;
                }) {
    return error.interrupts();
  } else {
    return false;
  }
}

namespace detail {

// Largest number of event evaluations in one crossing search.
inline constexpr int kMaxBisections = 60;

struct NoEvent {
  Result<double, Unit> operator()(double, std::span<const double>) const { return 0.0; }
};

// Tells an event function that opts in (`void nan_in_search(double t)`)
// that it gave NaN at t during a crossing search, which then stopped.
template <class G>
void note_nan_in_search(G& g, double t) {
  if constexpr (requires { g.nan_in_search(t); }) g.nan_in_search(t);
}

// Tells an event function that opts in (`void failure_passed_over(double t)`)
// that the run did not stop for its failure at t: the failure lay beyond a
// terminal crossing that ended the run, or came after the one it stopped for.
template <class G>
void note_failure_passed_over(G& g, double t) {
  if constexpr (requires { g.failure_passed_over(t); }) g.failure_passed_over(t);
}

inline bool event_fires(double g_old, double g_new, double direction) {
  if (g_old == 0.0) return false;
  const bool rising = g_old < 0.0 && g_new >= 0.0 && !(direction < 0.0);
  const bool falling = g_old > 0.0 && g_new <= 0.0 && !(direction > 0.0);
  return rising || falling;
}

// Scratch of one run: stage storage and the states of a step and of the
// trial steps of a crossing search, allocated once per run.
struct DriverScratch {
  explicit DriverScratch(std::size_t n) : y_new(n), y_emb(n), trial(n), trial_emb(n), last(n) {
    ws.resize(n);
  }
  RkWorkspace ws;
  std::vector<double> y_new, y_emb;
  std::vector<double> trial, trial_emb, last;
};

struct Crossing {
  double t;
  std::vector<double> y;
};

// The crossings located in one step, as (event index, crossing).
using StepCrossings = std::vector<std::pair<std::size_t, Crossing>>;

// Keeps the crossings of one step that happened: those up to the earliest
// terminal crossing in time (ties in list order), which ends the run. Returns
// its position, the last one kept, or nothing when no terminal event fired.
// NOTE: a crossing after the run's end did not happen, and the terminal
// event that ends the run is the one the motion meets first; ruled by list
// order instead, the result depended on whether the crossings shared a
// step, that is on the step sizes (the rule of scipy's solve_ivp).
template <class G>
std::optional<std::size_t> keep_until_terminal(StepCrossings& crossings,
                                               const std::vector<EventSpec<G>>& events,
                                               double dir) {
  const auto is_terminal = [&](const auto& c) { return events[c.first].terminal; };
  if (std::none_of(crossings.begin(), crossings.end(), is_terminal)) return std::nullopt;
  std::stable_sort(crossings.begin(), crossings.end(), [dir](const auto& a, const auto& b) {
    return (a.second.t - b.second.t) * dir < 0.0;
  });
  const auto first = std::find_if(crossings.begin(), crossings.end(), is_terminal);
  crossings.erase(first + 1, crossings.end());
  return crossings.size() - 1;
}

// How a crossing search ended: with a crossing to record, abandoned without
// one (the event function failed or gave NaN), or with the whole run to end
// (f failed, or a failure that interrupts).
struct CrossingSearch {
  enum class End { located, abandoned, run_ends };
  End end;
  Crossing crossing;  // when located; when abandoned, its t is where g failed
};

// Locates the crossing of g within the accepted step (t, y) → (t + h, ·),
// g(t, y) = g0, by bisection on θ ∈ (0, 1): each trial takes one step of
// the pair of size θ·h from (t, y) and evaluates g on that state, so the
// crossing lies on the integrator's own solution rather than on the chord.
// The search ends on an exact zero or after kMaxBisections evaluations, and
// reports the final trial.
// NOTE: a failing callback leaves no crossing: the last trial that worked
// is not one, and the bracket around the true one may still be wide. A
// failing g abandons the search; a failing f ends the run, as it does
// outside a search. A NaN from g abandons the search too: it has no sign to
// bisect on, and taken as either sign it would bracket the edge of the
// region where g is undefined instead of the crossing.
template <class Rhs, class G>
CrossingSearch refine_crossing(const ButcherTable& tab, Rhs& f, G& g, double t,
                               std::span<const double> y, double h, double g0,
                               DriverScratch& s) {
  using End = CrossingSearch::End;
  const std::size_t n = y.size();
  double lo = 0.0, hi = 1.0, g_lo = g0;
  double t_last = t + h;
  for (int i = 0; i < kMaxBisections; ++i) {
    const double theta = (lo + hi) / 2.0;
    // The trial state belongs to the time reported with it, t + θ·h as
    // rounded, not to the unrounded t + θ·h.
    const double t_theta = t + theta * h;
    auto st = explicit_rk_step_pair(tab, y.data(), n, t, t_theta - t, f, s.trial.data(),
                                    s.trial_emb.data(), s.ws);
    if (!st) return {End::run_ends, {}};
    std::swap(s.trial, s.last);
    t_last = t_theta;
    auto v = g(t_last, std::span<const double>(s.last));
    if (!v) {
      return {failure_interrupts(v.error()) ? End::run_ends : End::abandoned, {t_last, {}}};
    }
    if (std::isnan(*v)) {
      note_nan_in_search(g, t_last);
      return {End::abandoned, {t_last, {}}};
    }
    if (*v == 0.0) break;
    if ((*v > 0.0) == (g_lo > 0.0)) {
      lo = theta;
      g_lo = *v;
    } else {
      hi = theta;
    }
  }
  return {End::located, Crossing{t_last, s.last}};
}

// An event whose course within a step is unknown: its function failed at
// the step's end, or, for a terminal event, in the search of its crossing,
// or it was not evaluated at the step's end after such a failure.
struct UnsettledEvent {
  std::size_t index;
  double g_old;     // its value at the step's start
  double t_failed;  // where its function failed (NaN: not evaluated)
};

// Whether a step with `unsettled` events still reaches its earliest terminal
// crossing among `crossings`, the others' crossings of the step. It does
// when each unsettled event function can be evaluated at that crossing: its
// failure lies beyond it (or it did not keep the run from it), and the run
// ends there as shorter steps would end it; a crossing of an unsettled event
// before it, located on the step cut short there, is added to `crossings`.
// False, when the run ends at the step's start: no terminal crossing, an
// unsettled function failing there too, a terminal crossing before it that
// cannot be located, or a search that ends the run.
// NOTE: without this, a later failure of an unrelated event function undid
// a terminal crossing that shorter steps would have ended the run at.
template <class Rhs, class G>
bool terminal_precedes_failures(const ButcherTable& tab, Rhs& f,
                                std::vector<EventSpec<G>>& events,
                                const std::vector<UnsettledEvent>& unsettled, double t,
                                std::span<const double> y, double dir, StepCrossings& crossings,
                                DriverScratch& s) {
  // NOTE: a run that ends at the step's start stops for the first failure
  // in list order, as it did before events after it were evaluated; the
  // later failures, and those of the checks below, are not warned of.
  const auto ends_at_start = [&] {
    for (std::size_t k = 1; k < unsettled.size(); ++k) {
      note_failure_passed_over(events[unsettled[k].index].function, unsettled[k].t_failed);
    }
    return false;
  };
  const std::optional<std::size_t> terminal = keep_until_terminal(crossings, events, dir);
  if (!terminal) return ends_at_start();
  const Crossing end = crossings[*terminal].second;
  for (const UnsettledEvent& u : unsettled) {
    EventSpec<G>& event = events[u.index];
    auto g = event.function(end.t, std::span<const double>(end.y));
    if (!g) {
      if (failure_interrupts(g.error())) return false;
      note_failure_passed_over(event.function, end.t);
      return ends_at_start();
    }
    if (!event_fires(u.g_old, *g, event.direction)) continue;
    auto search = refine_crossing(tab, f, event.function, t, y, end.t - t, u.g_old, s);
    using End = CrossingSearch::End;
    if (search.end == End::run_ends) return false;
    if (search.end == End::abandoned && event.terminal) {
      note_failure_passed_over(event.function, search.crossing.t);
      return ends_at_start();
    }
    if (search.end == End::located) crossings.emplace_back(u.index, std::move(search.crossing));
  }
  const double t_end = crossings[*keep_until_terminal(crossings, events, dir)].second.t;
  for (const UnsettledEvent& u : unsettled) {
    if ((u.t_failed - t_end) * dir > 0.0) {
      note_failure_passed_over(events[u.index].function, u.t_failed);
    }
  }
  return true;
}

}  // namespace detail

// Integrates from t_span.first towards the output times t_eval (ordered in
// the direction of integration, none behind t0 beyond the clock's rounding),
// landing exactly on each, and locates the crossings of `events` after every
// accepted step.
//
// f is called as f(t, y, dydt) with n-component arrays and returns
// Status<E>. t_span.second sets the direction and bounds the first step only.
// The run never fails: a failing f, a NaN error, a collapsed step (a
// rejected step of one tick, or one that cannot move the clock, see
// stall_of), a failing event function at a step end, or the spent budget
// end it with what was sampled so far, and `outcome` says why and where;
// the i-th state then belongs to t_eval[i]. When the first call of f (or of
// an event function) fails, the result is y0 at t0. A max_step below one
// tick of the clock within the run (from t0 to the last output time, when
// that lies ahead of t0) is refused before any call, with no sample at all.
// A callback failing during a crossing search, or an event function giving
// NaN there, records no crossing for that search; the run goes on after the
// event function's failure or NaN, unless its event is terminal, and ends
// after a failing f. A run that ends within a step's event checks ends at
// that step's start and records none of its crossings. A NaN at a step end
// never fires. Where several events fire in one step, the earliest terminal
// crossing in time ends the run, and the crossings after it are not
// recorded (keep_until_terminal); an event function failing at that step's
// end, or in the search of another terminal crossing, does not undo it when
// it can be evaluated at the crossing (terminal_precedes_failures).
// A failure whose error type says it interrupts (failure_interrupts) ends
// the run at once; the caller looks for it on its own side.
template <class Rhs, class G>
EventSolveResult solve_ivp_events_impl(const ButcherTable& tab, Rhs&& f,
                                       std::span<const double> y0,
                                       std::pair<double, double> t_span,
                                       std::span<const double> t_eval,
                                       const AdaptiveSettings& settings,
                                       std::vector<EventSpec<G>>& events) {
  const std::size_t n = y0.size();
  const auto [t0, t_end] = t_span;
  const double rtol = settings.rtol, atol = settings.atol;

  EventSolveResult out;
  out.t_events.resize(events.size());
  out.y_events.resize(events.size());

  out.outcome.time = t0;
  const double dir = (t_end - t0 < 0.0) ? -1.0 : 1.0;
  const RunExtent extent = run_extent(t0, dir, t_eval);
  auto controller = StepController::for_run(extent, StepLimit{settings.max_step});
  if (!controller) {
    out.outcome.end = RunEnd::limit_refused;
    out.outcome.time = limit_check_time(t0, extent.far);
    out.refused = std::move(controller).error();
    return out;
  }
  StepController& control = *controller;

  std::vector<double> y(y0.begin(), y0.end());
  detail::DriverScratch s(n);
  auto start_only = [&]() {
    out.time.assign(1, t0);
    out.states.assign(1, y);
    out.outcome.end = RunEnd::callback;
    return std::move(out);
  };

  std::vector<double>& f0 = s.y_new;  // the step buffers are free until the first step
  if (!f(t0, y.data(), f0.data())) return start_only();

  // First-step norms (II.4, "Starting step size"), root-mean-square.
  double d0_sq = 0.0, d1_sq = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double sc = std::fmax(std::abs(y[i]), std::abs(f0[i])) * rtol + atol;
    d0_sq += (std::abs(y[i]) / sc) * (std::abs(y[i]) / sc);
    d1_sq += (std::abs(f0[i]) / sc) * (std::abs(f0[i]) / sc);
  }
  const double root_n = std::sqrt(static_cast<double>(n));
  const double d0 = std::sqrt(d0_sq) / root_n;
  const double d1 = std::sqrt(d1_sq) / root_n;

  std::vector<double> g_prev(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    auto g = events[i].function(t0, std::span<const double>(y));
    if (!g) return start_only();
    g_prev[i] = *g;
  }

  OutputCursor outputs(t_eval, dir);
  auto sample = [&](std::size_t k) {
    out.time.push_back(t_eval[k]);
    out.states.push_back(y);
  };
  // NOTE: the output times at t0 or behind it within the rounding, whose
  // state is y0, keep the times the caller asked for, as every later one
  // does: the labels of the drivers' family never run backwards.
  auto sample_at_start = [&](std::size_t k) {
    out.time.push_back(t_eval[k]);
    out.states.push_back(y);
  };
  if (!outputs.record_reached(t0, sample_at_start)) {
    out.outcome.end = RunEnd::interrupted;
    return out;
  }
  if (outputs.done()) return out;
  if (settings.max_steps == 0) {
    out.outcome.end = RunEnd::budget_spent;
    return out;
  }

  double h0 = 0.01 * d0 / d1;
  if (d0 < 1e-5 || d1 < 1e-5) h0 = 1e-6;
  h0 = std::fmin(h0, std::abs(t_end - t0));
  h0 = std::fmin(h0, settings.max_step);
  control.start(h0, 0.0);  // no minimum step: only a stalled clock collapses

  const unsigned q = tab.embedded_order;
  const std::size_t m_err = settings.state_error_dim ? std::min(*settings.state_error_dim, n) : n;
  double t = t0;
  unsigned long long attempts = 0, rejections = 0;
  RunEnd end = RunEnd::finished;
  while (!outputs.done()) {
    if (attempts >= settings.max_steps) {
      end = RunEnd::budget_spent;
      break;
    }
    // An interrupted run ends short of its output times, like any failure.
    if (interrupt_requested()) {
      end = RunEnd::interrupted;
      break;
    }
    const LoopStep next = control.plan(t, outputs.next_time());
    // NOTE: a step that cannot move the clock (none at all, or a rejected
    // step of one tick, which the clock cannot take any shorter) would
    // repeat until the budget is spent; the run ends here as collapsed
    // instead. Only then: a test of the step against the epoch (ten machine
    // epsilons of t, thirteen ticks at 7e8 s) ended runs that could still
    // step by ticks, so that the outcome depended on the epoch.
    if (control.collapsed(next)) {
      end = RunEnd::collapsed;
      break;
    }
    const PlannedStep& plan = next.plan;
    const double h_try = plan.step;
    auto st = explicit_rk_step_pair(tab, y.data(), n, t, h_try, f, s.y_new.data(),
                                    s.y_emb.data(), s.ws);
    ++attempts;
    if (!st) {
      end = RunEnd::callback;
      break;
    }
    const double err =
        scaled_error_rms(y.data(), s.y_new.data(), s.y_emb.data(), m_err, rtol, atol);
    if (std::isnan(err)) {
      end = RunEnd::non_finite;
      break;
    }
    const double proposed = suggest_next_step(q, h_try, err, 1.0);

    if (err <= 1.0) {
      // NOTE: the clock moves by the step the state took, a landing step
      // too, rather than being set to the output time tau: where tau − t
      // rounds (t and tau more than a factor of two apart) t + h_try is the
      // time nearest the state's and tau a unit in its last place off it, or
      // more after a long step across zero. The landing records tau; an
      // output time ahead of t + h_try, however little, is landed on by a
      // further short step.
      const double t_new = t + h_try;
      const std::span<const double> y_end(s.y_new);
      // NOTE: a step's crossings are recorded only once the run has reached
      // the step's end or its terminal crossing. A run that ends at the
      // step's start (an event function failing at the step's end, f failing
      // in a search, a terminal crossing that cannot be located) ends before
      // every crossing inside the step, so it keeps none of them.
      detail::StepCrossings crossings;
      std::vector<detail::UnsettledEvent> unsettled;
      std::vector<std::pair<std::size_t, double>> searches_failed;  // non-terminal, (i, t)
      bool run_ends = false;
      for (std::size_t i = 0; i < events.size(); ++i) {
        // NOTE: with an event unsettled the run ends within this step, at a
        // terminal crossing or at the step's start; only terminal events can
        // give the former, so the others are left unsettled too, to be
        // checked at that crossing should it come.
        if (!unsettled.empty() && !events[i].terminal) {
          unsettled.push_back({i, g_prev[i], std::numeric_limits<double>::quiet_NaN()});
          continue;
        }
        auto g = events[i].function(t_new, y_end);
        if (!g) {
          run_ends = failure_interrupts(g.error());
          if (run_ends) break;
          unsettled.push_back({i, g_prev[i], t_new});
          continue;
        }
        const double g_old = g_prev[i];
        g_prev[i] = *g;
        if (!detail::event_fires(g_old, *g, events[i].direction)) continue;
        auto search = detail::refine_crossing(tab, f, events[i].function, t,
                                              std::span<const double>(y), h_try, g_old, s);
        using End = detail::CrossingSearch::End;
        if (search.end == End::run_ends) {
          run_ends = true;
          break;
        }
        // NOTE: a terminal crossing that cannot be located leaves the run's
        // end unknown: unless an earlier terminal crossing ends the run, it
        // ends at the step's start rather than go on past it.
        if (search.end == End::abandoned) {
          if (events[i].terminal) {
            unsettled.push_back({i, g_old, search.crossing.t});
          } else {
            searches_failed.emplace_back(i, search.crossing.t);
          }
          continue;
        }
        crossings.emplace_back(i, std::move(search.crossing));
      }
      if (!run_ends && !unsettled.empty()) {
        run_ends = !detail::terminal_precedes_failures(tab, f, events, unsettled, t,
                                                       std::span<const double>(y), dir,
                                                       crossings, s);
      }
      if (run_ends) {
        end = RunEnd::callback;
        break;
      }
      // NOTE: most steps cross nothing; they skip the call.
      const std::optional<std::size_t> terminal =
          crossings.empty() ? std::nullopt : detail::keep_until_terminal(crossings, events, dir);
      for (auto& [i, crossing] : crossings) {
        out.t_events[i].push_back(crossing.t);
        out.y_events[i].push_back(crossing.y);
      }
      if (terminal) {
        // NOTE: a non-terminal search that failed beyond the crossing that
        // ends the run searched where the run never went.
        for (const auto& [i, t_failed] : searches_failed) {
          if ((t_failed - crossings[*terminal].second.t) * dir > 0.0) {
            detail::note_failure_passed_over(events[i].function, t_failed);
          }
        }
        auto& [i, crossing] = crossings[*terminal];
        out.time.push_back(crossing.t);
        out.states.push_back(std::move(crossing.y));
        out.terminal_event = i;
        end = RunEnd::terminal_event;
        break;
      }

      t = t_new;
      std::swap(y, s.y_new);
      control.accepted(proposed);
      // NOTE: the output time a step landed on is reached through the
      // landing, not through a tolerance: t may lie an ulp short of it.
      if (!(plan.lands ? outputs.record_landed(t, sample) : outputs.record_reached(t, sample))) {
        end = RunEnd::interrupted;
        break;
      }
    } else {
      ++rejections;
      control.rejected(proposed);
    }
  }
  out.outcome = {end, t, attempts, rejections};
  return out;
}

// The same run without events.
template <class Rhs>
EventSolveResult solve_ivp_run(const ButcherTable& tab, Rhs&& f, std::span<const double> y0,
                               std::pair<double, double> t_span, std::span<const double> t_eval,
                               const AdaptiveSettings& settings) {
  std::vector<EventSpec<detail::NoEvent>> no_events;
  return solve_ivp_events_impl(tab, f, y0, t_span, t_eval, settings, no_events);
}

// Its states sampled at the leading output times (or y0 alone when the
// first call of f fails).
template <class Rhs>
std::vector<std::vector<double>> solve_ivp_impl(const ButcherTable& tab, Rhs&& f,
                                                std::span<const double> y0,
                                                std::pair<double, double> t_span,
                                                std::span<const double> t_eval,
                                                const AdaptiveSettings& settings) {
  return solve_ivp_run(tab, f, y0, t_span, t_eval, settings).states;
}

}  // namespace tavex::integrate
