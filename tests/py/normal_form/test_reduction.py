"""Center-manifold reduction driver and the CM <-> QF coordinate changes."""
import math

import numpy as np
import pytest

S = 0.7071067811865475  # the double nearest 1/√2
LAM, WP, WV = 2.3, 1.9, 1.75
Z6 = [0, 0, 0, 0, 0, 0]


def reduce(integrators, steps, pows, coefs, n=3, max_order=3):
    tlist = [0.1 * i for i in range(n)]
    return integrators.center_manifold_reduce_py(tlist, LAM, WP, WV, max_order, steps, pows, coefs)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(max_order=0, steps=["foo"]), "max_order 必须为正，得到 0"),
        (dict(steps=["center", "foo", "foo"]),
         'steps 只能含 ["invariant", "center"], 得到非法值：["foo", "foo"]'),
        (dict(tlist=[], higher_pows=[Z6, Z6], higher_coefs=[[1.0]] * 3),
         "higher_pows 与 higher_coefs 长度不一致：2 vs 3"),
        (dict(tlist=[]), "tlist 不能为空"),
        (dict(higher_pows=[[1, 0, 0]], higher_coefs=[[1.0]]), "pows 每行必须 6 列，得到 3"),
        (dict(higher_pows=[[1, 0, 0, 0, 0, 2]], higher_coefs=[[1.0, 2.0]]),
         "hamiltonian_terms 系数长度 2 与 tlist 长度 3 不一致（pow=[1, 0, 0, 0, 0, 2]）"),
        (dict(higher_pows=[[2, -1, 0, 0, 0, 1]], higher_coefs=[[1.0]]),
         "pows 幂次不能为负，得到 [2, -1, 0, 0, 0, 1]"),
    ],
)
def test_reduce_errors(integrators, kwargs, message):
    args = dict(tlist=[0.0, 0.1, 0.2], lam=LAM, wp=WP, wv=WV, max_order=3, steps=["center"],
                higher_pows=[], higher_coefs=[])
    args.update(kwargs)
    with pytest.raises(ValueError) as exc:
        integrators.center_manifold_reduce_py(**args)
    assert str(exc.value) == message


def test_reduce_type_errors(integrators):
    with pytest.raises(TypeError):
        integrators.center_manifold_reduce_py("abc", LAM, WP, WV, 3, [], [], [])
    with pytest.raises(TypeError):
        integrators.center_manifold_reduce_py([0.0], LAM, WP, WV, 3, "center", [], [])


def test_no_steps_returns_assembled_hamiltonian(integrators):
    w, h_pows, h_coefs, coupling, done = reduce(
        integrators, [], [[1, 0, 0, 0, 0, 2], [3, 0, 0, 0, 0, 0], [1, 0, 0, 1, 0, 0]],
        [[-3.0], [0.5, 0.5, 0.75], [1.0]], max_order=2)
    assert (w, done, coupling) == ([], [], 3.0)
    got = {tuple(k): c for k, c in zip(h_pows, h_coefs)}
    assert got == {(1, 0, 0, 1, 0, 0): [LAM + 1.0] * 3, (0, 2, 0, 0, 0, 0): [WP / 2] * 3,
                   (0, 0, 0, 0, 2, 0): [WP / 2] * 3, (0, 0, 2, 0, 0, 0): [WV / 2] * 3,
                   (0, 0, 0, 0, 0, 2): [WV / 2] * 3}


def test_coupling_ignores_diagonal(integrators):
    # (a NaN sample, once ignored here, is refused up front: test_nf_refusals)
    _, _, _, coupling, _ = reduce(integrators, [], [[1, 1, 0, 1, 0, 0], [2, 0, 0, 0, 1, 0]],
                                  [[50.0], [0.0625, -0.25, 0.125]])
    assert coupling == 0.25


def test_single_sample_removes_its_kind_of_monomials(integrators):
    """One sample is an autonomous Hamiltonian: removed monomials get
    W = −c/d (closed forms in test_homological), kept ones a zero generator."""
    w, h_pows, h_coefs, _, done = reduce(
        integrators, ["invariant"], [[2, 0, 0, 0, 0, 1], [1, 1, 0, 1, 0, 0]], [[0.3], [0.7]], n=1)
    assert done == ["invariant"]
    removed = {tuple(k) for _, _, k, re, im in w if re != [0.0] or im != [0.0]}
    assert removed == {(2, 0, 1, 0, 0, 0), (2, 0, 0, 0, 0, 1)}
    keys = {tuple(k) for k in h_pows}
    assert (2, 0, 0, 0, 0, 1) not in keys and (1, 1, 0, 1, 0, 0) in keys


