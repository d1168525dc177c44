"""Weak-stability-boundary search: candidates recomputed in numpy from
scipy DOP853 propagation of the bicircular model, grid and filter edges,
serial/parallel agreement and progress totals."""
import math
import re

import numpy as np
import pytest
from scipy.integrate import solve_ivp

from cr3bp_truth import MU_EM, bcr4bp_eom, propagate_bcr4bp

# Earth-Moon-Sun bicircular model: L* (km), T* (s), Sun mass over the
# Earth-Moon mass, Sun distance and synodic rate in Earth-Moon units
# (Simó, Gómez, Jorba & Masdemont 1995, Table 1 values).
L_STAR, T_STAR = 384400.0, 375190.25
MU_SUN, SUN_DISTANCE, SUN_RATE = 328900.54, 388.81, -0.925195985
MOON_RADIUS_KM = 1737.4

ATTRS = ["sun_phase0", "departure_phase", "tof_sec", "departure_state", "perilune_state",
         "perilune_alt_km", "perilune_time_dim", "arrival_state", "h2_kepler", "dv_departure",
         "dv_arrival", "total_dv", "arrival_time_dim"]

# A departure 200 km above the Earth, its velocity along -y, and a target
# whose radius (0.81) the trajectories cross after their perilune (0.60 to
# 0.69 from the origin) within the two days they are flown.
DEPARTURE = [-MU_EM - (6378.137 + 200.0) / L_STAR, 0.0, 0.0, 0.0, -1.0, 0.0]
TARGET = [0.75, 0.3, 0.0, 0.02, 0.1, 0.0]


def search_args(**change):
    kw = dict(departure_state=DEPARTURE, target_state=TARGET, mu=MU_EM, mu_sun=MU_SUN,
              sun_distance=SUN_DISTANCE, sun_angular_rate=SUN_RATE, sun_phase_min=0.0,
              sun_phase_max=2 * math.pi, n_sun_phase=2, departure_phase_min=-0.3,
              departure_phase_max=0.3, n_departure_phase=3, tof_min_sec=2 * 86400.0,
              tof_max_sec=3 * 86400.0, n_tof=1, perilune_alt_min=-1e9, perilune_alt_max=1e9,
              max_total_dv=1e9, h2_energy_threshold=1e9, tli_speed_factor=1.3,
              n_propagation_samples=80, rtol=1e-12, atol=1e-12, max_step=0.05, max_steps=100000,
              secondary_radius_km=MOON_RADIUS_KM, characteristic_length_km=L_STAR,
              characteristic_time_sec=T_STAR)
    kw.update(change)
    return kw


def as_tuple(c):
    return tuple(getattr(c, a) for a in ATTRS)


def departure(kw, theta):
    """(departure state, rotated velocity) of departure phase theta."""
    d = np.array(kw["departure_state"], float)
    c, s = math.cos(theta), math.sin(theta)
    rot = np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])
    r, v_rot = rot @ d[:3], rot @ d[3:]
    v_tli = kw["tli_speed_factor"] * math.sqrt(2 * (1 - kw["mu"]) / np.linalg.norm(d[:3]))
    return np.concatenate([r, v_tli * v_rot / np.linalg.norm(v_rot)]), v_rot


