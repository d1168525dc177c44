// ENO2 one-sided derivatives: first divided differences corrected by the
// smaller in magnitude of two neighbouring second differences.
#include "core/levelset/upwind_eno2.hpp"

#include <cmath>
#include <vector>

#include "core/base/format.hpp"
#include "core/levelset/sweep.hpp"

namespace tavex::levelset {

void eno2_1d(std::size_t n, const double* lane, double dx, double* left, double* right) {
  // NOTE: a window slides along the lane carrying D1 and D2 from node to
  // node, so each node forms one new first and one new second difference;
  // they are the same expressions as a precomputed table's.
  const double half_over_dx = 0.5 / dx;
  double d1_a = (lane[2] - lane[1]) / dx;  // D1_(p-1), p = k + 2
  double d1_b = (lane[3] - lane[2]) / dx;  // D1_p
  double d2_a = (d1_a - (lane[1] - lane[0]) / dx) * half_over_dx;  // D2_(p-2)
  double d2_b = (d1_b - d1_a) * half_over_dx;                      // D2_(p-1)
  for (std::size_t k = 0; k < n; ++k) {
    const double d1_c = (lane[k + 4] - lane[k + 3]) / dx;  // D1_(p+1)
    const double d2_c = (d1_c - d1_b) * half_over_dx;      // D2_p
    // Strict comparisons: ties and NaNs take the candidate further right.
    left[k] = dx * (std::fabs(d2_a) < std::fabs(d2_b) ? d2_a : d2_b) + d1_a;
    right[k] = d1_b - dx * (std::fabs(d2_b) < std::fabs(d2_c) ? d2_b : d2_c);
    d1_a = d1_b;
    d1_b = d1_c;
    d2_a = d2_b;
    d2_b = d2_c;
  }
}

Result<OneSided> deriv_lanes(const Grid& grid, const GridFunction& data, std::size_t dim,
                             std::size_t width, LineRule rule) {
  GridFunction padded;
  OneSided out;
  if (auto ok = deriv_lanes_into(grid, data, dim, width, rule, padded, out); !ok) {
    return fail(std::move(ok).error());
  }
  return out;
}

namespace {

// Lane values at padded position q = 0 .. m + 3 of ENO2's width-2 padding:
// a node of `data` or a ghost cell of the dimension's boundary condition.
struct PaddedLanes {
  const double* block;  // the outer block of the data, m rows of `inner`
  std::size_t m;
  std::size_t inner;
  const BoundaryCondition& bc;

  double at(std::size_t q, std::size_t i) const {
    if (q >= 2 && q < m + 2) return block[(q - 2) * inner + i];
    const bool low = q < 2;
    const std::size_t d = low ? 2 - q : q - (m + 2) + 1;
    return ghost_cell(bc, m, low, d, [&](std::size_t j) { return block[j * inner + i]; });
  }
};

// Lanes per eno2_slice call at most: its per-lane windows live on the stack.
constexpr std::size_t kSliceWidth = 128;

// ENO2 along a dimension whose lanes are strided (`inner` > 1): lanes
// [i0, i1) of one outer block, all advanced together row by row so that
// every read and write runs along memory; per lane the values of eno2_1d.
void eno2_slice(const PaddedLanes& lanes, double h, std::size_t i0, std::size_t i1, double* left,
                double* right) {
  double d1_a[kSliceWidth], d1_b[kSliceWidth], d2_a[kSliceWidth], d2_b[kSliceWidth],
      row[kSliceWidth], ghosts[kSliceWidth];
  const std::size_t w = i1 - i0;
  const std::size_t m = lanes.m;
  const std::size_t inner = lanes.inner;
  const double half_over_dx = 0.5 / h;
  for (std::size_t i = 0; i < w; ++i) {
    const double p0 = lanes.at(0, i0 + i);
    const double p1 = lanes.at(1, i0 + i);
    const double p2 = lanes.at(2, i0 + i);
    const double p3 = lanes.at(3, i0 + i);
    d1_a[i] = (p2 - p1) / h;
    d1_b[i] = (p3 - p2) / h;
    d2_a[i] = (d1_a[i] - (p1 - p0) / h) * half_over_dx;
    d2_b[i] = (d1_b[i] - d1_a[i]) * half_over_dx;
    row[i] = p3;
  }
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t q = k + 4;  // the padded row entering the window
    const bool ghost = q >= m + 2;
    if (ghost) {
      for (std::size_t i = 0; i < w; ++i) ghosts[i] = lanes.at(q, i0 + i);
    }
    const double* next = ghost ? ghosts : lanes.block + (q - 2) * inner + i0;
    double* l = left + k * inner + i0;
    double* r = right + k * inner + i0;
    for (std::size_t i = 0; i < w; ++i) {
      const double p4 = next[i];
      const double d1_c = (p4 - row[i]) / h;
      const double d2_c = (d1_c - d1_b[i]) * half_over_dx;
      l[i] = h * (std::fabs(d2_a[i]) < std::fabs(d2_b[i]) ? d2_a[i] : d2_b[i]) + d1_a[i];
      r[i] = d1_b[i] - h * (std::fabs(d2_b[i]) < std::fabs(d2_c) ? d2_b[i] : d2_c);
      d1_a[i] = d1_b[i];
      d1_b[i] = d1_c;
      d2_a[i] = d2_b[i];
      d2_b[i] = d2_c;
      row[i] = p4;
    }
  }
}

}  // namespace

