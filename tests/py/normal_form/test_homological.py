"""Generators of a reduction step against closed-form solutions of the
homological equation dW/dt − d·W = c."""
import numpy as np
import pytest
from scipy.special import iv

S = 0.7071067811865475  # the double nearest 1/√2
LAM, WP, WV = 5.1, 1.3, 0.7
N = 16


def generators(integrators, tlist, step, pows, coefs, max_order=3):
    w, _, _, _, _ = integrators.center_manifold_reduce_py(tlist, LAM, WP, WV, max_order, [step],
                                                          pows, coefs)
    return {tuple(k): np.asarray(re) + 1j * np.asarray(im) for _, _, k, re, im in w}


def periodic_forcing_cases():
    t = 0.3 + 2 * np.pi * np.arange(N) / N  # one period, end point excluded
    # key q1²p1: d = (1 − 2)λ = −5.1; periodic solutions by hand
    cos_w = (np.sin(t) + 5.1 * np.cos(t)) / 27.01
    return t, [
        ("cos t", np.cos(t), cos_w),
        # varies by 5e-4 on 1e-3: not a constant
        ("1e-3 (1 + cos t / 2)", 1e-3 * (1 + 0.5 * np.cos(t)), 1e-3 * (1 / 5.1 + 0.5 * cos_w)),
    ]


T, FORCING = periodic_forcing_cases()


@pytest.mark.parametrize("step", ["invariant", "center"])
@pytest.mark.parametrize("name, c, exact", FORCING, ids=[f[0] for f in FORCING])
def test_periodic_forcing(integrators, step, name, c, exact):
    w = generators(integrators, list(T), step, [[2, 0, 0, 1, 0, 0]], [list(c)])
    # exact up to the rounding of a 16-point transform; real data, real W
    assert np.max(np.abs(w[(2, 0, 0, 1, 0, 0)] - exact)) < 1e-10 * np.max(np.abs(exact))


@pytest.mark.parametrize("n", [1, 3], ids=["one sample", "constant samples"])
def test_constant_coefficients_give_minus_c_over_d(integrators, n):
    """0.4·q1·q2² is 0.4 s²·q1(Q2² + 2i Q2P2 − P2²) in complex coordinates; the
    invariant step removes every part (k0 ≠ k3) with W = −c/d, the imaginary
    coefficient of q1Q2P2 included."""
    tlist = [0.5 * i for i in range(n)]
    w = generators(integrators, tlist, "invariant", [[1, 2, 0, 0, 0, 0]], [[0.4]])
    cases = {
        (1, 2, 0, 0, 0, 0): (0.4 * S * S, -LAM - 2j * WP),
        (1, 1, 0, 0, 1, 0): (0.8j * S * S, -LAM),
        (1, 0, 0, 0, 2, 0): (-0.4 * S * S, -LAM + 2j * WP),
    }
    for key, (c, d) in cases.items():
        assert np.allclose(w[key], -c / d, rtol=1e-15, atol=0), (key, w[key], -c / d)


@pytest.mark.parametrize("n, wp, a", [
    (64, 20.001, 3.0),  # line 20 within 1e-3 of resonance; lines fall to round-off
    (32, 3 + 1e-6, 1.0),  # gain 1e6 on line 3, whose content is genuine
])
def test_center_step_keeps_every_genuine_line(integrators, n, wp, a):
    """c = 1e-2·exp(a cos t)·q1p1q2 has the lines 1e-2·I_j(a) (Bessel); in complex
    coordinates q1p1P2 carries i·s·c with d = i·ω_p, so W = Σ_j i·s·Ĉ_j e^{ijt}/(ij − iω_p)."""
    t = 2 * np.pi * np.arange(n) / n
    w, _, _, _, _ = integrators.center_manifold_reduce_py(
        list(t), LAM, wp, WV, 3, ["center"], [[1, 1, 0, 1, 0, 0]], [list(1e-2 * np.exp(a * np.cos(t)))])
    got = {tuple(k): np.asarray(re) + 1j * np.asarray(im) for _, _, k, re, im in w}[(1, 0, 0, 1, 1, 0)]
    j = np.arange(-80, 81)[:, None]
    exact = np.sum(1j * S * 1e-2 * iv(np.abs(j), a) * np.exp(1j * j * t) / (1j * j - 1j * wp), axis=0)
    assert np.max(np.abs(got - exact)) < 1e-11 * np.max(np.abs(exact))
