// Name comparison of the cached-body reads against the standard library's.
#include <doctest/doctest.h>

#include <string>

#include "core/forces/ephemeris.hpp"

using tavex::forces::same_name;

TEST_CASE("same_name agrees with string equality at every length and position") {
  for (std::size_t n = 0; n <= 24; ++n) {
    const std::string a(n, 'E');
    CHECK(same_name(a, std::string(n, 'E')));
    CHECK_FALSE(same_name(a, std::string(n + 1, 'E')));
    for (std::size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = 'X';
      CAPTURE(n);
      CAPTURE(i);
      CHECK_FALSE(same_name(a, b));
    }
  }
  CHECK(same_name("EARTH", "EARTH"));
  CHECK_FALSE(same_name("EARTH", "earth"));
  CHECK(same_name("SOLAR SYSTEM BARYCENTER", "SOLAR SYSTEM BARYCENTER"));
}
