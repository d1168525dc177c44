// Entry points of family generation: one family by its type and parameters,
// or one continuation trace split into Jacobi-constant windows.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/family_outcome.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/max_step.hpp"
#include "core/base/format.hpp"
#include "core/families/family_generation.hpp"

namespace {

using namespace tavex::bind;
using tavex::format;
namespace fam = tavex::families;

using OptFloat = std::optional<double>;
using Count = unsigned long long;

constexpr const char* kInvalidContext = "CR3BP 族生成上下文无效";

fam::FamilyContext context_of(double mu, double length_km, double radius_km, double rtol,
                              double atol, OptFloat max_step) {
  fam::FamilyContext c;
  c.mu = mu;
  c.characteristic_length_km = length_km;
  c.secondary_radius_km = radius_km;
  c.rtol = rtol;
  c.atol = atol;
  c.max_step = max_step;
  return c;
}

// The context's scales and tolerances, positive and finite.
// NOTE: the context test refuses zero and negative values but lets NaN and
// infinity through; a NaN length spun the continuation to "stagnated".
bool check_context_values(const fam::FamilyContext& c) {
  return check_positive(c.characteristic_length_km, "characteristic_length_km",
                        Wording::chinese) &&
         check_positive(c.secondary_radius_km, "secondary_radius_km", Wording::chinese) &&
         check_positive(c.rtol, "rtol", Wording::chinese) &&
         check_positive(c.atol, "atol", Wording::chinese);
}

// The family parameters after the context and before the tolerances, in
// the order of both signatures.
template <typename Tuple, std::size_t First>
fam::FamilyRequest request_of(std::string family_type, std::uint8_t point, std::uint64_t n_orbits,
                              Tuple& a) {
  fam::FamilyRequest q;
  q.family_type = std::move(family_type);
  q.point = point;
  q.n_orbits = n_orbits;
  q.max_amplitude_km = std::get<First + 0>(a);
  q.min_amplitude_km = std::get<First + 1>(a);
  q.perilune_height_max_km = std::get<First + 2>(a);
  q.north_south = std::get<First + 3>(a);
  q.amplitude_in_km = std::get<First + 4>(a);
  q.amplitude_out_km = std::get<First + 5>(a);
  q.phase_in = std::get<First + 6>(a);
  q.phase_out = std::get<First + 7>(a);
  q.continuation_direction = std::get<First + 8>(a);
  q.match_tolerance_km = std::get<First + 9>(a);
  q.resonance_p = std::get<First + 10>(a);
  q.resonance_q = std::get<First + 11>(a);
  q.n_periods = std::get<First + 12>(a);
  return q;
}

TAVEX_FUNCTION(generate_cr3bp_family_py,
               "generate_cr3bp_family_py(family_type, mu, characteristic_length_km, "
               "secondary_radius_km, point, n_orbits, max_amplitude_km=None, "
               "min_amplitude_km=None, perilune_height_max_km=None, north_south=None, "
               "amplitude_in_km=None, amplitude_out_km=None, phase_in=None, phase_out=None, "
               "continuation_direction=None, match_tolerance_km=None, resonance_p=None, "
               "resonance_q=None, n_periods=3, rtol=1e-12, atol=1e-12, max_step=None)",
               "") {
  auto a = args.read<std::string, double, double, double, std::uint8_t, Count, OptFloat, OptFloat,
                     OptFloat, std::optional<std::uint8_t>, OptFloat, OptFloat, OptFloat,
                     OptFloat, std::optional<std::string>, OptFloat,
                     std::optional<std::uint32_t>, std::optional<std::uint32_t>, Count, double,
                     double, OptFloat>();
  if (!a) return nullptr;
  auto& t = *a;
  const fam::FamilyContext context = context_of(std::get<1>(t), std::get<2>(t), std::get<3>(t),
                                                std::get<19>(t), std::get<20>(t), std::get<21>(t));
  if (!fam::valid_context(context)) return raise_value_error(kInvalidContext);
  if (!check_context_values(context)) return nullptr;
  // NOTE: a NaN bound passes the context's comparisons; it is refused by name.
  if (!check_max_step(context.max_step, Wording::chinese)) return nullptr;
  const fam::FamilyRequest request =
      request_of<decltype(t), 6>(std::move(std::get<0>(t)), std::get<4>(t), std::get<5>(t), t);
  auto spec = fam::build_spec(request);
  if (!spec) return raise_value_error(spec.error());
  auto outcome = without_gil([&] { return fam::family_generation::generate(context, *spec); });
  if (!outcome) return raise_value_error(outcome.error());
  return outcome_to_python(std::move(*outcome));
}

TAVEX_FUNCTION(generate_cr3bp_family_windows_py,
               "generate_cr3bp_family_windows_py(family_type, mu, characteristic_length_km, "
               "secondary_radius_km, point, n_orbits, jacobi_windows, max_amplitude_km=None, "
               "min_amplitude_km=None, perilune_height_max_km=None, north_south=None, "
               "amplitude_in_km=None, amplitude_out_km=None, phase_in=None, phase_out=None, "
               "continuation_direction=None, match_tolerance_km=None, resonance_p=None, "
               "resonance_q=None, n_periods=3, rtol=1e-12, atol=1e-12, max_step=None)",
               "每次调用只按同一组参数走一遍延拓 trace，再按 Jacobi 能量窗口切分。"
               "返回列表与 jacobi_windows 同序，每个窗口一个结果，其成员的 Jacobi 常数全部落在"
               "该窗口内（含边界）；窗口内成员多于 n_orbits 时按 trace 顺序保留前 n_orbits 个，"
               "与一维扫描的成员上限含义相同；窗口内无成员时给出结构化软失败且不含成员。"
               "族参数与 generate_cr3bp_family_py 相同，延拓范围由各族的振幅或近月点高度上限"
               "决定，由调用方给出。") {
  auto a = args.read<std::string, double, double, double, std::uint8_t, Count,
                     std::vector<std::vector<double>>, OptFloat, OptFloat, OptFloat,
                     std::optional<std::uint8_t>, OptFloat, OptFloat, OptFloat, OptFloat,
                     std::optional<std::string>, OptFloat, std::optional<std::uint32_t>,
                     std::optional<std::uint32_t>, Count, double, double, OptFloat>();
  if (!a) return nullptr;
  auto& t = *a;
  const fam::FamilyContext context = context_of(std::get<1>(t), std::get<2>(t), std::get<3>(t),
                                                std::get<20>(t), std::get<21>(t), std::get<22>(t));
  if (!fam::valid_context(context)) return raise_value_error(kInvalidContext);
  if (!check_context_values(context)) return nullptr;
  // NOTE: a NaN bound passes the context's comparisons; it is refused by name.
  if (!check_max_step(context.max_step, Wording::chinese)) return nullptr;
  const std::uint64_t n_orbits = std::get<5>(t);
  if (n_orbits == 0) return raise_value_error("n_orbits 必须大于 0");
  const std::vector<std::vector<double>>& given = std::get<6>(t);
  if (given.empty()) return raise_value_error("jacobi_windows 不能为空");
  std::vector<std::pair<double, double>> windows;
  windows.reserve(given.size());
  for (const std::vector<double>& w : given) {
    if (w.size() != 2) {
      return raise_value_error(
          format("jacobi_windows 每项须为 [min, max]，当前长度 {}", w.size()));
    }
    if (!(std::isfinite(w[0]) && std::isfinite(w[1]) && w[0] < w[1])) {
      return raise_value_error(format("jacobi_windows 每项须为有限数且 min < max，当前 [{}, {}]",
                                      tavex::fmt_float(w[0]), tavex::fmt_float(w[1])));
    }
    windows.emplace_back(w[0], w[1]);
  }
  auto trace_length = fam::window_trace_length(std::get<0>(t), n_orbits, windows.size());
  if (!trace_length) return raise_value_error(trace_length.error());
  const fam::FamilyRequest request =
      request_of<decltype(t), 7>(std::move(std::get<0>(t)), std::get<4>(t), *trace_length, t);
  auto spec = fam::build_spec(request);
  if (!spec) return raise_value_error(spec.error());
  auto outcomes =
      without_gil([&] { return fam::generate_windowed(context, *spec, windows, n_orbits); });
  if (!outcomes) return raise_value_error(outcomes.error());
  return to_py_list_of(*outcomes, [](tavex::families::Outcome& outcome) {
    return outcome_to_python(std::move(outcome));
  });
}

}  // namespace
