// Lambert's problem by Izzo's method: D. Izzo, "Revisiting Lambert's
// problem", Celestial Mechanics and Dynamical Astronomy 121 (2015) 1-15.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tavex::search {

using Vec3 = std::array<double, 3>;

struct LambertSolution {
  Vec3 v0{};
  Vec3 vf{};
  std::uint32_t iterations = 0;  // iterations run, from 1, bracketed ones included
};

using LambertResult = Result<LambertSolution, std::string>;

// Velocities at r0 and rf of the conic arc joining them in `tof` about a
// body of parameter `mu`, after `revs` complete revolutions (right branch
// when revs >= 1). `long_way` asks for the transfer angle above pi. Pure;
// allocates only for an error text.
LambertResult lambert_izzo(const Vec3& r0, const Vec3& rf, double tof, double mu, bool long_way,
                           std::uint32_t revs);

// Dimensionless time of flight T(x) (Izzo 2015, eqs. 9, 18, 20): Lagrange,
// hypergeometric series or Lancaster form depending on |x - 1|. `lambda2`
// is the geometry's 1 - c/s, passed alongside its signed square root.
double compute_tof(std::uint32_t revs, double lambda, double lambda2, double x);

struct LambertGeometry {
  Vec3 r0{};
  Vec3 rf{};
};

// One solve per (geometry, tof) pair, geometry outer and tof inner; an
// interrupted run ends early with the solves made so far.
std::vector<LambertResult> lambert_batch(const std::vector<LambertGeometry>& geometries,
                                         const std::vector<double>& tofs, double mu,
                                         bool long_way, std::uint32_t revs);

}  // namespace tavex::search
