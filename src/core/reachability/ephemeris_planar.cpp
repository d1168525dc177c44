// Pulsating Earth-Moon frame from cached Moon states, gravity of point
// masses and third bodies at a planar point, and the model's Hamiltonian.
#include "core/reachability/ephemeris_planar.hpp"

#include <cmath>
#include <variant>

#include "core/base/format.hpp"
#include "core/reachability/planar_models.hpp"

namespace tavex::reachability {

namespace {

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }

// One cache lookup with this model's failure texts: `failed` when the
// lookup errs (the miss's text appended), `disabled` when no cache answers.
Result<Vec3> answer(const ephem::Lookup<Vec3>& lookup, const std::string& failed,
                    const std::string& disabled) {
  if (!lookup) return fail(failed + lookup.error().text());
  if (!lookup.value()) return fail(disabled);
  return **lookup;
}

}  // namespace

Status<> EphemerisPlanar::validate(const Params& p) {
  if (p.forces.empty()) return fail("力模型列表不能为空");
  for (const auto& force : p.forces) {
    if (!std::holds_alternative<forces::PointMass>(force.model) &&
        !std::holds_alternative<forces::ThirdBody>(force.model)) {
      return fail("EphemerisPlanar 只接受 PointMass 与 ThirdBody");
    }
  }
  if (!finite_positive(p.thrust)) return fail("thrust 必须为正的有限值");
  if (!finite_positive(p.isp)) return fail("isp 必须为正的有限值");
  if (!finite_positive(p.g0)) return fail("g0 必须为正的有限值");
  if (!(std::isfinite(p.fuel_weight) && p.fuel_weight >= 0.0)) {
    return fail("fuel_weight 必须为非负有限值");
  }
  if (!p.mass_axis && !finite_positive(p.fixed_mass)) {
    return fail("4 维模式 fixed_mass 必须为正的有限值");
  }
  return ok_status();
}

Result<EphemerisPlanar> EphemerisPlanar::create(Params params, ephem::EphemView view, double t0,
                                                double tf) {
  if (auto ok = validate(params); !ok) return fail(std::move(ok).error());
  const double a = params.et0 + t0;
  const double b = params.et0 + tf;
  const auto span = view.window();
  if (!span) return fail(format("EphemCache 未启用：求解前须 enable 覆盖 [{}, {}]", a, b));
  if (!(a >= span->first && b <= span->second)) {
    return fail(format("EphemCache 覆盖 [{}, {}] 不含求解窗 [{}, {}]", span->first, span->second,
                       a, b));
  }
  return EphemerisPlanar(std::move(params), std::move(view));
}

Result<FrameState> EphemerisPlanar::frame(double t) const {
  const double et = p_.et0 + t;
  auto r = answer(view_.body_position("MOON", "EARTH", et),
                  format("EphemCache 查 ({}, {}) et={} 失败：", "MOON", "EARTH", et),
                  format("EphemCache 未启用：查询 ({}, {}) et={} 失败", "MOON", "EARTH", et));
  if (!r) return fail(std::move(r).error());
  auto v = answer(view_.body_velocity("MOON", "EARTH", et),
                  format("EphemCache 查速度 {} et={} 失败：", "MOON", et),
                  format("EphemCache 未启用：查询速度 {} et={} 失败", "MOON", et));
  if (!v) return fail(std::move(v).error());
  auto acc = answer(view_.body_acceleration("MOON", "EARTH", et),
                    format("EphemCache 查加速度 {} et={} 失败：", "MOON", et),
                    format("EphemCache 未启用：查加速度 {} et={} 失败", "MOON", et));
  if (!acc) return fail(std::move(acc).error());

  FrameState f;
  std::vector<std::pair<std::string, Vec3>> others;
  for (const auto& force : p_.forces) {
    const auto* body = std::get_if<forces::ThirdBody>(&force.model);
    if (body == nullptr || body->body == "MOON") continue;
    auto pos = answer(
        view_.body_position(body->body, "EARTH", et),
        format("EphemCache 查 ({}, {}) et={} 失败：", body->body, "EARTH", et),
        format("EphemCache 未启用：查询 ({}, {}) et={} 失败", body->body, "EARTH", et));
    if (!pos) return fail(std::move(pos).error());
    others.emplace_back(body->body, *pos);
  }

  const Vec3& rm = *r;
  const Vec3& vm = *v;
  const Vec3& am = *acc;
  if (!(dot(rm, rm) > 0.0)) return fail("月地距为零，无法定义会合系");
  const Vec3 h = cross(rm, vm);
  if (!(dot(h, h) > 0.0)) return fail("月球速度与位置共线，轨道面退化");
  const double l = norm(rm);
  const double h_norm = norm(h);
  const Vec3 z_hat{h[0] / h_norm, h[1] / h_norm, h[2] / h_norm};
  f.x_hat = {rm[0] / l, rm[1] / l, rm[2] / l};
  f.y_hat = cross(z_hat, f.x_hat);
  const double l_dot = dot(rm, vm) / l;
  const double l_ddot = (dot(vm, vm) + dot(rm, am)) / l - l_dot * l_dot / l;
  f.l = l;
  f.l_rate = l_dot / l;
  f.l_accel = l_ddot / l;
  f.omega = h_norm / (l * l);
  f.omega_dot = dot(z_hat, cross(rm, am)) / (l * l) - 2.0 * f.omega * l_dot / l;

  for (const auto& force : p_.forces) {
    const auto* body = std::get_if<forces::ThirdBody>(&force.model);
    if (body == nullptr) continue;
    const Vec3* p = nullptr;
    if (body->body == "MOON") {
      p = &rm;
    } else {
      for (const auto& [name, pos] : others) {
        if (name == body->body) {
          p = &pos;
          break;
        }
      }
    }
    if (p == nullptr) return fail(format("第三体 {} 的星历位置缺失", body->body));
    const double along_z = dot(*p, z_hat);
    f.bodies.push_back({body->body, body->mu,
                        {(*p)[0] - along_z * z_hat[0], (*p)[1] - along_z * z_hat[1],
                         (*p)[2] - along_z * z_hat[2]}});
  }
  return f;
}

