// Symmetric pseudo-arclength step: residual, tangent by minors, and a
// Newton loop on the bordered 4×4 system with per-component step clipping.
#include "core/families/pal_symmetric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/base/interrupt.hpp"
#include "core/families/field.hpp"
#include "core/families/propagation.hpp"

namespace tavex::families {

namespace {

double det3(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
            double a21, double a22) {
  return a00 * (a11 * a22 - a12 * a21) - a01 * (a10 * a22 - a12 * a20) +
         a02 * (a10 * a21 - a11 * a20);
}

// Determinant of df with column `skip` removed.
double minor_without(const PalJacobian& df, int skip) {
  int c[3];
  for (int j = 0, n = 0; j < 4; ++j) {
    if (j != skip) c[n++] = j;
  }
  return det3(df[0][c[0]], df[0][c[1]], df[0][c[2]], df[1][c[0]], df[1][c[1]], df[1][c[2]],
              df[2][c[0]], df[2][c[1]], df[2][c[2]]);
}

double dot4(const PalPoint& a, const PalPoint& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

// Largest move of one Newton update per unknown (x0, z0, vy0, t_half): keeps
// a poor predictor from throwing the orbit onto another family.
constexpr PalPoint kClip = {0.04, 0.12, 0.12, 0.08};

}  // namespace

Result<PalSymmetryEvaluation, integrate::RunFailure> f_df_symmetric_xz_plane(
    const PalPoint& x, const restricted::State6& sv0, const PalIntegration& settings) {
  restricted::State6 s0 = sv0;
  s0[0] = x[0];
  s0[2] = x[1];
  s0[4] = x[2];
  auto run = propagate_stm_from_zero(settings.mu, s0, {x[3]}, settings.rtol, settings.atol,
                                     settings.max_step);
  if (!run) return fail(std::move(run.error()));
  using integrate::RunFailure;
  if (run->states.empty()) return fail(RunFailure("STM propagation returned no states"));
  if (run->stm.empty()) return fail(RunFailure("STM propagation returned no STM"));
  const restricted::State6& xf = run->states.back();
  const restricted::Stm36& phi = run->stm.back();
  const Acceleration a = floored_acceleration(settings.mu, xf);
  PalSymmetryEvaluation e;
  e.f = {xf[3], xf[5], xf[1]};
  e.df[0] = {phi[3 * 6 + 0], phi[3 * 6 + 2], phi[3 * 6 + 4], a.ax};
  e.df[1] = {phi[5 * 6 + 0], phi[5 * 6 + 2], phi[5 * 6 + 4], a.az};
  e.df[2] = {phi[1 * 6 + 0], phi[1 * 6 + 2], phi[1 * 6 + 4], xf[4]};
  e.final_state = xf;
  return e;
}

PalPoint symmetric_tangent(const PalJacobian& df) {
  PalPoint t = {minor_without(df, 0), -minor_without(df, 1), minor_without(df, 2),
                -minor_without(df, 3)};
  const double norm2 = dot4(t, t);
  if (norm2 > 0.0) {
    const double norm = std::sqrt(norm2);
    for (double& v : t) v /= norm;
  }
  return t;
}

Result<PalTangentEvaluation, integrate::RunFailure> f_df_tangent(
    const PalPoint& x, const restricted::State6& sv0, const PalIntegration& settings) {
  auto e = f_df_symmetric_xz_plane(x, sv0, settings);
  if (!e) return fail(std::move(e.error()));
  PalTangentEvaluation out;
  out.f = e->f;
  out.df = e->df;
  out.tangent = symmetric_tangent(e->df);
  out.final_state = e->final_state;
  return out;
}

Result<PalNewtonOutcome, integrate::RunFailure> pal_newton_step(
    const PalPoint& x_start, const PalPoint& x_ref, const restricted::State6& sv0,
    const PalPoint& tangent_ref, std::uint64_t iter_max, double ds, double tol,
    const PalIntegration& settings) {
  PalNewtonOutcome out;
  if (iter_max == 0) {
    out.x_new = x_start;
    out.tangent = tangent_ref;
    out.residual = std::numeric_limits<double>::quiet_NaN();
    return out;
  }
  PalPoint x = x_start;
  for (std::uint64_t k = 1;; ++k) {
    if (interrupt_requested()) return fail(integrate::run_interrupted());
    auto e = f_df_symmetric_xz_plane(x, sv0, settings);
    if (!e) return fail(std::move(e.error()));
    PalPoint t = symmetric_tangent(e->df);
    if (dot4(t, tangent_ref) < 0.0) {
      for (double& v : t) v = -v;
    }
    const double g = std::sqrt(e->f[0] * e->f[0] + e->f[1] * e->f[1] + e->f[2] * e->f[2]);
    out.tangent = t;
    out.residual = g;
    out.iterations = k;
    if (tol > g) {
      out.x_new = x;
      out.converged = true;
      return out;
    }

    // Bordered system: the three symmetry rows and the arclength row.
    double a[4][4];
    double b[4];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 4; ++j) a[i][j] = e->df[i][j];
      b[i] = e->f[i];
    }
    for (int j = 0; j < 4; ++j) a[3][j] = tangent_ref[j];
    PalPoint offset = {x[0] - x_ref[0], x[1] - x_ref[1], x[2] - x_ref[2], x[3] - x_ref[3]};
    b[3] = dot4(offset, tangent_ref) - ds;

    for (int i = 0; i < 4; ++i) {
      int pivot = i;
      for (int r = i + 1; r < 4; ++r) {
        if (std::abs(a[r][i]) > std::abs(a[pivot][i])) pivot = r;
      }
      if (std::abs(a[pivot][i]) == 0.0) {
        out.x_new = x;
        out.singular = true;
        return out;
      }
      if (pivot != i) {
        std::swap(a[pivot], a[i]);
        std::swap(b[pivot], b[i]);
      }
      for (int r = i + 1; r < 4; ++r) {
        const double factor = a[r][i] / a[i][i];
        for (int c = i; c < 4; ++c) a[r][c] -= factor * a[i][c];
        b[r] -= factor * b[i];
      }
    }
    double dx[4];
    for (int i = 3; i >= 0; --i) {
      double sum = b[i];
      for (int c = i + 1; c < 4; ++c) sum -= a[i][c] * dx[c];
      dx[i] = sum / a[i][i];
    }
    for (int i = 0; i < 4; ++i) x[i] -= std::clamp(dx[i], -kClip[i], kClip[i]);

    if (k == iter_max) {
      out.x_new = x;
      return out;
    }
  }
}

}  // namespace tavex::families
