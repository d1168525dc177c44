// Adaptive and event-aware drivers against closed forms: exponential growth,
// the harmonic oscillator, Kepler orbits, and the drivers' own rules for
// budgets, quiet early ends and event location.
#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/integrate/solve_ivp.hpp"

using namespace tavex;
using namespace tavex::integrate;

namespace {

const ButcherTable& dp45() { return butcher_table(RkMethod::PD45); }

constexpr double kPi = std::numbers::pi;

// y' = y.
struct Growth {
  int* calls = nullptr;
  Status<std::string> operator()(double, const double* y, double* dy) const {
    if (calls) ++*calls;
    dy[0] = y[0];
    return ok_status();
  }
};

// x'' = -x as (x, v).
struct Oscillator {
  Status<std::string> operator()(double, const double* y, double* dy) const {
    dy[0] = y[1];
    dy[1] = -y[0];
    return ok_status();
  }
};

// Planar Kepler problem with mu = 1, state (x, y, vx, vy).
struct Kepler {
  Status<std::string> operator()(double, const double* s, double* ds) const {
    const double r = std::hypot(s[0], s[1]);
    const double r3 = r * r * r;
    ds[0] = s[2];
    ds[1] = s[3];
    ds[2] = -s[0] / r3;
    ds[3] = -s[1] / r3;
    return ok_status();
  }
};

// Fails from its n-th call on (1-based).
struct FailsFrom {
  int n;
  int* calls;
  Status<std::string> operator()(double, const double* y, double* dy) const {
    if (++*calls >= n) return fail("boom");
    dy[0] = y[0];
    return ok_status();
  }
};

using EventFn = Result<double, std::string> (*)(double, std::span<const double>);

AdaptiveSettings tight() { return {.rtol = 1e-10, .atol = 1e-12}; }

}  // namespace

TEST_CASE("exponential growth lands on every output time") {
  const std::vector<double> y0{1.0};
  const std::vector<double> t_eval{0.0, 0.25, 1.0, 2.0};
  auto states = solve_ivp_impl(dp45(), Growth{}, y0, {0.0, 2.0}, t_eval, tight());
  REQUIRE(states.size() == 4);
  CHECK(states[0][0] == 1.0);  // the start sample is y0 itself
  for (std::size_t i = 1; i < 4; ++i) {
    // rtol 1e-10 per step over a few dozen steps: 1e-8 relative is ample.
    CHECK(std::abs(states[i][0] / std::exp(t_eval[i]) - 1.0) < 1e-8);
  }
}

TEST_CASE("backward integration of the oscillator") {
  const std::vector<double> y0{1.0, 0.0};
  const std::vector<double> t_eval{-1.0, -3.0};
  auto states = solve_ivp_impl(dp45(), Oscillator{}, y0, {0.0, -3.0}, t_eval, tight());
  REQUIRE(states.size() == 2);
  for (std::size_t i = 0; i < 2; ++i) {
    CHECK(std::abs(states[i][0] - std::cos(t_eval[i])) < 1e-8);
    CHECK(std::abs(states[i][1] + std::sin(t_eval[i])) < 1e-8);
  }
}

TEST_CASE("Kepler orbit error falls with the tolerance") {
  // e = 0.5, a = 1, mu = 1, from periapsis: r = 0.5, v = sqrt((1 + e) / (1 - e)).
  // After one period T = 2π the orbit is back at its start.
  const std::vector<double> y0{0.5, 0.0, 0.0, std::sqrt(3.0)};
  const std::vector<double> t_eval{2.0 * kPi};
  for (RkMethod method : {RkMethod::PD45, RkMethod::PD78, RkMethod::RK89}) {
    double previous = INFINITY;
    for (double rtol : {1e-6, 1e-8, 1e-10, 1e-12}) {
      auto states = solve_ivp_impl(butcher_table(method), Kepler{}, y0, {0.0, 2.0 * kPi},
                                   t_eval, {.rtol = rtol, .atol = rtol});
      REQUIRE(states.size() == 1);
      const double err = std::hypot(states[0][0] - y0[0], states[0][1] - y0[1]);
      CAPTURE(static_cast<long>(method));
      CAPTURE(rtol);
      CAPTURE(err);
      // The local error per step is held near rtol; the global error of one
      // orbit stays within a few hundred local errors.
      CHECK(err < 300.0 * rtol);
      CHECK(err < previous);
      previous = err;
    }
  }
}

