// The HJB solve's up-front step-budget refusal against the march it
// stands for.
#include <doctest/doctest.h>

#include <limits>

#include "core/levelset/cfl_march.hpp"
#include "core/reachability/hjb_solve.hpp"

using tavex::levelset::CflOptions;
using tavex::levelset::GridFunction;
using tavex::levelset::Term;
using tavex::levelset::TermValue;
using tavex::reachability::hjb_budget_refusal;
using tavex::reachability::kHjbStepBudget;

namespace {

// A zero rate whose stable step never binds: every step is max_step.
struct Still final : Term {
  tavex::Status<> rhs_into(const GridFunction& u, double, TermValue& out) const override {
    out.rate.shape = u.shape;
    out.rate.values.assign(u.size(), 0.0);
    out.stable_step = std::numeric_limits<double>::infinity();
    return tavex::ok_status();
  }
};

}  // namespace

TEST_CASE("HJB step budget: no horizon the march crosses within it is refused") {
  // 10^7 steps of 1 leave 1e-8 of this span, below the march's end
  // tolerance (100 machine epsilons of the span, 2.2e-7): the march ends
  // within the budget although the span holds more than 10^7 steps.
  const double span = 10000000.00000001;
  REQUIRE(span > static_cast<double>(kHjbStepBudget));
  Still term;
  CflOptions options;
  options.cfl = 1.0;
  options.max_step = 1.0;
  options.max_steps = kHjbStepBudget;
  auto marched = tavex::levelset::ode_cfl2(term, GridFunction({1}, 0.0), 0.0, span, options);
  REQUIRE(marched);
  CHECK(marched->steps == kHjbStepBudget);
  CHECK(hjb_budget_refusal(0.0, span, 1.0, "max_step").empty());
  // Two steps more than the budget: beyond it whatever the clock's rounding.
  CHECK(hjb_budget_refusal(0.0, 10000002.0, 1.0, "max_step") ==
        "max_step 推进 [t0, tf] 至少需要 1.000e7 步，超过步数上限 10000000");
}

TEST_CASE("HJB step budget: refused exactly when the march's clock needs more") {
  // Steps of 0.1: the clock's 10^7 rounded additions fall 1.6e-4 short of
  // 10^6, beyond the end tolerance (2.2e-8), so a 10^7+1-th step is needed;
  // they come within it of 999999.95. Both spans hold 10^7 steps by
  // division.
  for (const double span : {1e6, 999999.95}) {
    CAPTURE(span);
    Still term;
    CflOptions options;
    options.cfl = 1.0;
    options.max_step = 0.1;
    options.max_steps = kHjbStepBudget;
    auto marched = tavex::levelset::ode_cfl2(term, GridFunction({1}, 0.0), 0.0, span, options);
    CHECK(hjb_budget_refusal(0.0, span, 0.1, "max_step").empty() == static_cast<bool>(marched));
  }
  CHECK(hjb_budget_refusal(0.0, 1e6, 0.1, "max_step") ==
        "max_step 推进 [t0, tf] 至少需要 1.000e7 步，超过步数上限 10000000");
}
