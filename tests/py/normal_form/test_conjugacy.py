"""An Earth-Moon L2 reduction against the flow of its own generators: the
reduced Hamiltonian and the original one composed with cm_to_qf_py agree to
the truncation order, and qf_to_cm_py undoes cm_to_qf_py."""
import numpy as np
import pytest

from l2model import l2_hamiltonian, poly_value

MAX_ORDER = 5
# Flows of the round trip, which compares states to 1e-12.
RTOL, ATOL = 1e-13, 1e-16
# |y| = 0.04·2^-k. The sixth-order term of the conjugacy error is small along
# some directions (direction 17: e(s)/s^6 ≈ −1.3e-3 + 0.035·s, which crosses
# zero near s = 0.04), so the ratio of two raw errors there says nothing; the
# seventh-order term is eliminated instead (sixth_order_parts).
SCALES = (0.04, 0.02, 0.01, 0.005)
# The smallest part compared, a6·0.01^6 ≈ 1.3e-15 (direction 17), moves by
# ≲ 2^7·|∇H|·√12·rtol·|y| ≈ 2e-17 (|∇H| ≈ 2|y|, |y| = 0.005) per flow step that
# spends all of this tolerance; the flows in fact land within a few ulp of a
# 34-digit integration, ~1e-21 in H.
CONJUGACY_RTOL, CONJUGACY_ATOL = 1e-15, 1e-18


@pytest.fixture(scope="module", params=[1, 4], ids=["one sample", "constant samples"])
def reduction(request, integrators):
    """(H_qf rows, reduced rows, w_series) of one "center" step to degree 5."""
    pows, coefs, _, lam, wp, wv = l2_hamiltonian(integrators, MAX_ORDER)
    higher = [(k, [c]) for k, c in zip(pows, coefs) if sum(k) >= 3]
    n = request.param
    tlist = [2 * np.pi * i / n for i in range(n)]
    w, h_pows, h_coefs, _, _ = integrators.center_manifold_reduce_py(
        tlist, lam, wp, wv, MAX_ORDER, ["center"], [k for k, _ in higher], [c for _, c in higher])
    w_series = []
    for order in range(3, MAX_ORDER + 1):
        entries = [e for e in w if e[1] == order]
        w_series.append((order, [e[2] for e in entries], [e[3][0] for e in entries],
                         [e[4][0] for e in entries]))
    return (pows, coefs), (h_pows, [c[0] for c in h_coefs]), w_series


def direction(seed):
    d = np.random.default_rng(seed).normal(size=6)
    return d / np.linalg.norm(d)


def sixth_order_ratios(integrators, reduction, w_series, seed):
    """Signed errors e(s) = H(cm_to_qf(y)) − H_red(y) at y = s·direction over
    SCALES; the parts 2^7·e(s/2) − e(s) of consecutive scales; the ratios of
    consecutive parts. For e = a6 s^6 + a7 s^7 + a8 s^8 + ... a part is
    a6 s^6 − a8 s^8/2 + ..., free of the seventh-order term, and a term a5 s^5
    of a reduction one order short enters it as 3·a5 s^5."""
    (pows, coefs), (h_pows, h_coefs), _ = reduction
    errs = []
    for scale in SCALES:
        y = direction(seed) * scale
        x = integrators.cm_to_qf_py(list(y), w_series, CONJUGACY_RTOL, CONJUGACY_ATOL)
        errs.append(poly_value(pows, coefs, x) - poly_value(h_pows, h_coefs, y))
    parts = [2 ** 7 * half - whole for whole, half in zip(errs, errs[1:])]
    return errs, parts, [whole / half for whole, half in zip(parts, parts[1:])]


@pytest.mark.parametrize("seed", [5, 17])
def test_conjugacy_error_falls_like_sixth_power(integrators, reduction, seed):
    """|H(cm_to_qf(y)) − H_red(y)| = O(|y|^6) for a reduction to degree 5:
    halving |y| divides the error's sixth-order part by 2^6, and by only 2^5
    once the generator of degree 5 is left out."""
    w_series = reduction[2]
    errs, parts, ratios = sixth_order_ratios(integrators, reduction, w_series, seed)
    # 2^6 within half a power of two: 2^5.5 lies between it and the 2^5 of a
    # reduction one order short
    assert all(2 ** 5.5 < r < 2 ** 6.5 for r in ratios), (seed, errs, parts, ratios)
    errs, parts, ratios = sixth_order_ratios(integrators, reduction, w_series[:-1], seed)
    assert max(ratios) < 2 ** 5.5, (seed, errs, parts, ratios)


def test_round_trip_with_generators_of_equal_order(integrators, reduction):
    """The generators of degrees 3 and 4 both given as order 3 (a tie; they do
    not commute): the way back undoes the way out flow by flow, to the flows'
    tolerance."""
    _, _, w_series = reduction
    tied = [(3,) + w_series[0][1:], (3,) + w_series[1][1:]] + w_series[2:]
    for seed in (5, 17):
        y = direction(seed) * 0.08
        x = integrators.cm_to_qf_py(list(y), tied, RTOL, ATOL)
        back = integrators.qf_to_cm_py(x, tied, RTOL, ATOL)
        # a few hundred steps at local error ~ RTOL·|y|
        assert np.max(np.abs(np.asarray(back) - y)) < 1e-12


def test_flow_whose_first_step_estimate_overflows_still_moves(integrators):
    """W = p1: the flow is the shift q1 → q1 + 1 (x_cm[0] is q1 itself). At
    rtol 1e-200 the first-step estimate d1 = |f|/(rtol·|f|) overflows and
    the first step came out 0: zero steps were accepted at τ = 0 until the
    step budget was spent. One tick of τ at least, and the flow arrives."""
    x = integrators.cm_to_qf_py([1e-50, 0, 0, 0, 0, 0], [(3, [[0, 0, 0, 1, 0, 0]], [1.0], [0.0])],
                                1e-200, 1e-300)
    # The shift of about 340 steps, each rounded once: an ulp or two of 1.
    assert x[1:] == [0.0] * 5 and abs(x[0] - 1.0) <= 2 * 2.0**-52
