// The Lax-Friedrichs spatial term of a Hamilton-Jacobi equation
// u_t + H(t, x, ∇u) = 0 with global Lax-Friedrichs dissipation (Crandall &
// Lions, Math. Comp. 43 (1984) 1; Osher & Shu 1991, eq. 2.11).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/levelset/grid.hpp"
#include "core/levelset/upwind_eno2.hpp"

namespace tavex::levelset {

// A Hamiltonian evaluated on a whole grid. Both operations write a grid
// function of the grid's shape into `out` (reusing its storage: fresh
// arrays every call cost more in page faults than the sweep itself) or
// return the failure of the evaluation (a model that reads ephemerides can
// fail mid-march).
class Hamiltonian {
 public:
  virtual ~Hamiltonian() = default;
  // H(t, x, p) at every node, p the node's entries of `centrals`.
  virtual Status<> hamiltonian_into(const Grid& grid, const GridFunction& data,
                                    const std::vector<GridFunction>& centrals, double t,
                                    GridFunction& out) const = 0;
  // Per node, a bound on |∂H/∂p_dim| over the gradient box [mins, maxs].
  virtual Status<> partial_bound_into(const Grid& grid, const GridFunction& data,
                                      const std::vector<GridFunction>& mins,
                                      const std::vector<GridFunction>& maxs, double t,
                                      std::size_t dim, GridFunction& out) const = 0;
  // False when partial_bound never reads `mins` and `maxs`: the dissipation
  // then passes them shaped but empty.
  virtual bool reads_gradient_box() const { return true; }
  // True when partial_bound along `dim` depends on neither the data nor the
  // time. With every axis fixed the stable step of a march is the same at
  // every step; the fixed axes alone bound it from above.
  virtual bool fixed_partial_bound(std::size_t /*dim*/) const { return false; }

  // The same into new arrays.
  Result<GridFunction> hamiltonian(const Grid& grid, const GridFunction& data,
                                   const std::vector<GridFunction>& centrals, double t) const {
    GridFunction out;
    if (auto ok = hamiltonian_into(grid, data, centrals, t, out); !ok) {
      return fail(std::move(ok).error());
    }
    return out;
  }
  Result<GridFunction> partial_bound(const Grid& grid, const GridFunction& data,
                                     const std::vector<GridFunction>& mins,
                                     const std::vector<GridFunction>& maxs, double t,
                                     std::size_t dim) const {
    GridFunction out;
    if (auto ok = partial_bound_into(grid, data, mins, maxs, t, dim, out); !ok) {
      return fail(std::move(ok).error());
    }
    return out;
  }
};

// `out` shaped like the grid, its values left as they are (every node is
// about to be written).
inline void shape_for(const Grid& grid, GridFunction& out) {
  out.shape = grid.n;
  out.values.resize(grid.node_count());
}

// `out` shaped like the grid with every value v.
inline void fill_for(const Grid& grid, double v, GridFunction& out) {
  out.shape = grid.n;
  out.values.assign(grid.node_count(), v);
}

// A right-hand side L(u, t) with its largest stable explicit step.
struct TermValue {
  GridFunction rate;
  double stable_step = 0.0;
};

class Term {
 public:
  virtual ~Term() = default;
  // L(u, t) into `out`, reusing its storage.
  virtual Status<> rhs_into(const GridFunction& data, double t, TermValue& out) const = 0;
  Result<TermValue> rhs(const GridFunction& data, double t) const {
    TermValue out;
    if (auto ok = rhs_into(data, t, out); !ok) return fail(std::move(ok).error());
    return out;
  }
};

class Dissipation {
 public:
  virtual ~Dissipation() = default;
  virtual Status<> dissipation_into(const Grid& grid, const GridFunction& data,
                                    const std::vector<GridFunction>& lefts,
                                    const std::vector<GridFunction>& rights, double t,
                                    const Hamiltonian& hamiltonian, TermValue& out) const = 0;
  Result<TermValue> dissipation(const Grid& grid, const GridFunction& data,
                                const std::vector<GridFunction>& lefts,
                                const std::vector<GridFunction>& rights, double t,
                                const Hamiltonian& hamiltonian) const {
    TermValue out;
    if (auto ok = dissipation_into(grid, data, lefts, rights, t, hamiltonian, out); !ok) {
      return fail(std::move(ok).error());
    }
    return out;
  }
};

// D = Σ_i (alpha_i/2)·(r_i − l_i) and the stable step 1 / Σ_i max(alpha_i)/dx_i.
Status<> assemble_into(const Grid& grid, const std::vector<GridFunction>& lefts,
                       const std::vector<GridFunction>& rights,
                       const std::vector<GridFunction>& alphas, TermValue& out);
Result<TermValue> assemble(const Grid& grid, const std::vector<GridFunction>& lefts,
                           const std::vector<GridFunction>& rights,
                           const std::vector<GridFunction>& alphas);

// Coefficients from partial bounds over the global range of the gradients.
class ArtificialDissipationGLF final : public Dissipation {
 public:
  Status<> dissipation_into(const Grid& grid, const GridFunction& data,
                            const std::vector<GridFunction>& lefts,
                            const std::vector<GridFunction>& rights, double t,
                            const Hamiltonian& hamiltonian, TermValue& out) const override;

 private:
  // NOTE: the bound and coefficient arrays keep their storage between calls
  // (one scheme serves one march on one thread).
  mutable std::vector<GridFunction> mins_;
  mutable std::vector<GridFunction> maxs_;
  mutable std::vector<GridFunction> alphas_;
};

// L(u) = −(H(t, x, (l + r)/2) − D).
class LaxFriedrichsTerm final : public Term {
 public:
  LaxFriedrichsTerm(Grid grid, const Hamiltonian& hamiltonian)
      : grid_(std::move(grid)), hamiltonian_(hamiltonian) {}

  Status<> rhs_into(const GridFunction& data, double t, TermValue& out) const override;
  const Grid& grid() const { return grid_; }

 private:
  Grid grid_;
  const Hamiltonian& hamiltonian_;
  ArtificialDissipationGLF dissipation_;
  // Per-call arrays whose storage is reused from call to call: large grid
  // functions freshly allocated each call cost more in page faults than the
  // differencing itself. A term serves one march on one thread.
  mutable GridFunction padded_;
  mutable std::vector<GridFunction> lefts_;
  mutable std::vector<GridFunction> rights_;
  mutable std::vector<GridFunction> centrals_;
  mutable TermValue dissipation_value_;
};

}  // namespace tavex::levelset