def hamiltonian_value(pows, coefs, x):
    return sum(c * np.prod([x[i] ** k[i] for i in range(6)]) for k, c in zip(pows, coefs))


def test_reduction_and_coordinate_change_agree(integrators):
    """With the generator W of the reduction, H(cm_to_qf(x)) equals the reduced
    Hamiltonian at x up to the truncation order: the error falls by about
    2^(max_order+1) when x is halved. The flow is a second algorithm next to
    the Lie series of the reduction."""
    pows = [[1, 0, 0, 0, 0, 2], [2, 1, 0, 0, 0, 0], [0, 1, 0, 1, 0, 1], [0, 1, 0, 0, 2, 0],
            [0, 0, 1, 2, 0, 0], [1, 1, 0, 1, 0, 0]]
    coefs = [[0.4], [-0.3], [0.2], [0.5], [0.25], [0.35]]
    w, h_pows, h_coefs, _, _ = reduce(integrators, ["center"], pows, coefs, n=2)
    w_series = [(3, [k for _, n, k, _, _ in w if n == 3], [re[0] for _, n, _, re, _ in w if n == 3],
                 [im[0] for _, n, _, _, im in w if n == 3])]
    assert any(abs(c) > 0 for c in w_series[0][2] + w_series[0][3])
    kept = {tuple(k) for k in h_pows}
    # the centre step leaves only q1p1-free-of-exchange monomials (k0,k1,k2) = (k3,k4,k5)
    assert all(k[:3] == k[3:] or sum(k) <= 2 for k in kept)
    full_pows = pows + [[1, 0, 0, 1, 0, 0], [0, 2, 0, 0, 0, 0], [0, 0, 0, 0, 2, 0],
                        [0, 0, 2, 0, 0, 0], [0, 0, 0, 0, 0, 2]]
    full_coefs = [c[0] for c in coefs] + [LAM, WP / 2, WP / 2, WV / 2, WV / 2]
    rng = np.random.default_rng(20260104)
    for direction in rng.normal(size=(3, 6)):
        errs = []
        for scale in (0.02, 0.01):
            x_cm = direction * scale
            x_qf = integrators.cm_to_qf_py(list(x_cm), w_series)
            h_red = hamiltonian_value(h_pows, [c[0] for c in h_coefs], x_cm)
            errs.append(abs(hamiltonian_value(full_pows, full_coefs, x_qf) - h_red))
        assert errs[1] < errs[0] / 2 ** 4 * 1.5, errs
        back = integrators.qf_to_cm_py(x_qf, w_series)
        assert np.allclose(back, x_cm, rtol=0, atol=1e-12)


def test_flows_in_closed_form(integrators):
    """W = c·q1·p1 scales q1 by e^c and p1 by e^-c; W = a·q1³ shifts p1 by
    −3a·q1²; the step-size control holds the caller's tolerance."""
    x = [0.1, 0.2, 0.1, 0.1, 0.05, 0.0]
    out = integrators.cm_to_qf_py(x, [(2, [[1, 0, 0, 1, 0, 0]], [3.0], [0.0])])
    assert out[0] == pytest.approx(0.1 * math.e ** 3, rel=1e-10)
    assert out[3] == pytest.approx(0.1 * math.e ** -3, rel=1e-10)
    out = integrators.qf_to_cm_py(x, [(3, [[3, 0, 0, 0, 0, 0]], [2.0], [0.0])])
    assert out[3] == pytest.approx(0.1 + 3 * 2.0 * 0.1 ** 2, rel=1e-12)
    tight = integrators.cm_to_qf_py(x, [(2, [[1, 0, 0, 1, 0, 0]], [3.0], [0.0])], 1e-13, 1e-15)
    assert tight[0] == pytest.approx(0.1 * math.e ** 3, rel=1e-12)


