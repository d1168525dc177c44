// Force evaluation: dispatch over the force models, point mass, finite burn,
// uniform acceleration, central-difference Jacobians and burn edges.
#include "core/forces/evaluate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/base/format.hpp"
#include "core/forces/drag.hpp"
#include "core/forces/field_forces.hpp"
#include "core/forces/relativistic.hpp"
#include "core/forces/srp.hpp"
#include "core/forces/third_body.hpp"
#include "core/forces/vec3.hpp"

namespace tavex::forces {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Vec3 position_of(const double* state) { return {state[0], state[1], state[2]}; }

[[gnu::cold, gnu::noinline]] std::string point_mass_singular_text(double rho) {
  return tavex::format(
      "point mass is singular at its centre: |r| = {} km is within the {} km floor", rho,
      kPointMassFloorKm);
}

Result<double> distance_off_centre(const double* r) {
  const double n = norm3(r);
  if (within_point_mass_floor(n)) return fail(point_mass_singular_text(n));
  return n;
}

// The pull and its Jacobian at r, rho = |r| already found off the centre.
AccelWithJacobian point_mass_jacobian(double mu, const double* r, double rho) {
  const double rho3 = rho * rho * rho;
  const double rho5 = rho3 * rho * rho;
  AccelWithJacobian out{};
  const Vec3 a = point_mass_pull(mu, r[0], r[1], r[2], rho);
  std::copy(a.begin(), a.end(), out.begin());
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double identity = i == j ? 1.0 / rho3 : 0.0;
      out[3 + i * 3 + j] = -mu * (identity - 3.0 * r[i] * r[j] / rho5);
    }
  }
  return out;
}

// 2⁻²⁶, about the square root of the double-precision unit roundoff: the
// relative step that balances truncation and cancellation in a central
// difference of a smooth function.
constexpr double kRelativeStep = 1.4901161193847656e-8;

// Central differences of `eval(state) -> Result<Vec3>`: the nominal value,
// the position columns, and (when `velocity` is set) the velocity column of
// each component right after its position column.
template <class Eval>
ForceResult<AccelWithJacobian> central_difference_jacobian(const double* state, bool velocity,
                                                  Eval&& eval) {
  AccelWithJacobian out{};
  double x[6];
  std::copy(state, state + 6, x);
  auto nominal = eval(x);
  if (!nominal) return fail(std::move(nominal).error());
  std::copy(nominal->begin(), nominal->end(), out.begin());
  const double dr = std::max(norm3(state) * kRelativeStep, 1e-6);
  const double dv = std::max(norm3(state + 3) * kRelativeStep, 1e-9);
  auto column = [&](int k, double delta, int block) -> ForceStatus {
    const double saved = x[k];
    x[k] = saved + delta;
    auto plus = eval(x);
    x[k] = saved - delta;
    if (!plus) {
      x[k] = saved;
      return fail(std::move(plus).error());
    }
    auto minus = eval(x);
    x[k] = saved;
    if (!minus) return fail(std::move(minus).error());
    const int j = k % 3;
    for (int i = 0; i < 3; ++i) out[block + i * 3 + j] = ((*plus)[i] - (*minus)[i]) / (2.0 * delta);
    return ok_status();
  };
  for (int j = 0; j < 3; ++j) {
    if (auto st = column(j, dr, 3); !st) return fail(std::move(st).error());
    if (velocity) {
      if (auto st = column(3 + j, dv, 12); !st) return fail(std::move(st).error());
    }
  }
  return out;
}

AccelWithJacobian with_zero_jacobian(const Vec3& a) {
  AccelWithJacobian out{};
  std::copy(a.begin(), a.end(), out.begin());
  return out;
}

Result<Vec3> srp_with_mass(const std::vector<std::string>& shadow, double area, double cr,
                           const double* state, std::string_view observer, double et,
                           double mass) {
  if (mass <= 0.0) return fail(tavex::format("spacecraft mass must be positive, got {}", mass));
  return srp_acceleration(position_of(state), shadow, observer, et, area, mass, cr);
}

}  // namespace

