"""Transfer grid search. With mu = 0 the rotating-frame CR3BP is the Kepler
problem (GM = 1) seen from a frame turning at unit rate, so every trajectory
has a closed-form truth: the inertial Kepler orbit rotated back by -t."""
import math
import threading

import numpy as np
import pytest

from search_truth import kepler_propagate, nearest_samples

R0 = 0.5
V_ROT = math.sqrt(1 / R0) - R0  # circular orbit of radius 0.5, rotating frame
DEP = [R0, 0.0, 0.0, 0.0, V_ROT, 0.0]
TARGET = []
for _k in range(64):
    _th = 2 * math.pi * _k / 64
    TARGET += [0.8 * math.cos(_th), 0.8 * math.sin(_th), 0.0, 0.01 * _k, 0.0, 0.0]
# mu, max_transfer_time, integration_dt, intersection_threshold,
# min_distance_threshold, earth radius, moon radius, rtol, atol, max_step
PARAMS = [0.0, 3.0, 0.05, 0.01, 0.02, 0.01, 0.01, 1e-11, 1e-11, 0.1]
FIELDS = [
    "status", "cause", "message", "departure_state", "departure_time", "alpha",
    "transfer_trajectory", "transfer_times", "transfer_time", "min_distance", "min_distance_idx",
    "min_distance_orbit_idx", "dv_departure", "dv_insertion", "intersection_found",
    "intersection_point", "intersection_idx", "first_intersection_idx", "first_intersection_time",
    "first_min_distance_idx", "first_min_distance_time", "local_minimum_found",
    "local_minimum_distance", "local_minimum_idx", "collision_found", "collision_body",
    "collision_idx",
]


def rotating_truth(state, t):
    """Rotating-frame state at t of the mu = 0 problem, from Kepler."""
    x, y, z, vx, vy, vz = state
    r0 = [x, y, z]
    v0 = [vx - y, vy + x, vz]  # inertial velocity = rotating + w x r
    r, v = kepler_propagate(r0, v0, t, 1.0)
    c, s = math.cos(t), math.sin(t)
    xr, yr = c * r[0] + s * r[1], -s * r[0] + c * r[1]
    vxi, vyi = v[0] + r[1], v[1] - r[0]  # remove w x r, then rotate by -t
    return [xr, yr, r[2], c * vxi + s * vyi, -s * vxi + c * vyi, v[2]]


def as_tuple(rec):
    return tuple(getattr(rec, f) for f in FIELDS)


def search(integrators, deps, times, alphas, params=PARAMS, target=TARGET, **kw):
    return integrators.transfer_grid_search_py(deps, times, alphas, target, *params, **kw)


def test_candidate_matches_kepler_truth_and_numpy_geometry(integrators):
    (rec,) = search(integrators, DEP, [7.5], [1.2])
    assert rec.status == "converged" and rec.cause == "none" and rec.message == "找到可行转移候选"
    assert rec.departure_state == DEP and rec.departure_time == 7.5 and rec.alpha == 1.2
    times = rec.transfer_times
    assert len(times) == 61 and times == [i * 3.0 / 60 for i in range(61)]
    traj = np.array(rec.transfer_trajectory).reshape(-1, 6)
    start = DEP[:3] + [v * 1.2 for v in DEP[3:]]
    for i in (0, 20, 60):
        # PD78 at rtol 1e-11 over under half an orbit: 1e-9 absolute.
        np.testing.assert_allclose(traj[i], rotating_truth(start, times[i]), atol=1e-9)
    assert rec.dv_departure == pytest.approx(0.2 * math.hypot(*DEP[3:]), rel=1e-15)
    d, j = nearest_samples(rec.transfer_trajectory, TARGET)
    k = int(np.argmin(d))
    assert (rec.min_distance, rec.min_distance_idx, rec.min_distance_orbit_idx) == (d[k], k, j[k])
    dv = np.linalg.norm(traj[k, 3:] - np.array(TARGET[6 * j[k] + 3: 6 * j[k] + 6]))
    assert rec.dv_insertion == pytest.approx(dv, rel=1e-15)
    assert rec.intersection_found and rec.intersection_idx == k and rec.intersection_point == list(traj[k])
    first = int(np.argmax(d <= 0.01))
    assert rec.first_intersection_idx == first and rec.first_intersection_time == times[first]
    assert rec.transfer_time == 3.0 and not rec.collision_found and rec.collision_idx == -1


