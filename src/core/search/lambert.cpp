// Izzo's Lambert solver (Celestial Mechanics and Dynamical Astronomy 121,
// 2015): the problem reduced to x, T(x) in three forms, Householder steps
// from an explicit guess, velocities in closed form.
#include "core/search/lambert.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"

namespace tavex::search {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::uint32_t kMaxHouseholder = 15;
// Halley steps converge in a few; bisection steps that stand in for them
// need about 45 to narrow (-1, 1) below the 1e-13 stop.
constexpr std::uint32_t kMaxMinimumSearch = 64;
// ln 2, the exponent numerator of the intermediate zero-revolution guess
// (Izzo 2015, eq. 30).
constexpr double kLn2 = 0.6931471805599453;

// NOTE: the directions and the velocities are formed in extended precision
// (Wide). The longest flights solved move their arrival by some 1e8 times
// a relative change of v0, so the dozen roundings of double formulas, an
// ulp or two of a component, missed rf by up to 1e-7 of its radius; in
// extended precision little more than the final rounding to double is left.
using Wide = long double;
using WideVec3 = std::array<Wide, 3>;

template <class T>
T dot(const std::array<T, 3>& a, const std::array<T, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <class T>
std::array<T, 3> cross(const std::array<T, 3>& a, const std::array<T, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

template <class T>
std::array<T, 3> scaled(const std::array<T, 3>& a, T k) {
  return {a[0] * k, a[1] * k, a[2] * k};
}

template <class T>
std::array<T, 3> unit(const std::array<T, 3>& a) {
  return scaled(a, T{1} / std::sqrt(dot(a, a)));
}

WideVec3 widened(const Vec3& a) { return {a[0], a[1], a[2]}; }

// Below this |ir1 x ir2| the cross product of the two unit vectors is
// rounding noise of the given positions and its direction means nothing.
constexpr Wide kOpenPlaneSine = 64.0 * std::numeric_limits<double>::epsilon();

struct TransferBasis {
  WideVec3 it1, it2;  // unit tangential directions at r0 and rf, sense of motion
  bool same_direction = false;  // r0 and rf point the same way (open plane)
};

// Tangential directions of the transfer plane. Parallel or antiparallel
// positions leave the plane open: its normal is then the z axis, or the y
// axis for positions on the z axis.
TransferBasis transfer_basis(const WideVec3& ir1, const WideVec3& ir2) {
  const WideVec3 h = cross(ir1, ir2);
  const Wide h_sq = dot(h, h);
  if (h_sq >= kOpenPlaneSine * kOpenPlaneSine) {
    const WideVec3 ih = scaled(h, 1 / std::sqrt(h_sq));
    // NOTE: normalised because the rounding of a short h tilts ih off ir1's
    // normal plane, which would shorten ih x ir1.
    return {unit(cross(ih, ir1)), unit(cross(ih, ir2)), false};
  }
  WideVec3 t1 = cross(WideVec3{0, 0, 1}, ir1);
  // NOTE: off the xy-plane ih x ir1 is shorter than 1; on the z axis it
  // vanishes (or underflows) and another axis has to serve.
  if (dot(t1, t1) < std::numeric_limits<double>::min()) t1 = cross(WideVec3{0, 1, 0}, ir1);
  const WideVec3 it1 = unit(t1);
  // ir2 is +-ir1 here, and so is its tangential direction.
  if (dot(ir1, ir2) < 0) return {it1, scaled(it1, Wide{-1}), false};
  return {it1, it1, true};
}

struct Derivatives {
  double dt, ddt, dddt;
};

// First three derivatives of T(x) (Izzo 2015, eq. 22) at x with the value T.
Derivatives tof_derivatives(double x, double t, double lambda2, double lambda3, double lambda5) {
  const double u = 1.0 - x * x;
  const double y = std::sqrt(1.0 - lambda2 * u);
  const double y3 = y * y * y;
  const double y5 = y3 * y * y;
  const double dt = (3.0 * t * x - 2.0 + 2.0 * lambda3 * x / y) / u;
  const double ddt = (3.0 * t + 5.0 * x * dt + 2.0 * (1.0 - lambda2) * lambda3 / y3) / u;
  const double dddt =
      (7.0 * x * ddt + 8.0 * dt - 6.0 * (1.0 - lambda2) * lambda5 * x / y5) / u;
  return {dt, ddt, dddt};
}

// Sum of the hypergeometric series 2F1(3, 1; 5/2; z) (Izzo 2015, eq. 20).
double hypergeometric_f(double z) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 0; k < 10000; ++k) {
    const double kd = static_cast<double>(k);
    term = term * (kd + 3.0) * (kd + 1.0) / (kd + 2.5) * z / (kd + 1.0);
    sum += term;
    if (std::abs(term) <= 1e-11) break;
  }
  return sum;
}

// Minimum dimensionless time of flight of `revs` >= 1 revolutions:
// Halley steps on dT/dx = 0 from x = 0, where T = t00 (Izzo 2015).
// NOTE: T(x) falls then rises on the elliptic range -1 < x < 1, so the
// sign of dT/dx brackets the minimum. A Halley step that leaves the bracket
// (as from x = 0 when the transfer angle is near a full turn, lambda near
// -1) is replaced by bisection, which keeps x elliptic and converging.
double minimum_tof(std::uint32_t revs, double lambda, double lambda2, double lambda3,
                   double lambda5, double t00) {
  double lo = -1.0, hi = 1.0;
  double x = 0.0;
  double t = t00;
  for (std::uint32_t k = 0; k < kMaxMinimumSearch; ++k) {
    const Derivatives dv = tof_derivatives(x, t, lambda2, lambda3, lambda5);
    if (dv.dt < 0.0) lo = x;
    if (dv.dt > 0.0) hi = x;
    double x_new =
        dv.dt == 0.0 ? x : x - dv.dt * dv.ddt / (dv.ddt * dv.ddt - dv.dt * dv.dddt / 2.0);
    if (!(x_new > lo && x_new < hi) && dv.dt != 0.0) x_new = (lo + hi) / 2.0;
    if (std::abs(x - x_new) < 1e-13) break;
    t = compute_tof(revs, lambda, lambda2, x_new);
    x = x_new;
  }
  return t;
}

// True when T is within `tolerance` of T* relatively; NaN never is.
bool meets_time_of_flight(double t, double t_target, double tolerance) {
  return std::abs(t - t_target) <= tolerance * t_target;
}

// What the velocities and the arrival test need of one problem.
struct ArcGeometry {
  double r1, r2, c, s, mu;
  WideVec3 ir1, ir2, it1, it2;  // it1, it2 in the sense of motion
  double lambda, lambda2;
  double tof, t_target;  // the requested time, dimensional and dimensionless
};

// Velocities at r0 and rf of the arc of x (Izzo 2015, Algorithm 1, final
// block).
LambertSolution velocities_at(const ArcGeometry& g, double x) {
  const Wide gamma = std::sqrt(Wide{g.mu} * g.s / 2);
  const Wide rho = (Wide{g.r1} - g.r2) / g.c;
  // NOTE: |r1 - r2| <= c; the clamp keeps rounding from making sigma NaN for
  // collinear positions on the same side.
  const Wide sigma = std::sqrt(std::max(1 - rho * rho, Wide{0}));
  const Wide lambda = g.lambda;
  const Wide lambda2 = g.lambda2;
  const Wide y = std::sqrt(1 - lambda2 + lambda2 * x * x);
  const Wide vr1 = gamma * ((lambda * y - x) - rho * (lambda * y + x)) / g.r1;
  const Wide vr2 = -gamma * ((lambda * y - x) + rho * (lambda * y + x)) / g.r2;
  const Wide vt1 = gamma * sigma * (y + lambda * x) / g.r1;
  const Wide vt2 = gamma * sigma * (y + lambda * x) / g.r2;

  LambertSolution out;
  for (int k = 0; k < 3; ++k) {
    out.v0[k] = static_cast<double>(vr1 * g.ir1[k] + vt1 * g.it1[k]);
    out.vf[k] = static_cast<double>(vr2 * g.ir2[k] + vt2 * g.it2[k]);
  }
  return out;
}

// Largest miss of rf, relative to |rf|, that a solve may leave through its
// time of flight. Near x = -1 (the longest flights solved, T* up to about
// 2.4e4) neighbouring doubles x change T(x) by some 1e-13 relatively, and
// the lever |vf| tof / |rf| reaches 2e5, so the best x in doubles already
// misses rf by up to 2e-8 of its radius: the bound sits just above that,
// and the rounding of the velocities adds at most as much again.
constexpr double kArrivalMiss = 3e-8;

// True when the arc of x, whose time of flight is T, reaches rf at `tof`:
// T within the step tolerance of T* relatively, and the arc, which passes rf
// at T instead of T* and runs on at |vf|, within kArrivalMiss of rf at the
// requested time. NaN never is.
// NOTE: a step in x below the tolerance is no small miss in time where T(x)
// is steep: near x = -1 T grows like (1 + x)^-1.5, and a converged step
// there left flights hundreds of metres off rf. The second test asks of
// those a T within some 1e-13 of T*; further steps reach it when doubles
// can, and a solve that cannot is refused.
bool arrives_at_rf(const ArcGeometry& g, double x, double t, double tolerance) {
  if (!meets_time_of_flight(t, g.t_target, tolerance)) return false;
  const Vec3 vf = velocities_at(g, x).vf;
  const double late_s = g.tof * std::abs(t - g.t_target) / g.t_target;
  return std::sqrt(dot(vf, vf)) * late_s <= kArrivalMiss * g.r2;
}

}  // namespace

