// One embedded Runge-Kutta step and the shared step-size rule, against closed
// forms: the stability polynomial on y' = y, exp(sin t) for the local
// order, and the rule's arithmetic.
#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/integrate/rk_step.hpp"

using namespace tavex;
using namespace tavex::integrate;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

const RkMethod kAll[] = {RkMethod::PD45, RkMethod::PD78, RkMethod::RK89};

// y' = y·cos t from t0 = 0.3, whose solution is exp(sin t): non-autonomous
// and nonlinear in t, so every elementary differential contributes.
double local_error(RkMethod m, double h) {
  auto rhs = [](double t, const double* y, double* dy) -> Status<std::string> {
    dy[0] = y[0] * std::cos(t);
    return ok_status();
  };
  RkWorkspace ws;
  const double t0 = 0.3, y0 = std::exp(std::sin(t0));
  double y1 = 0.0;
  auto r = explicit_rk_step(butcher_table(m), &y0, 1, t0, h, rhs, std::nullopt, &y1, ws);
  REQUIRE(r.ok());
  return std::fabs(y1 - std::exp(std::sin(t0 + h)));
}

}  // namespace

TEST_CASE("PD45 on y' = y reproduces its stability polynomial and error") {
  for (double h : {0.5, 0.1, -0.2}) {
    RkWorkspace ws;
    const double y0 = 1.0;
    double y1 = 0.0;
    auto rhs = [](double, const double* y, double* dy) -> Status<std::string> {
      dy[0] = y[0];
      return ok_status();
    };
    auto r = explicit_rk_step(butcher_table(RkMethod::PD45), &y0, 1, 0.0, h, rhs, std::nullopt,
                              &y1, ws);
    REQUIRE(r.ok());
    double h2 = h * h, h3 = h2 * h, h4 = h3 * h, h5 = h4 * h, h6 = h5 * h, h7 = h6 * h;
    double expect = 1 + h + h2 / 2 + h3 / 6 + h4 / 24 + h5 / 120 + h6 / 600;
    double expect_err = std::fabs(-97 * h5 + 39 * h6 - 5 * h7) / 120000;
    // A few roundings of O(1) terms.
    CHECK(std::fabs(y1 - expect) <= 8 * kEps);
    // The error is a difference of two O(1) values: absolute rounding.
    CHECK(std::fabs(*r - expect_err) <= 8 * kEps);
  }
}

TEST_CASE("local error falls as h^(p+1)") {
  // Step sizes where the leading term dominates and the error stays far above
  // rounding (the smallest local error here is about 4e-12).
  struct Case {
    RkMethod m;
    double h;
  };
  for (Case c : {Case{RkMethod::PD45, 0.2}, Case{RkMethod::PD78, 0.4},
                 Case{RkMethod::RK89, 0.4}}) {
    const ButcherTable& tab = butcher_table(c.m);
    double ratio = local_error(c.m, c.h) / local_error(c.m, c.h / 2);
    double observed = std::log2(ratio);
    CAPTURE(static_cast<int>(c.m));
    CAPTURE(observed);
    // Higher terms of the error expansion still contribute at these h.
    CHECK(std::fabs(observed - (tab.order + 1)) < 0.35);
  }
}

TEST_CASE("stages: one rhs call each, errors end the step at once") {
  for (RkMethod m : kAll) {
    const ButcherTable& tab = butcher_table(m);
    int calls = 0;
    auto counting = [&](double, const double*, double*) -> Status<std::string> {
      ++calls;
      return ok_status();
    };
    RkWorkspace ws;
    // Empty state: every stage is still evaluated and the error is 0.
    auto r = explicit_rk_step(tab, static_cast<const double*>(nullptr), 0, 0.0, 0.1, counting,
                              std::nullopt, static_cast<double*>(nullptr), ws);
    REQUIRE(r.ok());
    CHECK(*r == 0.0);
    CHECK(calls == static_cast<int>(tab.stages));

    calls = 0;
    auto third_fails = [&](double, const double* y, double* dy) -> Status<std::string> {
      if (++calls == 3) return fail("boom");
      dy[0] = y[0];
      return ok_status();
    };
    double y = 1.0, out = 0.0;
    auto failed = explicit_rk_step(tab, &y, 1, 0.0, 0.1, third_fails, std::nullopt, &out, ws);
    REQUIRE_FALSE(failed.ok());
    CHECK(failed.error() == "boom");
    CHECK(calls == 3);
  }
}

