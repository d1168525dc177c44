// The ephemeris cache built from the real toolkit: cached Moon and Sun
// states and UTC against direct SPICE queries at random epochs, and the
// cache-first source with its SPICE fallback. Runs when the test
// environment names the CSPICE library and the de440 and leapseconds
// kernels (scripts/test.sh does, from the Python packages).
#include <doctest/doctest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/spice/cache_state.hpp"
#include "core/spice/cspice.hpp"
#include "core/spice/cspice_library.hpp"
#include "core/spice/ephem_source.hpp"
#include "core/spice/spice_ffi.hpp"

using namespace tavex;
using namespace tavex::ephem;

namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Loads the two kernels for one test case and unloads them after it, so
// that other toolkit tests find the instance as they left it.
struct Kernels {
  std::string de440, leapseconds;
  bool ok = false;
  Kernels() {
    const char* library = env("TAVEX_TEST_CSPICE_LIBRARY");
    const char* de = env("TAVEX_TEST_DE440");
    const char* lsk = env("TAVEX_TEST_LEAPSECONDS");
    if (library == nullptr || de == nullptr || lsk == nullptr) return;
    spice::set_cspice_library_path(library);
    de440 = de;
    leapseconds = lsk;
    ok = cspice::data::furnish(de440).ok() && cspice::data::furnish(leapseconds).ok();
  }
  ~Kernels() {
    if (de440.empty()) return;
    (void)cspice::data::unload(de440);
    (void)cspice::data::unload(leapseconds);
  }
};

double norm3(const Vec3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// Error of a clamped cubic spline, (5/384)·h⁴·max|f''''| (Hall & Meyer,
// J. Approx. Theory 16, 1976), plus that of an end slope taken from four
// samples, h³·max|f''''|/4 times h at the grid's end and shrunk by
// 2 - sqrt(3) per knot over the five knots of padding.
double spline_bound(double h, double m4) {
  return 5.0 / 384.0 * std::pow(h, 4) * m4 +
         0.25 * std::pow(h, 4) * m4 * std::pow(2.0 - std::sqrt(3.0), 5);
}

}  // namespace

