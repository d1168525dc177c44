// Entry points of the mass-augmented low-thrust model: one evaluation of
// its equations of motion and its two propagators.
#include <array>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/max_step.hpp"
#include "bind/force_tuples.hpp"
#include "bind/integrate_types.hpp"
#include "bind/output_times.hpp"
#include "core/base/format.hpp"
#include "core/forces/augmented_state.hpp"
#include "core/forces/ephemeris.hpp"
#include "core/forces/lowthrust_propagate.hpp"

namespace {

using namespace tavex;
using namespace tavex::bind;
using integrate::RkMethod;

// (t_max, isp, throttle, θ1, θ2) and (t_max, isp, throttle, dir_x, dir_y, dir_z).
using AngleThrustSpec = std::tuple<double, double, double, double, double>;
using VectorThrustSpec = std::tuple<double, double, double, double, double, double>;

// The force list is a Python list, checked with the other argument types
// before any value check; its tuples are read after them.
bool is_force_list(PyObject* forces_py) {
  if (PyList_Check(forces_py)) return true;
  raise_type_error("argument 'forces_py': '" + type_name(forces_py) +
                   "' object cannot be converted to 'PyList'");
  return false;
}

// The engine's numbers in the order of its tuple.
template <class Spec>
auto thrust_values(const Spec& spec) {
  return std::apply([](auto... v) { return std::array<double, sizeof...(v)>{v...}; }, spec);
}

// Throttle in [0, 1]; written so that NaN is refused as well.
bool check_throttle(double throttle) {
  if (throttle >= 0.0 && throttle <= 1.0) return true;
  raise_value_error(format("throttle must be in [0, 1], got {}", throttle));
  return false;
}

// The checks both propagators share after the length of y0, in their order;
// false with the ValueError set.
bool check_run(double t0, const std::vector<double>& y0, double h_init, double tol,
               double throttle) {
  if (!check_finite(t0, "t0") || !check_finite(y0, "y0")) return false;
  // NOTE: the comparisons are written so that NaN is refused as well.
  if (!(y0[6] > 0.0)) {
    raise_value_error(format("initial mass (y0[6]) must be positive, got {}", y0[6]));
    return false;
  }
  if (!(h_init > 0.0) || !(tol > 0.0)) {
    raise_value_error("tol and h_init must be positive");
    return false;
  }
  return check_tolerance(tol, "tol") && check_step_bound(h_init, "h_init") &&
         check_throttle(throttle);
}

forces::LowThrustRun make_run(RkMethod method, double t0, const std::vector<double>& y0,
                              double h_init, double tol, std::vector<double>& t_eval,
                              const std::string& observer, const forces::ForceList& force_list,
                              unsigned long long max_steps) {
  forces::LowThrustRun run;
  run.method = method;
  run.t0 = t0;
  std::copy(y0.begin(), y0.end(), run.y0.begin());
  run.h_init = h_init;
  run.tol = tol;
  run.t_eval = std::move(t_eval);
  run.observer = observer;
  run.forces = &force_list;
  run.max_steps = static_cast<std::size_t>(max_steps);
  return run;
}

TAVEX_FUNCTION(augmented_eom_7d_py,
               "augmented_eom_7d_py(forces_py, observer, et, state7, thrust_spec)",
               "计算带质量的七维状态 [x, y, z, vx, vy, vz, m] 在恒定推力下的导数 "
               "[vx, vy, vz, ax, ay, az, ṁ]；thrust_spec 为 (最大推力 N, 比冲 s, 油门, θ1, θ2)，"
               "推力方向由两个角给出，质量流率取 g0 = 9.81 m/s²。") {
  auto a = args.read<PyObject*, std::string, double, std::vector<double>, AngleThrustSpec>();
  if (!a) return nullptr;
  auto& [forces_py, observer, et, state7, thrust_spec] = *a;
  if (!is_force_list(forces_py)) return nullptr;
  if (state7.size() != 7) {
    return raise_value_error(format("state7 must have length 7, got {}", state7.size()));
  }
  const auto [t_max, isp, throttle, theta1, theta2] = thrust_spec;
  // NOTE: a zero mass or specific impulse divides by zero, and NaN or
  // infinite numbers flow through; either came back as inf or NaN
  // derivatives reported as a result.
  if (!check_finite(et, "et") || !check_finite(state7, "state7") ||
      !check_positive(state7[6], "state7[6] (mass)") || !check_non_negative(t_max, "t_max") ||
      !check_positive(isp, "isp") || !check_throttle(throttle) ||
      !check_finite(theta1, "theta1") || !check_finite(theta2, "theta2")) {
    return nullptr;
  }
  forces::ForceList force_list;
  if (!parse_force_sequence(forces_py, force_list)) return nullptr;
  const forces::ThrustParams thrust{t_max, isp, throttle,
                                    forces::direction_from_angles(theta1, theta2)};
  auto d = forces::augmented_eom_7d(force_list, observer, et, state7.data(), thrust);
  if (!d) return raise_runtime_error(d.error().text);
  // NOTE: finite numbers still overflow: a mass near 5e-324 kg divides the
  // thrust, a position near the origin or past 1e154 km the gravity.
  if (!check_finite_result(*d, "forces_py, state7 and thrust_spec")) return nullptr;
  return to_py_list(d->data(), d->size());
}

TAVEX_FUNCTION(propagate_compiled_lowthrust,
               "propagate_compiled_lowthrust(method, t0, y0, h_init, tol, t_eval, observer, "
               "forces_py, thrust_spec, max_steps)",
               "在力模型列表与恒定推力下向前传播带质量的七维状态，步长不超过 h_init 并精确"
               "落在输出时刻；thrust_spec 为 (最大推力 N, 比冲 s, 油门, dir_x, dir_y, dir_z)，"
               "方向先归一化。") {
  auto a = args.read<RkMethod, double, std::vector<double>, double, double, std::vector<double>,
                     std::string, PyObject*, VectorThrustSpec, unsigned long long>();
  if (!a) return nullptr;
  auto& [method, t0, y0, h_init, tol, t_eval, observer, forces_py, thrust_spec, max_steps] = *a;
  if (!is_force_list(forces_py)) return nullptr;
  if (y0.size() != 7) {
    return raise_value_error(
        format("y0 must have length 7 (low-thrust augmented state), got {}", y0.size()));
  }
  const auto [t_max, isp, throttle, dx, dy, dz] = thrust_spec;
  if (!check_run(t0, y0, h_init, tol, throttle)) return nullptr;
  const double norm = std::sqrt(dx * dx + dy * dy + dz * dz);
  // NOTE: written so that a NaN direction is refused too rather than
  // replaced by the fallback axis below.
  if (throttle > 0.0 && !(norm >= 1e-15)) {
    return raise_value_error("thrust direction must be non-zero when throttle > 0");
  }
  if (!check_finite(thrust_values(thrust_spec), "thrust_spec")) return nullptr;
  forces::Vec3 direction{1.0, 0.0, 0.0};
  if (norm > 1e-15) direction = {dx / norm, dy / norm, dz / norm};
  if (!check_output_times(t0, t_eval)) return nullptr;
  forces::ForceList force_list;
  if (!parse_force_sequence(forces_py, force_list)) return nullptr;

  const forces::ThrustParams thrust{t_max, isp, throttle, direction};
  const forces::LowThrustRun run =
      make_run(method, t0, y0, h_init, tol, t_eval, observer, force_list, max_steps);
  auto out = with_signal_watch([&] {
    return forces::with_run_ephem_source(force_list, observer,
                                         [&] { return forces::propagate_lowthrust(run, thrust); });
  });
  if (!out) return raise_run_end(kCompiledFullRun, out.error());
  const std::size_t n = out->times.size();
  return DictBuilder()
      .set("time", to_py_list(out->times))
      .set("states", to_py_rows(out->states.data(), n, 7))
      .set("n_steps", to_py_uint(out->outcome.steps))
      .set("n_rejected", to_py_uint(out->outcome.rejected))
      .set("n_steps_capped", to_py_uint(out->outcome.capped))
      .finish();
}

TAVEX_FUNCTION(propagate_compiled_lowthrust_sensitivity,
               "propagate_compiled_lowthrust_sensitivity(method, t0, y0, h_init, tol, t_eval, "
               "observer, forces_py, thrust_spec, max_steps)",
               "向前传播带质量的七维状态及其 6×6 状态转移矩阵和对油门与两个方向角的 7×3 "
               "灵敏度；thrust_spec 为 (最大推力 N, 比冲 s, 油门, θ1, θ2)。") {
  auto a = args.read<RkMethod, double, std::vector<double>, double, double, std::vector<double>,
                     std::string, PyObject*, AngleThrustSpec, unsigned long long>();
  if (!a) return nullptr;
  auto& [method, t0, y0, h_init, tol, t_eval, observer, forces_py, thrust_spec, max_steps] = *a;
  if (!is_force_list(forces_py)) return nullptr;
  if (y0.size() != 7) {
    return raise_value_error(format("y0 must have length 7, got {}", y0.size()));
  }
  const auto [t_max, isp, throttle, theta1, theta2] = thrust_spec;
  if (!check_run(t0, y0, h_init, tol, throttle) ||
      !check_finite(thrust_values(thrust_spec), "thrust_spec") ||
      !check_output_times(t0, t_eval)) {
    return nullptr;
  }
  forces::ForceList force_list;
  if (!parse_force_sequence(forces_py, force_list)) return nullptr;

  const forces::ThrustParams thrust{t_max, isp, throttle, {}};
  const forces::LowThrustRun run =
      make_run(method, t0, y0, h_init, tol, t_eval, observer, force_list, max_steps);
  auto out = with_signal_watch([&] {
    return forces::with_run_ephem_source(force_list, observer, [&] {
      return forces::propagate_lowthrust_sensitivity(run, thrust, theta1, theta2);
    });
  });
  if (!out) return raise_run_end(kCompiledFullRun, out.error());
  const std::size_t n = out->times.size();
  return DictBuilder()
      .set("time", to_py_list(out->times))
      .set("states", to_py_rows(out->states.data(), n, 7))
      .set("stm", to_py_rows(out->stm.data(), n, 36))
      .set("sensitivity", to_py_rows(out->sensitivity.data(), n, 21))
      .set("n_steps", to_py_uint(out->outcome.steps))
      .set("n_rejected", to_py_uint(out->outcome.rejected))
      .set("n_steps_capped", to_py_uint(out->outcome.capped))
      .finish();
}

}  // namespace