TEST_CASE("output times at t0, empty budget, small budget") {
  const std::vector<double> y0{1.0};
  int calls = 0;
  SUBCASE("every output time at t0: one call, no step") {
    // Two units in the last place behind t0, within the clock's rounding,
    // count as t0.
    const std::vector<double> t_eval{1.0 - 0x1p-52, 1.0};
    std::vector<EventSpec<EventFn>> none;
    auto r = solve_ivp_events_impl(dp45(), Growth{&calls}, y0, {1.0, 5.0}, t_eval, tight(), none);
    CHECK(calls == 1);
    CHECK(r.states.size() == 2);
    CHECK(r.outcome.steps == 0);
  }
  SUBCASE("max_steps = 0 keeps only the start samples") {
    const std::vector<double> t_eval{0.0, 1.0};
    AdaptiveSettings s = tight();
    s.max_steps = 0;
    auto states = solve_ivp_impl(dp45(), Growth{&calls}, y0, {0.0, 1.0}, t_eval, s);
    CHECK(states.size() == 1);
    CHECK(calls == 1);
  }
  SUBCASE("a small budget gives a prefix") {
    const std::vector<double> t_eval{0.1, 0.2, 10.0};
    AdaptiveSettings s = tight();
    s.max_steps = 40;
    std::vector<EventSpec<EventFn>> none;
    auto r = solve_ivp_events_impl(dp45(), Growth{&calls}, y0, {0.0, 10.0}, t_eval, s, none);
    CHECK(r.states.size() == 2);
    CHECK(r.time == std::vector<double>{0.1, 0.2});
    CHECK(r.outcome.steps == 40);
    CHECK(calls == 1 + 40 * 7);
    CHECK(r.outcome.end == RunEnd::budget_spent);
    CHECK(r.outcome.time > 0.2);
  }
}

TEST_CASE("quiet ends on a failing right-hand side") {
  const std::vector<double> y0{2.0};
  const std::vector<double> t_eval{0.5, 1.0, 1.5};
  int calls = 0;
  SUBCASE("failing at t0 gives y0 at t0") {
    std::vector<EventSpec<EventFn>> none;
    auto r = solve_ivp_events_impl(dp45(), FailsFrom{1, &calls}, y0, {0.0, 2.0}, t_eval,
                                   tight(), none);
    CHECK(r.time == std::vector<double>{0.0});
    CHECK(r.states == std::vector<std::vector<double>>{{2.0}});
    CHECK(r.outcome.steps == 0);
    CHECK(r.outcome.end == RunEnd::callback);
  }
  SUBCASE("failing later keeps the samples taken") {
    auto states = solve_ivp_impl(dp45(), FailsFrom{200, &calls}, y0, {0.0, 2.0}, t_eval,
                                 tight());
    CHECK(calls == 200);
    CHECK(states.size() < 3);
  }
}

TEST_CASE("state_error_dim = 0 accepts every step at five times the last") {
  const std::vector<double> y0{1.0};
  const std::vector<double> t_eval{1e3};
  AdaptiveSettings s = tight();
  s.state_error_dim = 0;
  std::vector<EventSpec<EventFn>> none;
  auto r = solve_ivp_events_impl(dp45(), Oscillator{}, std::vector<double>{1.0, 0.0},
                                 {0.0, 1e3}, t_eval, s, none);
  // First step 0.01 (d0 = d1), then five times larger per step: eight full
  // steps reach 0.01·(5^8 − 1)/4 = 976.56, and a ninth, shortened, lands on 1e3.
  CHECK(r.states.size() == 1);
  CHECK(r.outcome.steps == 9);
}

