// Cell-centred Cartesian grids of one to five dimensions, the dense row-major
// grid functions that live on them, and the ghost-cell layers that boundary
// conditions add around a grid function along one dimension.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tavex::levelset {

// Row-major strides of a shape: the last is 1, stride k = stride k+1 ·
// shape[k+1].
std::vector<std::size_t> c_strides(const std::vector<std::size_t>& shape);

// A dense array of doubles of rank 1 to 5, row-major (last index fastest).
struct GridFunction {
  std::vector<std::size_t> shape;
  std::vector<double> values;

  GridFunction() = default;
  GridFunction(std::vector<std::size_t> shape_in, double fill);
  GridFunction(std::vector<std::size_t> shape_in, std::vector<double> values_in)
      : shape(std::move(shape_in)), values(std::move(values_in)) {}

  std::size_t size() const { return values.size(); }
  double& operator[](std::size_t i) { return values[i]; }
  double operator[](std::size_t i) const { return values[i]; }
};

// Shape written as "[3, 4]".
std::string shape_text(const std::vector<std::size_t>& shape);

// Ghost-cell rule of one dimension; the tag numbers are part of the
// interface with the entry points.
struct BoundaryCondition {
  enum class Kind { Constant = 0, LinearStep = 1, Periodic = 2, Extrapolate = 3, Extrapolate2 = 4 };
  Kind kind = Kind::Periodic;
  double parameter = 0.0;  // Constant: the ghost value; LinearStep: outward increment

  static BoundaryCondition constant(double v) { return {Kind::Constant, v}; }
  static BoundaryCondition linear_step(double s) { return {Kind::LinearStep, s}; }
  static BoundaryCondition periodic() { return {Kind::Periodic, 0.0}; }
  static BoundaryCondition extrapolate() { return {Kind::Extrapolate, 0.0}; }
  static BoundaryCondition extrapolate2() { return {Kind::Extrapolate2, 0.0}; }
};

struct Grid {
  std::vector<double> min;
  std::vector<double> max;
  std::vector<std::size_t> n;
  std::vector<double> dx;                 // (max - min) / n
  std::vector<std::vector<double>> axes;  // node j at min + (j + 0.5)·dx
  std::vector<BoundaryCondition> boundary;
  std::size_t ndim = 0;

  // Checks lengths, dimension count (1..5), then per dimension the node
  // count and the bounds; every dimension starts Periodic.
  static Result<Grid> create(const std::vector<double>& min, const std::vector<double>& max,
                             const std::vector<std::size_t>& n);

  Grid with_boundary_all(BoundaryCondition condition) &&;
  Status<> check_data(const GridFunction& data) const;
  std::vector<std::size_t> shape() const { return n; }
  std::size_t node_count() const;
};

// Value of the ghost cell at distance d (1 = next to the domain) below
// (`low`) or above a lane of m values read by at(j), j = 0 .. m-1.
// NOTE: an Extrapolate lane needs 2 nodes and an Extrapolate2 lane 3;
// shorter lanes clamp the neighbour indices rather than read past the lane
// (the entry points never build such grids).
template <class At>
double ghost_cell(const BoundaryCondition& bc, std::size_t m, bool low, std::size_t d, At&& at) {
  const std::size_t last = m - 1;
  const double dist = static_cast<double>(d);
  const std::size_t edge = low ? 0 : last;
  const std::size_t in1 = low ? std::min<std::size_t>(1, last) : (m >= 2 ? m - 2 : 0);
  const std::size_t in2 = low ? std::min<std::size_t>(2, last) : (m >= 3 ? m - 3 : 0);
  switch (bc.kind) {
    case BoundaryCondition::Kind::Constant:
      return bc.parameter;
    case BoundaryCondition::Kind::LinearStep:
      return dist * bc.parameter + at(edge);
    case BoundaryCondition::Kind::Extrapolate: {
      const double u0 = at(edge);
      const double u1 = at(in1);
      const double sign = u0 > 0.0 ? 1.0 : (u0 < 0.0 ? -1.0 : 0.0);
      return dist * (std::fabs(u0 - u1) * sign) + u0;
    }
    case BoundaryCondition::Kind::Extrapolate2: {
      const double u0 = at(edge);
      const double u1 = at(in1);
      const double u2 = at(in2);
      return ((u0 - 2.0 * u1) + u2) * ((dist + 1.0) * (dist * 0.5)) + ((u0 - u1) * dist + u0);
    }
    case BoundaryCondition::Kind::Periodic:
      break;
  }
  return at(low ? (m - d % m) % m : (d - 1) % m);
}

// `data` padded along `dim` by `width` ghost cells on each side, filled by
// that dimension's boundary condition.
Result<GridFunction> pad_ghost_dim(const Grid& grid, const GridFunction& data, std::size_t dim,
                                   std::size_t width);
// The same into `out`, whose storage is reused.
Status<> pad_ghost_dim_into(const Grid& grid, const GridFunction& data, std::size_t dim,
                            std::size_t width, GridFunction& out);

}  // namespace tavex::levelset