def reference_point(kw, sun_phase0, theta, tof_sec):
    """One grid point: rotation, TLI speed, scipy propagation, then the
    perilune and arrival rules evaluated on the records in numpy."""
    mu = kw["mu"]
    dep, v_rot = departure(kw, theta)
    n = kw["n_propagation_samples"]
    tof_dim = tof_sec / kw["characteristic_time_sec"]
    t = np.array([m * tof_dim / (n - 1) for m in range(n)])
    sun = (kw["mu_sun"], kw["sun_distance"], kw["sun_angular_rate"], sun_phase0)
    x = propagate_bcr4bp(dep, t, mu, sun)
    moon = np.array([1 - mu, 0.0, 0.0])

    def f(st):
        return (st[:3] - moon) @ st[3:]
    fk = np.array([f(st) for st in x])
    # The first minimum of the distance along the records: approaching at
    # record k, no longer at k + 1 (a backward flight reverses the rate). A
    # departure across the line to the Moon has a rate of rounding size.
    approach = -np.sign(tof_dim) * fk
    if abs(fk[0]) <= 64 * np.finfo(float).eps * np.linalg.norm(x[0, :3] - moon) * np.linalg.norm(
            x[0, 3:]):
        approach[0] = 0.0
    k0 = next((k for k in range(n - 1) if approach[k] > 0 >= approach[k + 1]), None)
    if k0 is None:
        return None
    # Bisection on the line between the two records, kept as (near, far)
    # from record k0 so that it also narrows in backward time.
    near, far, fp = t[k0], t[k0 + 1], fk[k0]
    for _ in range(50):
        mid = 0.5 * (near + far)
        peri = x[k0] + (mid - t[k0]) / (t[k0 + 1] - t[k0]) * (x[k0 + 1] - x[k0])
        fm = f(peri)
        if fm == 0 or 0.5 * abs(far - near) < 1e-14:
            break
        if fp * fm < 0:
            far = mid
        else:
            near, fp = mid, fm
    dist = np.linalg.norm(peri[:3] - moon)
    alt = kw["characteristic_length_km"] * dist - kw["secondary_radius_km"]
    # Inertial velocity relative to the Moon: rotating velocity + ẑ × (r − r_moon).
    w = peri[3:] + np.cross([0.0, 0.0, 1.0], peri[:3] - moon)
    h2 = 0.5 * w @ w - mu / dist
    rad = np.linalg.norm(np.array(kw["target_state"][:3]))
    dk = np.linalg.norm(x[:, :3], axis=1)
    t_arr, arr = tof_dim, x[-1]
    for k in range(k0, n - 1):
        if (dk[k] - rad) * (dk[k + 1] - rad) <= 0:
            frac = (rad - dk[k]) / (dk[k + 1] - dk[k])
            t_arr = t[k] + frac * (t[k + 1] - t[k])
            arr = x[k] + frac * (x[k + 1] - x[k])
            break
    dv_dep = np.linalg.norm(dep[3:] - v_rot)
    dv_arr = np.linalg.norm(arr[3:] - np.array(kw["target_state"][3:]))
    return dict(
        sun_phase0=sun_phase0, departure_phase=theta, tof_sec=T_STAR * t_arr,
        departure_state=dep, perilune_state=peri, perilune_alt_km=alt, perilune_time_dim=mid,
        arrival_state=arr, h2_kepler=h2, dv_departure=dv_dep, dv_arrival=dv_arr,
        total_dv=dv_dep + dv_arr, arrival_time_dim=t_arr)


def filters(kw, ref):
    """(inside the altitude window, kept) under the settings of kw."""
    budget = kw["max_total_dv"] * kw["characteristic_time_sec"] / kw["characteristic_length_km"]
    in_window = kw["perilune_alt_min"] <= ref["perilune_alt_km"] <= kw["perilune_alt_max"]
    return in_window, (in_window and ref["h2_kepler"] < kw["h2_energy_threshold"]
                       and ref["total_dv"] <= budget)


def midway(values, i):
    v = sorted(values)
    assert v[i + 1] - v[i] > 1e-6 * max(1.0, abs(v[i]))  # margin over the 1e-7 agreement
    return 0.5 * (v[i] + v[i + 1])


