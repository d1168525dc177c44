// Entry points of the HJB reachability solve: argument checks in their fixed
// order, the grid, the terminal cost and the dynamics model, then the solve
// with the interpreter lock released.
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/args.hpp"
#include "bind/max_step.hpp"
#include "bind/parallel_switch.hpp"
#include "core/base/format.hpp"
#include "core/levelset/grid.hpp"
#include "core/reachability/ephemeris_planar.hpp"
#include "core/reachability/hjb_solve.hpp"
#include "core/reachability/planar_models.hpp"
#include "core/spice/cache_state.hpp"

namespace {

using tavex::fmt_float;
using tavex::format;
using tavex::bind::DictBuilder;
using tavex::bind::raise_runtime_error;
using tavex::bind::raise_value_error;
using tavex::bind::StepBound;
using tavex::bind::usable_step_bound;
using tavex::levelset::Grid;
using tavex::levelset::GridFunction;
using tavex::reachability::HjbSolution;
using Params = std::map<std::string, double>;

struct HjbRequest {
  std::vector<double> terminal;
  std::vector<double> minimum;
  std::vector<double> maximum;
  std::vector<unsigned long long> shape;
  double t0 = 0.0;
  double tf = 0.0;
  std::string dynamics;
  Params params;
  // The keys of `params` in the caller's dictionary order: a foreign key is
  // named as the first one met there.
  std::vector<std::string> key_order;
  double cfl = 0.0;
  double max_step = 0.0;
};

bool is_positive(double v) { return std::isfinite(v) && v > 0.0; }
bool is_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

std::string key_list_text(const std::vector<const char*>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += keys[i];
    out += '"';
  }
  return out + "]";
}

// Required keys present, then no foreign key; empty text when both hold.
std::string check_key_list(const std::string& dynamics, const Params& params,
                           const std::vector<std::string>& key_order,
                           const std::vector<const char*>& required) {
  const std::string list = key_list_text(required);
  for (const char* key : required) {
    if (params.find(key) == params.end()) {
      return format("动力学 {} 缺少参数 {}（需要：{}）", dynamics, key, list);
    }
  }
  for (const std::string& key : key_order) {
    bool known = false;
    for (const char* r : required) known = known || key == r;
    if (!known) return format("动力学 {} 不接受参数 {}（需要：{}）", dynamics, key, list);
  }
  return {};
}

std::string check_accel_and_weight(const Params& params) {
  if (!is_positive(params.at("max_accel"))) return "max_accel 必须为正的有限值";
  if (!is_non_negative(params.at("fuel_weight"))) return "fuel_weight 必须为非负有限值";
  return {};
}

// Node count of a shape, absent when it or its size in bytes (as doubles)
// passes 2^64: a wrapped count would pass for a small grid.
std::optional<std::uint64_t> checked_node_count(const std::vector<std::size_t>& shape) {
  std::uint64_t nodes = 1;
  for (std::size_t n : shape) {
    if (__builtin_mul_overflow(nodes, static_cast<std::uint64_t>(n), &nodes)) return std::nullopt;
  }
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(nodes, sizeof(double), &bytes)) return std::nullopt;
  return nodes;
}

PyObject* solution_to_py(const HjbSolution& solution, const Grid& grid) {
  return DictBuilder()
      .set("times", tavex::bind::to_py_list(solution.times))
      .set("values", tavex::bind::to_py_list(solution.values))
      .set("axes", tavex::bind::to_py_list_of_lists(grid.axes))
      .set("steps", tavex::bind::to_py_uint(solution.steps))
      .finish();
}

// The solve and its result dictionary, once the horizon is known to be
// within the step budget at the model's stable step.
template <class Model>
PyObject* run_solve(const Grid& grid, GridFunction& terminal, Model& model, const HjbRequest& r) {
  // The march's sweeps run on the shared pool.
  tavex::bind::sizing_shared_pool(true);
  // NOTE: a horizon that the stable step cannot cross within the budget
  // would march for hours or days before the march's own budget ends it.
  auto refusal = tavex::bind::without_gil([&] {
    return tavex::reachability::hjb_stable_step_refusal(grid, terminal, model, r.t0, r.tf, r.cfl,
                                                        r.max_step);
  });
  if (!refusal) return raise_runtime_error(refusal.error());
  if (!refusal->empty()) return raise_value_error(*refusal);
  auto solved = tavex::bind::without_gil([&] {
    return tavex::reachability::solve_hjb(Grid(grid), std::move(terminal), std::move(model),
                                          r.t0, r.tf, r.cfl, r.max_step);
  });
  if (!solved) return raise_runtime_error(solved.error());
  return solution_to_py(*solved, grid);
}