def test_outcomes(integrators):
    infeasible_params = list(PARAMS)
    infeasible_params[3:5] = [1e-6, 1e-6]
    (rec,) = search(integrators, DEP, [0.0], [1.1], params=infeasible_params)
    assert (rec.status, rec.cause, rec.message) == ("infeasible", "no_intersection", "未达到目标轨道")
    assert rec.transfer_trajectory is None and rec.transfer_times is None
    assert rec.min_distance > 1e-6 and rec.first_intersection_idx is None

    # Nearly at rest in inertial space at 0.9, the probe falls towards the
    # centre through an Earth sphere of 0.2 (free fall takes about 0.95).
    collide = list(PARAMS)
    collide[5] = 0.2
    (rec,) = search(integrators, [0.9, 0, 0, 0, -0.8, 0], [0.0], [1.0], params=collide)
    assert (rec.status, rec.cause, rec.message) == ("collision", "body_collision", "发生天体碰撞")
    assert rec.collision_found and rec.collision_body == "earth" and rec.collision_idx > 0
    traj = np.array(rotating_truth([0.9, 0, 0, 0, -0.8, 0], 0.05 * rec.collision_idx))
    assert np.linalg.norm(traj[:3]) < 0.2
    assert rec.transfer_trajectory is None and rec.transfer_times is None
    assert rec.min_distance is not None and rec.local_minimum_distance is not None

    failing = list(PARAMS)
    failing[9] = 1e-300  # a step limit far below the minimum step: a collapse
    (rec,) = search(integrators, DEP, [2.0], [1.5], params=failing)
    assert as_tuple(rec) == (
        "failed", "integration_failed", "转移轨迹积分失败", DEP, 2.0, 1.5, None, None, None, None,
        None, None, 1e10, None, False, None, -1, None, None, None, None, False, math.inf, -1,
        False, None, -1,
    )


def test_threshold_equal_to_minimum(integrators):
    (rec,) = search(integrators, DEP, [0.0], [1.2])
    p = list(PARAMS)
    p[3] = rec.min_distance
    p[4] = 0.0
    (eq,) = search(integrators, DEP, [0.0], [1.2], params=p)
    assert not eq.intersection_found and eq.intersection_point is None and eq.intersection_idx == -1
    assert eq.first_intersection_idx == rec.min_distance_idx
    assert eq.status == "infeasible"


def test_samples_and_scaling_edges(integrators):
    p = list(PARAMS)
    p[1:3] = [10.0, 3.0]
    p[3] = 10.0  # everything is an intersection, so trajectories are kept
    still = [0.6, 0.0, 0.0, 0.0, 0.0, 0.0]
    recs = search(integrators, still, [0.0], [1.0, 2.5], params=p)
    assert recs[0].transfer_times == [0.0, 10 / 3, 20 / 3, 10.0]
    assert recs[0].transfer_trajectory == recs[1].transfer_trajectory
    assert recs[0].dv_departure == recs[1].dv_departure == 0.0
    p[1:3] = [1.0, 5.0]
    (rec,) = search(integrators, DEP, [0.0], [1.0], params=p)
    assert rec.transfer_times == [0.0, 1.0] and rec.dv_departure == 0.0
    np.testing.assert_allclose(rec.transfer_trajectory[6:], rotating_truth(DEP, 1.0), atol=1e-9)


def test_sample_count_beyond_memory_is_a_memory_error(integrators):
    p = list(PARAMS)
    p[1:3] = [1.0, 1e-19]  # 1e19 + 1 samples: more than any vector of doubles can hold
    for parallel in (False, True):
        with pytest.raises(MemoryError):
            search(integrators, DEP, [0.0], [1.0, 1.1], params=p, parallel=parallel)


