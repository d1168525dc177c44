// An undefined defect is the largest one there is: nodes that yield a NaN
// defect report infinite maxima and never converge, in multiple and in
// segmented shooting alike.
#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/shooting/multiple_shooting.hpp"
#include "core/shooting/segmented_shooting.hpp"

using namespace tavex;
using namespace tavex::shooting;

namespace {

constexpr double kMu = 398600.4418;  // km³/s², EGM96
constexpr double kRadius = 7000.0;   // km
constexpr double kInf = std::numeric_limits<double>::infinity();

// n nodes 300 s apart on the circular orbit of radius kRadius in the x-y
// plane: continuous in the point-mass model, the last node's x made NaN.
void circular_nodes_with_nan(std::size_t n, std::vector<double>& t, std::vector<State6>& x) {
  const double rate = std::sqrt(kMu / (kRadius * kRadius * kRadius));
  const double speed = rate * kRadius;
  for (std::size_t k = 0; k < n; ++k) {
    const double tk = 300.0 * static_cast<double>(k);
    const double c = std::cos(rate * tk), s = std::sin(rate * tk);
    t.push_back(tk);
    x.push_back({kRadius * c, kRadius * s, 0.0, -speed * s, speed * c, 0.0});
  }
  x.back()[0] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

TEST_CASE("a NaN node gives infinite maxima and no convergence") {
  const forces::ForceList forces{forces::PointMass{kMu}};
  const ephem::EphemSource source;
  std::vector<double> t;
  std::vector<State6> x;
  circular_nodes_with_nan(5, t, x);
  for (bool parallel : {false, true}) {
    ShootingSettings settings;
    settings.max_iter = 3;
    settings.tolerance = 1e-6;
    settings.parallel = parallel;
    auto rec = multiple_shooting_correct(forces, "EARTH", t, x, settings, source);
    REQUIRE(rec);
    CHECK(rec->status != ShootingStatus::Converged);
    CHECK(rec->max_residual == kInf);
    CHECK(rec->position_residual == kInf);
    CHECK(rec->residual_history.front() == kInf);
  }

  SegmentedSettings grouped;
  grouped.revs_per_group = 1;
  grouped.per_rev = 4;
  grouped.max_iter_per_segment = 3;
  grouped.tolerance = 1e-6;
  auto seg = segmented_shooting_correct(forces, "EARTH", t, x, grouped, source);
  REQUIRE(seg);
  CHECK(seg->status != ShootingStatus::Converged);
  CHECK(seg->max_residual == kInf);
  CHECK(seg->message == "分段打靶段 1 未收敛（残差 inf）");
}
