"""Porkchop grids: cells against single Lambert solves, orbit end points
against an independent scipy propagation of the CR3BP, serial and parallel
forms bit for bit, and the argument checks."""
import math
import re

import numpy as np
import pytest
from scipy.integrate import solve_ivp

MU = 0.0121505856  # Earth-Moon mass parameter
ORBIT = [0.8, 0.0, 0.0, 0.0, 0.4, 0.0]
PERIOD = 2.0
SETTINGS = dict(mu_cr3bp=MU, rtol=1e-12, atol=1e-12, max_step=0.05)


def cr3bp_rhs(t, s):
    x, y, z, vx, vy, vz = s
    r1 = math.sqrt((x + MU) ** 2 + y * y + z * z) ** 3
    r2 = math.sqrt((x - 1 + MU) ** 2 + y * y + z * z) ** 3
    ax = 2 * vy + x - (1 - MU) * (x + MU) / r1 - MU * (x - 1 + MU) / r2
    ay = -2 * vx + y - (1 - MU) * y / r1 - MU * y / r2
    az = -(1 - MU) * z / r1 - MU * z / r2
    return [vx, vy, vz, ax, ay, az]


def orbit_state_at(dt):
    """The orbit's state dt after its time origin (scipy DOP853)."""
    if dt == 0:
        return list(ORBIT)
    sol = solve_ivp(cr3bp_rhs, (0, dt), ORBIT, method="DOP853", rtol=1e-13, atol=1e-14)
    return list(sol.y[:, -1])


def cell_dv(integrators, dep, arr, tof, mu_central, revs=0):
    try:
        out = integrators.lambert_izzo_py(dep[:3], arr[:3], tof, mu_central, False, revs)
    except ValueError:
        return math.nan, math.nan
    return (
        float(np.linalg.norm(np.subtract(out["v0"], dep[3:]))),
        float(np.linalg.norm(np.subtract(out["vf"], arr[3:]))),
    )


def grid_args(t_dep, tof, dep, arr, **kw):
    args = dict(
        t_dep=t_dep, tof=tof,
        dep_kind=dep[0], dep_state=dep[1], dep_t0=0.0, dep_period=PERIOD,
        arr_kind=arr[0], arr_state=arr[1], arr_t0=0.0, arr_period=PERIOD,
        mu_cr3bp=None, rtol=None, atol=None, max_step=None,
        mu_central=1.0, long_way=False, revs=0,
    )
    args.update(kw)
    return args


def test_states_grid_cells_and_layout(integrators):
    rng = np.random.default_rng(3)
    n, m = 3, 4
    tof = [0.4, 0.9, 1.7, 2.5]
    dep = rng.normal(size=(n, 6)) + [1.5, 0, 0, 0, 0, 0]
    arr = rng.normal(size=(n * m, 6)) + [0, 1.5, 0, 0, 0, 0]
    dv1, dv2 = integrators.porkchop_grid_states_py(
        list(dep.ravel()), list(arr.ravel()), tof, 1.0, False, 0, parallel=False
    )
    assert len(dv1) == len(dv2) == n * m
    for i in range(n):
        for j in range(m):
            e1, e2 = cell_dv(integrators, list(dep[i]), list(arr[i * m + j]), tof[j], 1.0)
            # Same solve, norms summed in another order: a few ulps.
            assert dv1[i * m + j] == pytest.approx(e1, rel=1e-14)
            assert dv2[i * m + j] == pytest.approx(e2, rel=1e-14)


def test_cell_below_multi_revolution_minimum_is_nan(integrators):
    dep = [1.0, 0, 0, 0, 1.0, 0]
    arr = [0, 1.2, 0, -0.9, 0, 0]
    tof = [3.0, 12.0, 20.0]  # the first is below the one-revolution minimum
    dv1, dv2 = integrators.porkchop_grid_states_py(dep, arr * 3, tof, 1.0, False, 1)
    assert math.isnan(dv1[0]) and math.isnan(dv2[0])
    assert all(math.isfinite(v) for v in dv1[1:] + dv2[1:])
    assert dv1[1] == pytest.approx(cell_dv(integrators, dep, arr, 12.0, 1.0, revs=1)[0], rel=1e-14)


