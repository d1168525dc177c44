"""Reductions of Hamiltonians with time-periodic coefficients: a generator
W(t) changes H into exp(L_W)H − Σ_k L_W^k(∂W/∂t)/(k + 1)!, checked against a
closed form, against a frame rotation of an autonomous reduction, and by the
order of its conjugacy error."""
import math

import numpy as np
import pytest
from scipy.integrate import solve_ivp

from l2model import l2_hamiltonian


def period_grid(n):
    return [2 * math.pi * k / n for k in range(n)]


@pytest.mark.parametrize("n", [8, 9, 16])
def test_degree_four_term_in_closed_form(integrators, n):
    """H = λ q1p1 + cos t·q1³ + sin t·p1³ with λ = 1.7: the invariant step
    leaves ½{H3, W} at degree 4, whose q1²p1² coefficient is
    −(4.5/27.01)(1 + 5.1 sin 2t), 27.01 = 1 + 9λ² (derived with sympy)."""
    t = period_grid(n)
    _, pows, coefs, _, _ = integrators.center_manifold_reduce_py(
        t, 1.7, 1.3, 1.1, 4, ["invariant"], [[3, 0, 0, 0, 0, 0], [0, 0, 0, 3, 0, 0]],
        [[math.cos(x) for x in t], [math.sin(x) for x in t]])
    got = dict(zip(map(tuple, pows), coefs))[(2, 0, 0, 2, 0, 0)]
    exact = [-(4.5 / 27.01) * (1 + 5.1 * math.sin(2 * x)) for x in t]
    # a few brackets of O(1) terms: some tens of machine epsilons
    np.testing.assert_allclose(got, exact, rtol=0, atol=1e-14)


def rotation_rows(theta):
    """X = B·Y turning the planar centre pair (q2, p2) by θ: the time-θ flow
    of (q2² + p2²)/2."""
    b = np.eye(6)
    c, s = math.cos(theta), math.sin(theta)
    b[1, 1], b[1, 4], b[4, 1], b[4, 4] = c, s, -s, c
    return list(b.ravel())


@pytest.mark.parametrize("steps", [["invariant"], ["center"]])
def test_rotating_frame_reduction_is_rotated_autonomous_one(integrators, steps):
    """Seen from a frame turning at Ω in the planar centre plane, the
    Earth-Moon L2 Hamiltonian is K(Y, t) = H(B(Ωt)Y) − Ω(Q2² + P2²)/2, with
    periodic coefficients of degrees 3 to 6. Reduction commutes with the
    rotation, so K reduces to H_red(B(Ωt)Y) − Ω(Q2² + P2²)/2."""
    order, n, omega = 6, 16, 1.0  # 16 samples resolve the ±6 lines of degree 6
    pows, coefs, _, lam, wp, wv = l2_hamiltonian(integrators, order)
    higher = [(k, c) for k, c in zip(pows, coefs) if sum(k) >= 3]
    keys = [k for k, _ in higher]
    t = period_grid(n)
    b_seq = [rotation_rows(omega * x) for x in t]

    _, red_pows, red_coefs, _, _ = integrators.center_manifold_reduce_py(
        [0.0], lam, wp, wv, order, steps, keys, [[c] for _, c in higher])
    exp_pows, exp_coefs = integrators.project_hamiltonian_qf_py(
        red_pows, [c[0] for c in red_coefs], b_seq)
    expected = {tuple(k): np.array([row[i] for row in exp_coefs]) for i, k in enumerate(exp_pows)}
    for k in ((0, 2, 0, 0, 0, 0), (0, 0, 0, 0, 2, 0)):
        expected[k] = expected.get(k, 0.0) - omega / 2

    rot_pows, rot_coefs = integrators.project_hamiltonian_qf_py(keys, [c for _, c in higher], b_seq)
    _, got_pows, got_coefs, _, _ = integrators.center_manifold_reduce_py(
        t, lam, wp - omega, wv, order, steps, rot_pows,
        [[row[i] for row in rot_coefs] for i in range(len(rot_pows))])
    got = {tuple(k): np.array(c) for k, c in zip(got_pows, got_coefs)}

    worst = {}
    for k in expected.keys() | got.keys():
        miss = np.max(np.abs(expected.get(k, 0.0) - got.get(k, 0.0)))
        worst[sum(k)] = max(worst.get(sum(k), 0.0), miss)
    # coefficients up to ~3, each a sum of some hundred bracket products
    assert max(worst.values()) < 1e-12, worst


# A periodic Hamiltonian: λ q1p1 + centre oscillators + terms a + b cos t + c sin t.
LAM, WP, WV = 1.7, 1.37, 0.91
QUADRATIC = [((1, 0, 0, 1, 0, 0), LAM), ((0, 2, 0, 0, 0, 0), WP / 2), ((0, 0, 0, 0, 2, 0), WP / 2),
             ((0, 0, 2, 0, 0, 0), WV / 2), ((0, 0, 0, 0, 0, 2), WV / 2)]