def test_candidates_match_numpy_recomputation(integrators):
    kw = search_args()
    points = [(sp, -0.3 + k * 0.6 / 3) for sp in (0.0, math.pi) for k in range(3)]
    refs = [reference_point(kw, sp, th, 2 * 86400.0) for sp, th in points]
    # The two Sun phases give near-equal pairs; the altitude window and the
    # energy threshold are set between pairs, so each rejects one pair.
    kw.update(perilune_alt_min=midway([r["perilune_alt_km"] for r in refs], 1),
              h2_energy_threshold=midway([r["h2_kepler"] for r in refs], 3))
    out, n_failures, n_perilune = integrators.wsb_search_py(**kw)
    flags = [filters(kw, r) for r in refs]
    kept = sorted((r for r, f in zip(refs, flags) if f[1]), key=lambda c: c["total_dv"])
    assert n_failures == 0 and n_perilune == sum(f[0] for f in flags) == 4
    assert len(out) == len(kept) == 2
    for got, ref in zip(out, kept):
        assert (got.sun_phase0, got.departure_phase) == (ref["sun_phase0"], ref["departure_phase"])
        # Departure: rotation and rescaling only, a few ulps.
        assert np.allclose(got.departure_state, ref["departure_state"], rtol=1e-15, atol=1e-15)
        # Everything downstream carries both propagators' errors (~1e-10
        # relative at rtol 1e-12/1e-13 over two days); 1e-7 is the budget.
        for a in ATTRS[2:]:
            assert np.allclose(getattr(got, a), ref[a], rtol=1e-7, atol=1e-9), a
        assert got.arrival_time_dim < 2 * 86400.0 / T_STAR  # the target radius was crossed


def closest_approaches(state, sun_phase0, t_end):
    """Times from 0 to t_end (either sign) of the minima of the distance to
    the Moon, in the order flown, and the state at the first, on a scipy
    DOP853 propagation of the bicircular model (rtol 1e-12)."""
    def range_rate(t, s, *model):
        return (s[0] - (1 - MU_EM)) * s[3] + s[1] * s[4] + s[2] * s[5]
    # Falling, then rising as flown: scipy takes the direction in the order
    # it integrates, and backwards in time the range rate changes sign.
    range_rate.direction = 1 if t_end > 0 else -1
    sol = solve_ivp(bcr4bp_eom, (0.0, t_end), np.asarray(state, float), method="DOP853",
                    rtol=1e-12, atol=1e-12, events=range_rate,
                    args=(MU_EM, MU_SUN, SUN_DISTANCE, SUN_RATE, sun_phase0))
    assert sol.success
    # A departure across the line to the Moon is a turning point at t = 0
    # (an event there), not an approach.
    later = np.abs(sol.t_events[0]) > 1e-12
    first = sol.y_events[0][later][0] if later.any() else None
    return sol.t_events[0][later], first


def test_every_perilune_is_the_first_closest_approach(integrators):
    # Hyperbolic departures 200 km above the Earth all round the compass and
    # open filters: every grid point with a closest approach to the Moon is
    # kept, whichever the arrival.
    kw = search_args(target_state=[1 - MU_EM + (MOON_RADIUS_KM + 100.0) / L_STAR, 0, 0, 0,
                                   1.63 * T_STAR / L_STAR, 0],
                     departure_phase_min=0.0, departure_phase_max=2 * math.pi,
                     n_departure_phase=16, tof_min_sec=3 * 86400.0, tof_max_sec=30 * 86400.0,
                     n_tof=2, perilune_alt_min=0.0, perilune_alt_max=1e6, h2_energy_threshold=50.0,
                     n_propagation_samples=2000, max_steps=2000000)
    out, n_failures, _ = integrators.wsb_search_py(**kw)
    assert n_failures == 0 and len(out) > 0
    spacing = 30 * 86400.0 / T_STAR / 1999  # the longer flight's record spacing
    for c in out:
        times, first = closest_approaches(c.departure_state, c.sun_phase0,
                                          c.perilune_time_dim + 2 * spacing)
        # The first minimum after departure, between the records around it.
        assert len(times) and abs(times[0] - c.perilune_time_dim) <= spacing, (
            c.sun_phase0, c.departure_phase, c.perilune_time_dim, times)
        # Linear interpolation between records 22 minutes apart: ~10 km.
        alt = L_STAR * math.dist(first[:3], [1 - MU_EM, 0, 0]) - MOON_RADIUS_KM
        assert abs(c.perilune_alt_km - alt) < 30.0
    # Phases 0 and pi both leave across the line to the Moon (pi only up to
    # rounding); each is kept once per flight time that reaches a closest
    # approach after the departure.
    for sun_phase0 in (0.0, math.pi):
        for theta in (0.0, math.pi):
            times, _ = closest_approaches(departure(kw, theta)[0], sun_phase0, 30 * 86400 / T_STAR)
            reached = sum(bool(len(times)) and times[0] <= tof / T_STAR
                          for tof in (3 * 86400.0, 30 * 86400.0))
            kept = [c for c in out if (c.sun_phase0, c.departure_phase) == (sun_phase0, theta)]
            assert len(kept) == reached, (sun_phase0, theta, times)


