"""Transfer-geometry kernels against brute-force numpy and hand-made
distance histories."""
import math

import numpy as np
import pytest

from search_truth import nearest_samples

INF = math.inf


def states(positions):
    """Flattened 6-states at the given positions, velocities marking the index."""
    out = []
    for k, p in enumerate(positions):
        out += [float(p[0]), float(p[1]), float(p[2]), 0.1 * k, -0.2 * k, 0.3 * k]
    return out


def along_x(distances):
    """Trajectory whose distance history from an orbit at the origin is given."""
    return states([(d, 0.0, 0.0) for d in distances]), states([(0.0, 0.0, 0.0)])


def test_series_and_min_distance_match_numpy(integrators):
    rng = np.random.default_rng(7)
    traj = list(rng.normal(size=6 * 40))
    orbit = list(rng.normal(size=6 * 25))
    d, idx = integrators.compute_distance_series_py(traj, orbit)
    d_ref, idx_ref = nearest_samples(traj, orbit)
    # One subtraction, three products and a square root: a few ulps.
    np.testing.assert_allclose(d, d_ref, rtol=4 * np.finfo(float).eps)
    assert idx == list(idx_ref)
    m, step, oidx = integrators.compute_min_distance_py(traj, orbit)
    assert step == int(np.argmin(d_ref)) and oidx == idx_ref[step]
    assert m == d[step]


def test_ties_pick_the_first_index(integrators):
    orbit = states([(1.0, 0, 0), (-1.0, 0, 0), (0, 0, 0)])
    traj = states([(0.0, 5.0, 0), (0.0, 0.5, 0), (0.0, -0.5, 0)])
    d, idx = integrators.compute_distance_series_py(traj, orbit)
    assert idx == [2, 2, 2] and d == [5.0, 0.5, 0.5]
    assert integrators.compute_min_distance_py(traj, orbit) == (0.5, 1, 2)
    # Equal distances to two orbit samples: the lower orbit index.
    d, idx = integrators.compute_distance_series_py(states([(0, 3.0, 0)]), orbit[:12])
    assert idx == [0]


NAN_ORBIT = states([(0.0, 0, 0), (math.nan, 0, 0)])
FAR = states([(0.0, 0, 0), (1e200, 0, 0)])


@pytest.mark.parametrize(
    "name, args, text",
    [
        # A NaN position never wins the strict comparisons: its sample read
        # as infinitely far, and a NaN trajectory gave (inf, 0, 0).
        ("compute_distance_series_py", (states([(0.0, 0, 0)]), NAN_ORBIT), "orbit_states[6] 必须为有限值，得到 NaN"),
        ("compute_min_distance_py", ([math.nan] * 6, [0.0] * 6), "traj_states[0] 必须为有限值，得到 NaN"),
        ("detect_intersection_py", (FAR[:10] + [INF, 0.0], NAN_ORBIT, 1.0), "traj_states[10] 必须为有限值，得到 inf"),
        ("detect_local_minimum_py", (FAR, [0.0, -INF] + [0.0] * 4), "orbit_states[1] 必须为有限值，得到 -inf"),
        # Positions 2e308 apart: the distance itself is beyond the doubles.
        ("compute_distance_series_py", (states([(0.0, 0, 0), (1e308, 0, 0)]), states([(-1e308, 0, 0)])),
         "traj_states 第 1 个状态与 orbit_states 各状态的距离超出浮点范围"),
        ("compute_min_distance_py", (states([(0.0, 1e308, 0)]), states([(0.0, -1e308, 0), (0.0, -1e308, 0)])),
         "traj_states 第 0 个状态与 orbit_states 各状态的距离超出浮点范围"),
    ],
)
def test_non_finite_states_and_distances_are_refused(integrators, name, args, text):
    with pytest.raises(ValueError) as e:
        getattr(integrators, name)(*args)
    assert str(e.value) == text


def test_distances_short_of_overflow_are_exact(integrators):
    # 1e150 squared is 1e300: still finite, and the root gives it back
    # within an ulp; a farther orbit sample that overflows loses to it.
    traj = states([(0.0, 0.0, 1e150)])
    d, idx = integrators.compute_distance_series_py(traj, states([(1e200, 0, 0), (0.0, 0, 0)]))
    assert idx == [1] and d[0] == pytest.approx(1e150, rel=2.3e-16)