TEST_CASE("cached Moon and Sun against SPICE at random epochs") {
  Kernels kernels;
  if (kernels.de440.empty()) {
    MESSAGE("no CSPICE library or kernels named; toolkit cases not run");
    return;
  }
  REQUIRE(kernels.ok);
  spice_ffi::ensure_bodies_registered();
  const double h = 3600.0;
  const double et_start = 7.5e8, et_end = 7.5e8 + 10 * 86400.0;
  CacheRequest request;
  request.targets = {{"MOON", "EARTH"}, {"SUN", "EARTH"}};
  request.frame_pairs = {{"J2000", "ECLIPJ2000"}};
  request.et_start = et_start;
  request.et_end = et_end;
  request.dt = h;
  spice_ffi::reset_ffi_call_count();
  auto built = build_from_spice(request);
  REQUIRE(built.ok());
  // 250 grid times; the frame and UTC samples are counted direct queries,
  // the body samples go through the locked road and are not.
  CHECK(spice_ffi::ffi_call_count() == 2 * 251);
  auto cache = std::make_shared<const EphemCache>(std::move(*built));
  EphemView view(cache);

  // Moon: mean motion n = 2π/27.32 d, apogee 405500 km; the solar terms
  // (variation, evection) stay well inside a factor 2 on a·n⁴.
  const double n = 2.0 * M_PI / (27.32 * 86400.0);
  const double moon_km = 2.0 * 405500.0;  // apogee, doubled for the solar terms
  const double moon_pos_tol = spline_bound(h, moon_km * std::pow(n, 4));
  const double moon_vel_tol = spline_bound(h, moon_km * std::pow(n, 5));
  // Sun from the Earth: 1.52e8 km at the annual rate, plus the Earth's
  // 4671 km monthly swing about the Earth-Moon barycentre.
  const double y = 2.0 * M_PI / (365.25 * 86400.0);
  const double sun_pos_tol = spline_bound(h, 1.52e8 * std::pow(y, 4) + 4671.0 * std::pow(n, 4));

  std::mt19937_64 rng(20240301);
  std::uniform_real_distribution<double> epoch(et_start, et_end);
  for (int i = 0; i < 200; ++i) {
    double et = epoch(rng);
    CAPTURE(et);
    auto moon = spice_ffi::spkezr("MOON", et, "J2000", "NONE", "EARTH");
    auto sun = spice_ffi::spkezr("SUN", et, "J2000", "NONE", "EARTH");
    REQUIRE(moon.ok());
    REQUIRE(sun.ok());
    auto p = view.body_position("MOON", "EARTH", et);
    auto v = view.body_velocity("301", "EARTH", et);
    auto s = view.body_position("SUN", "EARTH", et);
    REQUIRE((p.ok() && p->has_value() && v.ok() && v->has_value() && s.ok() && s->has_value()));
    const auto& ms = moon->state;
    CHECK(norm3({(**p)[0] - ms[0], (**p)[1] - ms[1], (**p)[2] - ms[2]}) <= moon_pos_tol);
    CHECK(norm3({(**v)[0] - ms[3], (**v)[1] - ms[4], (**v)[2] - ms[5]}) <= moon_vel_tol);
    const auto& ss = sun->state;
    CHECK(norm3({(**s)[0] - ss[0], (**s)[1] - ss[1], (**s)[2] - ss[2]}) <= sun_pos_tol);
    // The Moon's geocentric acceleration is about (GM_earth + GM_moon)/r²
    // (DE440: 398600.435507 and 4902.800118 km³/s², Park et al. 2021,
    // AJ 161:105, Table 8); the spline's
    // second derivative is second-order: h²·max|f''''|/12 plus the decayed
    // end error (same reference).
    auto a = view.body_acceleration("MOON", "EARTH", et);
    REQUIRE((a.ok() && a->has_value()));
    double r = norm3({ms[0], ms[1], ms[2]});
    double a_kepler = (398600.435507 + 4902.800118) / (r * r);
    double acc_tol = h * h * moon_km * std::pow(n, 4) / 12.0 +
                     moon_km * n * n * std::pow(2.0 - std::sqrt(3.0), 5) +
                     // The Sun's tide on the pair, at most 2·GM_sun·r/d³
                     // with d the perihelion distance (GM_sun of DE440).
                     2.0 * 1.32712440041279e11 * r / std::pow(1.47e8, 3);
    CHECK(std::abs(norm3(**a) - a_kepler) <= acc_tol);

    // Constant rotation: every spline holds one value.
    auto rot = view.frame_matrix("J2000", "ECLIPJ2000", et);
    auto ref = spice_ffi::pxform("J2000", "ECLIPJ2000", et);
    REQUIRE((rot.ok() && rot->has_value() && ref.ok()));
    for (int k = 0; k < 9; ++k) CHECK(std::abs((**rot)[k] - (*ref)[k]) <= 4e-16);

    // UTC: the table holds millisecond values and interpolates linearly;
    // the UTC - TDB periodic terms bend by far less than that over an hour.
    auto cal = view.utc_calendar(et);
    auto u = spice_ffi::et_to_utc_seconds(et);
    REQUIRE((cal.ok() && cal->has_value() && u.ok()));
    spice_ffi::UtcCalendar truth = spice_ffi::utc_seconds_to_calendar(*u);
    CHECK((**cal).year == truth.year);
    double since_year = ((**cal).day_of_year - truth.day_of_year) * 86400.0 +
                        ((**cal).seconds_of_day - truth.seconds_of_day);
    CHECK(std::abs(since_year) <= 1.5e-3);
  }
}

