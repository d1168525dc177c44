// The state-transition-matrix propagators as the shooting code calls them:
// the cores' own argument checks, the free-flight matrix in closed form and
// the variational right-hand side against central differences.
#include <doctest/doctest.h>

#include <cmath>
#include <vector>

#include "core/forces/compiled_ias15.hpp"
#include "core/forces/compiled_stm.hpp"

using namespace tavex::forces;
using tavex::integrate::RkMethod;

namespace {

const std::array<double, 6> kY0{7000.0, -1200.0, 300.0, 1.1, 7.2, -0.4};
constexpr double kMu = 398600.4418;  // km³/s², EGM96

}  // namespace

TEST_CASE("core checks the Python layer makes first") {
  const ForceList forces{PointMass{kMu}};
  const std::vector<SensRequest> beyond{{0, SensParam::Cr}, {1, SensParam::Cd}};
  auto stm = propagate_compiled_stm_sens(forces, "EARTH", {0.0, 10.0}, {}, kY0, 1e-9, 0.0,
                                         std::nullopt, std::nullopt, RkMethod::PD78, beyond);
  CHECK(stm.error().message == "t_eval must not be empty");
  stm = propagate_compiled_stm_sens(forces, "EARTH", {0.0, 10.0}, {10.0}, kY0, 1e-9, 0.0,
                                    std::nullopt, std::nullopt, RkMethod::PD78, beyond);
  CHECK(stm.error().message == "sens force index 1 out of range (1 forces)");
  auto ias = propagate_compiled_ias15(forces, "EARTH", 0.0, 10.0, {}, kY0, 1e-9, std::nullopt,
                                      std::nullopt, false, beyond);
  CHECK(ias.error().message == "t_eval must not be empty");
  ias = propagate_compiled_ias15(forces, "EARTH", 0.0, 10.0, {10.0}, kY0, 1e-9, std::nullopt,
                                 std::nullopt, true, beyond);
  CHECK(ias.error().message == "sens force index 1 out of range (1 forces)");
}

TEST_CASE("free flight: straight line and Φ = [[I, (t − t0)·I], [0, I]]") {
  const std::vector<double> t_eval{250.0, 1000.0};
  auto run = propagate_compiled_stm({}, "EARTH", {0.0, 1000.0}, t_eval, kY0, 1e-9, 0.0,
                                    std::nullopt, std::nullopt, RkMethod::PD45);
  REQUIRE(run);
  REQUIRE(run->stms.size() == 2);
  CHECK(run->sensitivities.empty());
  for (std::size_t k = 0; k < t_eval.size(); ++k) {
    const double dt = t_eval[k];
    for (int i = 0; i < 3; ++i) {
      // A handful of steps of exact linear motion: rounding only.
      CHECK(run->states[k][i] == doctest::Approx(kY0[i] + kY0[3 + i] * dt).epsilon(1e-14));
    }
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) {
        const double expected = (i == j) ? 1.0 : (j == i + 3 ? dt : 0.0);
        CHECK(std::abs(run->stms[k][6 * i + j] - expected) <= 1e-12 * dt);
      }
    }
  }
}

TEST_CASE("variational right-hand side against differences of the motion's") {
  // d/dt Φ = A·Φ: with Φ = I the derivative is A itself, whose lower rows
  // are the Jacobian of the acceleration; compare with central differences
  // of the state derivative, steps 1e-3 km and 1e-3 km/s (the derivative is
  // linear in v; truncation in r is ~(1e-3/7000)² of |J|).
  const ForceList forces{PointMass{kMu}};
  std::vector<double> y(42, 0.0);
  std::copy(kY0.begin(), kY0.end(), y.begin());
  for (int i = 0; i < 6; ++i) y[6 + 7 * i] = 1.0;
  std::vector<double> dydt(42);
  REQUIRE(compiled_stm::augmented_eom(forces, "EARTH", 0.0, y.data(), {}, dydt.data()));
  for (int j = 0; j < 6; ++j) {
    const double d = 1e-3;
    std::vector<double> up(y), down(y), f_up(42), f_down(42);
    up[j] += d;
    down[j] -= d;
    REQUIRE(compiled_stm::augmented_eom(forces, "EARTH", 0.0, up.data(), {}, f_up.data()));
    REQUIRE(compiled_stm::augmented_eom(forces, "EARTH", 0.0, down.data(), {}, f_down.data()));
    for (int i = 0; i < 6; ++i) {
      const double difference = (f_up[i] - f_down[i]) / (2 * d);
      // Rounding of the differences: ~2e-16·|f|/d ≤ 2e-12 (|f| ≤ 8 km/s).
      CHECK(std::abs(dydt[6 + 6 * i + j] - difference) <= 1e-11);
    }
  }
}
