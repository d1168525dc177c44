// A coordinate change whose flow ends short fails with how the flow ended,
// so that its entry point raises it through its rules.
#include <doctest/doctest.h>

#include <vector>

#include "core/normal_form/coordinate_change.hpp"

using namespace tavex::normal_form;
using tavex::integrate::RunEnd;

TEST_CASE("a coordinate change that ends short carries how its flow ended") {
  // W = q1² p1: dq1/dτ = q1², which from q1 = 2 blows up at τ = 1/2.
  const WOrderInput blow_up{3, {MonomialKey{2, 0, 0, 1, 0, 0}}, {1.0}, {0.0}};
  auto out = change_coordinates({2.0, 0, 0, 0, 0, 0}, {blow_up}, LieDirection::cm_to_qf, 1e-11,
                                1e-13);
  REQUIRE_FALSE(out.ok());
  CHECK(out.error().end == RunEnd::collapsed);
  CHECK(out.error().message == "order=3: Lie 流积分未完成：输出 1/2 点（步长塌缩或步数耗尽）");

  // A wrong input is no run's end.
  auto wrong = change_coordinates(std::vector<double>(7, 0.0), {}, LieDirection::qf_to_cm, 1e-11,
                                  1e-13);
  REQUIRE_FALSE(wrong.ok());
  CHECK(wrong.error().end == RunEnd::callback);
}
