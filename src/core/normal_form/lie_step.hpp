// One Lie-transform step of the time-periodic center-manifold reduction:
// per degree, generators from the homological equation, then
// H ↦ exp(L_W)H − Σ_k L_W^k(∂W/∂t)/(k + 1)! with L_W H = {H, W}, truncated
// at max_order and taken from H as it stood before the degree's pass, then
// removal of the normalised monomials (Jorba, Exp. Math. 8, 1999, for the
// Lie-series bookkeeping by degree).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/result.hpp"
#include "core/normal_form/homological.hpp"
#include "core/normal_form/series.hpp"

namespace tavex::normal_form {

// Monomials an invariant step keeps: k0 = k3.
bool is_invariant_term(const MonomialKey& k);
// Monomials a center step keeps: (k0, k1, k2) = (k3, k4, k5).
bool is_center_term(const MonomialKey& k);

// {X, W} sample by sample; the zero term (all-zero key, n zero samples)
// when no contribution survives. Fails when an exponent leaves 64 bits.
Result<PolyMap> lie_bracket(const PolyMap& x, const PolyMap& w, std::size_t n);

// Keeps terms whose mean sample modulus exceeds 1e-15; an emptied map gets
// the zero key back.
PolyMap polylist_simplify(const PolyMap& map);

// Changes h in place; returns the generators of degrees 3 … max_order, or
// the homological solver's error (resonance, non-finite coefficient). The
// n = tlist.size() samples are one period (see solve_homological).
Result<DegreeMap> lie_transform_step(DegreeMap& h, std::int64_t max_order,
                                     const std::vector<double>& tlist, StepKind kind, double lam,
                                     double wp, double wv);

}  // namespace tavex::normal_form