TEST_CASE("events of the oscillator at pi/2 + k pi") {
  const std::vector<double> y0{1.0, 0.0};
  const std::vector<double> t_eval{10.0};
  auto x = [](double, std::span<const double> y) -> Result<double, std::string> { return y[0]; };
  using X = decltype(x);

  SUBCASE("non-terminal, both directions") {
    std::vector<EventSpec<X>> ev{{x, false, 0.0}};
    auto r = solve_ivp_events_impl(dp45(), Oscillator{}, y0, {0.0, 10.0}, t_eval, tight(), ev);
    REQUIRE(r.t_events[0].size() == 3);  // π/2, 3π/2, 5π/2 < 10
    for (std::size_t k = 0; k < 3; ++k) {
      // Located on the pair's own steps: as accurate as the solution (~1e-9).
      CHECK(std::abs(r.t_events[0][k] - (kPi / 2 + k * kPi)) < 1e-8);
      CHECK(std::abs(r.y_events[0][k][0]) < 1e-8);
      CHECK(std::abs(std::abs(r.y_events[0][k][1]) - 1.0) < 1e-8);
    }
    CHECK(!r.terminal_event);
    CHECK(r.time == t_eval);
  }
  SUBCASE("rising only, terminal") {
    std::vector<EventSpec<X>> ev{{x, true, 1.0}};
    auto r = solve_ivp_events_impl(dp45(), Oscillator{}, y0, {0.0, 10.0}, t_eval, tight(), ev);
    REQUIRE(r.terminal_event == std::optional<std::size_t>(0));
    CHECK(std::abs(r.time.back() - 1.5 * kPi) < 1e-8);
    CHECK(r.time.size() == 1);
    CHECK(std::abs(r.states.back()[1] - 1.0) < 1e-8);
  }
  SUBCASE("two terminal events in one step: the earlier crossing ends the run") {
    // x crosses at π/2; x - 1e-3 crosses a little earlier, in the same step,
    // and ends the run there: the crossing of x after it never happens.
    auto early = [](double, std::span<const double> y) -> Result<double, std::string> {
      return y[0] - 1e-3;
    };
    using E = Result<double, std::string> (*)(double, std::span<const double>);
    std::vector<EventSpec<E>> ev{{+[](double, std::span<const double> y)
                                       -> Result<double, std::string> { return y[0]; },
                                   true, 0.0},
                                  {+early, true, 0.0}};
    AdaptiveSettings s = tight();
    s.max_step = 10.0;
    auto r = solve_ivp_events_impl(dp45(), Oscillator{}, y0, {0.0, 10.0}, t_eval, s, ev);
    REQUIRE(r.terminal_event == std::optional<std::size_t>(1));
    CHECK(r.outcome.end == RunEnd::terminal_event);
    CHECK(r.t_events[0].empty());
    REQUIRE(r.t_events[1].size() == 1);
    CHECK(std::abs(r.t_events[1][0] - std::acos(1e-3)) < 1e-8);
    CHECK(r.time.back() == r.t_events[1][0]);
  }
}

TEST_CASE("ballistic fall hits the ground at sqrt(2 h / g)") {
  // z'' = -g from z = 100 at rest; a cubic in t is integrated exactly by a
  // fifth-order pair, so the crossing is found to bisection precision.
  auto fall = [](double, const double* y, double* dy) -> Status<std::string> {
    dy[0] = y[1];
    dy[1] = -9.81;
    return ok_status();
  };
  auto z = [](double, std::span<const double> y) -> Result<double, std::string> { return y[0]; };
  std::vector<EventSpec<decltype(z)>> ev{{z, true, -1.0}};
  const std::vector<double> y0{100.0, 0.0};
  const std::vector<double> t_eval{1.0, 100.0};
  auto r = solve_ivp_events_impl(dp45(), fall, y0, {0.0, 100.0}, t_eval, tight(), ev);
  REQUIRE(r.terminal_event);
  const double t_hit = std::sqrt(2.0 * 100.0 / 9.81);
  // Bisection to 2^-60 of the step on states exact to rounding: 1e-12 relative.
  CHECK(std::abs(r.time.back() - t_hit) < 1e-12 * t_hit);
  CHECK(std::abs(r.states.back()[1] + 9.81 * t_hit) < 1e-10);
  CHECK(r.time.front() == 1.0);
}