Result<InertialAccel> EphemerisPlanar::inertial_accel(const FrameState& f, double x,
                                                      double y) const {
  // 1e-6 km: closer than this to a body's centre its direct term is dropped.
  constexpr double kNear = 1e-6;
  InertialAccel out;
  for (int i = 0; i < 3; ++i) out.rho[i] = f.l * (x * f.x_hat[i] + y * f.y_hat[i]);
  Vec3 a{0.0, 0.0, 0.0};
  const double rho_norm = norm(out.rho);
  for (const auto& force : p_.forces) {
    if (const auto* pm = std::get_if<forces::PointMass>(&force.model)) {
      if (rho_norm >= kNear) {
        const double k = pm->mu / (rho_norm * rho_norm * rho_norm);
        for (int i = 0; i < 3; ++i) a[i] -= k * out.rho[i];
      }
    } else if (const auto* tb = std::get_if<forces::ThirdBody>(&force.model)) {
      const FrameBody* body = nullptr;
      for (const auto& entry : f.bodies) {
        if (entry.name == tb->body) {
          body = &entry;
          break;
        }
      }
      if (body == nullptr) return fail(format("第三体 {} 的帧量缺失", tb->body));
      const Vec3& s = body->position;
      const double s_norm = std::fmax(norm(s), kNear);
      const double big_s = s_norm * s_norm * s_norm;
      const Vec3 d{out.rho[0] - s[0], out.rho[1] - s[1], out.rho[2] - s[2]};
      const double d_norm = norm(d);
      if (d_norm >= kNear) {
        const double d3 = d_norm * d_norm * d_norm;
        for (int i = 0; i < 3; ++i) a[i] -= tb->mu * (d[i] / d3 + s[i] / big_s);
      } else {
        for (int i = 0; i < 3; ++i) a[i] -= tb->mu * s[i] / big_s;
      }
    }
  }
  out.along_x = dot(a, f.x_hat);
  out.along_y = dot(a, f.y_hat);
  return out;
}

Result<std::array<double, 2>> EphemerisPlanar::frame_accel(const FrameState& f, double x,
                                                           double y, double vx,
                                                           double vy) const {
  auto g = inertial_accel(f, x, y);
  if (!g) return fail(std::move(g).error());
  const double w = f.omega;
  const double q1 = f.l_rate;
  const double q2 = f.l_accel;
  const double wd = f.omega_dot;
  const double accx =
      (w * w - q2) * x + g->along_x / f.l + 2.0 * w * vy + wd * y - 2.0 * q1 * (vx - w * y);
  const double accy =
      (w * w - q2) * y + g->along_y / f.l - 2.0 * w * vx - wd * x - 2.0 * q1 * (vy + w * x);
  return std::array<double, 2>{accx, accy};
}