# Positions more than about 1e154 apart overflow their squared distances,
# not their distances: (3, 4, 12) has the exact length 13.
FAR_CASES = [
    ("compute_min_distance_py", ([1e200, 0, 0, 0, 0, 0], [-1e200, 0, 0, 0, 0, 0]), (2e200, 0, 0)),
    ("compute_distance_series_py", (states([(3e200, 4e200, 12e200)]), states([(0.0, 0, 0)])), ([13e200], [0])),
    ("compute_min_distance_py", (states([(0.0, 0, 0), (1e200, 0, 0)]), states([(-1e300, 0, 0), (-1e200, 0, 0)])),
     (1e200, 0, 1)),
    ("detect_intersection_py", (*along_x([3e200, 1e200, 2e200]), 1e300), (True, states([(1e200, 0, 0)] * 2)[6:], 1)),
    ("detect_local_minimum_py", along_x([3e200, 1e200, 2e200]), (True, 1e200, 1)),
]


# Positions closer than about 1e-154 underflow their squares: below about
# 1e-162 to 0, so that every sample is at distance 0 and the first wins;
# above, to subnormals that keep only some of the digits. N is a power of
# two, so every distance below is exact in binary.
N = 2.0 ** -700
SUBNORMAL_SQUARE = 2.0 ** -520 * (1 + 2.0 ** -40)
NEAR_CASES = [
    ("compute_min_distance_py", (states([(3 * N, 0, 0), (N, 0, 0)]), states([(-N, 0, 0)])), (2 * N, 1, 0)),
    ("compute_distance_series_py", (states([(3 * N, 4 * N, 12 * N)]), states([(0.0, 0, 0)])), ([13 * N], [0])),
    ("compute_distance_series_py", (states([(SUBNORMAL_SQUARE, 0, 0)]), states([(0.0, 0, 0)])),
     ([SUBNORMAL_SQUARE], [0])),
    ("compute_min_distance_py", (states([(0.0, 0, 0)]), states([(3 * N, 0, 0), (N, 0, 0)])), (N, 0, 1)),
    ("detect_intersection_py", (*along_x([3 * N, N, 2 * N]), 1.5 * N), (True, states([(N, 0, 0)] * 2)[6:], 1)),
    ("detect_local_minimum_py", along_x([3 * N, N, 2 * N]), (True, N, 1)),
]


@pytest.mark.parametrize("name, args, expected", FAR_CASES + NEAR_CASES,
                         ids=[f"far-{c[0]}" for c in FAR_CASES] + [f"near-{c[0]}" for c in NEAR_CASES])
def test_far_and_near_positions_keep_their_distances(integrators, name, args, expected):
    # One subtraction and hypot's scaled root: within two ulp of the exact
    # distance, and every index as for nearer positions.
    def close(got, want):
        if isinstance(want, (tuple, list)):
            return len(got) == len(want) and all(map(close, got, want))
        if isinstance(want, float):
            return got == pytest.approx(want, rel=4.5e-16, abs=0.0)
        return got == want

    got = getattr(integrators, name)(*args)
    assert close(got, expected), got


def test_empty_orbit_and_trajectory(integrators):
    traj = states([(0.0, 0, 0), (1.0, 0, 0), (0.5, 0, 0)])
    d, idx = integrators.compute_distance_series_py(traj, [])
    assert d == [INF] * 3 and idx == [0, 0, 0]
    assert integrators.compute_min_distance_py(traj, []) == (INF, 0, 0)
    assert integrators.detect_intersection_py(traj, [], INF) == (False, None, -1)
    assert integrators.detect_local_minimum_py(traj, []) == (False, INF, -1)
    assert integrators.compute_distance_series_py([], traj) == ([], [])
    assert integrators.detect_local_minimum_py([], traj) == (False, INF, -1)
    assert integrators.check_collision_py([], 0.01, 1.0, 1.0) == (False, None, -1)
    assert integrators.detect_intersection_py([], traj, 1.0) == (False, None, -1)
    with pytest.raises(ValueError):
        integrators.compute_min_distance_py([], traj)


def test_intersection_threshold_is_strict(integrators):
    traj, orbit = along_x([3.0, 0.25, 2.0])
    found, point, step = integrators.detect_intersection_py(traj, orbit, 0.5)
    assert found and step == 1 and point == traj[6:12]
    assert integrators.detect_intersection_py(traj, orbit, 0.25) == (False, None, -1)


