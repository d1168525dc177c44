// Planar double integrator and CR3BP synodic Hamiltonians with their
// partial bounds for global Lax-Friedrichs dissipation.
#include "core/reachability/planar_models.hpp"

#include <algorithm>
#include <cmath>

namespace tavex::reachability {

void speed_bound(const Grid& grid, std::size_t axis, GridFunction& out) {
  levelset::shape_for(grid, out);
  std::size_t inner = 1;
  for (std::size_t d = axis + 1; d < grid.ndim; ++d) inner *= grid.n[d];
  const std::size_t n = grid.n[axis];
  const std::size_t rows = out.size() / inner;
  levelset::sweep(rows, inner, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      std::fill_n(out.values.data() + r * inner, inner, std::fabs(grid.axes[axis][r % n]));
    }
  });
}

double control_term(double fuel_weight, double max_accel, double p_vx, double p_vy) {
  const double c = fuel_weight - max_accel * std::hypot(p_vx, p_vy);
  return c < 0.0 ? c : 0.0;
}

static bool finite_positive(double v) { return std::isfinite(v) && v > 0.0; }
static bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

Result<PlanarDoubleIntegrator> PlanarDoubleIntegrator::create(std::array<double, 2> drift,
                                                              double max_accel,
                                                              double fuel_weight) {
  if (!std::isfinite(drift[0]) || !std::isfinite(drift[1])) return fail("drift 必须为有限值");
  if (!finite_positive(max_accel)) return fail("max_accel 必须为正的有限值");
  if (!finite_non_negative(fuel_weight)) return fail("fuel_weight 必须为非负有限值");
  return PlanarDoubleIntegrator(drift, max_accel, fuel_weight);
}

Status<> PlanarDoubleIntegrator::hamiltonian_into(const Grid& grid, const GridFunction&,
                                                  const std::vector<GridFunction>& centrals, double,
                                                  GridFunction& h) const {
  if (grid.ndim != 4 || centrals.size() < 4) return fail("PlanarDoubleIntegrator 是四维模型");
  levelset::shape_for(grid, h);
  const double* px = centrals[0].values.data();
  const double* py = centrals[1].values.data();
  const double* pvx = centrals[2].values.data();
  const double* pvy = centrals[3].values.data();
  sweep_nodes(grid, [&](std::size_t k, const std::array<double, 5>& s) {
    h[k] = px[k] * s[2] + py[k] * s[3] + pvx[k] * drift_[0] + pvy[k] * drift_[1] +
           control_term(fuel_weight_, max_accel_, pvx[k], pvy[k]);
  });
  return ok_status();
}

Status<> PlanarDoubleIntegrator::partial_bound_into(const Grid& grid, const GridFunction&,
                                                    const std::vector<GridFunction>&,
                                                    const std::vector<GridFunction>&, double,
                                                    std::size_t dim, GridFunction& bound) const {
  if (grid.ndim != 4) return fail("PlanarDoubleIntegrator 是四维模型");
  if (dim > 3) return fail("PlanarDoubleIntegrator 只有四维");
  if (dim >= 2) {
    levelset::fill_for(grid, std::fabs(drift_[dim - 2]) + max_accel_, bound);
    return ok_status();
  }
  speed_bound(grid, dim + 2, bound);
  return ok_status();
}

Result<Cr3bpSynodic> Cr3bpSynodic::create(double mu, double max_accel, double fuel_weight) {
  if (!(std::isfinite(mu) && mu > 0.0 && mu < 1.0)) return fail("μ 必须在 (0, 1) 内");
  if (!finite_positive(max_accel)) return fail("max_accel 必须为正的有限值");
  if (!finite_non_negative(fuel_weight)) return fail("fuel_weight 必须为非负有限值");
  return Cr3bpSynodic(mu, max_accel, fuel_weight);
}

std::array<double, 2> Cr3bpSynodic::acceleration(double x, double y, double vx, double vy) const {
  // 1e-10: distance floor that keeps the primaries' terms finite at their centres.
  const double d1 = x + mu_;
  const double d2 = x + mu_ - 1.0;
  const double r1 = std::fmax(std::sqrt(y * y + d1 * d1), 1e-10);
  const double r2 = std::fmax(std::sqrt(y * y + d2 * d2), 1e-10);
  const double r1_3 = r1 * r1 * r1;
  const double r2_3 = r2 * r2 * r2;
  const double ax = 2.0 * vy + x - (1.0 - mu_) * d1 / r1_3 - mu_ * d2 / r2_3;
  const double ay = y - 2.0 * vx - (1.0 - mu_) * y / r1_3 - mu_ * y / r2_3;
  return {ax, ay};
}

Result<double> Cr3bpSynodic::partial_bound_at(const std::array<double, 4>& s,
                                              std::size_t dim) const {
  switch (dim) {
    case 0:
      return std::fabs(s[2]);
    case 1:
      return std::fabs(s[3]);
    case 2:
      return std::fabs(acceleration(s[0], s[1], s[2], s[3])[0]) + max_accel_;
    case 3:
      return std::fabs(acceleration(s[0], s[1], s[2], s[3])[1]) + max_accel_;
    default:
      return fail("Cr3bpSynodic 只有四维");
  }
}

Status<> Cr3bpSynodic::hamiltonian_into(const Grid& grid, const GridFunction&,
                                        const std::vector<GridFunction>& centrals, double,
                                        GridFunction& h) const {
  if (grid.ndim != 4 || centrals.size() < 4) {
    return fail("Cr3bpSynodic 是四维模型 (x, y, vx, vy)");
  }
  levelset::shape_for(grid, h);
  const double* px = centrals[0].values.data();
  const double* py = centrals[1].values.data();
  const double* pvx = centrals[2].values.data();
  const double* pvy = centrals[3].values.data();
  sweep_nodes(grid, [&](std::size_t k, const std::array<double, 5>& s) {
    const auto a = acceleration(s[0], s[1], s[2], s[3]);
    h[k] = px[k] * s[2] + py[k] * s[3] + pvx[k] * a[0] + pvy[k] * a[1] +
           control_term(fuel_weight_, max_accel_, pvx[k], pvy[k]);
  });
  return ok_status();
}

Status<> Cr3bpSynodic::partial_bound_into(const Grid& grid, const GridFunction&,
                                          const std::vector<GridFunction>&,
                                          const std::vector<GridFunction>&, double, std::size_t dim,
                                          GridFunction& bound) const {
  if (grid.ndim != 4) return fail("Cr3bpSynodic 是四维模型 (x, y, vx, vy)");
  if (dim > 3) return fail("Cr3bpSynodic 只有四维");
  if (dim < 2) {
    speed_bound(grid, dim + 2, bound);
    return ok_status();
  }
  levelset::shape_for(grid, bound);
  sweep_nodes(grid, [&](std::size_t k, const std::array<double, 5>& s) {
    bound[k] = *partial_bound_at({s[0], s[1], s[2], s[3]}, dim);
  });
  return ok_status();
}

}  // namespace tavex::reachability