// The keys of `params` in the order of `dict` (nullptr: none), then any
// converted key the dictionary no longer holds, in sorted order.
std::vector<std::string> dict_key_order(PyObject* dict, const Params& params) {
  std::vector<std::string> order;
  order.reserve(params.size());
  auto seen = [&](const std::string& key) {
    for (const std::string& k : order) {
      if (k == key) return true;
    }
    return false;
  };
  if (dict != nullptr && PyDict_Check(dict)) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &size) : nullptr;
      if (utf8 == nullptr) {
        PyErr_Clear();
        continue;
      }
      std::string name(utf8, static_cast<std::size_t>(size));
      if (params.count(name) != 0 && !seen(name)) order.push_back(std::move(name));
    }
  }
  for (const auto& [key, value] : params) {
    if (!seen(key)) order.push_back(key);
  }
  return order;
}

PyObject* solve_hjb_request(HjbRequest& r) {
  if (r.key_order.empty()) r.key_order = dict_key_order(nullptr, r.params);
  static const std::vector<const char*> kPlanarKeys = {"drift_x", "drift_y", "max_accel",
                                                       "fuel_weight"};
  static const std::vector<const char*> kCr3bpKeys = {"mu", "max_accel", "fuel_weight"};
  static const std::vector<const char*> kEphemerisKeys = {
      "mu_earth", "mu_moon", "mu_sun", "et0", "thrust", "isp", "g0", "fuel_weight", "mass_mode"};

  // 1. The model and its dimension count.
  enum class Kind { Planar, Cr3bp, Ephemeris } kind;
  std::size_t d = 4;
  bool mass_axis = false;
  if (r.dynamics == "planar_double_integrator") {
    kind = Kind::Planar;
  } else if (r.dynamics == "cr3bp_synodic") {
    kind = Kind::Cr3bp;
  } else if (r.dynamics == "ephemeris_planar") {
    kind = Kind::Ephemeris;
    const auto mode = r.params.find("mass_mode");
    if (mode == r.params.end() || !(mode->second == 0.0 || mode->second == 1.0)) {
      return raise_value_error(
          "动力学 ephemeris_planar 缺少或非法参数 mass_mode（0 = 4 维，1 = 5 维含质量）");
    }
    mass_axis = mode->second == 1.0;
    d = mass_axis ? 5 : 4;
  } else {
    return raise_value_error(format(
        "未知动力学标识 {}（支持：planar_double_integrator、cr3bp_synodic、ephemeris_planar）",
        r.dynamics));
  }

  // 2-9. The grid, the terminal cost and the march settings.
  if (r.minimum.size() != d || r.maximum.size() != d || r.shape.size() != d) {
    return raise_value_error(format("网格维数必须为 {}（minimum/maximum/shape 长度一致）", d));
  }
  for (unsigned long long n : r.shape) {
    if (n < 3) return raise_value_error("每维节点数至少为 3");
  }
  for (std::size_t k = 0; k < d; ++k) {
    // NOTE: finite bounds can still give an extent that overflows, or a
    // spacing that underflows to zero; either leaves no distinct finite
    // nodes (the solve would return NaN), so they are refused with the
    // bounds text.
    const double spacing = (r.maximum[k] - r.minimum[k]) / static_cast<double>(r.shape[k]);
    if (!std::isfinite(r.minimum[k]) || !std::isfinite(r.maximum[k]) ||
        !(r.minimum[k] < r.maximum[k]) || !std::isfinite(spacing) || !(spacing > 0.0)) {
      return raise_value_error("网格上下界必须为有限值且上界大于下界");
    }
  }
  std::vector<std::size_t> shape(r.shape.begin(), r.shape.end());
  const auto nodes = checked_node_count(shape);
  if (!nodes) {
    return tavex::bind::raise(PyExc_MemoryError,
                              format("网格 {} 的节点数或字节数超出 64 位无符号整数范围",
                                     tavex::levelset::shape_text(shape)));
  }
  if (r.terminal.size() != *nodes) {
    return raise_value_error(
        format("terminal 长度 {} 与网格节点数 {} 不一致", r.terminal.size(), *nodes));
  }
  for (double v : r.terminal) {
    if (!std::isfinite(v)) return raise_value_error("terminal 含非有限值");
  }
  // NOTE: a span tf − t0 that overflows to infinity would be marched for
  // ever (the march never comes within its tolerance of an infinite end),
  // so it is refused with the finite-times text.
  if (!std::isfinite(r.t0) || !std::isfinite(r.tf) || !(r.t0 < r.tf) ||
      !std::isfinite(r.tf - r.t0)) {
    return raise_value_error("需要 t0 < tf 且均为有限值");
  }
  if (!is_positive(r.cfl) || r.cfl > 1.0) return raise_value_error("cfl 必须在 (0, 1] 内");
  if (!usable_step_bound(r.max_step, StepBound::required)) {
    return raise_value_error("max_step 必须为正的有限值");
  }
  // NOTE: a horizon that needs more steps than the budget at the largest
  // allowed step could never finish (max_step = 1e-300 would march for
  // ever); it is refused here rather than by the march after its budget.
  const std::string refusal =
      tavex::reachability::hjb_budget_refusal(r.t0, r.tf, r.max_step, "max_step");
  if (!refusal.empty()) return raise_value_error(refusal);

  // 10. Grid with extrapolating ghost cells; the terminal cost in its shape.
  auto built = Grid::create(r.minimum, r.maximum, shape);
  if (!built) return raise_value_error(built.error());
  const Grid grid =
      std::move(built).value().with_boundary_all(tavex::levelset::BoundaryCondition::extrapolate());
  GridFunction terminal(shape, std::move(r.terminal));

  // 11. Parameters and model, then 12-13. the solve and its result.
  const Params& p = r.params;
  if (kind == Kind::Planar || kind == Kind::Cr3bp) {
    const auto& keys = kind == Kind::Planar ? kPlanarKeys : kCr3bpKeys;
    if (auto text = check_key_list(r.dynamics, p, r.key_order, keys); !text.empty()) {
      return raise_value_error(text);
    }
    if (auto text = check_accel_and_weight(p); !text.empty()) return raise_value_error(text);
    if (kind == Kind::Planar) {
      if (!std::isfinite(p.at("drift_x")) || !std::isfinite(p.at("drift_y"))) {
        return raise_value_error("drift_accel 必须为有限值");
      }
      auto model = tavex::reachability::PlanarDoubleIntegrator::create(
          {p.at("drift_x"), p.at("drift_y")}, p.at("max_accel"), p.at("fuel_weight"));
      if (!model) return raise_value_error(model.error());
      return run_solve(grid, terminal, *model, r);
    } else {
      const double mu = p.at("mu");
      if (!(std::isfinite(mu) && mu > 0.0 && mu < 1.0)) {
        return raise_value_error("mu 必须在 (0, 1) 内");
      }
      auto model = tavex::reachability::Cr3bpSynodic::create(mu, p.at("max_accel"),
                                                             p.at("fuel_weight"));
      if (!model) return raise_value_error(model.error());
      return run_solve(grid, terminal, *model, r);
    }
  } else {
    for (const char* key : kEphemerisKeys) {
      if (p.find(key) == p.end()) {
        return raise_value_error(format("动力学 {} 缺少参数 {}（需要：{}）", r.dynamics, key,
                                        key_list_text(kEphemerisKeys)));
      }
    }
    for (const std::string& key : r.key_order) {
      bool known = false;
      for (const char* k : kEphemerisKeys) known = known || key == k;
      if (!known && !(key == "fixed_mass" && !mass_axis)) {
        return raise_value_error(format("动力学 {} 不接受参数 {}", r.dynamics, key));
      }
    }
    if (!mass_axis && p.find("fixed_mass") == p.end()) {
      return raise_value_error("mass_mode = 0 需要 fixed_mass（kg）");
    }
    for (const char* key : {"mu_earth", "mu_moon"}) {
      if (!is_positive(p.at(key))) return raise_value_error(format("{} 必须为正的有限值", key));
    }
    for (const char* key : {"mu_sun", "et0", "thrust", "isp", "g0"}) {
      if (!is_non_negative(p.at(key))) {
        return raise_value_error(format("{} 必须为非负有限值", key));
      }
    }
    if (!(p.at("thrust") > 0.0 && p.at("isp") > 0.0 && p.at("g0") > 0.0)) {
      return raise_value_error("thrust/isp/g0 必须为正");
    }
    if (!is_non_negative(p.at("fuel_weight"))) {
      return raise_value_error("fuel_weight 必须为非负有限值");
    }
    const double fixed_mass = mass_axis ? 0.0 : p.at("fixed_mass");
    if (!mass_axis && !is_positive(fixed_mass)) {
      return raise_value_error("fixed_mass 必须为正的有限值");
    }
    // Refused here, before any work, rather than by the model mid-march.
    if (mass_axis) {
      if (auto ok = tavex::reachability::EphemerisPlanar::check_mass_floor(r.minimum[4]); !ok) {
        return raise_value_error(ok.error());
      }
    }
    const double et0 = p.at("et0");
    // The model answers from the cache enabled now for the whole solve;
    // whether that cache covers the solve is the model's own check.
    tavex::ephem::EphemView view = tavex::ephem::EphemView::current();
    if (!view.window()) {
      return raise_value_error("ephemeris_planar 需要先 enable_ephem_cache 且覆盖 [et0+t0, et0+tf]");
    }
    tavex::reachability::EphemerisPlanar::Params params;
    params.forces = {tavex::forces::PointMass{p.at("mu_earth")},
                     tavex::forces::ThirdBody{"MOON", p.at("mu_moon")},
                     tavex::forces::ThirdBody{"SUN", p.at("mu_sun")}};
    params.mass_axis = mass_axis;
    params.et0 = et0;
    params.thrust = p.at("thrust");
    params.isp = p.at("isp");
    params.g0 = p.at("g0");
    params.fuel_weight = p.at("fuel_weight");
    params.fixed_mass = fixed_mass;
    auto model = tavex::reachability::EphemerisPlanar::create(std::move(params), std::move(view),
                                                              r.t0, r.tf);
    if (!model) return raise_value_error(model.error());
    return run_solve(grid, terminal, *model, r);
  }
}

