"""Polynomial exchange format and algebra entry points."""
import math

import numpy as np
import pytest

from polytools import bracket_at, evaluate, from_triple, random_poly, to_triple

Z6 = [0, 0, 0, 0, 0, 0]
SEED = 20260101
# Products of a few O(1) factors: agreement to ~1e3 machine epsilons of the
# largest intermediate value is rounding, anything else is a wrong term.
REL = 1e-12


def unit(i):
    k = [0] * 6
    k[i] = 1
    return k


def bracket(integrators, f, g, n):
    p1, c1, _ = to_triple(f, n)
    p2, c2, _ = to_triple(g, n)
    return from_triple(integrators.poly_poisson_py(p1, c1, p2, c2, n))


@pytest.mark.parametrize("i", range(3))
@pytest.mark.parametrize("j", range(3))
def test_canonical_brackets(integrators, i, j):
    qp = integrators.poly_poisson_py([unit(i)], [1.0, 0.0], [unit(j + 3)], [1.0, 0.0], 1)
    qq = integrators.poly_poisson_py([unit(i)], [1.0, 0.0], [unit(j)], [1.0, 0.0], 1)
    assert qp == ([Z6], [1.0 if i == j else 0.0, 0.0], 1)
    assert qq == ([Z6], [0.0, 0.0], 1)
    assert integrators.poly_poisson_py([unit(3)], [1.0, 0.0], [unit(0)], [1.0, 0.0], 1) == \
        ([Z6], [-1.0, 0.0], 1)


def test_bracket_against_pointwise_derivatives(integrators):
    rng = np.random.default_rng(SEED)
    n = 3
    for _ in range(5):
        f = random_poly(rng, 6, 3, n)
        g = random_poly(rng, 6, 3, n)
        h = random_poly(rng, 4, 2, n)
        fg = bracket(integrators, f, g, n)
        gf = bracket(integrators, g, f, n)
        for z in rng.normal(size=(3, 6)) * 0.7:
            scale = 1 + np.max(np.abs(bracket_at(f, g, z)))
            truth = bracket_at(f, g, z)
            assert np.allclose(evaluate(fg, z), truth, rtol=0, atol=REL * scale * 100), (f, g, z)
            # antisymmetry
            assert np.allclose(evaluate(gf, z), -truth, rtol=0, atol=REL * scale * 100)
        # Leibniz: {f, g·h} = {f, g}·h + g·{f, h}
        gh = {}
        for kg, cg in g.items():
            for kh, ch in h.items():
                k = tuple(a + b for a, b in zip(kg, kh))
                gh[k] = gh.get(k, 0) + cg * ch
        f_gh = bracket(integrators, f, gh, n)
        fh = bracket(integrators, f, h, n)
        for z in rng.normal(size=(3, 6)) * 0.7:
            lhs = evaluate(f_gh, z)
            rhs = evaluate(fg, z) * evaluate(h, z) + evaluate(g, z) * evaluate(fh, z)
            assert np.allclose(lhs, rhs, rtol=1e-10, atol=1e-10), (f, g, h, z)


def test_jacobi_identity(integrators):
    rng = np.random.default_rng(SEED + 1)
    n = 2
    f, g, h = (random_poly(rng, 4, 2, n) for _ in range(3))
    total = {}
    for a, b, c in ((f, g, h), (g, h, f), (h, f, g)):
        inner = bracket(integrators, b, c, n)
        for k, v in bracket(integrators, a, inner, n).items():
            total[k] = total.get(k, 0) + v
    for v in total.values():
        assert np.max(np.abs(v)) < 1e-12


@pytest.mark.parametrize(
    "f, g, expected",
    [
        ({(1, 0, 0, 1, 0, 0): 1}, {(1, 0, 0, 0, 0, 0): 1}, ([[1, 0, 0, 0, 0, 0]], [-1.0, 0.0])),
        ({(1, 0, 0, 0, 0, 0): 1}, {(0, 1, 0, 0, 0, 0): 1}, ([Z6], [0.0, 0.0])),
        # cancelling contributions: {q1, p1} + {q2, p2}·(-1) on a shared key
        ({(1, 0, 0, 0, 0, 0): 1, (0, 1, 0, 0, 0, 0): -1},
         {(0, 0, 0, 1, 0, 0): 1, (0, 0, 0, 0, 1, 0): 1}, ([Z6], [0.0, 0.0])),
    ],
)
def test_bracket_cases(integrators, f, g, expected):
    p1, c1, _ = to_triple(f, 1)
    p2, c2, _ = to_triple(g, 1)
    assert integrators.poly_poisson_py(p1, c1, p2, c2, 1) == (*expected, 1)


