// Simplification under an interrupted run: every pass over the terms stops
// at once, so that Ctrl-C is not kept waiting by millions of them.
#include <doctest/doctest.h>

#include <vector>

#include "core/base/interrupt.hpp"
#include "core/normal_form/exchange.hpp"
#include "core/normal_form/poly_algebra.hpp"

using namespace tavex::normal_form;

namespace {

bool always(void*) { return true; }

// A few distinct terms: too few comparisons for their sort to poll.
PolyMap few_terms() {
  PolyMap map;
  for (long k = 0; k < 12; ++k) map[MonomialKey{k, 0, 0, 0, 0, 1}] = CSeries{{1.0, 0.0}};
  return map;
}

}  // namespace

TEST_CASE("simplify: a stopped run packs nothing and an untouched one packs every term") {
  const PolyMap map = few_terms();
  CHECK(pack_or_zero(map, 1).pows.size() == map.size());
  tavex::InterruptScope scope(&always, nullptr);
  // The hook is first asked one period after the scope starts.
  while (!tavex::interrupt_requested()) {
  }
  CHECK(pack_or_zero(map, 1).pows.empty());
}