# Departure phases of many turns, pi + 2 pi k formed in doubles as callers
# do: the departure still leaves across the line to the Moon, its range
# rate now holding the rounding of a phase of hundreds of radians.
@pytest.mark.parametrize("turns", [0, 30, 1000])
def test_departure_phase_of_many_turns(integrators, turns):
    theta = math.pi + 2 * math.pi * turns
    tof = 3 * 86400.0
    kw = search_args(target_state=[1 - MU_EM + (MOON_RADIUS_KM + 100.0) / L_STAR, 0, 0, 0,
                                   1.63 * T_STAR / L_STAR, 0],
                     n_sun_phase=1, departure_phase_min=theta, departure_phase_max=theta + 1.0,
                     n_departure_phase=1, tof_min_sec=tof, perilune_alt_min=0.0,
                     perilune_alt_max=1e6, h2_energy_threshold=50.0, n_propagation_samples=2000,
                     max_steps=2000000)
    out, n_failures, _ = integrators.wsb_search_py(**kw)
    times, _ = closest_approaches(departure(kw, theta)[0], 0.0, tof / T_STAR)
    # Kept exactly when a closest approach follows the departure, there.
    assert n_failures == 0 and len(out) == min(len(times), 1), [c.perilune_time_dim for c in out]
    spacing = tof / T_STAR / 1999
    assert all(abs(c.perilune_time_dim - times[0]) <= spacing for c in out)


@pytest.mark.not_under_sanitizer("an address-space limit and the sanitizer's shadow memory exclude each other")
def test_samples_beyond_memory_are_refused_at_once(count_refused_for_memory):
    # 2^31 output times, times and states of one propagation: 1.4e11 bytes.
    kw = search_args(n_propagation_samples=2 ** 31, n_sun_phase=1, n_departure_phase=1)
    count_refused_for_memory(f"m.wsb_search_py(**{kw})", "n_propagation_samples", 2 ** 31)


@pytest.mark.not_under_sanitizer("an address-space limit and the sanitizer's shadow memory exclude each other")
def test_an_allocation_that_fails_says_where(memory_guarded):
    # 2^28 samples fit the machine (1.7e10 bytes) but not a child that may
    # grow by 1 GiB: the allocation fails inside, and still says so.
    kw = search_args(n_propagation_samples=2 ** 28, n_sun_phase=1, n_departure_phase=1)
    stdout = memory_guarded(f"m.wsb_search_py(**{kw})")
    # (A machine of less memory refuses the count up front instead.)
    inside = r"wsb_search_py: out of memory, an allocation of this call failed\n"
    up_front = r"n_propagation_samples = 268435456 需要至少 \S+ 字节，超过本进程可用内存 \S+ 字节\n"
    assert re.fullmatch(f"{inside}|{up_front}", stdout), stdout


def test_backward_flight_refines_the_perilune_between_its_records(integrators):
    kw = search_args(tof_min_sec=-2 * 86400.0, n_sun_phase=1)
    refs = [reference_point(kw, 0.0, -0.3 + k * 0.6 / 3, -2 * 86400.0) for k in range(3)]
    refs = sorted((r for r in refs if r is not None), key=lambda c: c["total_dv"])
    out, n_failures, n_perilune = integrators.wsb_search_py(**kw)
    assert (n_failures, n_perilune) == (0, len(refs)) and len(out) == len(refs) > 0
    spacing = 2 * 86400.0 / T_STAR / 79  # the record spacing
    for got, ref in zip(out, refs):
        for a in ATTRS[2:]:
            assert np.allclose(getattr(got, a), ref[a], rtol=1e-7, atol=1e-9), a
        # Flown backwards, the perilune is still the first closest approach
        # met from the departure, between the records around it.
        times, _ = closest_approaches(got.departure_state, got.sun_phase0,
                                      got.perilune_time_dim - 2 * spacing)
        assert len(times) and abs(times[0] - got.perilune_time_dim) <= spacing, times


