// Lax-Friedrichs numerical Hamiltonian over ENO2 one-sided gradients, with
// coefficients bounded over the global gradient range.
#include "core/levelset/lax_friedrichs.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "core/levelset/sweep.hpp"

namespace tavex::levelset {

// Arrays combined element by element must have the grid's shape.
static Status<> same_shape(const Grid& grid, const GridFunction& f) { return grid.check_data(f); }

Result<TermValue> assemble(const Grid& grid, const std::vector<GridFunction>& lefts,
                           const std::vector<GridFunction>& rights,
                           const std::vector<GridFunction>& alphas) {
  TermValue out;
  if (auto ok = assemble_into(grid, lefts, rights, alphas, out); !ok) {
    return fail(std::move(ok).error());
  }
  return out;
}

Status<> assemble_into(const Grid& grid, const std::vector<GridFunction>& lefts,
                       const std::vector<GridFunction>& rights,
                       const std::vector<GridFunction>& alphas, TermValue& out) {
  const std::size_t ndim = grid.ndim;
  if (lefts.size() != ndim || rights.size() != ndim || alphas.size() != ndim) {
    return fail("耗散项的维数与网格不一致");
  }
  for (std::size_t i = 0; i < ndim; ++i) {
    for (const GridFunction* f : {&lefts[i], &rights[i], &alphas[i]}) {
      if (auto ok = same_shape(grid, *f); !ok) return fail(std::move(ok).error());
    }
  }
  GridFunction& d = out.rate;
  fill_for(grid, 0.0, d);
  // Per node the dimensions are summed in order, as dimension-by-dimension
  // passes would; the largest coefficients come per chunk, in chunk order.
  using Largest = std::array<double, 5>;
  const auto parts = sweep_partials<Largest>(d.size(), 3 * ndim, [&](std::size_t b, std::size_t e) {
    Largest largest{};
    for (std::size_t i = 0; i < ndim; ++i) {
      const double* l = lefts[i].values.data();
      const double* r = rights[i].values.data();
      const double* a = alphas[i].values.data();
      double top = 0.0;
      for (std::size_t k = b; k < e; ++k) {
        d[k] = (a[k] * 0.5) * (r[k] - l[k]) + d[k];
        if (a[k] > top) top = a[k];  // NaN never compares greater
      }
      largest[i] = top;
    }
    return largest;
  });
  double sum = 0.0;
  for (std::size_t i = 0; i < ndim; ++i) {
    double largest = 0.0;
    for (const Largest& part : parts) {
      if (part[i] > largest) largest = part[i];
    }
    sum = sum + largest / grid.dx[i];
  }
  out.stable_step = 1.0 / sum;
  return ok_status();
}

Status<> ArtificialDissipationGLF::dissipation_into(const Grid& grid, const GridFunction& data,
                                                    const std::vector<GridFunction>& lefts,
                                                    const std::vector<GridFunction>& rights,
                                                    double t, const Hamiltonian& hamiltonian,
                                                    TermValue& out) const {
  if (lefts.size() != grid.ndim || rights.size() != grid.ndim) {
    return fail("耗散项的维数与网格不一致");
  }
  std::vector<GridFunction>& mins = mins_;
  std::vector<GridFunction>& maxs = maxs_;
  mins.resize(grid.ndim);
  maxs.resize(grid.ndim);
  for (std::size_t i = 0; i < grid.ndim; ++i) {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const GridFunction* f : {&lefts[i], &rights[i]}) {
      // NaN compares false both ways and is skipped; among equal extremes
      // (-0.0 and 0.0) the first met wins, chunk by chunk in order.
      const auto parts = sweep_partials<std::pair<double, double>>(
          f->size(), 1, [&](std::size_t b, std::size_t e) {
            double part_lo = std::numeric_limits<double>::infinity();
            double part_hi = -std::numeric_limits<double>::infinity();
            for (std::size_t k = b; k < e; ++k) {
              const double v = f->values[k];
              if (v < part_lo) part_lo = v;
              if (v > part_hi) part_hi = v;
            }
            return std::pair{part_lo, part_hi};
          });
      for (const auto& [part_lo, part_hi] : parts) {
        if (part_lo < lo) lo = part_lo;
        if (part_hi > hi) hi = part_hi;
      }
    }
    // NOTE: a Hamiltonian whose bounds ignore the gradient box gets the
    // box's arrays with their shape but unfilled: filling them would write
    // 2·ndim grid functions per call that nothing reads.
    for (auto [f, v] : {std::pair{&mins[i], lo}, std::pair{&maxs[i], hi}}) {
      f->shape = grid.n;
      if (hamiltonian.reads_gradient_box()) {
        f->values.assign(grid.node_count(), v);
      } else {
        f->values.clear();
      }
    }
  }
  alphas_.resize(grid.ndim);
  for (std::size_t dim = 0; dim < grid.ndim; ++dim) {
    auto ok = hamiltonian.partial_bound_into(grid, data, mins, maxs, t, dim, alphas_[dim]);
    if (!ok) return fail(std::move(ok).error());
  }
  return assemble_into(grid, lefts, rights, alphas_, out);
}

Status<> LaxFriedrichsTerm::rhs_into(const GridFunction& data, double t, TermValue& out) const {
  if (auto ok = grid_.check_data(data); !ok) return fail(std::move(ok).error());
  std::vector<GridFunction>& lefts = lefts_;
  std::vector<GridFunction>& rights = rights_;
  std::vector<GridFunction>& centrals = centrals_;
  lefts.resize(grid_.ndim);
  rights.resize(grid_.ndim);
  centrals.resize(grid_.ndim);
  for (std::size_t i = 0; i < grid_.ndim; ++i) {
    // UpwindFirstENO2 (the ENO2 rule, two ghost cells) into the reused arrays.
    OneSided sides{std::move(lefts[i]), std::move(rights[i])};
    auto ok = deriv_lanes_into(grid_, data, i, 2, &eno2_1d, padded_, sides);
    lefts[i] = std::move(sides.left);
    rights[i] = std::move(sides.right);
    if (!ok) return fail(std::move(ok).error());
    GridFunction& c = centrals[i];
    c.shape = grid_.n;
    c.values.resize(grid_.node_count());
    const double* l = lefts[i].values.data();
    const double* r = rights[i].values.data();
    sweep(c.size(), 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t k = b; k < e; ++k) c[k] = (l[k] + r[k]) * 0.5;
    });
  }
  GridFunction& rate = out.rate;
  if (auto ok = hamiltonian_.hamiltonian_into(grid_, data, centrals, t, rate); !ok) {
    return fail(std::move(ok).error());
  }
  if (auto ok = same_shape(grid_, rate); !ok) return fail(std::move(ok).error());
  TermValue& diss = dissipation_value_;
  auto ok = dissipation_.dissipation_into(grid_, data, lefts, rights, t, hamiltonian_, diss);
  if (!ok) return fail(std::move(ok).error());
  const double* dk = diss.rate.values.data();
  sweep(rate.size(), 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) rate[k] = -(rate[k] - dk[k]);
  });
  out.stable_step = diss.stable_step;
  return ok_status();
}

}  // namespace tavex::levelset
