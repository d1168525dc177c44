// Pseudo-arclength continuation of CR3BP orbits symmetric about the XZ
// plane: residual and Jacobian of a perpendicular plane crossing at half the
// period, the curve tangent, and one Newton solve of the continuation system
// (Keller, "Numerical solution of bifurcation and nonlinear eigenvalue
// problems", 1977; Doedel et al., IJBC 13, 2003).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/restricted/propagation_request.hpp"

namespace tavex::families {

// Unknowns (x0, z0, vy0, t_half).
using PalPoint = std::array<double, 4>;
// Rows vx, vz, y at t_half; columns in the order of the unknowns.
using PalJacobian = std::array<std::array<double, 4>, 3>;

struct PalSymmetryEvaluation {
  std::array<double, 3> f;  // vx, vz, y at t_half
  PalJacobian df;
  restricted::State6 final_state;
};

struct PalTangentEvaluation {
  std::array<double, 3> f;
  PalJacobian df;
  PalPoint tangent;
  restricted::State6 final_state;
};

struct PalNewtonOutcome {
  PalPoint x_new;
  PalPoint tangent;
  std::uint64_t iterations = 0;
  double residual = 0.0;
  bool converged = false;
  bool singular = false;
};

struct PalIntegration {
  double mu, rtol, atol, max_step;
};

// Residual and Jacobian at x. These fail as the propagation ended
// (RunFailure), so that a step limit refused before any step stays the
// caller's argument.
Result<PalSymmetryEvaluation, integrate::RunFailure> f_df_symmetric_xz_plane(
    const PalPoint& x, const restricted::State6& sv0, const PalIntegration& settings);

Result<PalTangentEvaluation, integrate::RunFailure> f_df_tangent(
    const PalPoint& x, const restricted::State6& sv0, const PalIntegration& settings);

// Unit tangent of the curve: the generalized cross product of the three rows
// of df, normalised unless it is exactly zero. Orthogonal to every row.
PalPoint symmetric_tangent(const PalJacobian& df);

Result<PalNewtonOutcome, integrate::RunFailure> pal_newton_step(
    const PalPoint& x_start, const PalPoint& x_ref, const restricted::State6& sv0,
    const PalPoint& tangent_ref, std::uint64_t iter_max, double ds, double tol,
    const PalIntegration& settings);

}  // namespace tavex::families