def small_args(**change):
    """Dimensionless units (L* = T* = 1) and no Sun: budgets, altitudes and
    times pass through unscaled, and the Sun phase changes nothing."""
    kw = search_args(mu_sun=0.0, characteristic_length_km=1.0, characteristic_time_sec=1.0,
                     secondary_radius_km=0.0, tli_speed_factor=0.8, sun_phase_min=0.0,
                     sun_phase_max=2 * math.pi, n_sun_phase=2, departure_phase_min=0.0,
                     departure_phase_max=2 * math.pi, n_departure_phase=4, tof_min_sec=1.0,
                     tof_max_sec=2.0, n_tof=3, n_propagation_samples=40,
                     target_state=[5.0, 0, 0, 0, 0, 0], rtol=1e-10, atol=1e-10)
    kw.update(change)
    return kw


def test_grids_ties_and_no_crossing(integrators):
    out, n_failures, n_perilune = integrators.wsb_search_py(**small_args())
    # Every grid point passes the Moon closest once and never reaches radius 5.
    assert n_failures == 0 and n_perilune == len(out) == 2 * 3 * 4
    assert {c.sun_phase0 for c in out} == {0.0, math.pi}
    assert {c.departure_phase for c in out} == {0.0, math.pi / 2, math.pi, 3 * math.pi / 2}
    assert {c.tof_sec for c in out} == {1.0, 1.0 + 1 * (2.0 - 1.0) / 2, 1.0 + 2 * (2.0 - 1.0) / 2}
    for c in out:
        assert c.arrival_time_dim == c.tof_sec
        assert c.total_dv == c.dv_departure + c.dv_arrival
    totals = [c.total_dv for c in out]
    assert totals == sorted(totals)
    # Without a Sun both Sun phases fly the same path: equal totals, and the
    # stable ranking keeps Sun phase 0 first.
    for a, b in zip(out[::2], out[1::2]):
        assert a.total_dv == b.total_dv and (a.sun_phase0, b.sun_phase0) == (0.0, math.pi)
    one, _, _ = integrators.wsb_search_py(**small_args(n_tof=1, tof_max_sec=-7.0))
    assert {c.tof_sec for c in one} == {1.0}


def test_filter_bounds_are_inclusive_except_energy(integrators):
    kw = small_args(n_sun_phase=1, n_tof=1)
    out, _, _ = integrators.wsb_search_py(**kw)
    c = out[1]
    same = dict(perilune_alt_min=c.perilune_alt_km, perilune_alt_max=c.perilune_alt_km)
    got, _, n_peri = integrators.wsb_search_py(**small_args(n_sun_phase=1, n_tof=1, **same))
    assert as_tuple(c) in [as_tuple(g) for g in got] and n_peri == len(got)
    got, _, _ = integrators.wsb_search_py(**dict(kw, h2_energy_threshold=c.h2_kepler))
    assert all(g.h2_kepler < c.h2_kepler for g in got) and len(got) < len(out)
    got, _, _ = integrators.wsb_search_py(**dict(kw, max_total_dv=c.total_dv))
    assert [as_tuple(g) for g in got] == [as_tuple(g) for g in out[:2]]
    got, _, _ = integrators.wsb_search_py(**dict(kw, max_total_dv=math.nextafter(c.total_dv, 0)))
    assert [as_tuple(g) for g in got] == [as_tuple(out[0])]


@pytest.mark.parametrize("change,expect", [
    (dict(n_propagation_samples=1), ([], 0, 0)),
    (dict(max_steps=0), ([], 2 * 3 * 4, 0)),
    (dict(departure_state=DEPARTURE[:3] + [0.0, 0.0, 0.0]), ([], 0, 0)),
])
def test_grid_points_that_yield_nothing(integrators, change, expect):
    assert integrators.wsb_search_py(**small_args(**change)) == expect


NAN = math.nan


