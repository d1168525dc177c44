// Izzo's Lambert solver (Celestial Mechanics and Dynamical Astronomy 121,
// 2015): the problem reduced to x, T(x) in three forms, Householder steps
// from an explicit guess (for long zero-revolution flights, bracketed Newton
// steps where those fail), velocities in closed form.
#include "core/search/lambert.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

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

template <class T>
using Vec3Of = std::array<T, 3>;

template <class T>
T dot(const Vec3Of<T>& a, const Vec3Of<T>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <class T>
Vec3Of<T> cross(const Vec3Of<T>& a, const Vec3Of<T>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

template <class T>
Vec3Of<T> scaled(const Vec3Of<T>& a, T k) {
  return {a[0] * k, a[1] * k, a[2] * k};
}

template <class T>
Vec3Of<T> unit(const Vec3Of<T>& a) {
  return scaled(a, T{1} / std::sqrt(dot(a, a)));
}

// NOTE: the arcs whose arrival hangs most on v0 (the longest flights solved
// move it by some 1e8 times a relative change of v0) get their directions
// and velocities in extended precision: the dozen roundings of the double
// formulas, an ulp or two of a component, would miss rf by up to 1e-7 of
// its radius there. The x87 format has a 64-bit significand, eleven bits
// beyond double, so little more than the final rounding to double is left.
using Wide = long double;
static_assert(std::numeric_limits<Wide>::digits >= 64,
              "long flights need a significand of at least 64 bits for their velocities");

// NOTE: the helpers of the common path are pinned inline (arrival_at_rf
// out of line) as the compiler placed them before the bracketed
// zero-revolution search, which calls them too: left to the compiler, those
// extra callers moved them out of line, some 3 % more instructions per solve.

// Below this |ir1 x ir2| the cross product of the two unit vectors is
// rounding noise of the given positions and its direction means nothing.
constexpr double kOpenPlaneSine = 64.0 * std::numeric_limits<double>::epsilon();

// How r0 and rf lie to each other: apart, spanning the transfer plane, or
// along one line (which leaves the plane open), the same way or opposite.
enum class Alignment { spanning, same_direction, opposite };

Alignment alignment_of(const Vec3& ir1, const Vec3& ir2) {
  const Vec3 h = cross(ir1, ir2);
  if (dot(h, h) >= kOpenPlaneSine * kOpenPlaneSine) return Alignment::spanning;
  return dot(ir1, ir2) < 0.0 ? Alignment::opposite : Alignment::same_direction;
}

// Radial and tangential unit directions at r0 and rf, tangential in the
// sense of the short way (about ir1 x ir2).
template <class T>
struct TransferBasis {
  Vec3Of<T> ir1, ir2, it1, it2;
};

template <class T>
Vec3Of<T> widened(const Vec3& a) {
  return {a[0], a[1], a[2]};
}

// Tangential directions in T beside the unit positions ir1, ir2. An open
// plane takes its normal along the z axis, or the y axis for positions on
// the z axis.
template <class T>
[[gnu::always_inline]] inline TransferBasis<T> transfer_basis(const Vec3Of<T>& ir1,
                                                              const Vec3Of<T>& ir2,
                                                              Alignment alignment) {
  if (alignment == Alignment::spanning) {
    const Vec3Of<T> ih = unit(cross(ir1, ir2));
    // NOTE: normalised because the rounding of a short h tilts ih off ir1's
    // normal plane, which would shorten ih x ir1.
    return {ir1, ir2, unit(cross(ih, ir1)), unit(cross(ih, ir2))};
  }
  Vec3Of<T> t1 = cross(Vec3Of<T>{0, 0, 1}, ir1);
  // NOTE: off the xy-plane ih x ir1 is shorter than 1; on the z axis it
  // vanishes (or underflows) and another axis has to serve.
  if (dot(t1, t1) < std::numeric_limits<double>::min()) t1 = cross(Vec3Of<T>{0, 1, 0}, ir1);
  const Vec3Of<T> it1 = unit(t1);
  // ir2 is +-ir1 here, and so is its tangential direction.
  if (alignment == Alignment::opposite) return {ir1, ir2, it1, scaled(it1, T{-1})};
  return {ir1, ir2, it1, it1};
}

struct Derivatives {
  double dt, ddt, dddt;
};

// First three derivatives of T(x) (Izzo 2015, eq. 22) at x with the value T.
[[gnu::always_inline]] inline Derivatives tof_derivatives(double x, double t, double lambda2,
                                                          double lambda3, double lambda5) {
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
  double lambda, lambda2;
  double sense;          // +1 the short way, -1 the long way, for it1 and it2
  double tof, t_target;  // the requested time, dimensional and dimensionless
};

// Radial and tangential velocity components at r0 and rf.
template <class T>
struct ArcSpeeds {
  T vr1, vt1, vr2, vt2;
};

// Components at r0 and rf of the arc of x (Izzo 2015, Algorithm 1, final
// block), in T.
template <class T>
[[gnu::always_inline]] inline ArcSpeeds<T> speeds_at(const ArcGeometry& g, double x) {
  // NOTE: two roots rather than the root of mu s / 2: that product leaves
  // the range of doubles in units where mu and s lie well inside it (mu
  // 4e-295 with s 1e-96 made gamma, and the velocities, zero).
  const T gamma = std::sqrt(T{g.mu} / 2) * std::sqrt(T{g.s});
  const T rho = (T{g.r1} - g.r2) / g.c;
  // NOTE: |r1 - r2| <= c; the clamp keeps rounding from making sigma NaN for
  // collinear positions on the same side.
  const T sigma = std::sqrt(std::max(1 - rho * rho, T{0}));
  const T lambda = g.lambda;
  const T lambda2 = g.lambda2;
  const T y = std::sqrt(1 - lambda2 + lambda2 * x * x);
  const T vt = g.sense * gamma * sigma * (y + lambda * x);
  return {gamma * ((lambda * y - x) - rho * (lambda * y + x)) / g.r1, vt / g.r1,
          -gamma * ((lambda * y - x) + rho * (lambda * y + x)) / g.r2, vt / g.r2};
}

// Velocities at r0 and rf from their components along the unit directions,
// formed in T and rounded once to double.
template <class T>
[[gnu::always_inline]] inline LambertSolution velocities(const ArcSpeeds<T>& v,
                                                         const TransferBasis<T>& b) {
  LambertSolution out;
  for (int k = 0; k < 3; ++k) {
    out.v0[k] = static_cast<double>(v.vr1 * b.ir1[k] + v.vt1 * b.it1[k]);
    out.vf[k] = static_cast<double>(v.vr2 * b.ir2[k] + v.vt2 * b.it2[k]);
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

// The components of the arc of x, whose time of flight is T, when it reaches
// rf at `tof`: T within the step tolerance of T* relatively, and the arc,
// which passes rf at T instead of T* and runs on at |vf|, within
// kArrivalMiss of rf at the requested time. None otherwise; NaN never
// arrives.
// NOTE: a step in x below the tolerance is no small miss in time where T(x)
// is steep: near x = -1 T grows like (1 + x)^-1.5, and a converged step
// there left flights hundreds of metres off rf. The second test asks of
// those a T within some 1e-13 of T*; further steps reach it when doubles
// can, and a solve that cannot is refused. |vf| only bounds the miss, so
// doubles serve it, and squares spare the root; they square quotients of
// like units only, which stay in range whatever units the caller uses.
[[gnu::noinline]] std::optional<ArcSpeeds<double>> arrival_at_rf(const ArcGeometry& g, double x,
                                                                 double t, double tolerance) {
  if (!meets_time_of_flight(t, g.t_target, tolerance)) return std::nullopt;
  const ArcSpeeds<double> v = speeds_at<double>(g, x);
  // |vf| late_s <= kArrivalMiss r2 with late_s = tof |T - T*| / T*, as
  // |vf|^2 (late_s / (kArrivalMiss r2))^2 <= 1.
  const double late_per_allowed =
      g.tof * std::abs(t - g.t_target) / (kArrivalMiss * g.r2 * g.t_target);
  const double speed_f_sq = v.vr2 * v.vr2 + v.vt2 * v.vt2;
  if (!(speed_f_sq * (late_per_allowed * late_per_allowed) <= 1.0)) return std::nullopt;
  return v;
}

// Whether the arrival moves by less than `lever` e |rf| for a relative error
// e of v0. That error changes the energy by e |v0|^2 out of
// |E| = mu |1 - x^2| / s (the semi-major axis is s / (2 (1 - x^2)), Izzo
// 2015), the mean motion by 1.5 times that share, and the arrival by |vf| tof
// times the mean motion's change. Never where the energy vanishes or NaN.
[[gnu::always_inline]] inline bool arrival_lever_below(const ArcGeometry& g,
                                                      const ArcSpeeds<double>& v, double x,
                                                      double lever) {
  const double speed0_sq = v.vr1 * v.vr1 + v.vt1 * v.vt1;
  const double speed_f_sq = v.vr2 * v.vr2 + v.vt2 * v.vt2;
  // 1.5 |vf| tof |v0|^2 s / (mu |1 - x^2| r2) <= lever, as
  // |vf|^2 (tof / r2 * |v0|^2 / (mu / s) * 1.5 / (lever |1 - x^2|))^2 <= 1.
  const double share = g.tof / g.r2 * (speed0_sq / (g.mu / g.s)) * 1.5 /
                       (lever * std::abs(1.0 - x * x));
  return share * share * speed_f_sq <= 1.0;
}

// T(0) without revolutions, the time of the minimum-energy arc (Izzo 2015,
// eq. 30).
[[gnu::always_inline]] inline double zero_rev_t00(double lambda, double lambda2) {
  return std::acos(lambda) + lambda * std::sqrt(1.0 - lambda2);
}

// The zero-revolution starting x (Izzo 2015, eq. 30).
[[gnu::always_inline]] inline double zero_rev_guess(double lambda, double lambda2, double lambda3,
                                                    double lambda5, double t_target) {
  const double t00 = zero_rev_t00(lambda, lambda2);
  const double t1 = 2.0 / 3.0 * (1.0 - lambda3);
  if (t_target >= t00) return -(t_target - t00) / (t_target - t00 + 4.0);
  if (t_target <= t1) return (t1 - t_target) * t1 * 2.5 / ((1.0 - lambda5) * t_target) + 1.0;
  return std::pow(t_target / t00, kLn2 / std::log(t1 / t00)) - 1.0;
}

// A point strictly inside the bracket (lo, hi) of the zero-revolution root,
// lo >= -1 and hi <= +inf, split in 1 + x: the geometric mean of the ends,
// or a factor of 4 toward an end at -1 or +inf (x = 0 between those two).
// An end, or NaN, when no double lies between them.
double split_zero_rev_bracket(double lo, double hi) {
  const double u_lo = 1.0 + lo;
  const double u_hi = 1.0 + hi;
  if (std::isinf(u_hi)) return u_lo == 0.0 ? 0.0 : 4.0 * u_lo - 1.0;
  if (u_lo == 0.0) return u_hi / 4.0 - 1.0;
  return std::sqrt(u_lo) * std::sqrt(u_hi) - 1.0;
}

// Steps of the zero-revolution search: Newton's converge in a few; splits,
// which halve log(1 + x) across the bracket, narrow any bracket of doubles
// to neighbours in some 70.
constexpr std::uint32_t kMaxBracketed = 128;

struct BracketedRoot {
  double x;
  ArcSpeeds<double> speeds;
  std::uint32_t iterations;
};

// The zero-revolution x of T(x) = T*, to the precision of doubles, from the
// guess of eq. 30.
// NOTE: without revolutions T(x) falls monotonically from +inf at x = -1
// towards 0 as x grows (Izzo 2015, sec. 2), so the sign of T - T* brackets
// the root. Householder's steps in x leave that range where T is steep: from
// the guess of a long flight (1 + x below 1e-4, where T grows like
// (1 + x)^-1.5) the first one lands beyond x = -1, where T is not defined.
// Here Newton's steps run on log T against log(1 + x), nearly linear both
// near x = -1 and for large x (T like 1 / x), and a step that leaves the
// bracket is replaced by a split of it (split_zero_rev_bracket), so every
// step narrows the bracket. The search ends on the root, on a step that no
// longer moves x, or when no double is left inside the bracket; the end
// with the smaller time error is the x returned. Its arc misses rf by the
// rounding of x, which is below that of v0: a relative change e of x moves
// T by 1.5 e |x| / (1 + x) relatively near x = -1, and the same change of
// v0 by 1.5 e |v0|^2 s / (mu (1 - x^2)), the arc being nearly parabolic
// there (|v0|^2 close to 2 mu / r1 >= 2 mu / s). None when T is not a
// number.
std::optional<BracketedRoot> bracketed_zero_rev_root(const ArcGeometry& g, double lambda3,
                                                     double lambda5) {
  // NOTE: long flights only, T* >= T(0), whose root lies in (-1, 0]. A
  // short flight's root lies at large x, where a root of the computed T(x)
  // was seen to miss rf by 0.7 % of |rf| (1e-5 s across 12 000 km), and T*
  // may lie below every T of doubles (it rounds to 0 for a tof of a few
  // 1e-324 s): there Householder's refusal stands.
  if (!(g.t_target >= zero_rev_t00(g.lambda, g.lambda2))) return std::nullopt;
  double lo = -1.0, hi = std::numeric_limits<double>::infinity();
  double x = zero_rev_guess(g.lambda, g.lambda2, lambda3, lambda5, g.t_target);
  // NOTE: the guess rounds to x = -1 itself (T not defined) from T* near
  // 7e16 on; the search then starts from the minimum-energy arc, x = 0.
  if (!(x > lo && x < hi)) x = split_zero_rev_bracket(lo, hi);
  double gap_lo = std::numeric_limits<double>::infinity();
  double gap_hi = std::numeric_limits<double>::infinity();
  std::uint32_t k = 1;
  for (; k <= kMaxBracketed; ++k) {
    const double t = compute_tof(0, g.lambda, g.lambda2, x);
    if (std::isnan(t)) return std::nullopt;
    if (t == g.t_target) return BracketedRoot{x, speeds_at<double>(g, x), k};
    if (t > g.t_target) {
      lo = x;
      gap_lo = t - g.t_target;
    } else {
      hi = x;
      gap_hi = g.t_target - t;
    }
    const double u = 1.0 + x;
    const double log_slope = tof_derivatives(x, t, g.lambda2, lambda3, lambda5).dt * u / t;
    double x_new = u * std::exp(-std::log(t / g.t_target) / log_slope) - 1.0;
    if (x_new == x) break;
    if (!(x_new > lo && x_new < hi)) x_new = split_zero_rev_bracket(lo, hi);
    if (!(x_new > lo && x_new < hi)) break;
    x = x_new;
  }
  if (std::isinf(std::min(gap_lo, gap_hi))) return std::nullopt;
  const double best = gap_lo <= gap_hi ? lo : hi;
  return BracketedRoot{best, speeds_at<double>(g, best), std::min(k, kMaxBracketed)};
}

// Largest arrival lever at which the velocities are formed in doubles: their
// rounding, some 1e-15 of v0, then moves the arrival by 1e-10 of |rf| at
// most, far below kArrivalMiss. The longest flights reach 1e8.
constexpr double kDoubleLever = 1e5;

// The velocities of the arc of x formed in extended precision, directions
// included. NOTE: out of line, and returned apart from the common path: its
// long doubles otherwise widened the frame of every solve, and the solution
// went through a copy on the stack instead of straight into the result
// (some 5 % of a porkchop cell).
[[gnu::noinline]] LambertSolution wide_velocities(const ArcGeometry& g, const Vec3& r0,
                                                  const Vec3& rf, Alignment alignment, double x) {
  const TransferBasis<Wide> basis =
      transfer_basis(unit(widened<Wide>(r0)), unit(widened<Wide>(rf)), alignment);
  return velocities(speeds_at<Wide>(g, x), basis);
}

// The given positions and their unit directions.
struct ArcEnds {
  const Vec3& r0;
  const Vec3& rf;
  Vec3 ir1, ir2;
  Alignment alignment;
};

// The solution whose arc is that of x, with the components `speeds`.
// NOTE: the velocities are formed once, from the accepted x; in extended
// precision only where the arrival hangs on their last bits.
[[gnu::always_inline]] inline LambertSolution solution_of(const ArcGeometry& arc,
                                                          const ArcEnds& ends, double x,
                                                          const ArcSpeeds<double>& speeds,
                                                          std::uint32_t iterations) {
  if (!arrival_lever_below(arc, speeds, x, kDoubleLever)) {
    LambertSolution out = wide_velocities(arc, ends.r0, ends.rf, ends.alignment, x);
    out.iterations = iterations;
    return out;
  }
  LambertSolution out = velocities(speeds, transfer_basis(ends.ir1, ends.ir2, ends.alignment));
  out.iterations = iterations;
  return out;
}

constexpr const char* kNotConverged = "lambert_izzo: Householder 迭代不收敛";

// The zero-revolution solution by the bracketed search, after `iterations`
// plain ones that failed. NOTE: out of line, so that the common path keeps
// the code it had before this search existed.
[[gnu::noinline]] LambertResult bracketed_zero_rev_solution(const ArcGeometry& arc,
                                                            const ArcEnds& ends, double lambda3,
                                                            double lambda5,
                                                            std::uint32_t iterations) {
  const std::optional<BracketedRoot> root = bracketed_zero_rev_root(arc, lambda3, lambda5);
  if (!root) return fail(kNotConverged);
  return solution_of(arc, ends, root->x, root->speeds, iterations + root->iterations);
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
  const Vec3 ir1 = scaled(r0, 1.0 / r1);
  const Vec3 ir2 = scaled(rf, 1.0 / r2);
  const Alignment alignment = alignment_of(ir1, ir2);
  // A conic with h != 0 crosses a direction at one radius only, so the sole
  // arc between positions in the same direction is the radial line. Its long
  // way and its revolutions run through the centre: the formulas would still
  // return a radial velocity there, but no flight follows it.
  if (alignment == Alignment::same_direction && (long_way || revs > 0)) {
    return fail("lambert_izzo: r0 与 rf 同向，长程或多圈转移无解");
  }
  // NOTE: lambda^2 = 1 - c/s, formed as r1 r2 |ir1 + ir2|^2 / (4 s^2) (the
  // same in exact arithmetic, as (r1 + r2)^2 - c^2 = r1 r2 |ir1 + ir2|^2).
  // For nearly antiparallel positions 1 - c/s cancels to an ulp of 1 either
  // side of its true value, which the square root turned into a lambda of
  // 1e-8 and a miss of rf by 1e-8 of its radius; the bisector keeps full
  // relative precision. The clamp holds the rounding of a vanishing chord.
  const Vec3 bisector{ir1[0] + ir2[0], ir1[1] + ir2[1], ir1[2] + ir2[2]};
  const double lambda2 = std::min(r1 * r2 * dot(bisector, bisector) / (4.0 * s * s), 1.0);
  const double lambda = long_way ? -std::sqrt(lambda2) : std::sqrt(lambda2);
  const double lambda3 = lambda2 * lambda;
  const double lambda5 = lambda2 * lambda2 * lambda;
  const double t_target = tof * std::sqrt(2.0 * mu / (s * s * s));

  // Initial guess (Izzo 2015, eqs. 30 and 31, right branch for revs >= 1).
  double x;
  double tolerance;
  if (revs == 0) {
    x = zero_rev_guess(lambda, lambda2, lambda3, lambda5, t_target);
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

  const ArcGeometry arc{r1, r2, c, s, mu, lambda, lambda2, long_way ? -1.0 : 1.0, tof, t_target};
  const ArcEnds ends{r0, rf, ir1, ir2, alignment};

  // Householder iterations of third order (Izzo 2015, eq. 24).
  // NOTE: iterations go on past the step tolerance until the arc of x
  // reaches rf at `tof` (arrival_at_rf); the step tolerance alone let long
  // flights land hundreds of metres off rf.
  std::uint32_t iterations = 0;
  bool step_met = false;
  std::optional<ArcSpeeds<double>> arrival;
  for (std::uint32_t i = 1; i <= kMaxHouseholder; ++i) {
    const double t = compute_tof(revs, lambda, lambda2, x);
    if (step_met && (arrival = arrival_at_rf(arc, x, t, tolerance))) break;
    const Derivatives dv = tof_derivatives(x, t, lambda2, lambda3, lambda5);
    const double delta = t - t_target;
    const double step = delta * (dv.dt * dv.dt - delta * dv.ddt / 2.0) /
                        (dv.dt * (dv.dt * dv.dt - delta * dv.ddt) + dv.dddt * delta * delta / 6.0);
    x = x - step;
    iterations = i;
    step_met = std::abs(step) <= tolerance;
  }
  if (!arrival && step_met) {
    arrival = arrival_at_rf(arc, x, compute_tof(revs, lambda, lambda2, x), tolerance);
  }
  if (!arrival) {
    if (revs == 0) return bracketed_zero_rev_solution(arc, ends, lambda3, lambda5, iterations);
    return fail(kNotConverged);
  }
  return solution_of(arc, ends, x, *arrival, iterations);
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
