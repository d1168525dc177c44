// Family dispatch and Jacobi-constant windows. The Jacobi constant is the
// integral of the rotating-frame problem (Szebehely, "Theory of Orbits",
// 1967, §1.7).
#include "core/families/family_generation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/base/format.hpp"
#include "core/families/axial_family.hpp"
#include "core/families/dro_family.hpp"
#include "core/families/halo_family.hpp"
#include "core/families/lissajous_family.hpp"
#include "core/families/nrho_family.hpp"
#include "core/families/resonant_family.hpp"
#include "core/families/triangular_family.hpp"

namespace tavex::families {

namespace {

// The continuation walks stop at their own amplitude or perilune limit; a
// windowed trace asks them for at least this many members so that the
// windows see the whole requested range.
constexpr std::uint64_t kLeastWalkTrace = 200;

bool is_triangular(const std::string& t) { return t == "spo" || t == "lpo" || t == "horseshoe"; }

// The refusal of a family type outside `known`, listing them so that a
// misspelt or mis-cased one shows what was meant.
std::string unknown_family(const std::string& family_type, const char* known) {
  return format("未知 orbit family {}（可选：{}）", family_type, known);
}

// The first absent parameter among (name, value) pairs, as the refusal text.
template <typename... Named>
std::optional<std::string> first_missing(const std::string& family_type, const Named&... named) {
  std::optional<std::string> missing;
  auto check = [&](const auto& pair) {
    if (!missing && !pair.second.has_value()) {
      missing = format("{} 缺少必需字段 {}", family_type, pair.first);
    }
  };
  (check(named), ...);
  return missing;
}

template <typename T>
std::pair<const char*, const std::optional<T>&> field(const char* name,
                                                      const std::optional<T>& value) {
  return {name, value};
}

}  // namespace

bool valid_context(const FamilyContext& c) {
  if (!(c.mu >= 0.0 && c.mu < 0.5)) return false;
  if (c.characteristic_length_km <= 0.0 || c.secondary_radius_km <= 0.0 || c.rtol <= 0.0 ||
      c.atol <= 0.0) {
    return false;
  }
  return !(c.max_step && *c.max_step <= 0.0);
}

Result<FamilySpec> build_spec(const FamilyRequest& q) {
  const std::string& t = q.family_type;
  if (t == "halo" || t == "axial") {
    if (auto m = first_missing(t, field("max_amplitude_km", q.max_amplitude_km))) return fail(*m);
    if (t == "halo") return FamilySpec{HaloSpec{q.point, *q.max_amplitude_km, q.n_orbits}};
    return FamilySpec{AxialSpec{q.point, *q.max_amplitude_km, q.n_orbits}};
  }
  if (t == "nrho") {
    if (auto m = first_missing(t, field("north_south", q.north_south),
                               field("perilune_height_max_km", q.perilune_height_max_km))) {
      return fail(*m);
    }
    return FamilySpec{NrhoSpec{q.point, *q.north_south, *q.perilune_height_max_km, q.n_orbits}};
  }
  if (t == "lissajous") {
    if (auto m = first_missing(t, field("amplitude_in_km", q.amplitude_in_km),
                               field("amplitude_out_km", q.amplitude_out_km),
                               field("phase_in", q.phase_in), field("phase_out", q.phase_out))) {
      return fail(*m);
    }
    return FamilySpec{LissajousSpec{q.point, *q.amplitude_in_km, *q.amplitude_out_km, *q.phase_in,
                                    *q.phase_out, q.n_orbits, q.n_periods}};
  }
  if (is_triangular(t)) {
    const std::string direction = q.continuation_direction.value_or("decrease-x0");
    if (direction != "increase-x0" && direction != "decrease-x0") {
      return fail(format("未知 continuation_direction {}", direction));
    }
    if (auto m = first_missing(t, field("min_amplitude_km", q.min_amplitude_km),
                               field("max_amplitude_km", q.max_amplitude_km),
                               field("match_tolerance_km", q.match_tolerance_km))) {
      return fail(*m);
    }
    return FamilySpec{TriangularSpec{q.point, *q.min_amplitude_km, *q.max_amplitude_km,
                                     q.n_orbits, *q.match_tolerance_km, t, direction}};
  }
  if (t == "dro") {
    if (auto m = first_missing(t, field("min_amplitude_km", q.min_amplitude_km),
                               field("max_amplitude_km", q.max_amplitude_km))) {
      return fail(*m);
    }
    return FamilySpec{DroSpec{*q.min_amplitude_km, *q.max_amplitude_km, q.n_orbits}};
  }
  if (t == "ro") {
    if (auto m = first_missing(t, field("resonance_p", q.resonance_p),
                               field("resonance_q", q.resonance_q),
                               field("min_amplitude_km", q.min_amplitude_km),
                               field("max_amplitude_km", q.max_amplitude_km))) {
      return fail(*m);
    }
    return FamilySpec{RoSpec{*q.resonance_p, *q.resonance_q, *q.min_amplitude_km,
                             *q.max_amplitude_km, q.n_orbits}};
  }
  return fail(unknown_family(t, "halo, nrho, axial, lissajous, spo, lpo, horseshoe, dro, ro"));
}

namespace family_generation {

Result<Outcome> generate(const FamilyContext& context, const FamilySpec& spec) {
  return std::visit(
      [&](const auto& s) -> Result<Outcome> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, HaloSpec>) {
          return halo::generate(context, s.point, s.n_orbits, s.max_amplitude_km);
        } else if constexpr (std::is_same_v<S, NrhoSpec>) {
          return nrho::generate(context, s.point, s.north_south, s.n_orbits,
                                s.perilune_height_max_km);
        } else if constexpr (std::is_same_v<S, AxialSpec>) {
          return axial::generate(context, s.point, s.n_orbits, s.max_amplitude_km);
        } else if constexpr (std::is_same_v<S, LissajousSpec>) {
          return lissajous::generate(context, s.point, s.n_orbits, s.n_periods, s.amplitude_in_km,
                                     s.amplitude_out_km, s.phase_in, s.phase_out);
        } else if constexpr (std::is_same_v<S, TriangularSpec>) {
          return triangular::generate(context, s.kind, s.point, s.n_orbits, s.min_amplitude_km,
                                      s.max_amplitude_km, s.match_tolerance_km,
                                      s.continuation_direction);
        } else if constexpr (std::is_same_v<S, DroSpec>) {
          return dro::generate(context, s.n_orbits, s.min_amplitude_km, s.max_amplitude_km);
        } else {
          return ro::generate(context, s.resonance_p, s.resonance_q, s.min_amplitude_km,
                              s.max_amplitude_km, s.n_orbits);
        }
      },
      spec);
}

}  // namespace family_generation