def test_bracket_keeps_nan_entry(integrators):
    pows, flat, n = integrators.poly_poisson_py([unit(0)], [math.nan, 0.0], [unit(3)], [1.0, 0.0], 1)
    assert pows == [Z6] and math.isnan(flat[0])


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m: m.trim_degree_py([], [], 0, 2), "series_len 必须 ≥ 1"),
        (lambda m: m.trim_degree_py([Z6, Z6], [0.0] * 11, 3, 2),
         "coefs_flat 长度应为 n*series_len*2=12，得到 11"),
        (lambda m: m.trim_degree_py([Z6, Z6, [0] * 5], [0.0] * 6, 1, 2), "幂次向量必须 6 维，得到 5"),
        (lambda m: m.trim_degree_py([[0] * 5], [], 7, -1), "max_degree 必须非负，得到 -1"),
        (lambda m: m.trim_degree_py([Z6], [0.0, 0.0], 2 ** 63, 2),
         "coefs_flat 长度应为 n*series_len*2=18446744073709551615，得到 2"),
        (lambda m: m.poly_poisson_py([Z6], [0.0], [[0]], [0.0], 1),
         "coefs_flat 长度应为 n*series_len*2=2，得到 1"),
        (lambda m: m.poly_poisson_py([Z6], [0.0, 0.0], [[0]], [0.0, 0.0], 1),
         "幂次向量必须 6 维，得到 1"),
        (lambda m: m.keys_by_order_py([Z6, [1, 2]]), "幂次向量必须 6 维，得到 2"),
        (lambda m: m.poly_simplify_py([], [], 0, 1.0), "series_len 必须 ≥ 1"),
        (lambda m: m.polylist_simplify_py([Z6], [], 1, 1.0),
         "coefs_flat 长度应为 n*series_len*2=2，得到 0"),
    ],
)
def test_argument_errors(integrators, call, message):
    with pytest.raises(ValueError) as exc:
        call(integrators)
    assert str(exc.value) == message


@pytest.mark.parametrize(
    "call",
    [
        # the zero polynomial of an empty input would need 2·series_len floats
        lambda m: m.trim_degree_py([], [], 2 ** 63, 0),
        lambda m: m.poly_simplify_py([], [], 2 ** 64 - 1, 0.5),
        lambda m: m.poly_poisson_py([], [], [], [], 2 ** 62),
    ],
)
def test_sizes_beyond_memory(integrators, call):
    with pytest.raises(MemoryError):
        call(integrators)


def test_argument_types(integrators):
    with pytest.raises(TypeError):
        integrators.trim_degree_py("ab", [], 1, 2)
    with pytest.raises(TypeError):
        integrators.trim_degree_py([[0.5, 0, 0, 0, 0, 0]], [0.0, 0.0], 1, 2)
    with pytest.raises(OverflowError):
        integrators.trim_degree_py([], [], -1, 2)


def test_trim_degree(integrators):
    pows = [[1, 0, 0, 0, 0, 0], [0, 0, 1, 0, 0, 0], [0, 1, 0, 0, 0, 0], Z6, [1, 0, 0, 0, 0, 0],
            [1, 1, 0, 0, 0, 0]]
    coefs = [2.0, 0, 5.0, 0, 6.0, 0, 7.0, 0, 3.0, 0, 9.0, 0]
    assert integrators.trim_degree_py(pows, coefs, 1, 1) == (
        [Z6, [0, 0, 1, 0, 0, 0], [0, 1, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0]],
        [7.0, 0.0, 5.0, 0.0, 6.0, 0.0, 3.0, 0.0], 1)
    assert integrators.trim_degree_py(pows, coefs, 1, 0) == ([Z6], [7.0, 0.0], 1)
    assert integrators.trim_degree_py([[1, 1, 0, 0, 0, 0]], [1.0] * 4, 2, 1) == ([Z6], [0.0] * 4, 2)
    assert integrators.trim_degree_py([], [], 2, 3) == ([Z6], [0.0] * 4, 2)
    # a negative exponent sorts before zero; series samples keep their slots
    out = integrators.trim_degree_py([Z6, [-1, 5, 0, 0, 0, 0]], [0, 1, 2, 3, 4, 5, 6, 7], 2, 9)
    assert out == ([[-1, 5, 0, 0, 0, 0], Z6], [4.0, 5.0, 6.0, 7.0, 0.0, 1.0, 2.0, 3.0], 2)


def test_keys_by_order(integrators):
    rows = [[0, 0, 0, 2, 0, 0], [1, 0, 0, 0, 0, 0], [0, 1, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0]]
    assert integrators.keys_by_order_py(rows) == [
        (1, [[0, 1, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0]]),
        (2, [[0, 0, 0, 2, 0, 0]])]
    assert integrators.keys_by_order_py([]) == []


K1 = [1, 0, 0, 0, 0, 0]


@pytest.mark.parametrize(
    "pows, coefs, n, eps, merged, per_term",
    [
        ([K1, K1], [1.0, 0, -0.75, 0], 1, 0.5, ([Z6], [0.0, 0.0]), ([K1], [0.25, 0.0])),
        ([K1, K1], [0.4, 0, 0.4, 0], 1, 0.5, ([K1], [0.8, 0.0]), ([Z6], [0.0, 0.0])),
        ([K1], [0.0, 0.0], 1, -1.0, ([Z6], [0.0, 0.0]), ([K1], [0.0, 0.0])),
        # 1e-200 squared underflows: modulus 0, so the per-term mean is 0
        ([K1], [1e-200, 0.0], 1, 0.0, ([K1], [1e-200, 0.0]), ([Z6], [0.0, 0.0])),
        ([K1], [1e-200, 0.0], 1, 1e-300, ([Z6], [0.0, 0.0]), ([Z6], [0.0, 0.0])),
        ([K1], [1e-200, 0.0], 1, -1.0, ([K1], [1e-200, 0.0]), ([K1], [1e-200, 0.0])),
        ([K1], [0, 0, 0, 0, 0, 2.0], 3, 1.0, ([K1], [0, 0, 0, 0, 0, 2.0]), ([Z6], [0.0] * 6)),
    ],
)
def test_simplifications(integrators, pows, coefs, n, eps, merged, per_term):
    assert integrators.poly_simplify_py(pows, coefs, n, eps) == (*merged, n)
    assert integrators.polylist_simplify_py(pows, coefs, n, eps) == (*per_term, n)