namespace {

struct PyLikeError {
  bool interrupt;
  bool interrupts() const { return interrupt; }
};

// g = x that fails on the first call after it has seen x < 0, which is the
// first trial of the first crossing search.
struct FailsInSearch {
  bool interrupt;
  int* calls;
  bool seen_negative = false;
  bool failed = false;
  Result<double, PyLikeError> operator()(double, std::span<const double> y) {
    ++*calls;
    if (seen_negative && !failed) {
      failed = true;
      return fail(PyLikeError{interrupt});
    }
    if (y[0] < 0.0) seen_negative = true;
    return y[0];
  }
};

// x'' = -x as (x, v), undefined within 1e-9 of x = 0: only the trials of a
// crossing search of g = x come that close.
struct OscillatorFailingNearZero {
  Status<std::string> operator()(double t, const double* y, double* dy) const {
    if (std::abs(y[0]) < 1e-9) return fail("undefined");
    return Oscillator{}(t, y, dy);
  }
};

Result<double, std::string> x_of(double, std::span<const double> y) { return y[0]; }

// g = x, NaN within 1e-3 of x = 0 before t = 3, where only the trials of the
// search for the crossing at pi/2 come; notes each NaN it is told of.
struct NanNearFirstZero {
  std::vector<double>* told;
  Result<double, std::string> operator()(double t, std::span<const double> y) const {
    if (std::abs(y[0]) < 1e-3 && t < 3.0) return std::numeric_limits<double>::quiet_NaN();
    return y[0];
  }
  void nan_in_search(double t) const { told->push_back(t); }
};

}  // namespace

TEST_CASE("event failures during a crossing search") {
  const std::vector<double> y0{1.0, 0.0};
  const std::vector<double> t_eval{6.0};
  int calls = 0;
  SUBCASE("an ordinary failure ends the search without a crossing; the run goes on") {
    std::vector<EventSpec<FailsInSearch>> ev{{{false, &calls}, false, 0.0}};
    auto r = solve_ivp_events_impl(dp45(), Oscillator{}, y0, {0.0, 6.0}, t_eval, tight(), ev);
    CHECK(ev[0].function.failed);
    CHECK(r.time == t_eval);
    // The search at pi/2 failed and left nothing; the one at 3 pi/2 did not.
    REQUIRE(r.t_events[0].size() == 1);
    const double tc = r.t_events[0][0];
    CHECK(std::abs(tc - 1.5 * kPi) < 1e-8);
    // The reported crossing is a trial step's state: it lies on the solution
    // (to the integration accuracy), not on the chord of the step.
    CHECK(std::abs(r.y_events[0][0][0] - std::cos(tc)) < 1e-8);
    CHECK(std::abs(r.y_events[0][0][1] + std::sin(tc)) < 1e-8);
  }
  SUBCASE("an ordinary failure of a terminal event ends the run without a crossing") {
    std::vector<EventSpec<FailsInSearch>> ev{{{false, &calls}, true, 0.0}};
    auto r = solve_ivp_events_impl(dp45(), Oscillator{}, y0, {0.0, 6.0}, t_eval, tight(), ev);
    CHECK(ev[0].function.failed);
    CHECK(r.t_events[0].empty());
    CHECK(r.time.empty());
    CHECK(!r.terminal_event);
  }
  SUBCASE("a failing f ends the run without a crossing") {
    std::vector<EventSpec<EventFn>> ev{{x_of, false, 0.0}};
    auto r = solve_ivp_events_impl(dp45(), OscillatorFailingNearZero{}, y0, {0.0, 6.0}, t_eval,
                                   tight(), ev);
    CHECK(r.t_events[0].empty());
    CHECK(r.time.empty());
  }
  SUBCASE("NaN ends the search without a crossing and is told; the run goes on") {
    std::vector<double> told;
    std::vector<EventSpec<NanNearFirstZero>> ev{{{&told}, false, 0.0}};
    auto r = solve_ivp_events_impl(dp45(), Oscillator{}, y0, {0.0, 6.0}, t_eval, tight(), ev);
    CHECK(r.time == t_eval);
    REQUIRE(r.t_events[0].size() == 1);
    CHECK(std::abs(r.t_events[0][0] - 1.5 * kPi) < 1e-8);
    // |cos t| < 1e-3 within 1.0001e-3 of pi/2.
    REQUIRE(told.size() == 1);
    CHECK(std::abs(told[0] - 0.5 * kPi) < 1.1e-3);
  }
  SUBCASE("NaN in the search of a terminal event ends the run without a crossing") {
    std::vector<double> told;
    std::vector<EventSpec<NanNearFirstZero>> ev{{{&told}, true, 0.0}};
    auto r = solve_ivp_events_impl(dp45(), Oscillator{}, y0, {0.0, 6.0}, t_eval, tight(), ev);
    CHECK(r.t_events[0].empty());
    CHECK(r.time.empty());
    CHECK(!r.terminal_event);
    CHECK(told.size() == 1);
  }
  SUBCASE("an interrupt ends the run at once") {
    std::vector<EventSpec<FailsInSearch>> ev{{{true, &calls}, false, 0.0}};
    auto r = solve_ivp_events_impl(dp45(), Oscillator{}, y0, {0.0, 3.0}, t_eval, tight(), ev);
    const int calls_at_end = calls;
    CHECK(r.t_events[0].empty());
    CHECK(r.time.empty());
    CHECK(ev[0].function.failed);
    CHECK(calls_at_end == calls);
  }
}

