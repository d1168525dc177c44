"""An Earth-Moon L2 reduction against the flow of its own generators: the
reduced Hamiltonian and the original one composed with cm_to_qf_py agree to
the truncation order, and qf_to_cm_py undoes cm_to_qf_py."""
import numpy as np
import pytest

from l2model import l2_hamiltonian, poly_value

MAX_ORDER = 5
# Flows integrated well below the conjugacy errors measured (≥ 1e-13).
RTOL, ATOL = 1e-13, 1e-16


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


@pytest.mark.parametrize("seed", [5, 17])
def test_conjugacy_error_falls_like_sixth_power(integrators, reduction, seed):
    """|H(cm_to_qf(y)) − H_red(y)| = O(|y|^6) for a reduction to degree 5:
    halving |y| divides it by about 2^6."""
    (pows, coefs), (h_pows, h_coefs), w_series = reduction
    errs = []
    for scale in (0.08, 0.04, 0.02):
        y = direction(seed) * scale
        x = integrators.cm_to_qf_py(list(y), w_series, RTOL, ATOL)
        errs.append(abs(poly_value(pows, coefs, x) - poly_value(h_pows, h_coefs, y)))
    ratios = [errs[0] / errs[1], errs[1] / errs[2]]
    # 2^5.5: well above the 2^4 of a reduction that is one order short
    assert min(ratios) > 2 ** 5.5, (errs, ratios)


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
