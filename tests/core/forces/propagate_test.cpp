// How a compiled force-model run ended, as its record says: every output
// reached, or the budget spent with the outputs short, and where.
#include <doctest/doctest.h>

#include <future>
#include <thread>
#include <vector>

#include "core/base/unrecoverable.hpp"
#include "core/forces/compiled_stm.hpp"
#include "core/forces/propagate.hpp"
#include "core/spice/cspice.hpp"

using namespace tavex::forces;
using tavex::integrate::RkMethod;
using tavex::integrate::RunEnd;

namespace {

const State6 kLeo{7000.0, 0.0, 0.0, 0.0, 7.5, 0.5};
constexpr double kMu = 398600.4418;  // km³/s², EGM96

}  // namespace

TEST_CASE("a compiled run records how it ended, where, and its steps") {
  const ForceList forces{PointMass{kMu}};
  // Steps of h_init = 10 s, which a low orbit at tol 1e-6 accepts: the
  // outputs at 5 and 100 s cost 1 landing and 10 steps of 10 s.
  auto whole = propagate_compiled_core(RkMethod::PD78, kLeo, {5.0, 100.0}, 0.0, 10.0, 1e-6,
                                       "EARTH", forces, 1000);
  REQUIRE(whole.ok());
  CHECK(whole->outcome.end == RunEnd::finished);
  CHECK(whole->outcome.time == 100.0);
  CHECK(whole->outcome.rejected == 0);
  CHECK(whole->outcome.steps == 11);
  // Three steps: 5 s, then two of 10 s, the run stopped at 25 s with one
  // output of two, and no failure.
  auto short_run = propagate_compiled_core(RkMethod::PD78, kLeo, {5.0, 100.0}, 0.0, 10.0, 1e-6,
                                           "EARTH", forces, 3);
  REQUIRE(short_run.ok());
  CHECK(short_run->times == std::vector<double>{5.0});
  CHECK(short_run->outcome.end == RunEnd::budget_spent);
  CHECK(short_run->outcome.time == 25.0);
  CHECK(short_run->outcome.steps == 3);
  // No budget at all: the start, and nothing else.
  auto none = propagate_compiled_core(RkMethod::PD78, kLeo, {5.0}, 0.0, 10.0, 1e-6, "EARTH",
                                      forces, 0);
  REQUIRE(none.ok());
  CHECK(none->outcome.end == RunEnd::budget_spent);
  CHECK(none->outcome.time == 0.0);
}

TEST_CASE("a SPICE lock held by another thread fails a compiled run, which ends as that failure") {
  // No cache: the third body is read through the SPICE lock, which refuses
  // this thread while another holds it. The refusal must unwind through
  // the step to the caller, for the plain and the variational run alike.
  const ForceList forces{PointMass{kMu}, ThirdBody{"MOON", 4902.800066}};
  std::promise<void> held, done;
  std::thread holder([&] {
    const tavex::cspice::SpiceLockHold hold(tavex::cspice::spice_lock());
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  CHECK_THROWS_AS(propagate_compiled_core(RkMethod::PD78, kLeo, {100.0}, 0.0, 10.0, 1e-6, "EARTH",
                                          forces, 1000),
                  tavex::UnrecoverableFailure);
  CHECK_THROWS_AS(propagate_compiled_stm(forces, "EARTH", {0.0, 100.0}, {100.0}, kLeo, 1e-9, 0.0,
                                         std::nullopt, std::nullopt, RkMethod::PD45),
                  tavex::UnrecoverableFailure);
  done.set_value();
  holder.join();
}