PERIODIC = [((3, 0, 0, 0, 0, 0), 0.4, 0.3, 0.0), ((1, 1, 0, 0, 1, 0), -0.2, 0.0, 0.5),
            ((0, 0, 1, 1, 0, 1), 0.3, 0.2, -0.1), ((0, 2, 1, 0, 0, 0), 0.25, 0.0, 0.3),
            ((2, 0, 0, 1, 1, 0), 0.1, 0.4, 0.0), ((0, 1, 0, 0, 3, 0), -0.3, 0.1, 0.2)]
# Real <-> complex coordinates of the reduction: (q1, p1) stay, the centre
# pairs become (q − ip)/√2 and (−iq + p)/√2.
S = 1 / math.sqrt(2)
TO_COMPLEX = np.array([[1, 0, 0, 0, 0, 0], [0, S, 0, 0, -1j * S, 0], [0, 0, S, 0, 0, -1j * S],
                       [0, 0, 0, 1, 0, 0], [0, -1j * S, 0, 0, S, 0], [0, 0, -1j * S, 0, 0, S]])
TO_REAL = np.linalg.inv(TO_COMPLEX)


def poly_value(keys, coefs, x):
    return np.sum(coefs * np.prod(x[None, :] ** keys, axis=1))


def poly_gradient(keys, coefs, z):
    grad = np.empty(6, dtype=complex)
    for j in range(6):
        lower = keys.copy()
        lower[:, j] = np.maximum(lower[:, j] - 1, 0)
        grad[j] = np.sum(coefs * keys[:, j] * np.prod(z[None, :] ** lower, axis=1))
    return grad


def test_periodic_conjugacy_error_falls_like_sixth_power(integrators):
    """The change x = Φ(y, t) made of the time-1 flows of W_5, W_4, W_3 turns
    H into K(y, t) = H(Φ(y, t), t) − Σ_n ∫_0^1 ∂W_n/∂t along the flow of W_n.
    Flows and integrals by scipy's DOP853, ∂W/∂t by numpy's FFT of the
    returned samples (9 samples: no Nyquist line). A reduction to degree 5
    leaves |K − K_red| = O(|y|^6): halving y divides it by about 2^6; a
    missing ∂W/∂t bracket leaves O(|y|^4)."""
    n, order = 9, 5
    t = period_grid(n)
    samples = [[a + b * math.cos(x) + c * math.sin(x) for x in t] for _, a, b, c in PERIODIC]
    w, red_pows, red_coefs, _, _ = integrators.center_manifold_reduce_py(
        t, LAM, WP, WV, order, ["center"], [list(k) for k, *_ in PERIODIC], samples)
    omega = 2 * np.pi * np.fft.fftfreq(n, d=t[1] - t[0])
    generators = {}
    for _, degree, key, re, im in w:
        series = np.array(re) + 1j * np.array(im)
        rate = np.fft.ifft(1j * omega * np.fft.fft(series))
        generators.setdefault(degree, []).append((key, series, rate))

    def transform(y, s):
        z, integral = TO_COMPLEX @ y, 0.0
        for degree in sorted(generators, reverse=True):
            keys = np.array([k for k, _, _ in generators[degree]])
            w_s = np.array([series[s] for _, series, _ in generators[degree]])
            rate_s = np.array([rate[s] for _, _, rate in generators[degree]])

            def field(_, u):
                g = poly_gradient(keys, w_s, u[:6])
                return np.concatenate([g[3:], -g[:3], [poly_value(keys, rate_s, u[:6])]])

            flow = solve_ivp(field, (0.0, 1.0), np.concatenate([z, [0j]]), method="DOP853",
                             rtol=1e-13, atol=1e-16)
            z, integral = flow.y[:6, -1], integral + flow.y[6, -1]
        return (TO_REAL @ z).real, integral.real

    h_keys = np.array([k for k, *_ in PERIODIC] + [k for k, _ in QUADRATIC])
    red_keys = np.array(red_pows)
    rng = np.random.default_rng(11)
    for s in (0, 4):
        h_coefs = np.array([row[s] for row in samples] + [c for _, c in QUADRATIC])
        red_s = np.array([c[s] for c in red_coefs])
        for direction in rng.normal(size=(2, 6)):
            direction /= np.linalg.norm(direction)
            errs = []
            for scale in (0.08, 0.04, 0.02):
                y = direction * scale
                x, integral = transform(y, s)
                errs.append(abs(poly_value(h_keys, h_coefs, x) - integral - poly_value(red_keys, red_s, y)))
            ratios = [errs[0] / errs[1], errs[1] / errs[2]]
            # 2^5.5: well above the 2^4 of a reduction that is two orders short
            assert min(ratios) > 2 ** 5.5, (s, errs, ratios)