@pytest.mark.not_under_sanitizer("an address-space limit and the sanitizer's shadow memory exclude each other")
@pytest.mark.parametrize("entry", ["transfer_grid_search_py", "transfer_grid_search_serial_py"])
def test_samples_beyond_memory_are_refused_at_once(count_refused_for_memory, entry):
    # 2^31 + 1 samples of some hundred bytes each in one cell: 2.7e11 bytes.
    p = list(PARAMS)
    p[1:3] = [1.0, 2.0 ** -31]
    count_refused_for_memory(f"m.{entry}({DEP}, [0.0], [1.0], {TARGET}, *{p})",
                             "每格点样本数", 2 ** 31 + 1)


def test_order_serial_parallel_and_progress(integrators, monkeypatch):
    deps = DEP + [0.55, 0.0, 0.0, 0.0, 0.9, 0.0]
    alphas = [1.0, 1.1, 1.2]
    calls = []
    serial = integrators.transfer_grid_search_serial_py(
        deps, [0.0, 1.0], alphas, TARGET, *PARAMS, progress_callback=calls.append
    )
    assert sum(calls) == 2 and all(c > 0 for c in calls)
    assert [(r.departure_time, r.alpha) for r in serial] == [(t, a) for t in (0.0, 1.0) for a in alphas]
    assert serial[4].departure_state == deps[6:] and serial[4].alpha == 1.1
    ref = [as_tuple(r) for r in serial]
    for kw in (dict(parallel=True), dict(parallel=True, n_workers=0), dict(n_workers=3),
               dict(parallel=False, n_workers=8)):
        calls.clear()
        out = search(integrators, deps, [0.0, 1.0], alphas, progress_callback=calls.append, **kw)
        assert [as_tuple(r) for r in out] == ref
        assert sum(calls) == 2
    monkeypatch.setenv("TAVEX_SEARCH_PARALLEL", "0")
    assert [as_tuple(r) for r in search(integrators, deps, [0.0, 1.0], alphas)] == ref


def test_callback_failures_do_not_stop_the_search(integrators):
    seen = []

    def boom(n):
        seen.append((n, threading.current_thread() is threading.main_thread()))
        raise RuntimeError("ignored")

    out = search(integrators, DEP * 3, [0.0, 1.0, 2.0], [1.0], progress_callback=boom)
    assert len(out) == 3 and sum(n for n, _ in seen) == 3
    assert not any(on_main for _, on_main in seen)  # called from the progress thread
    assert len(search(integrators, DEP, [0.0], [1.0], progress_callback=42)) == 1
    calls = []
    assert search(integrators, DEP, [0.0], [], progress_callback=calls.append) == []
    assert search(integrators, [], [], [1.0], progress_callback=calls.append) == []
    assert calls == []


@pytest.mark.parametrize(
    "deps, times, target, text",
    [
        ([0.0] * 7, [0.0], TARGET, "dep_states 展平长度必须是 6 的倍数，得到 7"),
        (DEP, [0.0, 1.0], [0.0] * 5, "dep_times 长度 (2) 须等于 n_dep (1)"),
        (DEP, [0.0], [0.0] * 5, "arrival_states 展平长度必须是 6 的倍数，得到 5"),
        ([], [], [], "arrival_states 不能为空"),
    ],
)
def test_shape_failures(integrators, deps, times, target, text):
    for entry in (integrators.transfer_grid_search_py, integrators.transfer_grid_search_serial_py):
        calls = []
        with pytest.raises(ValueError) as e:
            entry(deps, times, [1.0], target, *PARAMS, progress_callback=calls.append)
        assert str(e.value) == text and calls == []


def test_result_class_is_read_only(integrators):
    (rec,) = search(integrators, DEP, [0.0], [1.2])
    cls = integrators.TransferPointResult
    assert type(rec) is cls
    with pytest.raises(AttributeError):
        rec.status = "x"
    with pytest.raises(TypeError):
        cls()
    assert rec.transfer_trajectory is not rec.transfer_trajectory  # a new list per read
    names = [n for n in vars(cls) if not n.startswith("__")]
    assert names == FIELDS
    with pytest.raises(TypeError, match="progress_callback|parallel"):
        integrators.transfer_grid_search_serial_py(DEP, [0.0], [1.0], TARGET, *PARAMS, parallel=True)