def test_no_flow_is_basis_round_trip(integrators):
    assert integrators.cm_to_qf_py([0.3, 0.3, 0, 0, 0, 0], []) == [0.3, 0.29999999999999993, 0, 0, 0, 0]
    constant = [(3, [Z6], [5.0], [1.0]), (1, [[1, 0, 0, 0, 0, 0]], [1.0], [0.0])]
    assert integrators.qf_to_cm_py([0.1, 0, 0, 0, 0, 0], constant) == [0.1, 0, 0, 0, 0, 0]


@pytest.mark.parametrize(
    "x, w_series, rtol, exc, message",
    [
        ([0.0] * 6, [], 0.0, ValueError, "rtol 与 atol 必须为正"),
        ([0.0] * 7, [(3, [[0] * 5], [1.0], [0.0])], None, ValueError, "W 幂次每行须 6 列，order=3 得到 5"),
        ([0.0] * 7, [(3, [Z6], [1.0], [0.0])], None, RuntimeError,
         "CM→QF Lie 级数积分失败：状态须为 6 维，得到 7"),
        ([0.0] * 6, [(4, [Z6, Z6], [1.0], [0.0, 0.0])], None, RuntimeError,
         "CM→QF Lie 级数积分失败：order=4 的 exps/coefs 长度不一致：exps=2, re=1, im=2"),
        # dq1/dτ = q1² from q1 = 2 blows up at τ = 1/2
        ([2.0, 0, 0, 0, 0, 0], [(3, [[2, 0, 0, 1, 0, 0]], [1.0], [0.0])], None, RuntimeError,
         "CM→QF Lie 级数积分失败：order=3: Lie 流积分未完成：输出 1/2 点（步长塌缩或步数耗尽）"),
    ],
)
def test_change_errors(integrators, x, w_series, rtol, exc, message):
    with pytest.raises(exc) as err:
        integrators.cm_to_qf_py(x, w_series, rtol)
    assert str(err.value) == message


@pytest.mark.parametrize("entry", ["cm_to_qf_py", "qf_to_cm_py"])
@pytest.mark.parametrize("tolerances, message", [
    ((math.nan, None), "rtol 必须为有限值，得到 NaN"),
    ((math.inf, None), "rtol 必须为有限值，得到 inf"),
    ((None, math.nan), "atol 必须为有限值，得到 NaN"),
    ((-math.inf, None), "rtol 与 atol 必须为正"),
])
def test_non_finite_tolerances_are_refused_before_any_flow(integrators, entry, tolerances,
                                                           message):
    # A flow that would otherwise run (and, with NaN scales, end short of τ = 1).
    w_series = [(3, [[3, 0, 0, 0, 0, 0]], [2.0], [0.0])]
    with pytest.raises(ValueError) as err:
        getattr(integrators, entry)([0.1, 0.2, 0.1, 0.1, 0.05, 0.0], w_series, *tolerances)
    assert str(err.value) == message


# Nothing for a step to remove: no term, or a cubic term of zero coefficient.
@pytest.mark.parametrize("pows, coefs", [([], []), ([[1, 0, 0, 2, 0, 0]], [[0.0]])])
def test_high_order_without_terms_to_remove_keeps_the_quadratic_part(integrators, pows, coefs):
    # No generator has anything to bracket with, so at any order the
    # Hamiltonian stays λ·q1·p1 + (ω_p/2)(q2² + p2²) + (ω_v/2)(q3² + p3²).
    w, h_pows, h_coefs, _, done = reduce(integrators, ["center", "invariant"], pows, coefs,
                                         max_order=1024)
    assert done == ["center", "invariant"]
    assert all(not any(re) and not any(im) for _, _, _, re, im in w)
    got = {tuple(k): np.asarray(c) for k, c in zip(h_pows, h_coefs)}
    want = {(1, 0, 0, 1, 0, 0): LAM, (0, 2, 0, 0, 0, 0): WP / 2, (0, 0, 0, 0, 2, 0): WP / 2,
            (0, 0, 2, 0, 0, 0): WV / 2, (0, 0, 0, 0, 0, 2): WV / 2}
    assert got.keys() == want.keys()
    for k, v in want.items():
        np.testing.assert_allclose(got[k], v, rtol=1e-14)