Status<> deriv_lanes_into(const Grid& grid, const GridFunction& data, std::size_t dim,
                          std::size_t width, LineRule rule, GridFunction& padded_out,
                          OneSided& out) {
  if (auto ok = grid.check_data(data); !ok) return fail(std::move(ok).error());
  if (dim >= grid.boundary.size()) return fail(format("维度 {} 超出网格维数 {}", dim, grid.ndim));
  const std::size_t m = grid.n[dim];
  const double h = grid.dx[dim];
  // Every node is written below, so reused storage needs no clearing.
  for (GridFunction* f : {&out.left, &out.right}) {
    f->shape = grid.n;
    f->values.resize(grid.node_count());
  }

  // Lanes are visited as (outer, inner) pairs: the dimensions before `dim`
  // and those after it, which is the mixed-radix order of the lane number.
  std::size_t outer = 1;
  for (std::size_t k = 0; k < dim; ++k) outer *= grid.n[k];
  std::size_t inner = 1;
  for (std::size_t k = dim + 1; k < grid.ndim; ++k) inner *= grid.n[k];
  const std::size_t pm = m + 2 * width;

  if (rule == &eno2_1d && width == 2) {
    // NOTE: the ghost cells are formed where they are read instead of in a
    // padded copy of the whole grid function.
    const BoundaryCondition& bc = grid.boundary[dim];
    if (inner == 1) {
      // One padded lane per chunk, allocated here rather than on the workers.
      const std::size_t chunks = sweep_chunks(outer, m);
      const std::size_t grain = sweep_grain(outer, chunks);
      std::vector<double> lanes_buffer(chunks * pm);
      sweep_in_chunks(outer, chunks, [&](std::size_t begin, std::size_t end) {
        double* lane = lanes_buffer.data() + (begin / grain) * pm;
        for (std::size_t o = begin; o < end; ++o) {
          const PaddedLanes lanes{data.values.data() + o * m, m, 1, bc};
          for (std::size_t q = 0; q < pm; ++q) lane[q] = lanes.at(q, 0);
          eno2_1d(m, lane, h, out.left.values.data() + o * m, out.right.values.data() + o * m);
        }
      });
      return ok_status();
    }
    const std::size_t slices = (inner + kSliceWidth - 1) / kSliceWidth;
    sweep(outer * slices, m * kSliceWidth, [&](std::size_t begin, std::size_t end) {
      for (std::size_t t = begin; t < end; ++t) {
        const std::size_t o = t / slices;
        const std::size_t i0 = (t % slices) * kSliceWidth;
        const PaddedLanes lanes{data.values.data() + o * m * inner, m, inner, bc};
        eno2_slice(lanes, h, i0, std::min(inner, i0 + kSliceWidth),
                   out.left.values.data() + o * m * inner, out.right.values.data() + o * m * inner);
      }
    });
    return ok_status();
  }

  if (auto ok = pad_ghost_dim_into(grid, data, dim, width, padded_out); !ok) {
    return fail(std::move(ok).error());
  }
  const GridFunction* padded = &padded_out;
  std::vector<double> lane(pm);
  std::vector<double> lane_left(m);
  std::vector<double> lane_right(m);
  for (std::size_t o = 0; o < outer; ++o) {
    for (std::size_t i = 0; i < inner; ++i) {
      const double* src = padded->values.data() + o * pm * inner + i;
      for (std::size_t k = 0; k < pm; ++k) lane[k] = src[k * inner];
      rule(m, lane.data(), h, lane_left.data(), lane_right.data());
      const std::size_t base = o * m * inner + i;
      for (std::size_t k = 0; k < m; ++k) {
        out.left.values[base + k * inner] = lane_left[k];
        out.right.values[base + k * inner] = lane_right[k];
      }
    }
  }
  return ok_status();
}

}  // namespace tavex::levelset
