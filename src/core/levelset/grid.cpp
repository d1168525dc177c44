// Cell-centred grids, grid functions and ghost-cell padding.
#include "core/levelset/grid.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/format.hpp"
#include "core/levelset/sweep.hpp"

namespace tavex::levelset {

std::vector<std::size_t> c_strides(const std::vector<std::size_t>& shape) {
  std::vector<std::size_t> strides(shape.size(), 1);
  for (std::size_t k = shape.size(); k-- > 1;) strides[k - 1] = strides[k] * shape[k];
  return strides;
}

static std::size_t product(const std::vector<std::size_t>& shape) {
  std::size_t p = 1;
  for (std::size_t s : shape) p *= s;
  return p;
}

GridFunction::GridFunction(std::vector<std::size_t> shape_in, double fill)
    : shape(std::move(shape_in)), values(product(shape), fill) {}

std::string shape_text(const std::vector<std::size_t>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

Result<Grid> Grid::create(const std::vector<double>& min, const std::vector<double>& max,
                          const std::vector<std::size_t>& n) {
  if (min.size() != max.size() || min.size() != n.size()) {
    return fail("min/max/n 长度必须一致");
  }
  const std::size_t ndim = n.size();
  if (ndim == 0 || ndim > 5) return fail("维度必须在 1..=5 之间（processGrid maxDimension）");
  for (std::size_t d = 0; d < ndim; ++d) {
    if (n[d] == 0) return fail(format("第 {} 维节点数必须为正", d));
    if (!(max[d] > min[d])) return fail(format("第 {} 维必须 max > min", d));
  }
  Grid grid;
  grid.min = min;
  grid.max = max;
  grid.n = n;
  grid.ndim = ndim;
  grid.dx.resize(ndim);
  grid.axes.resize(ndim);
  for (std::size_t d = 0; d < ndim; ++d) {
    grid.dx[d] = (max[d] - min[d]) / static_cast<double>(n[d]);
    grid.axes[d].resize(n[d]);
    for (std::size_t j = 0; j < n[d]; ++j) {
      grid.axes[d][j] = (static_cast<double>(j) + 0.5) * grid.dx[d] + min[d];
    }
  }
  grid.boundary.assign(ndim, BoundaryCondition::periodic());
  return grid;
}

Grid Grid::with_boundary_all(BoundaryCondition condition) && {
  boundary.assign(ndim, condition);
  return std::move(*this);
}

Status<> Grid::check_data(const GridFunction& data) const {
  if (data.shape != n) {
    return fail(format("网格函数形状 {} 与网格 {} 不一致", shape_text(data.shape), shape_text(n)));
  }
  return ok_status();
}

std::size_t Grid::node_count() const { return product(n); }

Result<GridFunction> pad_ghost_dim(const Grid& grid, const GridFunction& data, std::size_t dim,
                                   std::size_t width) {
  GridFunction out;
  if (auto ok = pad_ghost_dim_into(grid, data, dim, width, out); !ok) {
    return fail(std::move(ok).error());
  }
  return out;
}

Status<> pad_ghost_dim_into(const Grid& grid, const GridFunction& data, std::size_t dim,
                            std::size_t width, GridFunction& out) {
  if (auto ok = grid.check_data(data); !ok) return fail(std::move(ok).error());
  if (dim >= grid.boundary.size()) return fail(format("维度 {} 超出网格维数 {}", dim, grid.ndim));
  const std::size_t m = grid.n[dim];
  const BoundaryCondition& bc = grid.boundary[dim];
  std::size_t outer = 1;
  for (std::size_t k = 0; k < dim; ++k) outer *= grid.n[k];
  std::size_t inner = 1;
  for (std::size_t k = dim + 1; k < grid.ndim; ++k) inner *= grid.n[k];
  const std::size_t pm = m + 2 * width;

  out.shape = data.shape;
  out.shape[dim] = pm;
  out.values.resize(outer * pm * inner);
  // NOTE: rows of `inner` contiguous values (one per lane) are written in
  // memory order; each lane's ghosts depend only on that lane.
  const std::size_t rows = outer * pm;
  sweep(rows, inner, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      const std::size_t o = r / pm;
      const std::size_t k = r % pm;
      const double* src = data.values.data() + o * m * inner;
      double* row = out.values.data() + r * inner;
      if (k >= width && k < width + m) {
        std::copy_n(src + (k - width) * inner, inner, row);
        continue;
      }
      const bool low = k < width;
      const std::size_t d = low ? width - k : k - (width + m) + 1;
      for (std::size_t i = 0; i < inner; ++i) {
        row[i] = ghost_cell(bc, m, low, d, [&](std::size_t j) { return src[j * inner + i]; });
      }
    }
  });
  return ok_status();
}

}  // namespace tavex::levelset