TEST_CASE("a step keeping both solutions of the pair") {
  // y' = y from 1: the 5(4) pair's difference is (−97h⁵ + 39h⁶ − 5h⁷)/120000.
  const double h = 0.1;
  const double y[1] = {1.0};
  double y_new[1], y_emb[1], y_ref[1];
  RkWorkspace ws;
  REQUIRE(explicit_rk_step_pair(dp45(), y, 1, 0.0, h, Growth{}, y_new, y_emb, ws));
  auto err = explicit_rk_step(dp45(), y, 1, 0.0, h, Growth{}, std::nullopt, y_ref, ws);
  REQUIRE(err);
  CHECK(y_new[0] == y_ref[0]);
  const double expected =
      (-97 * std::pow(h, 5) + 39 * std::pow(h, 6) - 5 * std::pow(h, 7)) / 120000;
  // The difference of two O(1) values: a few ulps of 1.
  CHECK(std::abs((y_new[0] - y_emb[0]) - expected) < 8 * 2.2e-16);
  // Weighted RMS: components (1, 2) off by (3e-6, 6e-6) against tolerances
  // 1e-6 + 1e-6·(1, 2) give (1.5, 2.0); their RMS is sqrt((2.25 + 4) / 2).
  const double a[2] = {1.0, 2.0}, b[2] = {1.0, 2.0}, c[2] = {1.0 - 3e-6, 2.0 - 6e-6};
  CHECK(scaled_error_rms(a, b, c, 2, 1e-6, 1e-6) == doctest::Approx(std::sqrt(3.125)));
  CHECK(scaled_error_rms(a, b, c, 0, 1e-6, 1e-6) == 0.0);
  // Six components (a block of four and two more), rtol 1, atol 0: each
  // scale is max(|y|, |y_new|), a NaN y giving way to |y_new| as in fmax,
  // and every weighted error is ±1/2, so the RMS is exactly 1/2.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double y6[6] = {1.0, -4.0, nan, 1.0, 8.0, nan};
  const double new6[6] = {2.0, 2.0, 4.0, -1.0, 1.0, -2.0};
  const double emb6[6] = {1.0, 0.0, 2.0, -1.5, -3.0, -1.0};
  CHECK(scaled_error_rms(y6, new6, emb6, 6, 1.0, 0.0) == 0.5);
}

TEST_CASE("event edge cases on x' = 1") {
  // Zero step error: steps grow fivefold from 1e-6, so the step from 0.0977
  // is shortened to land on the output time 0.4 and crosses 0.3 on the way.
  auto unit = [](double, const double*, double* dy) -> Status<std::string> {
    dy[0] = 1.0;
    return ok_status();
  };
  using G = Result<double, std::string> (*)(double, std::span<const double>);
  const std::vector<double> y0{0.0};
  const std::vector<double> t_eval{0.4, 1.0};
  std::vector<EventSpec<G>> ev{
      {+[](double, std::span<const double> y) -> Result<double, std::string> { return y[0]; },
       false, 0.0},
      {+[](double, std::span<const double> y) -> Result<double, std::string> {
         return y[0] - 0.3;
       },
       true, 0.0}};
  auto r = solve_ivp_events_impl(dp45(), unit, y0, {0.0, 1.0}, t_eval, tight(), ev);
  // g = x is zero at t0 and positive after: it never fires.
  CHECK(r.t_events[0].empty());
  // The terminal crossing ends the run; the output time 0.4 that its step
  // reached is not sampled.
  REQUIRE(r.terminal_event == std::optional<std::size_t>(1));
  CHECK(r.time.size() == 1);
  CHECK(r.time[0] == doctest::Approx(0.3).epsilon(1e-15));
}