def test_serial_and_parallel_are_bit_identical(integrators, monkeypatch):
    rng = np.random.default_rng(5)
    dep = list((rng.normal(size=(7, 6)) + [1.5, 0, 0, 0, 0, 0]).ravel())
    tof = list(rng.uniform(0.2, 3.0, size=9))
    arr = list((rng.normal(size=(63, 6)) + [0, 1.5, 0, 0, 0, 0]).ravel())
    serial = integrators.porkchop_grid_states_py(dep, arr, tof, 1.0, True, 0, parallel=False)
    parallel = integrators.porkchop_grid_states_py(dep, arr, tof, 1.0, True, 0, parallel=True)
    monkeypatch.setenv("TAVEX_PORKCHOP_PARALLEL", "0")
    by_switch = integrators.porkchop_grid_states_py(dep, arr, tof, 1.0, True, 0)
    as_bits = lambda lists: [np.array(v).view(np.uint64).tolist() for v in lists]
    assert as_bits(serial) == as_bits(parallel) == as_bits(by_switch)

    args = grid_args([0.1, 0.7, 1.3], [0.5, 1.1], ("orbit", ORBIT), ("orbit", ORBIT), **SETTINGS)
    grids = [integrators.porkchop_grid_py(**args, parallel=p) for p in (False, True, None)]
    monkeypatch.delenv("TAVEX_PORKCHOP_PARALLEL")
    grids.append(integrators.porkchop_grid_py(**args))
    assert all(as_bits(g) == as_bits(grids[0]) for g in grids)


def test_orbit_end_points_follow_the_cr3bp(integrators):
    t_dep = [0.3, -0.5]  # -0.5 wraps to 1.5
    tof = [0.6, 1.9]
    dv1, dv2 = integrators.porkchop_grid_py(
        **grid_args(t_dep, tof, ("orbit", ORBIT), ("orbit", ORBIT), **SETTINGS)
    )
    for i, t in enumerate(t_dep):
        dep = orbit_state_at(math.fmod(t, PERIOD) % PERIOD)
        for j, dt in enumerate(tof):
            arr = orbit_state_at(math.fmod(t + dt, PERIOD) % PERIOD)
            e1, e2 = cell_dv(integrators, dep, arr, dt, 1.0)
            # Both propagations hold ~1e-11 over two time units; the Lambert
            # map amplifies it by the conditioning of the cell.
            assert dv1[i * 2 + j] == pytest.approx(e1, rel=1e-7)
            assert dv2[i * 2 + j] == pytest.approx(e2, rel=1e-7)


def test_orbit_at_a_whole_period_is_its_initial_state(integrators):
    # t - t0 an exact multiple of the period: no propagation at all, so the
    # orbit behaves exactly like a fixed state; a negative period acts as
    # its absolute value.
    fixed = [1.3, 0.2, 0.0, 0.0, 0.7, 0.1]
    as_orbit = integrators.porkchop_grid_py(
        **grid_args([2.0, -4.0], [0.8], ("orbit", ORBIT), ("state", fixed), **SETTINGS)
    )
    neg = dict(SETTINGS)
    neg_args = grid_args([2.0, -4.0], [0.8], ("orbit", ORBIT), ("state", fixed), **neg)
    neg_args["dep_period"] = -PERIOD
    as_neg = integrators.porkchop_grid_py(**neg_args)
    as_state = integrators.porkchop_grid_py(
        **grid_args([2.0, -4.0], [0.8], ("state", ORBIT), ("state", fixed))
    )
    assert as_orbit == as_state == as_neg


def test_state_end_points_and_empty_grids(integrators):
    a, b = [1.0, 0, 0, 0, 1.0, 0], [0, 1.1, 0, -1.0, 0, 0]
    dv1, dv2 = integrators.porkchop_grid_py(**grid_args([0.0, 5.0], [1.0, 2.0], ("state", a), ("state", b)))
    assert dv1[0] == dv1[2] and dv1[1] == dv1[3]
    assert ([dv1[0]], [dv2[0]]) == integrators.porkchop_grid_states_py(a, b, [1.0], 1.0, False, 0)
    assert integrators.porkchop_grid_py(**grid_args([], [1.0], ("orbit", ORBIT), ("state", b), **SETTINGS)) == ([], [])
    assert integrators.porkchop_grid_py(**grid_args([0.0], [], ("orbit", ORBIT), ("orbit", b), **SETTINGS)) == ([], [])
    assert integrators.porkchop_grid_states_py([], [], [1.0], 1.0, False, 0) == ([], [])


@pytest.mark.parametrize(
    "dep, arr, kw, text",
    [
        (("orbit", ORBIT[:5]), ("Orbit", ORBIT), {}, "终端状态长度必须为 6，得到 5"),
        (("orbit", ORBIT), ("Orbit", ORBIT), {}, '终端类型必须是 \'orbit\' 或 \'state\'，得到 "Orbit"'),
        (("state", ORBIT), ("x\"y", ORBIT), {}, '终端类型必须是 \'orbit\' 或 \'state\'，得到 "x\\"y"'),
        (("state", ORBIT), ("orbit", ORBIT), dict(SETTINGS, atol=None), "含 orbit 终端时 mu_cr3bp、rtol、atol、max_step 均必填"),
        (("state", ORBIT), ("orbit", ORBIT), dict(SETTINGS, max_step=-0.1), "max_step 必须为正的有限值，得到 -0.1"),
        (("state", ORBIT), ("orbit", ORBIT), dict(SETTINGS, max_step=0.0), "max_step 必须为正的有限值，得到 0"),
        # The bound must be given with an orbit end point: +inf is no bound.
        (("state", ORBIT), ("orbit", ORBIT), dict(SETTINGS, max_step=math.inf), "max_step 必须为正的有限值，得到 inf"),
    ],
)
def test_grid_argument_checks(integrators, dep, arr, kw, text):
    with pytest.raises(ValueError) as e:
        integrators.porkchop_grid_py(**grid_args([0.0], [1.0], dep, arr, **kw))
    assert str(e.value) == text


