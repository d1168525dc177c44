// Single-point evaluators of the gravity field, the tide models and the
// NRLMSISE-00 density, so the host package can use the numbers of the
// compiled force models directly.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "core/base/format.hpp"
#include "core/forces/drag.hpp"
#include "core/forces/gravity_field.hpp"
#include "core/forces/nrlmsise00.hpp"
#include "core/forces/solid_tide.hpp"
#include "core/forces/spherical_harmonic.hpp"

namespace {

using tavex::format;
using namespace tavex::bind;
namespace forces = tavex::forces;

// A field point and the field's numbers: finite, GM and reference radius
// positive. NOTE: NaN or infinite numbers came back as a NaN acceleration.
bool check_field_values(const std::vector<double>& point, const char* name,
                        const std::vector<double>& c_flat, const std::vector<double>& s_flat,
                        double mu, double radius) {
  return check_finite(point, name) && check_finite(c_flat, "c_flat") &&
         check_finite(s_flat, "s_flat") && check_positive(mu, "mu") &&
         check_positive(radius, "radius");
}

PyObject* block_to_list(const forces::TideBlock& block) {
  return to_py_list(block.data(), block.size());
}

TAVEX_FUNCTION(spherical_harmonic_accel,
               "spherical_harmonic_accel(r, c_flat, s_flat, mu, radius, degree, order)",
               "在天体固连系中计算完全规格化球谐引力场（含 Condon-Shortley 相位）的加速度，"
               "返回 3 个分量 (km/s²)。系数按行展开，每个数组恰为 (degree+1)² 个值。"
               "系数须与含该相位的勒让德函数配套：取自 EGM 或 ICGEM 文件（不含该相位）的系数，"
               "阶 m 为奇数者须变号。") {
  auto a = args.read<std::vector<double>, std::vector<double>, std::vector<double>, double, double,
                     unsigned long long, unsigned long long>();
  if (!a) return nullptr;
  auto& [r, c_flat, s_flat, mu, radius, degree, order] = *a;
  if (r.size() != 3) return raise_value_error(format("r must have length 3, got {}", r.size()));
  if (auto ok = forces::check_coefficient_lengths(degree, c_flat.size(), s_flat.size()); !ok) {
    return raise_value_error(ok.error());
  }
  if (order > degree) {
    return raise_value_error(format("order ({}) must be <= degree ({})", order, degree));
  }
  if (!check_field_values(r, "r", c_flat, s_flat, mu, radius)) return nullptr;
  // NOTE: the field divides by |r|; at the body's centre it came back NaN.
  if (r[0] == 0.0 && r[1] == 0.0 && r[2] == 0.0) {
    return raise_value_error("r must not be the body's centre (0, 0, 0)");
  }
  const forces::Vec3 acc = forces::spherical_harmonic_accel(
      {r[0], r[1], r[2]}, c_flat, s_flat, mu, radius, static_cast<std::size_t>(degree),
      static_cast<std::size_t>(order));
  // NOTE: a point within about 1e-300 of the centre, or beyond about 1e154,
  // overflows the field's powers of radius/|r| and its squares: the
  // acceleration came back inf or NaN.
  if (!check_finite_result(acc, "r, c_flat, s_flat, mu and radius")) return nullptr;
  return to_py_list(acc.data(), acc.size());
}

TAVEX_FUNCTION(gravity_field_acceleration,
               "gravity_field_acceleration(et, r_sc, c_flat, s_flat, mu, radius, degree, order, "
               "input_frame, propagation_frame, body, propagation_origin, tide_mode, k_love_flat, "
               "k_plus_flat)",
               "计算天体球谐引力场在传播坐标系中的加速度 (km/s²)：固连系旋转、天体与传播原点的偏移，"
               "以及 tide_mode 为 1 或 2 时的固体潮系数修正。星历先查缓存，未缓存时直接查询 SPICE。"
               "c_flat 与 s_flat 为含 Condon-Shortley 相位的完全规格化系数：取自 EGM 或 ICGEM 文件"
               "（不含该相位）的系数，阶 m 为奇数者须变号。") {
  auto a = args.read<double, std::vector<double>, std::vector<double>, std::vector<double>, double,
                     double, std::size_t, std::size_t, std::string, std::string, std::string,
                     std::string, std::size_t, std::vector<double>,
                     std::optional<std::vector<double>>>();
  if (!a) return nullptr;
  auto& [et, r_sc, c_flat, s_flat, mu, radius, degree, order, input_frame, propagation_frame, body,
         propagation_origin, tide_mode, k_love, k_plus] = *a;
  if (r_sc.size() != 3) {
    return raise_value_error(format("r_sc must have length 3, got {}", r_sc.size()));
  }
  if (tide_mode > 2) return raise_value_error(format("tide_mode must be 0/1/2, got {}", tide_mode));
  if (!check_finite(et, "et") || !check_field_values(r_sc, "r_sc", c_flat, s_flat, mu, radius) ||
      !check_finite(k_love, "k_love_flat") || (k_plus && !check_finite(*k_plus, "k_plus_flat"))) {
    return nullptr;
  }
  forces::GravityField field;
  field.c_flat = std::move(c_flat);
  field.s_flat = std::move(s_flat);
  field.mu = mu;
  field.radius = radius;
  field.degree = degree;
  field.order = order;
  field.input_frame = std::move(input_frame);
  field.propagation_frame = std::move(propagation_frame);
  field.body = std::move(body);
  field.propagation_origin = std::move(propagation_origin);
  field.tides = {tide_mode, std::move(k_love), std::move(k_plus)};
  if (auto ok = forces::check_gravity_field_inputs(degree, field.c_flat.size(), field.s_flat.size(),
                                                   field.tides);
      !ok) {
    return raise_value_error(ok.error());
  }
  auto acc = forces::gravity_field_acceleration({r_sc[0], r_sc[1], r_sc[2]}, et, field);
  if (!acc) {
    return raise_runtime_error(
        format("gravity_field_acceleration failed: {}", acc.error().debug()));
  }
  if (!check_finite_result(
          *acc, "et, r_sc, c_flat, s_flat, mu, radius, k_love_flat and k_plus_flat")) {
    return nullptr;
  }
  return to_py_list(acc->data(), acc->size());
}

TAVEX_FUNCTION(solid_tide_step1,
               "solid_tide_step1(perturbers_flat, k_love_flat, k_plus_flat, mu_central, r_central)",
               "按 IERS 2003 规范第一步（与频率无关）计算起潮天体引起的 2 至 4 阶系数修正。"
               "起潮天体按 [x, y, z, gm] 分组，位置在受形变天体的固连系中 (km)。"
               "返回 50 个值：ΔC̄ 的 5×5 矩阵后接 ΔS̄ 的 5×5 矩阵（大地测量约定，不含 Condon-Shortley 相位）。") {
  auto a = args.read<std::vector<double>, std::vector<double>, std::optional<std::vector<double>>,
                     double, double>();
  if (!a) return nullptr;
  auto& [perturbers, k_love, k_plus, mu_central, r_central] = *a;
  if (k_love.size() != 25) {
    return raise_value_error(format("k_love_flat must be length 25, got {}", k_love.size()));
  }
  if (k_plus && k_plus->size() != 5) {
    return raise_value_error(format("k_plus_flat must be length 5, got {}", k_plus->size()));
  }
  if (perturbers.size() % 4 != 0) {
    return raise_value_error(
        format("perturbers_flat length must be multiple of 4, got {}", perturbers.size()));
  }
  if (!check_finite(perturbers, "perturbers_flat") || !check_finite(k_love, "k_love_flat") ||
      (k_plus && !check_finite(*k_plus, "k_plus_flat")) ||
      !check_positive(mu_central, "mu_central") || !check_positive(r_central, "r_central")) {
    return nullptr;
  }
  std::optional<std::span<const double>> plus;
  if (k_plus) plus = std::span<const double>(*k_plus);
  auto block = forces::solid_tide_step1(perturbers, k_love, plus, mu_central, r_central);
  if (!block) return raise_value_error(block.error());
  // NOTE: a perturber within about 1e-100 km, or Love numbers and masses
  // near the largest double, overflow the corrections.
  if (!check_finite_result(
          *block, "perturbers_flat, k_love_flat, k_plus_flat, mu_central and r_central")) {
    return nullptr;
  }
  return block_to_list(*block);
}

TAVEX_FUNCTION(solid_tide_step2, "solid_tide_step2(et)",
               "按 IERS 2003 规范第二步计算地球 Love 数频率依赖引起的 C̄20、C̄21、S̄21、C̄22、S̄22 修正，"
               "返回 50 个值（ΔC̄ 的 5×5 矩阵后接 ΔS̄ 的 5×5 矩阵）。") {
  auto a = args.read<double>();
  if (!a) return nullptr;
  auto& [et] = *a;
  if (!check_finite(et, "et")) return nullptr;
  // NOTE: past about 1e86 s the powers of the Delaunay series overflow
  // and every correction is NaN.
  const auto block = forces::solid_tide_step2(et);
  if (!check_finite_result(block, "et", et)) return nullptr;
  return block_to_list(block);
}

TAVEX_FUNCTION(pole_tide, "pole_tide(et, xp, yp)",
               "计算相对线性平均极的固体地球与海洋极潮对 C̄21、S̄21 的修正；xp、yp 为极坐标（角秒）。"
               "返回 50 个值（ΔC̄ 的 5×5 矩阵后接 ΔS̄ 的 5×5 矩阵）。") {
  auto a = args.read<double, double, double>();
  if (!a) return nullptr;
  auto& [et, xp, yp] = *a;
  if (!check_finite(et, "et") || !check_finite(xp, "xp") || !check_finite(yp, "yp")) {
    return nullptr;
  }
  return block_to_list(forces::pole_tide(et, xp, yp));
}

TAVEX_FUNCTION(nrlmsise00_density_py,
               "nrlmsise00_density_py(epoch_et, altitude_km, geodetic_lat_deg, geodetic_lon_deg, "
               "f107_daily, f107_avg, ap)",
               "计算 NRLMSISE-00 大气模型在给定历元与大地坐标处的总质量密度 (kg/m³，含异常氧) 与"
               "中性温度 (K)，返回元组 (密度, 温度)。ap 为 7 个地磁指数；1000 km 及以上返回 (0, 0)。") {
  auto a = args.read<double, double, double, double, double, double, std::vector<double>>();
  if (!a) return nullptr;
  auto& [et, altitude_km, lat_deg, lon_deg, f107_daily, f107_avg, ap] = *a;
  if (ap.size() != 7) {
    return raise_value_error(format("nrlmsise00 ap must have 7 elements, got {}", ap.size()));
  }
  const std::pair<double, const char*> finite[] = {{et, "epoch_et"},
                                                   {altitude_km, "altitude_km"},
                                                   {lat_deg, "geodetic_lat_deg"},
                                                   {lon_deg, "geodetic_lon_deg"}};
  for (const auto& [value, name] : finite) {
    if (!check_finite(value, name)) return nullptr;
  }
  if (!check_non_negative(f107_daily, "f107_daily") ||
      !check_non_negative(f107_avg, "f107_avg") || !check_finite(ap, "ap")) {
    return nullptr;
  }
  auto calendar = forces::et_to_utc_doy(et);
  if (!calendar) {
    return raise_runtime_error(format("nrlmsise00 et2utc failed: {}", calendar.error().text()));
  }
  forces::nrlmsise00::Input input;
  input.seconds_of_day = calendar->seconds_of_day;
  input.altitude_km = altitude_km;
  input.geodetic_lat_deg = lat_deg;
  input.geodetic_lon_deg = lon_deg;
  input.f107_daily = f107_daily;
  input.f107_avg = f107_avg;
  for (std::size_t i = 0; i < 7; ++i) input.ap[i] = ap[i];
  input.day_of_year = calendar->day_of_year;
  const auto out = forces::nrlmsise00::density(input, forces::storm_time_from_ap(input.ap));
  Ref density(to_py_float(out.density_kg_m3));
  Ref temperature(to_py_float(out.temperature_k));
  if (!density || !temperature) return nullptr;
  return PyTuple_Pack(2, density.get(), temperature.get());
}

}  // namespace