Result<OrbitalBasis> rtn_lvlh_basis(const double* r, const double* v, std::string_view frame) {
  const double rn = norm3(r);
  if (rn < 1e-12) return fail(tavex::format("{} frame requires non-zero position", frame));
  const double vn = norm3(v);
  if (vn < 1e-12) return fail(tavex::format("{} frame requires non-zero velocity", frame));
  const Vec3 r_hat{r[0] / rn, r[1] / rn, r[2] / rn};
  const Vec3 h = cross3(r, v);
  const double hn = norm3(h.data());
  if (hn < 1e-12) return OrbitalBasis{r_hat, {v[0] / vn, v[1] / vn, v[2] / vn}, std::nullopt};
  const Vec3 n_hat{h[0] / hn, h[1] / hn, h[2] / hn};
  return OrbitalBasis{r_hat, cross3(n_hat.data(), r_hat.data()), n_hat};
}

Result<Vec3> finite_burn_acceleration(const LowThrust& burn, const double* state, double et,
                                      BurnClock clock) {
  if (burn.thrust == 0.0) return Vec3{0.0, 0.0, 0.0};
  if (burn.t_start && burn.t_end) {
    const double t = clock ? *clock : et;
    if (t < *burn.t_start || t >= *burn.t_end) return Vec3{0.0, 0.0, 0.0};
  }
  const Vec3& d = burn.direction;
  const double* r = state;
  const double* v = state + 3;
  Vec3 u{};
  if (!burn.direction_frame) {
    u = d;
  } else if (*burn.direction_frame == "VNB") {
    const double vn = norm3(v);
    if (vn < 1e-12) return fail("VNB frame requires non-zero velocity");
    const Vec3 h = cross3(r, v);
    const double hn = norm3(h.data());
    if (hn < 1e-12) return fail("VNB frame requires non-zero angular momentum");
    const Vec3 v_hat{v[0] / vn, v[1] / vn, v[2] / vn};
    const Vec3 n_hat{h[0] / hn, h[1] / hn, h[2] / hn};
    const Vec3 b_hat = cross3(v_hat.data(), n_hat.data());
    for (int i = 0; i < 3; ++i) u[i] = d[0] * v_hat[i] + d[1] * n_hat[i] + d[2] * b_hat[i];
  } else if (*burn.direction_frame == "LVLH") {
    auto basis = rtn_lvlh_basis(r, v, "LVLH");
    if (!basis) return fail(std::move(basis).error());
    if (basis->n_hat) {
      const Vec3& n_hat = *basis->n_hat;
      for (int i = 0; i < 3; ++i) {
        u[i] = d[0] * basis->r_hat[i] + d[1] * basis->t_hat[i] + d[2] * n_hat[i];
      }
    } else {
      // No orbit plane: the third component has no axis to act along.
      for (int i = 0; i < 3; ++i) u[i] = d[0] * basis->r_hat[i] + d[1] * basis->t_hat[i];
    }
  } else {
    return fail(tavex::format("unsupported thrust direction frame {}",
                              fmt_debug_str(*burn.direction_frame)));
  }
  const double un = norm3(u.data());
  if (un < 1e-15) return fail("thrust direction must be non-zero");
  // N/kg is m/s²; 1/1000 gives km/s².
  const double k = burn.thrust / burn.mass / 1000.0;
  return Vec3{k * (u[0] / un), k * (u[1] / un), k * (u[2] / un)};
}

