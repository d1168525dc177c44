// The cache slot, strict mode, lookup outcomes, miss texts and body-name
// normalisation.
#include <doctest/doctest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/spice/cache_state.hpp"

using namespace tavex;
using namespace tavex::ephem;

namespace {

// A cache over [0, 3600·12] with (MOON, EARTH), frame (J2000, ITRF93),
// sxform (J2000, IAU_EARTH) and a UTC table; every value is `level`.
std::shared_ptr<const EphemCache> make_cache(double level, double t_end = 43200.0) {
  std::vector<double> grid;
  for (int i = 0; i <= 12; ++i) grid.push_back(i * (t_end / 12));
  std::size_t n = grid.size();
  State6 state;
  state.fill(level);
  std::vector<BodySamples> bodies = {{{"MOON", "EARTH"}, std::vector<State6>(n, state)}};
  Mat3 m3;
  m3.fill(level);
  Mat6 m6;
  m6.fill(level);
  std::vector<FrameSamples> frames = {{{"J2000", "ITRF93"}, std::vector<Mat3>(n, m3)}};
  std::vector<SxformSamples> sx = {{{"J2000", "IAU_EARTH"}, std::vector<Mat6>(n, m6)}};
  auto cache = EphemCache::from_raw_grids(grid, bodies, frames, sx);
  REQUIRE(cache.ok());
  return std::make_shared<const EphemCache>(std::move(*cache));
}

struct DisableAfter {
  ~DisableAfter() { disable(); }
};

}  // namespace

TEST_CASE("normalize_body_name") {
  struct Case {
    const char* in;
    const char* out;
  };
  for (Case c : {Case{"301", "MOON"}, Case{"+301", "MOON"}, Case{"0399", "EARTH"}, Case{"10", "SUN"},
                 Case{"4", "MARS"}, Case{"-301", "-301"}, Case{"3", "3"}, Case{"301 ", "301 "},
                 Case{" 301", " 301"}, Case{"+", "+"}, Case{"-", "-"}, Case{"", ""},
                 Case{"3+01", "3+01"}, Case{"moon", "moon"}, Case{"00000000000000000000301", "MOON"},
                 Case{"4294967597", "4294967597"}}) {
    CAPTURE(c.in);
    CHECK(normalize_body_name(c.in) == c.out);
  }
}

TEST_CASE("no cache: not cached, or NotEnabled under strict mode") {
  disable();
  CHECK_FALSE(enabled_span().has_value());
  auto r = lookup_body_position("MOON", "EARTH", 0.0);
  REQUIRE(r.ok());
  CHECK_FALSE(r->has_value());
  CHECK(lookup_utc_calendar(0.0).ok());
  {
    StrictGuard guard;
    CHECK(strict_enabled());
    auto miss = lookup_body_velocity("MOON", "EARTH", 0.0);
    REQUIRE_FALSE(miss.ok());
    CHECK(miss.error().kind == CacheMissError::Kind::NotEnabled);
    CHECK(miss.error().text() == "ephem cache not enabled");
    CHECK(lookup_frame_matrix("J2000", "ITRF93", 0.0).error().text() == "ephem cache not enabled");
    CHECK(lookup_sxform("J2000", "ITRF93", 0.0).error().text() == "ephem cache not enabled");
    CHECK(lookup_utc_calendar(0.0).error().text() == "ephem cache not enabled");
  }
  CHECK_FALSE(strict_enabled());
}

TEST_CASE("strict mode holds on the thread of its guards only, and nests there") {
  disable();
  CHECK_FALSE(strict_enabled());
  auto outer = std::make_unique<StrictGuard>();
  bool other_before = true, other_guarded = false, other_after = true;
  std::thread other([&] {
    // Another thread's calls answer as if no run were going on, until it
    // makes a guard of its own.
    other_before = strict_enabled();
    {
      StrictGuard inner;
      other_guarded = strict_enabled();
    }
    other_after = strict_enabled();
  });
  other.join();
  CHECK_FALSE(other_before);
  CHECK(other_guarded);
  CHECK_FALSE(other_after);
  CHECK(strict_enabled());
  try {
    StrictGuard nested;
    throw std::runtime_error("failure inside the guarded scope");
  } catch (const std::runtime_error&) {
  }
  CHECK(strict_enabled());
  outer.reset();
  CHECK_FALSE(strict_enabled());
}