@pytest.mark.parametrize("change, n_perilune", [
    (dict(perilune_alt_min=NAN), 0),
    (dict(perilune_alt_max=NAN), 0),
    (dict(h2_energy_threshold=NAN), 24),
    (dict(max_total_dv=NAN), 24),
])
def test_nan_fails_every_filter(integrators, change, n_perilune):
    # Without NaN every one of the 24 grid points is kept.
    assert integrators.wsb_search_py(**small_args(**change)) == ([], 0, n_perilune)


@pytest.mark.parametrize("change, text", [
    (dict(secondary_radius_km=NAN), "secondary_radius_km 必须为有限值，得到 NaN"),
    (dict(secondary_radius_km=-math.inf), "secondary_radius_km 必须为有限值，得到 -inf"),
    (dict(target_state=[5.0, 0, 0, 0, NAN, 0]), "target_state[4] 必须为有限值，得到 NaN"),
    (dict(target_state=[math.inf, 0, 0, 0, 0, 0]), "target_state[0] 必须为有限值，得到 inf"),
])
def test_non_finite_radius_and_target_are_refused_before_any_work(integrators, change, text):
    calls = []
    with pytest.raises(ValueError) as e:
        integrators.wsb_search_py(**small_args(**change), progress_callback=calls.append)
    assert e.value.args == (text,) and calls == []


def test_serial_equals_parallel_and_progress(integrators, monkeypatch):
    kw = small_args(n_sun_phase=3, n_departure_phase=3, sun_phase_max=1.0, mu_sun=MU_SUN)
    monkeypatch.delenv("TAVEX_WSB_PARALLEL", raising=False)
    calls = []
    out, nf, npl = integrators.wsb_search_py(**kw, parallel=False, n_workers=4,
                                             progress_callback=calls.append)
    ref = ([as_tuple(c) for c in out], nf, npl)
    assert sum(calls) == 9 and len(ref[0]) > 0
    for extra in (dict(parallel=True), dict(n_workers=0), dict(n_workers=3), dict()):
        calls.clear()
        out, nf, npl = integrators.wsb_search_py(**kw, progress_callback=calls.append, **extra)
        assert ([as_tuple(c) for c in out], nf, npl) == ref and sum(calls) == 9
    monkeypatch.setenv("TAVEX_WSB_PARALLEL", "0")

    def boom(n):
        raise RuntimeError("ignored")
    out, nf, npl = integrators.wsb_search_py(**kw, progress_callback=boom)
    assert ([as_tuple(c) for c in out], nf, npl) == ref


def test_argument_errors_and_result_class(integrators):
    with pytest.raises(ValueError) as e:
        integrators.wsb_search_py(**search_args(target_state=[0.0] * 5, n_tof=0))
    assert e.value.args == ("departure_state 与 target_state 必须都是长度 6 的状态",)
    for name in ("n_sun_phase", "n_departure_phase", "n_tof", "n_propagation_samples"):
        with pytest.raises(ValueError) as e:
            integrators.wsb_search_py(**search_args(**{name: 0}))
        assert e.value.args == ("WSB 网格计数必须全部大于 0",)
    with pytest.raises(TypeError):
        integrators.wsb_search_py(**search_args(max_step=None))
    with pytest.raises(OverflowError):
        integrators.wsb_search_py(**search_args(max_steps=-1))
    for parallel in (False, True):
        with pytest.raises(MemoryError):
            integrators.wsb_search_py(**search_args(n_propagation_samples=2**64 - 1),
                                      parallel=parallel)
    cls = integrators.WsbCandidate
    assert [n for n in vars(cls) if not n.startswith("__")] == ATTRS
    assert all(vars(cls)[n].__doc__ is None for n in ATTRS)
    out, _, _ = integrators.wsb_search_py(**small_args(n_sun_phase=1, n_tof=1))
    with pytest.raises(AttributeError):
        out[0].total_dv = 0.0
    with pytest.raises(TypeError):
        cls()
    assert out[0].perilune_state is not out[0].perilune_state
    # The docstring says how the departure phase acts and where perilune and
    # arrival come from.
    doc = integrators.wsb_search_py.__doc__
    assert "绕质心" in doc and "n_propagation_samples 个传播记录之间的线性插值" in doc