Result<Vec3> uniform_acceleration(const UniformAccel& force, const double* state) {
  const Vec3& c = force.acceleration;
  if (c[0] == 0.0 && c[1] == 0.0 && c[2] == 0.0) return Vec3{0.0, 0.0, 0.0};
  auto basis = rtn_lvlh_basis(state, state + 3, force.direction_frame);
  if (!basis) return fail(std::move(basis).error());
  if (!basis->n_hat) {
    return fail(
        tavex::format("{} frame requires non-zero angular momentum", force.direction_frame));
  }
  const Vec3& n_hat = *basis->n_hat;
  Vec3 a{};
  for (int i = 0; i < 3; ++i) {
    a[i] = c[0] * basis->r_hat[i] + c[1] * basis->t_hat[i] + c[2] * n_hat[i];
  }
  return a;
}

ForceFailure point_mass_singular(const double* r) {
  return fatal_force_failure(point_mass_singular_text(norm3(r)));
}

ForceResult<Vec3> acceleration_of(const CompiledForce& force, const double* state,
                                  std::string_view observer, double et, std::optional<double> mass,
                                  BurnClock clock) {
  return std::visit(
      Overloaded{
          [&](const PointMass& f) -> ForceResult<Vec3> { return point_mass_force(f.mu, state); },
          [&](const GravityField& f) -> ForceResult<Vec3> {
            return fatal_on_failure(gravity_field_force_acceleration(f, state, et));
          },
          [&](const ThirdBody& f) -> ForceResult<Vec3> {
            return fatal_on_failure(third_body_acceleration(f, observer, state, et));
          },
          [&](const IndirectTerm& f) -> ForceResult<Vec3> {
            return fatal_on_failure(indirect_term_acceleration(f, observer, et));
          },
          [&](const SRP& f) -> ForceResult<Vec3> {
            return fatal_on_failure(srp_acceleration(position_of(state), f.shadow_bodies,
                                                     observer, et, f.area, f.mass, f.cr));
          },
          [&](const SRPVariableMass& f) -> ForceResult<Vec3> {
            if (!mass) {
              return fail(fatal_force_failure("SRPVariableMass requires acceleration_with_mass"));
            }
            return fatal_on_failure(srp_with_mass(f.shadow_bodies, f.area, f.cr, state, observer, et, *mass));
          },
          [&](const EcomSrp& f) -> ForceResult<Vec3> {
            return fatal_on_failure(ecom_acceleration(position_of(state), f.dyb, f.shadow_bodies, observer, et));
          },
          [&](const Relativistic& f) -> ForceResult<Vec3> {
            return fatal_on_failure(relativistic_acceleration(state, f, et));
          },
          [&](const LowThrust& f) -> ForceResult<Vec3> {
            return fatal_on_failure(finite_burn_acceleration(f, state, et, clock));
          },
          [&](const UniformAccel& f) -> ForceResult<Vec3> {
            return fatal_on_failure(uniform_acceleration(f, state));
          },
          [&](const Drag& f) -> ForceResult<Vec3> { return drag_force_acceleration(f, state, et); },
      },
      force.model);
}

Result<Vec3> CompiledForce::acceleration(const double* state, std::string_view observer,
                                         double et) const {
  return with_text_failure(acceleration_of(*this, state, observer, et, std::nullopt));
}

Result<Vec3> CompiledForce::acceleration_with_mass(const double* state, std::string_view observer,
                                                   double et, double mass) const {
  return with_text_failure(acceleration_of(*this, state, observer, et, mass));
}

