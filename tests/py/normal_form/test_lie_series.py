"""Poisson brackets and the Lie series of a reduction step against sympy."""
import numpy as np
import pytest
import sympy as sp

from polytools import from_triple, to_triple

Q = sp.symbols("q1 q2 q3")
P = sp.symbols("p1 p2 p3")
VARS = Q + P


def sym_bracket(f, g):
    return sp.expand(sum(sp.diff(f, Q[i]) * sp.diff(g, P[i]) - sp.diff(f, P[i]) * sp.diff(g, Q[i])
                         for i in range(3)))


def to_sym(poly):
    return sum(sp.nsimplify(c) * sp.prod([v ** e for v, e in zip(VARS, k)]) for k, c in poly.items())


def coefficients(expr):
    return {k: complex(c) for k, c in sp.Poly(expr, *VARS).as_dict().items() if c != 0}


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_bracket_against_sympy(integrators, seed):
    rng = np.random.default_rng(seed)

    def random_poly(n):
        return {tuple(int(e) for e in rng.integers(0, 4, 6)): float(rng.integers(-9, 10)) / 4
                for _ in range(n)}

    f, g = random_poly(12), random_poly(12)
    p1, c1, _ = to_triple(f, 1)
    p2, c2, _ = to_triple(g, 1)
    got = {k: v[0] for k, v in from_triple(integrators.poly_poisson_py(p1, c1, p2, c2, 1)).items()}
    truth = coefficients(sym_bracket(to_sym(f), to_sym(g)))
    if not truth:
        truth = {(0,) * 6: 0}
    assert got.keys() == truth.keys()
    # quarter-integer data: every product and sum is exact in doubles
    assert all(got[k] == truth[k] for k in truth)


def lie_series(h, w, max_degree):
    """exp(L_W)H = Σ_k {…{H, W}…, W}/k!, truncated at max_degree."""
    total, term = h, h
    for k in range(1, max_degree):
        term = sym_bracket(term, w)
        total += term / sp.factorial(k)
    poly = sp.Poly(sp.expand(total), *VARS)
    return {m: c for m, c in poly.as_dict().items() if sum(m) <= max_degree and c != 0}


@pytest.mark.parametrize("n", [1, 3], ids=["one sample", "constant samples"])
def test_invariant_step_is_exp_of_lie_derivative(integrators, n):
    """One degree of freedom, H = 3/2 qp + 3/10 q²p − 7/10 qp² + 1/5 q²p²: the
    invariant step removes the cubic terms with W = 1/5 q²p + 7/15 qp² and
    leaves exp(L_W)H truncated at degree 4, whose q²p² coefficient is 31/50."""
    q, p = Q[0], P[0]
    r = sp.Rational
    h = r(3, 2) * q * p + r(3, 10) * q ** 2 * p - r(7, 10) * q * p ** 2 + r(1, 5) * q ** 2 * p ** 2
    w = r(1, 5) * q ** 2 * p + r(7, 15) * q * p ** 2
    truth = lie_series(h, w, 4)
    assert truth[(2, 0, 0, 2, 0, 0)] == r(31, 50)
    # the degree-4 pass removes what has k0 ≠ k3, here q³p and qp³
    truth = {k: float(c) for k, c in truth.items() if k[0] == k[3]}

    tlist = [0.25 * i for i in range(n)]
    got_w, h_pows, h_coefs, _, _ = integrators.center_manifold_reduce_py(
        tlist, 1.5, 1.3, 0.7, 4, ["invariant"], [[2, 0, 0, 1, 0, 0], [1, 0, 0, 2, 0, 0],
                                                 [2, 0, 0, 2, 0, 0]], [[0.3], [-0.7], [0.2]])
    generator = {tuple(k): re for _, order, k, re, im in got_w if order == 3 and any(re)}
    assert generator.keys() == {(2, 0, 0, 1, 0, 0), (1, 0, 0, 2, 0, 0)}
    assert np.allclose(generator[(2, 0, 0, 1, 0, 0)], 0.2, rtol=1e-15)
    assert np.allclose(generator[(1, 0, 0, 2, 0, 0)], 0.7 / 1.5, rtol=1e-15)
    hyperbolic = {tuple(k): c for k, c in zip(h_pows, h_coefs) if not any(k[i] for i in (1, 2, 4, 5))}
    assert hyperbolic.keys() == truth.keys()
    for k, v in truth.items():
        assert np.allclose(hyperbolic[k], v, rtol=1e-14, atol=0), (k, hyperbolic[k], v)
