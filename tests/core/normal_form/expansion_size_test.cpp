// The memory estimate of the collinear-point expansion counts exactly the
// potential rows the expansion returns when no coefficient vanishes.
#include <doctest/doctest.h>

#include <cstdint>

#include "core/normal_form/cr3bp_expansion.hpp"

using namespace tavex::normal_form;

TEST_CASE("expansion_terms counts the potential rows of the expansion") {
  for (std::int64_t degree = 2; degree <= 24; ++degree) {
    const auto rows = expand_cr3bp_hamiltonian(0.0121505856, 0.1509342, 0.1311432, degree);
    REQUIRE(rows);
    // five kinetic and Coriolis rows besides the potential
    CHECK(expansion_terms(degree) == static_cast<double>(rows->size() - 5));
  }
  CHECK(expansion_bytes(512) > expansion_terms(512) * 56.0);
}