ForceResult<AccelWithJacobian> acceleration_and_jacobian_with_optional_mass(
    const CompiledForce& force, const double* state, std::optional<double> mass,
    std::string_view observer, double et, BurnClock clock) {
  auto by_differences = [&](bool velocity) {
    return central_difference_jacobian(state, velocity, [&](const double* x) {
      return acceleration_of(force, x, observer, et, mass, clock);
    });
  };
  return std::visit(
      Overloaded{
          [&](const PointMass& f) -> ForceResult<AccelWithJacobian> {
            // NOTE: built in place, not through a text result converted to
            // this one: each conversion copies the 21 doubles again.
            auto rho = distance_off_centre(state);
            if (!rho) return fatal_failure_result<AccelWithJacobian>(std::move(rho).error());
            return point_mass_jacobian(f.mu, state, *rho);
          },
          [&](const GravityField& f) -> ForceResult<AccelWithJacobian> {
            return fatal_on_failure(gravity_field_force_jacobian(f, state, et));
          },
          [&](const ThirdBody& f) -> ForceResult<AccelWithJacobian> {
            auto aj = third_body_acceleration_and_jacobian(f, observer, state, et);
            if (!aj) return fail(fatal_force_failure(std::move(aj).error()));
            AccelWithJacobian out = with_zero_jacobian(aj->acceleration);
            std::copy(aj->jacobian.begin(), aj->jacobian.end(), out.begin() + 3);
            return out;
          },
          [&](const IndirectTerm& f) -> ForceResult<AccelWithJacobian> {
            auto a = indirect_term_acceleration(f, observer, et);
            if (!a) return fail(fatal_force_failure(std::move(a).error()));
            return with_zero_jacobian(*a);
          },
          [&](const SRP&) -> ForceResult<AccelWithJacobian> { return by_differences(false); },
          [&](const SRPVariableMass&) -> ForceResult<AccelWithJacobian> {
            if (!mass) {
              return fail(fatal_force_failure(
                  "SRPVariableMass requires acceleration_and_jacobian_with_mass"));
            }
            return by_differences(false);
          },
          [&](const EcomSrp&) -> ForceResult<AccelWithJacobian> { return by_differences(false); },
          [&](const Relativistic&) -> ForceResult<AccelWithJacobian> {
            return fail(fatal_force_failure("Jacobian not supported for this force type"));
          },
          [&](const LowThrust&) -> ForceResult<AccelWithJacobian> { return by_differences(true); },
          [&](const UniformAccel&) -> ForceResult<AccelWithJacobian> {
            return by_differences(true);
          },
          [&](const Drag& f) -> ForceResult<AccelWithJacobian> {
            return drag_force_jacobian(f, state, et);
          },
      },
      force.model);
}

ForceResult<Vec3> compute_total_acceleration(const ForceList& forces, const double* state,
                                             std::string_view observer, double et,
                                             BurnClock clock) {
  Vec3 total{0.0, 0.0, 0.0};
  for (const CompiledForce& force : forces) {
    // NOTE: a point mass is summed here in one layer, without the dispatch
    // over every model and the results around its pull: a point mass is the
    // first and often the only force of a list, and its 11 flops were some
    // 150 instructions a stage through those layers.
    if (const auto* point_mass = std::get_if<PointMass>(&force.model)) {
      auto a = point_mass_force(point_mass->mu, state);
      if (!a) return fail(std::move(a).error());
      add_to(total, *a);
      continue;
    }
    // NOTE: so is a third body read from the cache group bound to it: the
    // dispatch and the result around its pull cost more than the read.
    if (const auto* body = std::get_if<ThirdBody>(&force.model)) {
      if (Vec3 a; bound_third_body_acceleration(*body, observer, state, et, a)) {
        add_to(total, a);
        continue;
      }
    }
    auto a = acceleration_of(force, state, observer, et, std::nullopt, clock);
    if (!a) return fail(std::move(a).error());
    add_to(total, *a);
  }
  return total;
}

namespace {

ForceResult<AccelWithJacobian> total_with_jacobian(const ForceList& forces, const double* state,
                                                   std::string_view observer, double et,
                                                   std::optional<double> mass, BurnClock clock) {
  AccelWithJacobian total{};
  for (const CompiledForce& force : forces) {
    auto aj = acceleration_and_jacobian_with_optional_mass(force, state, mass, observer, et, clock);
    if (!aj) return fail(std::move(aj).error());
    for (std::size_t i = 0; i < total.size(); ++i) total[i] += (*aj)[i];
  }
  return total;
}

}  // namespace