TEST_CASE("cached states at the window's ends are as good as in its middle") {
  Kernels kernels;
  if (kernels.de440.empty()) return;
  REQUIRE(kernels.ok);
  spice_ffi::ensure_bodies_registered();
  const double h = 3600.0;
  const double et_start = 7.5e8, et_end = 7.5e8 + 5 * 86400.0;
  CacheRequest request;
  request.targets = {{"MOON", "EARTH"}, {"SUN", "EARTH"}};
  request.et_start = et_start;
  request.et_end = et_end;
  request.dt = h;
  auto built = build_from_spice(request);
  REQUIRE(built.ok());
  EphemView view(std::make_shared<const EphemCache>(std::move(*built)));

  // Worst position and velocity error of each body over a set of epochs.
  auto worst = [&](const std::vector<double>& epochs) {
    std::array<double, 4> out{};
    for (double et : epochs) {
      for (int b = 0; b < 2; ++b) {
        const char* target = b == 0 ? "MOON" : "SUN";
        auto truth = spice_ffi::spkezr(target, et, "J2000", "NONE", "EARTH");
        auto p = view.body_position(target, "EARTH", et);
        auto v = view.body_velocity(target, "EARTH", et);
        REQUIRE((truth.ok() && p.ok() && p->has_value() && v.ok() && v->has_value()));
        const auto& x = truth->state;
        out[2 * b] = std::max(out[2 * b], norm3({(**p)[0] - x[0], (**p)[1] - x[1],
                                                 (**p)[2] - x[2]}));
        out[2 * b + 1] = std::max(out[2 * b + 1], norm3({(**v)[0] - x[3], (**v)[1] - x[4],
                                                         (**v)[2] - x[5]}));
      }
    }
    return out;
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> middle, ends = {et_start, et_end};
  for (int i = 0; i < 12; ++i) {
    middle.push_back(et_start + (2.0 + unit(rng)) * 86400.0);
    ends.push_back(et_start + unit(rng) * h);
    ends.push_back(et_end - unit(rng) * h);
  }
  const auto in_middle = worst(middle);
  const auto at_ends = worst(ends);
  // Natural spline ends left the Moon's position 400 times worse half a
  // step inside the window's ends than in its middle.
  for (int k = 0; k < 4; ++k) {
    CAPTURE(k);
    CAPTURE(in_middle[k]);
    CHECK(at_ends[k] <= 20.0 * in_middle[k]);
  }
}

TEST_CASE("cache-first source: SPICE without a cache, the cache with one") {
  Kernels kernels;
  if (kernels.de440.empty()) return;
  REQUIRE(kernels.ok);
  spice_ffi::ensure_bodies_registered();
  disable();
  const double et = 7.0e8;
  auto direct = spice_ffi::spkezr("MOON", et, "J2000", "NONE", "EARTH");
  REQUIRE(direct.ok());
  EphemSource none;
  auto from_spice = none.body_position("MOON", "EARTH", et);
  REQUIRE(from_spice.ok());
  CHECK((*from_spice)[0] == direct->state[0]);
  auto locked = none.body_position_locked("MOON", "EARTH", et);
  REQUIRE(locked.ok());
  CHECK((*locked)[2] == direct->state[2]);
  auto utc = none.utc_calendar(et);
  REQUIRE(utc.ok());
  CHECK(utc->year == 2022);

  CacheRequest request;
  request.targets = {{"MOON", "EARTH"}};
  request.et_start = et - 3600.0;
  request.et_end = et + 3600.0;
  request.dt = 600.0;
  auto built = build_from_spice(request);
  REQUIRE(built.ok());
  enable(std::make_shared<const EphemCache>(std::move(*built)));
  EphemSource cached;
  spice_ffi::reset_ffi_call_count();
  auto p = cached.body_position("MOON", "EARTH", et);
  REQUIRE(p.ok());
  CHECK(std::abs((*p)[0] - direct->state[0]) <= 1e-3);
  CHECK(spice_ffi::ffi_call_count() == 0);
  // An enabled cache never falls back: a miss becomes the road's error.
  auto miss = cached.body_velocity("SUN", "EARTH", et);
  REQUIRE_FALSE(miss.ok());
  CHECK(miss.error().text() == "CSPICE failure: ephem cache key not registered: (SUN, EARTH)");
  auto locked_miss = cached.body_position_locked("MOON", "EARTH", et + 1e6);
  REQUIRE_FALSE(locked_miss.ok());
  CHECK(locked_miss.error().short_message == "EPHEM_CACHE_MISS");
  CHECK(locked_miss.error().explanation.rfind("ephem cache et 701000000 out of range [", 0) == 0);
  CHECK(locked_miss.error().long_message.empty());
  CHECK(locked_miss.error().traceback.empty());
  CHECK(cached.frame_matrix("J2000", "ECLIPJ2000", et).error().message ==
        "ephem cache key not registered: frame (J2000, ECLIPJ2000)");
  // The source keeps its cache after the slot is cleared.
  disable();
  CHECK(cached.body_position("MOON", "EARTH", et).ok());
  CHECK(spice_ffi::ffi_call_count() == 0);

  // A failing build names the locked road's record.
  request.targets = {{"NO_SUCH_BODY", "EARTH"}};
  auto failed = build_from_spice(request);
  REQUIRE_FALSE(failed.ok());
  CHECK(failed.error().message.rfind(
            "cspice read: Error { short_message: \"SPICE(IDCODENOTFOUND)\"", 0) == 0);
}