def test_states_argument_checks(integrators):
    with pytest.raises(ValueError) as e:
        integrators.porkchop_grid_states_py([0.0] * 13, [], [1.0], 1.0, False, 0)
    assert str(e.value) == "dep_states 长度必须为 6 的整数倍，得到 13"
    with pytest.raises(ValueError) as e:
        integrators.porkchop_grid_states_py([0.0] * 12, [0.0] * 30, [1.0, 2.0, 3.0], 1.0, False, 0)
    assert str(e.value) == "arr_states 长度必须为 n*m*6 = 36，得到 30"
    with pytest.raises(TypeError, match="parallel"):
        integrators.porkchop_grid_states_py([], [], [], 1.0, False, 0, parallel=1)


def test_propagation_failure_carries_the_context(integrators, host_exceptions):
    args = grid_args([0.0, 0.5], [1.0], ("state", ORBIT), ("orbit", ORBIT), **dict(SETTINGS, max_step=1e-300))
    for parallel in (False, True):
        with pytest.raises(host_exceptions.PropagationFailure) as e:
            integrators.porkchop_grid_py(**args, parallel=parallel)
        # A step limit below one tick of the clock is refused before any step.
        assert str(e.value).startswith("CR3BP 轨道状态传播失败: porkchop 终端状态传播失败（t=")
        assert re.search(r"）：max_step \(1e-300\) is below one tick of the clock at t=", str(e.value))
    with pytest.raises(host_exceptions.PropagationFailure) as e:
        integrators.porkchop_grid_py(**dict(args, tof=[0.5]), parallel=False)
    assert str(e.value).startswith("CR3BP 轨道状态传播失败: porkchop 终端状态传播失败（t=0.5）：max_step (")
    assert str(e.value).endswith(
        # 0.5 is a power of two: a run that ends there passes through the
        # finer side, whose tick is 2^-54.
        ") is below one tick of the clock at t=0.5 (5.551115123125783e-17): "
        "no step of it can move the run"
    )


def test_propagation_failure_without_host_is_runtime_error(integrators, no_host_exceptions):
    args = grid_args([0.0], [0.5], ("state", ORBIT), ("orbit", ORBIT), **dict(SETTINGS, max_step=1e-300))
    with pytest.raises(RuntimeError, match="^CR3BP 轨道状态传播失败: "):
        integrators.porkchop_grid_py(**args)


def test_orbit_with_zero_period_is_refused(integrators, host_exceptions):
    args = grid_args([0.3], [0.5], ("orbit", ORBIT), ("state", ORBIT), **SETTINGS)
    args["dep_period"] = 0.0
    with pytest.raises(host_exceptions.PropagationFailure) as e:
        integrators.porkchop_grid_py(**args)
    assert str(e.value) == "CR3BP 轨道状态传播失败: porkchop 轨道终端的时间或周期无效（t=0.3，周期=0）"


def test_output_times_beyond_memory_are_a_memory_error(integrators):
    # dt = 1e19 asks for 1e21 output times, more than any vector can hold.
    args = grid_args([1e19], [0.5], ("orbit", ORBIT), ("state", ORBIT), **SETTINGS)
    args["dep_period"] = 1e20
    for parallel in (False, True):
        with pytest.raises(MemoryError):
            integrators.porkchop_grid_py(**args, parallel=parallel)


# 2^16 x 2^16 cells from two short lists, at a hundred bytes or so each.
N = 2 ** 16
STATE_ENDS = "'state', [7000., 0, 0, 0, 7.5, 0], 0., 0., 'state', [0, 7000., 0, -7.5, 0, 0], 0., 0."


@pytest.mark.not_under_sanitizer("an address-space limit and the sanitizer's shadow memory exclude each other")
@pytest.mark.parametrize("call, name, english", [
    (f"m.porkchop_grid_py([0.0] * {N}, [1e3] * {N}, {STATE_ENDS}, None, None, None, None, "
     "398600.4418, False, 0)", "len(t_dep) × len(tof)", False),
    (f"m.lambert_batch_py([[7000., 0, 0, 0, 7000., 0]] * {N}, [1e3] * {N}, 398600.4418, False, 0)",
     "len(geometries) × len(tofs)", True),
])
def test_grids_beyond_memory_are_refused_at_once(count_refused_for_memory, call, name, english):
    count_refused_for_memory(call, name, N * N, english=english)