double jacobi_constant(double mu, const State6& s) {
  const double x = s[0], y = s[1], z = s[2];
  const double r1 = std::sqrt((x + mu) * (x + mu) + y * y + z * z);
  const double r2 = std::sqrt((x - 1.0 + mu) * (x - 1.0 + mu) + y * y + z * z);
  const double omega = (x * x + y * y) / 2.0 + (1.0 - mu) / r1 + mu / r2;
  return 2.0 * omega - (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
}

Result<std::uint64_t> window_trace_length(const std::string& family_type, std::uint64_t n_orbits,
                                          std::size_t window_count) {
  const std::uint64_t windows = window_count;
  // NOTE: saturates instead of wrapping; no walk gets near either count.
  const std::uint64_t n = windows != 0 && n_orbits > std::numeric_limits<std::uint64_t>::max() / windows
                              ? std::numeric_limits<std::uint64_t>::max()
                              : n_orbits * windows;
  if (family_type == "halo" || family_type == "nrho" || family_type == "axial") {
    return std::max(n, kLeastWalkTrace);
  }
  if (is_triangular(family_type)) return n;
  if (family_type == "lissajous") {
    return fail("Lissajous 族是参数采样而非延拓 trace，不参与 Jacobi 能量窗口");
  }
  return fail(unknown_family(family_type, "halo, nrho, axial, spo, lpo, horseshoe"));
}

Result<std::vector<Outcome>> generate_windowed(const FamilyContext& context,
                                               const FamilySpec& spec,
                                               const std::vector<std::pair<double, double>>& windows,
                                               std::uint64_t cap) {
  auto trace = family_generation::generate(context, spec);
  if (!trace) return fail(std::move(trace.error()));
  std::vector<double> jacobi;
  jacobi.reserve(trace->members.size());
  for (const Member& m : trace->members) {
    jacobi.push_back(m.states.empty() ? std::numeric_limits<double>::quiet_NaN()
                                      : jacobi_constant(context.mu, m.states.front()));
  }

  std::vector<Outcome> out;
  out.reserve(windows.size());
  for (const auto& [lo, hi] : windows) {
    std::vector<Member> taken;
    for (std::size_t k = 0; k < trace->members.size() && taken.size() < cap; ++k) {
      if (lo <= jacobi[k] && jacobi[k] <= hi) taken.push_back(trace->members[k]);
    }
    if (taken.empty() && !trace->members.empty()) {
      out.push_back(Outcome::soft_failure(
          trace->family_type, trace->periodicity, cap, {}, words::infeasible,
          words::constraint_violation,
          format("Jacobi 窗口 [{}, {}] 内零成员命中：族能量包络未覆盖该区间", fmt_float(lo),
                 fmt_float(hi))));
    } else {
      out.push_back(Outcome::soft_failure(trace->family_type, trace->periodicity, cap,
                                          std::move(taken), trace->status, trace->cause,
                                          trace->message));
    }
  }
  return out;
}

}  // namespace tavex::families