double EphemerisPlanar::thrust_accel(const FrameState& f, double m) const {
  // N / kg = m/s², /1000 for km/s², / l for the frame's length unit.
  return p_.thrust / (1000.0 * m) / f.l;
}

Status<> EphemerisPlanar::check_grid(const Grid& grid) const {
  if (grid.ndim != (p_.mass_axis ? 5u : 4u)) return fail("EphemerisPlanar 状态维数不匹配");
  if (p_.mass_axis) return check_mass_floor(grid.min[4]);
  return ok_status();
}

Status<> EphemerisPlanar::check_mass_floor(double mass_min) {
  if (!(mass_min > 0.0)) return fail(format("质量轴下界 {} 必须为正（kg）", mass_min));
  return ok_status();
}

template <class Fn>
Status<> EphemerisPlanar::for_each_node_accel(const Grid& grid, const FrameState& f,
                                              Fn&& fn) const {
  // Each chunk stops at its first failure; the failure of the earliest
  // failing chunk is the one a serial sweep would meet first.
  const auto errors = levelset::sweep_partials<std::string>(
      grid.node_count(), 8, [&](std::size_t begin, std::size_t end) {
        std::string error;
        for_each_node_in(grid, begin, end, [&](std::size_t k, const std::array<double, 5>& s) {
          if (!error.empty()) return;
          const double m = p_.mass_axis ? s[4] : p_.fixed_mass;
          auto acc = frame_accel(f, s[0], s[1], s[2], s[3]);
          if (!acc) {
            error = std::move(acc).error();
            return;
          }
          fn(k, s, m, *acc);
        });
        return error;
      });
  for (const std::string& error : errors) {
    if (!error.empty()) return fail(error);
  }
  return ok_status();
}

Status<> EphemerisPlanar::hamiltonian_into(const Grid& grid, const GridFunction&,
                                          const std::vector<GridFunction>& centrals, double t,
                                          GridFunction& h) const {
  if (auto ok = check_grid(grid); !ok) return fail(std::move(ok).error());
  if (centrals.size() < grid.ndim) return fail("EphemerisPlanar 状态维数不匹配");
  auto f = frame(t);
  if (!f) return fail(std::move(f).error());
  const double mdot = p_.thrust / (p_.isp * p_.g0);
  levelset::shape_for(grid, h);
  auto swept = for_each_node_accel(
      grid, *f,
      [&](std::size_t k, const std::array<double, 5>& s, double m,
          const std::array<double, 2>& acc) {
        const double p2 = centrals[2][k];
        const double p3 = centrals[3][k];
        double c = p_.fuel_weight - std::hypot(p2, p3) * thrust_accel(*f, m);
        if (p_.mass_axis) c -= centrals[4][k] * mdot;
        h[k] = centrals[0][k] * s[2] + centrals[1][k] * s[3] + p2 * acc[0] + p3 * acc[1] +
               (c < 0.0 ? c : 0.0);
      });
  if (!swept) return fail(std::move(swept).error());
  return ok_status();
}

Status<> EphemerisPlanar::partial_bound_into(const Grid& grid, const GridFunction&,
                                            const std::vector<GridFunction>&,
                                            const std::vector<GridFunction>&, double t,
                                            std::size_t dim, GridFunction& bound) const {
  if (auto ok = check_grid(grid); !ok) return fail(std::move(ok).error());
  if (dim >= grid.ndim) return fail(format("dim 超出状态维数 {}", grid.ndim));
  const double mdot = p_.thrust / (p_.isp * p_.g0);
  if (dim == 4) {
    levelset::fill_for(grid, mdot, bound);
    return ok_status();
  }
  if (dim < 2) {
    speed_bound(grid, dim + 2, bound);
    return ok_status();
  }
  auto f = frame(t);
  if (!f) return fail(std::move(f).error());
  levelset::shape_for(grid, bound);
  auto swept = for_each_node_accel(
      grid, *f,
      [&](std::size_t k, const std::array<double, 5>&, double m,
          const std::array<double, 2>& acc) {
        bound[k] = std::fabs(acc[dim - 2]) + thrust_accel(*f, m);
      });
  if (!swept) return fail(std::move(swept).error());
  return ok_status();
}

}  // namespace tavex::reachability