TEST_CASE("state_error_dim limits the error to leading components") {
  // Two uncoupled copies of y' = y: the error of one is the full error / √2.
  auto rhs = [](double, const double* y, double* dy) -> Status<std::string> {
    dy[0] = y[0];
    dy[1] = y[1];
    return ok_status();
  };
  const ButcherTable& tab = butcher_table(RkMethod::PD45);
  RkWorkspace ws;
  const double y[2] = {1.0, 1.0};
  double out[2];
  double all = *explicit_rk_step(tab, y, 2, 0.0, 0.3, rhs, std::nullopt, out, ws);
  double first = *explicit_rk_step(tab, y, 2, 0.0, 0.3, rhs, std::size_t{1}, out, ws);
  double beyond = *explicit_rk_step(tab, y, 2, 0.0, 0.3, rhs, std::size_t{5}, out, ws);
  double none = *explicit_rk_step(tab, y, 2, 0.0, 0.3, rhs, std::size_t{0}, out, ws);
  CHECK(all > 0.0);
  CHECK(first == doctest::Approx(all / std::sqrt(2.0)).epsilon(4 * kEps));
  CHECK(beyond == all);
  CHECK(none == 0.0);
}

// A point mass (mu = 1) from an eccentric state, and N − 6 components driven
// by it: every stage and weight enters the answer.
template <std::size_t N>
void check_fixed_steps_as_run_time() {
  auto rhs = [](double, const double* y, double* dy) -> Status<std::string> {
    const double r = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
    const double k = -1.0 / (r * r * r);
    for (int i = 0; i < 3; ++i) {
      dy[i] = y[3 + i];
      dy[3 + i] = k * y[i];
    }
    for (std::size_t l = 6; l < N; ++l) dy[l] = y[l - 6] * y[l - 1];
    return ok_status();
  };
  double y[N];
  for (std::size_t l = 0; l < N; ++l) y[l] = 0.1 * static_cast<double>(l) - 0.3;
  y[0] = 1.0;
  y[4] = 1.2;
  const std::optional<std::size_t> error_dims[] = {std::nullopt, std::size_t{3}};
  for (RkMethod m : kAll) {
    for (std::optional<std::size_t> error_dim : error_dims) {
      CAPTURE(N);
      CAPTURE(static_cast<int>(m));
      RkWorkspace run_time;
      FixedRkWorkspace<N> fixed;
      double by_table[N], by_fixed[N], by_fixed_run_time[N];
      const double err = *explicit_rk_step(butcher_table(m), y, N, 0.3, 0.2, rhs, error_dim,
                                           by_table, run_time);
      const double err_fixed =
          *explicit_rk_step_fixed(m, y, N, 0.3, 0.2, rhs, error_dim, by_fixed, fixed);
      const double err_fixed_run_time =
          *explicit_rk_step_fixed(m, y, N, 0.3, 0.2, rhs, error_dim, by_fixed_run_time, run_time);
      CHECK(err > 0.0);
      CHECK(err_fixed == err);
      CHECK(err_fixed_run_time == err);
      for (std::size_t l = 0; l < N; ++l) {
        CHECK(by_fixed[l] == by_table[l]);
        CHECK(by_fixed_run_time[l] == by_table[l]);
      }
    }
  }
}

// Every form of the stage sums (a short fixed state, a long one, a run-time
// length) gives the same bits.
TEST_CASE("a pair's fixed-size table steps as its run-time table, to the bit") {
  check_fixed_steps_as_run_time<6>();
  check_fixed_steps_as_run_time<15>();
}

TEST_CASE("step-size rule") {
  const double inf = std::numeric_limits<double>::infinity();
  CHECK(suggest_next_step(4, 0.2, 0.0, 1e-9) == 1.0);
  CHECK(suggest_next_step(4, 0.2, -0.0, 1e-9) == 1.0);
  CHECK(suggest_next_step(4, 0.2, inf, 1e-9) == 0.1 * 0.2);
  CHECK(suggest_next_step(4, 0.2, 1e-12, 1e-6) == 5.0 * 0.2);  // tol/err = 1e6: capped
  CHECK(suggest_next_step(4, 0.2, 1e-6, 1e-12) == 0.1 * 0.2);  // tol/err = 1e-6: floored
  CHECK(suggest_next_step(4, 2.0, 1.0, 1.0) == 0.9 * 2.0);
  // q = 7, err = tol·2^8: (2^-8)^(1/8) = 1/2 exactly.
  CHECK(suggest_next_step(7, 2.0, 256.0, 1.0) == doctest::Approx(0.9).epsilon(2 * kEps));
  CHECK(suggest_next_step(4, -2.0, 1.0, 1.0) == -0.9 * 2.0);
  CHECK(std::isnan(suggest_next_step(4, 1.0, std::nan(""), 1.0)));
  CHECK(std::isnan(suggest_next_step(4, 1.0, 1.0, std::nan(""))));
}
