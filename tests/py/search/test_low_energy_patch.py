"""Low-energy patch pairing against a numpy brute force of the Cartesian
product with a stable sort on the cost."""
import math

import numpy as np
import pytest

ATTRS = ["i_a", "i_b", "state_a", "state_b", "delta_r", "delta_v", "cost"]


def as_tuple(c):
    return tuple(getattr(c, f) for f in ATTRS)


def reference(states_a, states_b, wr, wv):
    a = np.asarray(states_a, float).reshape(-1, 6)
    b = np.asarray(states_b, float).reshape(-1, 6)
    rows = []
    for i in range(len(a)):
        for j in range(len(b)):
            dr = np.linalg.norm(a[i, :3] - b[j, :3])
            dv = np.linalg.norm(a[i, 3:] - b[j, 3:])
            rows.append((wr * dr + wv * dv, i, j, dr, dv))
    rows.sort(key=lambda r: r[0])  # Python's sort is stable
    return rows


def test_matches_brute_force(integrators):
    rng = np.random.default_rng(17)
    a = list(rng.normal(size=6 * 7))
    b = list(rng.normal(size=6 * 5))
    out = integrators.low_energy_patch_py(a, b, 2.0, 0.5)
    ref = reference(a, b, 2.0, 0.5)
    assert len(out) == 35
    for c, (cost, i, j, dr, dv) in zip(out, ref):
        assert (c.i_a, c.i_b) == (i, j)
        assert c.state_a == a[6 * i: 6 * i + 6] and c.state_b == b[6 * j: 6 * j + 6]
        # Norms of 3 differences summed in another order: a few ulps.
        assert c.delta_r == pytest.approx(dr, rel=4e-16 * 4)
        assert c.delta_v == pytest.approx(dv, rel=4e-16 * 4)
        assert c.cost == 2.0 * c.delta_r + 0.5 * c.delta_v


def test_ties_keep_pair_order_and_equal_states_cost_zero(integrators):
    # Unit vectors around the origin: delta_r is exactly 1 for each of them,
    # so with weight_v = 0 they tie and must keep (i_a, i_b) order.
    a = []
    for k, p in enumerate([(1, 0, 0), (0, 1, 0), (-1, 0, 0), (0, 0, 1)]):
        a += [float(p[0]), float(p[1]), float(p[2]), float(k), 0.0, 0.0]
    b = [0.0] * 6 + a[12:18]  # origin, then a copy of a's third state
    out = integrators.low_energy_patch_py(a, b, 1.0, 0.0)
    assert (out[0].i_a, out[0].i_b) == (2, 1)
    assert (out[0].delta_r, out[0].delta_v, out[0].cost) == (0.0, 0.0, 0.0)
    assert [(c.i_a, c.i_b) for c in out[1:5]] == [(0, 0), (1, 0), (2, 0), (3, 0)]
    assert all(c.cost == 1.0 for c in out[1:5])


def test_edges(integrators):
    calls = []
    assert integrators.low_energy_patch_py([], [1.0] * 6, 1.0, 1.0, progress_callback=calls.append) == []
    assert integrators.low_energy_patch_py([1.0] * 6, [], 1.0, 1.0, progress_callback=calls.append) == []
    assert calls == []
    (one,) = integrators.low_energy_patch_py([1.0] * 6, [0.0] * 6, 1.0, 1.0)
    assert (one.i_a, one.i_b) == (0, 0) and one.delta_r == math.sqrt(3)
    with pytest.raises(ValueError) as e:
        integrators.low_energy_patch_py([0.0] * 12, [0.0] * 7, 1.0, 1.0)
    assert str(e.value) == "states_a 与 states_b 展平长度必须是 6 的倍数"
    cls = integrators.LowEnergyPatchCandidate
    assert [n for n in vars(cls) if not n.startswith("__")] == ATTRS
    with pytest.raises(AttributeError):
        one.cost = 1.0
    with pytest.raises(TypeError):
        cls()
    assert one.state_a is not one.state_a


@pytest.mark.parametrize(
    "a, b, weights, text",
    [
        # A NaN state made its pairs' costs NaN, ranked last as if valid.
        ([0.0] * 6 + [math.nan] + [0.0] * 5, [0.5] + [0.0] * 5, (1.0, 1.0), "states_a[6] 必须为有限值，得到 NaN"),
        ([0.0] * 6, [0.0] * 5 + [-math.inf], (1.0, 0.5), "states_b[5] 必须为有限值，得到 -inf"),
        # Finite inputs whose mismatch norm or weighted cost overflows.
        ([0.0] * 6 + [1e200] + [0.0] * 5, [0.0] * 6, (1.0, 1.0),
         "states_a 第 1 个状态与 states_b 第 0 个状态的配对超出浮点范围：delta_r = inf，delta_v = 0，cost = inf"),
        ([0.0] * 6, [3.0, 4.0] + [0.0] * 4, (1e308, 0.0),
         "states_a 第 0 个状态与 states_b 第 0 个状态的配对超出浮点范围：delta_r = 5，delta_v = 0，cost = inf"),
    ],
)
def test_non_finite_states_and_costs_are_refused(integrators, a, b, weights, text):
    with pytest.raises(ValueError) as e:
        integrators.low_energy_patch_py(a, b, *weights)
    assert str(e.value) == text


def test_serial_parallel_and_progress(integrators, monkeypatch):
    rng = np.random.default_rng(23)
    # Rounded values make many equal costs, so the stable order matters.
    a = list(np.round(rng.normal(size=6 * 30), 1))
    b = list(np.round(rng.normal(size=6 * 40), 1))
    calls = []
    serial = integrators.low_energy_patch_py(a, b, 1.0, 0.0, parallel=False, n_workers=4,
                                             progress_callback=calls.append)
    assert sum(calls) == 1200
    ref = [as_tuple(c) for c in serial]
    # A worker count far beyond what the machine can start runs like any other.
    for kw in (dict(parallel=True), dict(n_workers=0), dict(n_workers=3), dict(n_workers=100000)):
        calls.clear()
        out = integrators.low_energy_patch_py(a, b, 1.0, 0.0, progress_callback=calls.append, **kw)
        assert [as_tuple(c) for c in out] == ref and sum(calls) == 1200
    monkeypatch.setenv("TAVEX_LOW_ENERGY_PARALLEL", "0")
    assert [as_tuple(c) for c in integrators.low_energy_patch_py(a, b, 1.0, 0.0)] == ref
    calls = []
    small = integrators.low_energy_patch_py(a[:18], b[:24], 1.0, 1.0, progress_callback=calls.append)
    assert len(small) == 12 and sum(calls) == 12


@pytest.mark.not_under_sanitizer("an address-space limit and the sanitizer's shadow memory exclude each other")
def test_pairs_beyond_memory_are_refused_at_once(count_refused_for_memory):
    # 2^16 states on each side: 2^32 pairs of over a hundred bytes each.
    n = 2 ** 16
    count_refused_for_memory(f"m.low_energy_patch_py([0.0] * {6 * n}, [0.0] * {6 * n}, 1.0, 1.0)",
                             "n_a × n_b", n * n)
