// Snapshot history of the HJB solve: capacity rule and thinning by doubling
// the stride, counted against the record-call ordinals.
#include <doctest/doctest.h>

#include <vector>

#include "core/reachability/hjb_solve.hpp"

using tavex::levelset::GridFunction;
using tavex::reachability::snapshot_capacity;
using tavex::reachability::SnapshotRecorder;

TEST_CASE("snapshot capacity keeps the history within 2^32 bytes") {
  CHECK(snapshot_capacity(81) == 64);
  CHECK(snapshot_capacity(243) == 64);
  CHECK(snapshot_capacity(1ULL << 23) == 64);
  CHECK(snapshot_capacity((1ULL << 23) + 1) == 63);
  CHECK(snapshot_capacity(1ULL << 24) == 32);
  CHECK(snapshot_capacity((1ULL << 29) / 3 + 1) == 2);
}

TEST_CASE("thinning keeps the calls 0, s, 2s, ... for the final stride s") {
  SnapshotRecorder rec(64, 2);
  auto call = [&](int k) {
    rec.record(GridFunction({2}, {double(k), -double(k)}), double(k));
  };
  for (int k = 0; k <= 64; ++k) call(k);  // the 65th call overflows the cap
  CHECK(rec.stride() == 2);
  REQUIRE(rec.times().size() == 33);
  for (std::size_t j = 0; j < 33; ++j) {
    CHECK(rec.times()[j] == 2.0 * j);
    CHECK(rec.values()[2 * j] == 2.0 * j);
    CHECK(rec.values()[2 * j + 1] == -2.0 * j);
  }
  call(65);
  CHECK(rec.times().size() == 33);
  call(66);
  CHECK(rec.times().back() == 66.0);

  // cap 2: after K calls beyond the first, the kept calls are 0 and the
  // largest power of two not above K.
  SnapshotRecorder two(2, 1);
  for (int k = 0; k <= 11; ++k) two.record(GridFunction({1}, {double(k)}), double(k));
  CHECK(two.times() == std::vector<double>{0.0, 8.0});
  // The last call's state is kept on request, within the cap.
  two.keep_last(GridFunction({1}, {11.0}), 11.0);
  CHECK(two.times() == std::vector<double>{0.0, 11.0});
  CHECK(two.values() == std::vector<double>{0.0, 11.0});
}
