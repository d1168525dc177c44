// The serial/parallel switch rules over the value of the environment variable.
#include <doctest/doctest.h>

#include "core/search/parallel_switch.hpp"

using tavex::search::resolve_manifold_parallel_flag;
using tavex::search::resolve_parallel_flag;

TEST_CASE("standard switch: only the exact text 0 selects serial") {
  CHECK(resolve_parallel_flag(std::nullopt, nullptr));
  for (const char* v : {"", "00", " 0", "0 ", "false", "no", "1", "\xff"}) {
    CHECK_MESSAGE(resolve_parallel_flag(std::nullopt, v), v);
  }
  CHECK_FALSE(resolve_parallel_flag(std::nullopt, "0"));
  CHECK(resolve_parallel_flag(true, "0"));
  CHECK_FALSE(resolve_parallel_flag(false, nullptr));
}

TEST_CASE("manifold switch: serial by default, workers >= 2 or a set variable turn it on") {
  CHECK_FALSE(resolve_manifold_parallel_flag(std::nullopt, std::nullopt, nullptr));
  CHECK_FALSE(resolve_manifold_parallel_flag(std::nullopt, 1ULL, nullptr));
  CHECK(resolve_manifold_parallel_flag(std::nullopt, 4ULL, nullptr));
  CHECK(resolve_manifold_parallel_flag(std::nullopt, 1ULL, "1"));
  CHECK(resolve_manifold_parallel_flag(std::nullopt, std::nullopt, "yes"));
  CHECK_FALSE(resolve_manifold_parallel_flag(std::nullopt, 0ULL, "0"));
  CHECK(resolve_manifold_parallel_flag(std::nullopt, 2ULL, "0"));
  CHECK_FALSE(resolve_manifold_parallel_flag(std::nullopt, std::nullopt, "\xc3\x28"));  // not UTF-8
  // a valid three-byte character
  CHECK(resolve_manifold_parallel_flag(std::nullopt, std::nullopt, "\xe4\xb8\xad"));
  CHECK_FALSE(resolve_manifold_parallel_flag(false, 8ULL, "1"));
}