double compute_tof(std::uint32_t revs, double lambda, double lambda2, double x) {
  const double m = static_cast<double>(revs);
  const double d = std::abs(x - 1.0);
  if (d > 0.01 && d < 0.2) {
    // Lagrange's form (Izzo 2015, eq. 9).
    const double a = 1.0 / (1.0 - x * x);
    if (a > 0.0) {
      const double alpha = 2.0 * std::acos(x);
      double beta = 2.0 * std::asin(std::sqrt(lambda2 / a));
      if (lambda < 0.0) beta = -beta;
      return a * std::sqrt(a) *
             ((alpha - std::sin(alpha)) - (beta - std::sin(beta)) + 2.0 * kPi * m) / 2.0;
    }
    const double alpha = 2.0 * std::acosh(x);
    double beta = 2.0 * std::asinh(std::sqrt(-lambda2 / a));
    if (lambda < 0.0) beta = -beta;
    return -a * std::sqrt(-a) * ((beta - std::sinh(beta)) - (alpha - std::sinh(alpha))) / 2.0;
  }
  if (d < 0.01) {
    // Battin's hypergeometric series near the parabola (Izzo 2015, eq. 20).
    const double y = std::sqrt(1.0 + lambda2 * (x * x - 1.0));
    const double eta = y - lambda * x;
    const double z = (1.0 - lambda - x * eta) / 2.0;
    const double q = hypergeometric_f(z) * 4.0 / 3.0;
    const double t = (4.0 * lambda * eta + eta * eta * eta * q) / 2.0;
    // NOTE: without revolutions the term is absent, not 0/0 at x = 1.
    if (revs == 0) return t;
    return t + m * kPi / std::pow(std::abs(x * x - 1.0), 1.5);
  }
  // Lancaster's form (Izzo 2015, eq. 18); also d exactly 0.01 and NaN.
  const double e = x * x - 1.0;
  const double y = std::sqrt(1.0 + lambda2 * e);
  const double g = x * y - lambda * e;
  double psi;
  if (e < 0.0) {
    psi = std::acos(std::clamp(g, -1.0, 1.0)) + m * kPi;
  } else {
    psi = std::log(std::sqrt(e) * (y - lambda * x) + g);
  }
  return (x - lambda * y - psi / std::sqrt(std::abs(e))) / e;
}

