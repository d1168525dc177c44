// Small fixed-size vector and rotation helpers shared by the force models:
// dot, norm and cross products of 3-vectors and products with a row-major
// 3×3 rotation and its transpose.
#pragma once

#include <array>
#include <cmath>

#include "core/forces/compiled_force.hpp"

namespace tavex::forces {

using Mat3 = std::array<double, 9>;  // row-major

inline double dot3(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double dot3(const Vec3& a, const Vec3& b) { return dot3(a.data(), b.data()); }

inline double norm3(const double* a) { return std::sqrt(dot3(a, a)); }
inline double norm3(const Vec3& a) { return norm3(a.data()); }

// a[0], a[1] and a[2], each read on its own into a register.
// NOTE: for values that vector stores have just written (a step's stage
// state, a force's result): a read of two of them as one pair that straddles
// two stores waits until both reach the cache (a failed store forward on
// x86), on the path of every stage of a step. The empty asm keeps the
// compiler from merging the reads into such a pair.
inline void read_each(const double* a, double& x, double& y, double& z) {
  x = a[0];
  y = a[1];
  z = a[2];
#if defined(__GNUC__) && defined(__SSE2__)
  asm("" : "+x"(x), "+x"(y), "+x"(z));
#endif
}

inline Vec3 cross3(const double* a, const double* b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec3 cross3(const Vec3& a, const Vec3& b) { return cross3(a.data(), b.data()); }

inline Vec3 sub3(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// m·v.
inline Vec3 mul(const Mat3& m, const Vec3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// mᵀ·v.
inline Vec3 mul_transposed(const Mat3& m, const Vec3& v) {
  return {m[0] * v[0] + m[3] * v[1] + m[6] * v[2], m[1] * v[0] + m[4] * v[1] + m[7] * v[2],
          m[2] * v[0] + m[5] * v[1] + m[8] * v[2]};
}

}  // namespace tavex::forces