TEST_CASE("enabled cache: value, key not registered, out of range") {
  DisableAfter cleanup;
  enable(make_cache(1.0, 7200.0 * 6));
  REQUIRE(enabled_span().has_value());
  CHECK(enabled_span()->first == 0.0);
  CHECK(enabled_span()->second == 43200.0);

  for (const char* target : {"MOON", "301", "+301"}) {
    CAPTURE(target);
    auto r = lookup_body_position(target, "EARTH", 100.0);
    REQUIRE(r.ok());
    REQUIRE(r->has_value());
    CHECK((**r)[0] == 1.0);
  }
  CHECK(lookup_body_position("moon", "EARTH", 100.0).error().text() ==
        "ephem cache key not registered: (moon, EARTH)");
  CHECK(lookup_body_position("MOON", "399", 100.0).error().text() ==
        "ephem cache key not registered: (MOON, 399)");
  CHECK(lookup_frame_matrix("ITRF93", "J2000", 100.0).error().text() ==
        "ephem cache key not registered: frame (ITRF93, J2000)");
  CHECK(lookup_sxform("IAU_EARTH", "J2000", 100.0).error().text() ==
        "ephem cache key not registered: sxform (IAU_EARTH, J2000)");
  CHECK(lookup_utc_calendar(100.0).error().text() ==
        "ephem cache key not registered: utc calendar");
  // Out of range wins over an unknown key; a NaN time is out of range.
  auto out = lookup_body_acceleration("PLUTO", "EARTH", 50000.0);
  REQUIRE_FALSE(out.ok());
  CHECK(out.error().kind == CacheMissError::Kind::OutOfRange);
  CHECK(out.error().text() == "ephem cache et 50000 out of range [0, 43200]");
  CHECK(lookup_frame_matrix("J2000", "ITRF93", -0.25).error().text() ==
        "ephem cache et -0.25 out of range [0, 43200]");
  CHECK(lookup_sxform("J2000", "IAU_EARTH", std::nan("")).error().text() ==
        "ephem cache et NaN out of range [0, 43200]");
  CHECK((**lookup_sxform("J2000", "IAU_EARTH", 43200.0))[35] == 1.0);
  // Strict mode does not change the answers of an enabled cache.
  StrictGuard guard;
  CHECK((**lookup_body_velocity("MOON", "EARTH", 0.0))[2] == 1.0);
}

TEST_CASE("a view keeps the cache it was taken with") {
  DisableAfter cleanup;
  enable(make_cache(1.0));
  EphemView view = EphemView::current();
  enable(make_cache(2.0));
  CHECK((**view.body_position("MOON", "EARTH", 10.0))[0] == 1.0);
  CHECK((**lookup_body_position("MOON", "EARTH", 10.0))[0] == 2.0);
  disable();
  disable();  // harmless twice
  CHECK((**view.frame_matrix("J2000", "ITRF93", 10.0))[4] == 1.0);
  auto now = lookup_body_position("MOON", "EARTH", 10.0);
  REQUIRE(now.ok());
  CHECK_FALSE(now->has_value());
}

TEST_CASE("lookups from many threads while the cache is swapped") {
  DisableAfter cleanup;
  enable(make_cache(1.0));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int k = 0; k < 4; ++k) {
    readers.emplace_back([&] {
      while (!stop) {
        auto r = lookup_body_position("MOON", "EARTH", 1000.0);
        // Either cache answers whole: every component from the same one.
        if (!r.ok() || !r->has_value()) continue;
        const Vec3& v = **r;
        if (!(v[0] == v[1] && v[1] == v[2] && (v[0] == 1.0 || v[0] == 2.0))) ++bad;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    enable(make_cache(i % 2 == 0 ? 2.0 : 1.0));
    if (i % 10 == 0) disable();
  }
  stop = true;
  for (auto& t : readers) t.join();
  CHECK(bad == 0);
}