TEST_CASE("a late epoch costs no accuracy: every state belongs to its reported time") {
  // Near 7e8 the clock's spacing is 1.2e-7; a state advanced by other than
  // the steps the clock takes lies up to 6e-8 of flight (6e-8 in x or v)
  // away from its time, at every step anew. The oscillator holds 1e-10
  // per step, ~1e-9 over these 20 time units.
  const double epoch = 7e8;
  const std::vector<double> y0{1.0, 0.0};
  const std::vector<double> t_eval{epoch + 1.0, epoch + 5.3, epoch + 20.0};
  auto x = [](double, std::span<const double> y) -> Result<double, std::string> { return y[0]; };
  std::vector<EventSpec<decltype(x)>> ev{{x, false, 0.0}};
  auto r = solve_ivp_events_impl(dp45(), Oscillator{}, y0, {epoch, epoch + 20.0}, t_eval, tight(),
                                 ev);
  REQUIRE(r.time == t_eval);
  CHECK(r.outcome.end == RunEnd::finished);
  auto off_by = [&](double t, const std::vector<double>& y) {
    const double flight = t - epoch;  // exact: both lie in [2^29, 2^30)
    return std::max(std::abs(y[0] - std::cos(flight)), std::abs(y[1] + std::sin(flight)));
  };
  for (std::size_t i = 0; i < t_eval.size(); ++i) CHECK(off_by(t_eval[i], r.states[i]) < 1e-8);
  REQUIRE(r.t_events[0].size() == 6);  // (k + 1/2)·π < 20
  for (std::size_t k = 0; k < 6; ++k) CHECK(off_by(r.t_events[0][k], r.y_events[0][k]) < 1e-8);
}

TEST_CASE("a first step below the clock's resolution still moves the clock") {
  // A state far below atol gets the fixed first step 1e-6, less than half
  // the spacing 1.5e-5 of the clock near 1e11: rounded to the clock it would
  // be zero, accepted with zero error and never grow, spending the budget.
  const double t0 = 1e11;
  const std::vector<double> y0{1e-9};
  const std::vector<double> t_eval{t0 + 1.0};
  AdaptiveSettings s{.rtol = 1e-10, .atol = 1.0};
  s.max_steps = 1000;
  std::vector<EventSpec<EventFn>> none;
  auto r = solve_ivp_events_impl(dp45(), Growth{}, y0, {t0, t0 + 1.0}, t_eval, s, none);
  REQUIRE(r.time == t_eval);
  CHECK(r.outcome.steps < 100);  // steps grow fivefold from one clock tick
  // atol = 1 leaves the accuracy to the pair alone; the state grows by ~e.
  CHECK(std::abs(r.states[0][0] / (1e-9 * std::exp(1.0)) - 1.0) < 1e-3);
}

TEST_CASE("a run that cannot move ends at once") {
  // t_end = t0 gives a first step of zero: taken with zero error, it grew
  // fivefold to zero again until the whole budget was spent.
  const std::vector<double> y0{1.0};
  const std::vector<double> t_eval{0.0, 1.0};
  std::vector<EventSpec<EventFn>> none;
  auto r = solve_ivp_events_impl(dp45(), Growth{}, y0, {0.0, 0.0}, t_eval, tight(), none);
  CHECK(r.time == std::vector<double>{0.0});
  CHECK(r.outcome.steps == 0);
  CHECK(r.outcome.end == RunEnd::collapsed);
}

TEST_CASE("a step limit below one tick of the clock is refused before any call") {
  // One tick at 3e9 is 2^-21 s; an eighth of it rounds back onto the clock.
  const double t0 = 1e9;
  const std::vector<double> y0{1.0};
  const std::vector<double> t_eval{t0 + 1.0, 3e9};
  AdaptiveSettings s = tight();
  s.max_step = 0x1p-24;
  int calls = 0;
  std::vector<EventSpec<EventFn>> none;
  auto r = solve_ivp_events_impl(dp45(), Growth{&calls}, y0, {t0, t0 + 1.0}, t_eval, s, none);
  CHECK(r.outcome.end == RunEnd::limit_refused);
  CHECK(r.outcome.time == 3e9);  // the end of the run farther from zero
  CHECK(r.time.empty());
  CHECK(calls == 0);
}