@pytest.mark.parametrize(
    "history, expected",
    [
        ([3.0, 1.0], (False, INF, -1)),
        ([3.0, 1.0, 1.0, 3.0], (False, INF, -1)),
        ([3.0, 1.0, 2.0, 0.5, 4.0], (True, 0.5, 3)),
        ([3.0, 1.0, 2.0, 1.0, 4.0], (True, 1.0, 1)),
        ([0.1, 1.0, 2.0, 3.0], (False, INF, -1)),
    ],
)
def test_local_minimum(integrators, history, expected):
    traj, orbit = along_x(history)
    assert integrators.detect_local_minimum_py(traj, orbit) == expected


def test_collision_rules(integrators):
    mu = 0.0121505856
    earth, moon = (-mu, 0.0, 0.0), (1.0 - mu, 0.0, 0.0)
    # Moon hit at sample 0, Earth hit at sample 2: the Earth wins.
    traj = states([(moon[0] + 0.001, 0, 0), (0.5, 0.5, 0), (earth[0], 0.01, 0)])
    assert integrators.check_collision_py(traj, mu, 0.02, 0.005) == (True, "earth", 2)
    assert integrators.check_collision_py(traj[:12], mu, 0.02, 0.005) == (True, "moon", 0)
    # Exactly on the sphere is no collision (0.5 and 0.25 are exact in binary).
    on_sphere = states([(0.5, 0.0, 0.0)])
    assert integrators.check_collision_py(on_sphere, 0.0, 0.5, 0.0) == (False, None, -1)
    assert integrators.check_collision_py(on_sphere, 0.0, 0.5000001, 0.0) == (True, "earth", 0)


@pytest.mark.parametrize("position, radius, expected", [
    # Squares that underflow to 0 read as inside any sphere, squares that
    # overflow as outside every one.
    ((2 * N, 0.0, 0.0), N, (False, None, -1)),
    ((0.0, 0.5 * N, 0.0), N, (True, "earth", 0)),
    ((1e200, 0.0, 0.0), 1e300, (True, "earth", 0)),
    ((0.0, 0.0, -1e300), 1e200, (False, None, -1)),
])
def test_collision_at_extreme_scales(integrators, position, radius, expected):
    assert integrators.check_collision_py(states([position]), 0.0, radius, 0.0) == expected


@pytest.mark.parametrize("component, value", [(1, math.nan), (10, -math.inf)])
def test_collision_refuses_a_state_that_is_not_finite(integrators, component, value):
    # A NaN position compares false with every radius: it answered "no collision".
    traj = [0.0] * 12
    traj[component] = value
    with pytest.raises(ValueError) as e:
        integrators.check_collision_py(traj, 0.01, 0.1, 0.1)
    assert str(e.value) == f"traj_states[{component}] 必须为有限值，得到 {'NaN' if value != value else '-inf'}"


def test_length_checks(integrators):
    with pytest.raises(ValueError) as e:
        integrators.compute_distance_series_py([0.0] * 7, [0.0] * 5)
    assert str(e.value) == "traj_states 展平长度必须是 6 的倍数，得到 7"
    with pytest.raises(ValueError) as e:
        integrators.detect_intersection_py([0.0] * 6, [0.0] * 5, 1.0)
    assert str(e.value) == "orbit_states 展平长度必须是 6 的倍数，得到 5"
    with pytest.raises(ValueError) as e:
        integrators.check_collision_py([0.0] * 13, 0.01, 0.1, 0.1)
    assert str(e.value) == "traj_states 展平长度必须是 6 的倍数，得到 13"
    with pytest.raises(TypeError, match="threshold"):
        integrators.detect_intersection_py([0.0] * 6, [0.0] * 6, "x")


def test_chunked_series_above_ten_million_pairs(integrators):
    # 2001 x 5000 = 10,005,000 pairs take the block-wise path; its values
    # must equal two single-pass halves (each below the split) exactly.
    rng = np.random.default_rng(11)
    traj = rng.normal(size=(2001, 6))
    orbit = list(rng.normal(size=5000 * 6))
    d, idx = integrators.compute_distance_series_py(list(traj.ravel()), orbit)
    d_a, idx_a = integrators.compute_distance_series_py(list(traj[:1000].ravel()), orbit)
    d_b, idx_b = integrators.compute_distance_series_py(list(traj[1000:].ravel()), orbit)
    assert d == d_a + d_b and idx == idx_a + idx_b
    d_ref, idx_ref = nearest_samples(traj[:20].ravel(), orbit)
    np.testing.assert_allclose(d[:20], d_ref, rtol=4 * np.finfo(float).eps)
    assert idx[:20] == list(idx_ref)