TAVEX_FUNCTION(solve_hjb_py,
               "solve_hjb_py(terminal, minimum, maximum, shape, t0, tf, dynamics, params, cfl, "
               "max_step)",
               "在水平集网格上反向求解 HJB 方程 V_t + H(t, x, ∇V) = 0，V(tf) = terminal；"
               "dynamics 为 planar_double_integrator、cr3bp_synodic 或 ephemeris_planar，"
               "params 为该模型的参数字典。返回 {\"times\", \"values\", \"axes\", \"steps\"}，"
               "快照按物理时间升序，第一个时刻恰为 t0，最后一个恰为 tf。\n\n"
               "步数上限为 10000000 步：以 max_step 或 cfl·稳定步长推进 [t0, tf] 所需的步数（按推进"
               "时钟逐步累加、含舍入与终点容差计数）超过该上限时，在求解前抛出 ValueError（稳定步长不随时间变化的"
               "planar_double_integrator、cr3bp_synodic 用其稳定步长，ephemeris_planar 用位置轴与"
               "质量轴给出的稳定步长上界）；随时间变小的稳定步长使推进超过该上限仍未到达 t0 时"
               "抛出 RuntimeError。") {
  auto a = args.read<std::vector<double>, std::vector<double>, std::vector<double>,
                     std::vector<unsigned long long>, double, double, std::string, Params, double,
                     double>();
  if (!a) return nullptr;
  auto& [terminal, minimum, maximum, shape, t0, tf, dynamics, params, cfl, max_step] = *a;
  std::vector<std::string> key_order = dict_key_order(args[7], params);
  HjbRequest request{std::move(terminal), std::move(minimum),  std::move(maximum),
                     std::move(shape),    t0,                  tf,
                     std::move(dynamics), std::move(params),   std::move(key_order),
                     cfl,                 max_step};
  return solve_hjb_request(request);
}