LambertResult lambert_izzo(const Vec3& r0, const Vec3& rf, double tof, double mu, bool long_way,
                           std::uint32_t revs) {
  const double r1_sq = dot(r0, r0);
  const double r2_sq = dot(rf, rf);
  if (tof <= 0.0 || mu <= 0.0 || r1_sq == 0.0 || r2_sq == 0.0) {
    return fail("lambert_izzo: tof/mu 必须为正，r0/rf 必须非零");
  }
  const Vec3 chord{rf[0] - r0[0], rf[1] - r0[1], rf[2] - r0[2]};
  const double c_sq = dot(chord, chord);
  if (c_sq == 0.0) return fail("lambert_izzo: r0 与 rf 重合，弦长为零");
  const double r1 = std::sqrt(r1_sq);
  const double r2 = std::sqrt(r2_sq);
  const double c = std::sqrt(c_sq);

  const double s = (r1 + r2 + c) / 2.0;
  const WideVec3 ir1 = unit(widened(r0));
  const WideVec3 ir2 = unit(widened(rf));
  auto [it1, it2, same_direction] = transfer_basis(ir1, ir2);
  // A conic with h != 0 crosses a direction at one radius only, so the sole
  // arc between positions in the same direction is the radial line. Its long
  // way and its revolutions run through the centre: the formulas would still
  // return a radial velocity there, but no flight follows it.
  if (same_direction && (long_way || revs > 0)) {
    return fail("lambert_izzo: r0 与 rf 同向，长程或多圈转移无解");
  }
  // NOTE: lambda^2 = 1 - c/s, formed as r1 r2 |ir1 + ir2|^2 / (4 s^2) (the
  // same in exact arithmetic, as (r1 + r2)^2 - c^2 = r1 r2 |ir1 + ir2|^2).
  // For nearly antiparallel positions 1 - c/s cancels to an ulp of 1 either
  // side of its true value, which the square root turned into a lambda of
  // 1e-8 and a miss of rf by 1e-8 of its radius; the bisector keeps full
  // relative precision. The clamp holds the rounding of a vanishing chord.
  const WideVec3 bisector{ir1[0] + ir2[0], ir1[1] + ir2[1], ir1[2] + ir2[2]};
  const double lambda2 =
      std::min(static_cast<double>(r1 * r2 * dot(bisector, bisector) / (4.0L * s * s)), 1.0);
  double lambda = std::sqrt(lambda2);
  if (long_way) {
    lambda = -lambda;
    it1 = scaled(it1, Wide{-1});
    it2 = scaled(it2, Wide{-1});
  }
  const double lambda3 = lambda2 * lambda;
  const double lambda5 = lambda2 * lambda2 * lambda;
  const double t_target = tof * std::sqrt(2.0 * mu / (s * s * s));

  // Initial guess (Izzo 2015, eqs. 30 and 31, right branch for revs >= 1).
  double x;
  double tolerance;
  if (revs == 0) {
    const double t00 = std::acos(lambda) + lambda * std::sqrt(1.0 - lambda2);
    const double t1 = 2.0 / 3.0 * (1.0 - lambda3);
    if (t_target >= t00) {
      x = -(t_target - t00) / (t_target - t00 + 4.0);
    } else if (t_target <= t1) {
      x = (t1 - t_target) * t1 * 2.5 / ((1.0 - lambda5) * t_target) + 1.0;
    } else {
      x = std::pow(t_target / t00, kLn2 / std::log(t1 / t00)) - 1.0;
    }
    tolerance = 1e-5;
  } else {
    const double m = static_cast<double>(revs);
    const double t00 =
        std::acos(std::clamp(lambda, -1.0, 1.0)) + m * kPi + lambda * std::sqrt(1.0 - lambda2);
    if (t_target < t00) {
      const double tm = minimum_tof(revs, lambda, lambda2, lambda3, lambda5, t00);
      if (t_target < tm) return fail(format("lambert_izzo: tof 低于 {} 圈转移的最小时间，无解", revs));
    }
    const double p = std::pow(8.0 * t_target / (m * kPi), 2.0 / 3.0);
    x = (p - 1.0) / (p + 1.0);
    tolerance = 1e-8;
  }

  const ArcGeometry arc{r1, r2, c, s, mu, ir1, ir2, it1, it2, lambda, lambda2, tof, t_target};

  // Householder iterations of third order (Izzo 2015, eq. 24).
  // NOTE: iterations go on past the step tolerance until the arc of x
  // reaches rf at `tof` (arrives_at_rf); the step tolerance alone let long
  // flights land hundreds of metres off rf.
  std::uint32_t iterations = 0;
  bool step_met = false;
  bool accepted = false;
  for (std::uint32_t i = 1; i <= kMaxHouseholder; ++i) {
    const double t = compute_tof(revs, lambda, lambda2, x);
    if (step_met && arrives_at_rf(arc, x, t, tolerance)) {
      accepted = true;
      break;
    }
    const Derivatives dv = tof_derivatives(x, t, lambda2, lambda3, lambda5);
    const double delta = t - t_target;
    const double step = delta * (dv.dt * dv.dt - delta * dv.ddt / 2.0) /
                        (dv.dt * (dv.dt * dv.dt - delta * dv.ddt) + dv.dddt * delta * delta / 6.0);
    x = x - step;
    iterations = i;
    step_met = std::abs(step) <= tolerance;
  }
  if (!accepted) {
    accepted = step_met && arrives_at_rf(arc, x, compute_tof(revs, lambda, lambda2, x), tolerance);
  }
  if (!accepted) return fail("lambert_izzo: Householder 迭代不收敛");

  LambertSolution out = velocities_at(arc, x);
  out.iterations = iterations;
  return out;
}

std::vector<LambertResult> lambert_batch(const std::vector<LambertGeometry>& geometries,
                                         const std::vector<double>& tofs, double mu,
                                         bool long_way, std::uint32_t revs) {
  std::vector<LambertResult> out;
  out.reserve(geometries.size() * tofs.size());
  for (const LambertGeometry& g : geometries) {
    for (double tof : tofs) {
      // An interrupted batch is incomplete; its caller drops it.
      if (interrupt_requested()) return out;
      out.push_back(lambert_izzo(g.r0, g.rf, tof, mu, long_way, revs));
    }
  }
  return out;
}

}  // namespace tavex::search