ForceResult<AccelWithJacobian> compute_total_acceleration_and_jacobian(
    const ForceList& forces, const double* state, std::string_view observer, double et,
    BurnClock clock) {
  return total_with_jacobian(forces, state, observer, et, std::nullopt, clock);
}

ForceResult<AccelWithJacobian> compute_total_acceleration_and_jacobian_with_mass(
    const ForceList& forces, const double* state, std::string_view observer, double et,
    double mass, BurnClock clock) {
  return total_with_jacobian(forces, state, observer, et, mass, clock);
}

ForceResult<Vec3> param_accel_derivative(const CompiledForce& force, SensParam param,
                                         const double* state, std::string_view observer,
                                         double et) {
  // The acceleration is linear in the coefficient k: ∂a/∂k = a/k, or a at
  // k = 1 when k is zero.
  auto scaled = [&](const CompiledForce& copy, double& k) -> ForceResult<Vec3> {
    const double k0 = k;
    if (k0 == 0.0) k = 1.0;
    auto a = acceleration_of(copy, state, observer, et, std::nullopt);
    if (!a || k0 == 0.0) return a;
    return Vec3{(*a)[0] / k0, (*a)[1] / k0, (*a)[2] / k0};
  };
  if (param == SensParam::Cr && std::holds_alternative<SRP>(force.model)) {
    CompiledForce copy = force;
    double& k = std::get<SRP>(copy.model).cr;
    return scaled(copy, k);
  }
  if (param == SensParam::Cd && std::holds_alternative<Drag>(force.model)) {
    CompiledForce copy = force;
    double& k = std::get<Drag>(copy.model).cd;
    return scaled(copy, k);
  }
  return fail(fatal_force_failure(tavex::format("force does not support sensitivity parameter {}",
                                                sens_param_name(param))));
}

Status<> check_sens_indices(const std::vector<SensRequest>& sens, std::size_t n_forces) {
  for (const SensRequest& request : sens) {
    if (request.force_index >= n_forces) {
      return fail(tavex::format("sens force index {} out of range ({} forces)",
                                request.force_index, n_forces));
    }
  }
  return ok_status();
}

std::optional<double> next_force_discontinuity(const ForceList& forces, double t, double t_limit) {
  std::optional<double> best;
  for (const CompiledForce& force : forces) {
    const auto* burn = std::get_if<LowThrust>(&force.model);
    if (burn == nullptr || !burn->t_start || !burn->t_end) continue;
    for (double e : {*burn->t_start, *burn->t_end}) {
      if (t < e && e <= t_limit && (!best || e < *best)) best = e;
    }
  }
  return best;
}

std::optional<double> prev_force_discontinuity(const ForceList& forces, double t, double t_limit) {
  std::optional<double> best;
  for (const CompiledForce& force : forces) {
    const auto* burn = std::get_if<LowThrust>(&force.model);
    if (burn == nullptr || !burn->t_start || !burn->t_end) continue;
    for (double e : {*burn->t_start, *burn->t_end}) {
      if (t_limit <= e && e < t && (!best || e > *best)) best = e;
    }
  }
  return best;
}

Result<double> attempt_error(ForceResult<double> attempt, std::optional<std::string>& failure) {
  failure.reset();
  if (attempt) return *attempt;
  if (!attempt.error().shorter_step_may_avoid()) return with_text_failure(std::move(attempt));
  failure = std::move(attempt).error().text;
  return std::numeric_limits<double>::infinity();
}

double step_target(const ForceList& forces, double t, double t_limit, double dir, double target) {
  if (dir > 0) {
    if (auto e = next_force_discontinuity(forces, t, t_limit)) {
      if (*e < target || std::isnan(target)) return *e;
    }
  } else if (auto e = prev_force_discontinuity(forces, t, t_limit)) {
    if (*e > target || std::isnan(target)) return *e;
  }
  return target;
}

}  // namespace tavex::forces