TAVEX_FUNCTION(solve_planar_lowthrust_hjb_py,
               "solve_planar_lowthrust_hjb_py(terminal, minimum, maximum, shape, t0, tf, "
               "drift_accel, max_accel, fuel_weight, cfl, max_step)",
               "平面双积分器（常值漂移加速度、推力加速度上限）的最省燃料 HJB 求解；"
               "等价于 dynamics = \"planar_double_integrator\" 的 solve_hjb_py，"
               "检查、步数上限（10000000 步，超过时在求解前抛出 ValueError）与结果相同。") {
  auto a = args.read<std::vector<double>, std::vector<double>, std::vector<double>,
                     std::vector<unsigned long long>, double, double, std::pair<double, double>,
                     double, double, double, double>();
  if (!a) return nullptr;
  auto& [terminal, minimum, maximum, shape, t0, tf, drift, max_accel, fuel_weight, cfl,
         max_step] = *a;
  HjbRequest request{std::move(terminal),
                     std::move(minimum),
                     std::move(maximum),
                     std::move(shape),
                     t0,
                     tf,
                     "planar_double_integrator",
                     Params{{"drift_x", drift.first},
                            {"drift_y", drift.second},
                            {"max_accel", max_accel},
                            {"fuel_weight", fuel_weight}},
                     {},
                     cfl,
                     max_step};
  return solve_hjb_request(request);
}

}  // namespace
