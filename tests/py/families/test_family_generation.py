"""Family generation from Python: members close on the scipy flow, halo
members cross the XZ plane perpendicularly at half period, NRHO perilunes
match the dense flow, Jacobi windows partition a trace by the independently
computed Jacobi constant, and the argument refusals."""
import math
import re

import numpy as np
import pytest

from scipy.integrate import solve_ivp

from families_truth import field, jacobi_constant, propagate

# DE421 Earth-Moon mass parameter, the length unit and lunar radius in km.
MU = 0.012150585350562453
LENGTH_KM = 384400.0
MOON_KM = 1737.4
EM = (MU, LENGTH_KM, MOON_KM)

MEMBER_KEYS = ["states", "times", "period", "closure_error", "amplitude_km",
               "perilune_height_km", "sampling_fraction", "jacobi_drift", "newton_iterations",
               "tangent_system_rank", "tangent_system_condition", "augmented_system_rank",
               "augmented_system_condition", "step_size"]
OUTCOME_KEYS = ["family_type", "periodicity", "status", "cause", "message", "requested_members",
                "generated_members", "members"]


def end_state(state, t):
    return propagate(MU, state, t).y[:, -1]


@pytest.mark.parametrize("point,amplitude_km", [(1, 1200.0), (2, -1200.0)])
def test_halo_members_are_symmetric_periodic_orbits(integrators, point, amplitude_km):
    r = integrators.generate_cr3bp_family_py("halo", *EM, point, 10, max_amplitude_km=amplitude_km)
    assert list(r) == OUTCOME_KEYS
    assert (r["family_type"], r["periodicity"], r["status"], r["cause"], r["message"]) == (
        "halo", "periodic", "converged", "none", "轨道族生成完成")
    assert r["requested_members"] == 10 and r["generated_members"] == len(r["members"]) == 4
    for m in r["members"]:
        assert list(m) == MEMBER_KEYS
        assert m["times"] == [0.0] and len(m["states"]) == 1
        assert m["amplitude_km"] is None and m["newton_iterations"] is None
        s, p = m["states"][0], m["period"]
        # Perpendicular crossing at half period: y, vx, vz vanish there. The
        # corrector's 1e-12 residual and the reference flow at rtol 1e-13,
        # grown ~1e2 over half a period.
        half = end_state(s, p / 2)
        assert np.abs(half[[1, 3, 5]]).max() < 1e-9
        # Closure over the period, grown ~1e3.
        assert np.abs(end_state(s, p) - s).max() < 1e-8
    assert math.copysign(1.0, r["members"][0]["states"][0][2]) == math.copysign(1.0, amplitude_km)
    assert r["members"][-1]["states"][0][2] == amplitude_km / LENGTH_KM


def closest_approach_km(state, period):
    """Perilune radius on the dense flow: DOP853 at rtol 1e-12, the roots of
    (r - r_moon).v located by scipy's event search, the smallest distance."""
    def outward(_t, s):
        return (s[0] - 1 + MU) * s[3] + s[1] * s[4] + s[2] * s[5]
    outward.direction = 1.0
    sol = solve_ivp(field(MU), (0.0, period), state, method="DOP853", rtol=1e-12, atol=1e-12,
                    events=outward)
    assert sol.success
    points = np.vstack([sol.y_events[0][:, :3], [state[:3]]])
    return np.min(np.linalg.norm(points - [1 - MU, 0, 0], axis=1)) * LENGTH_KM


@pytest.mark.parametrize("point,north_south,height_max_km,heights_km", [
    (1, 2, 45000.0, None),
    # The near-rectilinear L2 members down to the 500 km floor, a minimum
    # that 1000 samples per period miss by up to 40 km.
    (2, 1, 2000.0, [1680.7, 926.8, 579.9, 253.6]),
])
def test_nrho_perilune_heights_match_the_dense_flow(integrators, point, north_south,
                                                    height_max_km, heights_km):
    r = integrators.generate_cr3bp_family_py("nrho", *EM, point, 200 if heights_km else 2,
                                            perilune_height_max_km=height_max_km,
                                            north_south=north_south)
    assert r["status"] == "converged"
    heights = [m["perilune_height_km"] for m in r["members"]]
    for m, h in zip(r["members"], heights):
        s, p = m["states"][0], m["period"]
        assert math.copysign(1.0, s[2]) == (1.0 if north_south == 1 else -1.0)
        # The module's flow at rtol 1e-12 and the reference agree to ~1e-11
        # of the unit (4e-6 km); the refinement is good to 1e-3 km.
        assert h == pytest.approx(closest_approach_km(s, p) - MOON_KM, abs=1e-3)
        assert h <= height_max_km
    if heights_km:
        # Stopping at the first member below the floor, judged by the same
        # refined height.
        assert heights == pytest.approx(heights_km, abs=0.05)
    else:
        assert len(heights) == 2 and min(heights) > 500.0


# Earth+Moon GM of DE421 (Folkner, Williams & Boggs, IPN Progress Report
# 42-178, 2009, table 4: 398600.436233 + 4902.800076 km^3/s^2) and the mean
# synodic month, 29.530589 d (Astronomical Almanac): nine revolutions in two
# synodic months make the 9:2 resonant NRHO.
TIME_UNIT_DAYS = math.sqrt(LENGTH_KM**3 / (398600.436233 + 4902.800076)) / 86400.0
PERIOD_9_2 = 2 * 29.530589 / 9 / TIME_UNIT_DAYS


def test_nrho_l2_walk_stays_on_its_family_down_to_the_floor(integrators):
    r = integrators.generate_cr3bp_family_py("nrho", *EM, 2, 40, north_south=1,
                                            perilune_height_max_km=5000.0)
    assert r["status"] == "converged" and r["generated_members"] >= 4
    periods, perilunes = [], []
    for m in r["members"]:
        s, p = np.array(m["states"][0]), m["period"]
        end = end_state(s, p)
        # Corrector residual 1e-12 grown by ~1e3 over one period.
        assert np.abs(end - s).max() < 1e-8
        assert jacobi_constant(MU, end) == pytest.approx(jacobi_constant(MU, s), abs=1e-10)
        # Starting at apolune on the XZ plane, the orbit passes perilune at
        # half period.
        half = end_state(s, p / 2)
        perilunes.append(np.linalg.norm(half[:3] - [1 - MU, 0, 0]) * LENGTH_KM)
        periods.append(p)
        assert m["perilune_height_km"] == pytest.approx(perilunes[-1] - MOON_KM, abs=1e-3)
    assert np.all(np.diff(periods) < 0) and np.all(np.diff(perilunes) < 0)
    # Through the 9:2 resonance, where the perilune radius is about 3250 km.
    assert periods[-1] < PERIOD_9_2 < periods[0]
    r_9_2 = np.interp(PERIOD_9_2, periods[::-1], perilunes[::-1])
    assert r_9_2 == pytest.approx(3250.0, abs=100.0)
    # Down to the 500 km floor, stopping at the first member below it.
    heights = [m["perilune_height_km"] for m in r["members"]]
    assert heights[-1] <= 500.0 < heights[-2]


def test_axial_members_close_and_carry_their_z_amplitude(integrators):
    r = integrators.generate_cr3bp_family_py("axial", *EM, 2, 2, max_amplitude_km=5000.0)
    assert r["status"] == "converged" and r["generated_members"] == 2
    for m in r["members"]:
        s, p = m["states"][0], m["period"]
        y = propagate(MU, s, p, t_eval=np.linspace(0.0, p, 300)).y
        assert np.abs(y[:, -1] - s).max() < 1e-8
        assert m["amplitude_km"] == pytest.approx(np.abs(y[2]).max() * LENGTH_KM, abs=1e-4)


@pytest.mark.parametrize("family,point,kwargs,window", [
    ("dro", 0, {}, (60000.0, 70000.0)),
    ("spo", 4, {"match_tolerance_km": 500.0}, (1000.0, 5000.0)),
    ("ro", 0, {"resonance_p": 3, "resonance_q": 1}, (1.0, 1e6)),
])
def test_planar_families_through_the_dispatch(integrators, family, point, kwargs, window):
    r = integrators.generate_cr3bp_family_py(family, *EM, point, 2, min_amplitude_km=window[0],
                                            max_amplitude_km=window[1], **kwargs)
    assert r["family_type"] == family and r["status"] == "converged"
    assert r["generated_members"] >= 1
    for m in r["members"]:
        s, p = m["states"][0], m["period"]
        assert s[2] == 0.0 and window[0] <= m["amplitude_km"] <= window[1]
        # Corrector residual 1e-12 grown by at most ~1e3 over one period.
        assert np.abs(end_state(s, p) - s).max() < 1e-8


def test_lissajous_uses_three_periods_by_default(integrators):
    r = integrators.generate_cr3bp_family_py("lissajous", *EM, 1, 2, amplitude_in_km=1000.0,
                                            amplitude_out_km=500.0, phase_in=0.0, phase_out=0.25)
    assert r["periodicity"] == "quasi-periodic" and r["generated_members"] == 2
    assert [len(m["states"]) for m in r["members"]] == [180, 180]


def test_windows_split_one_trace_by_jacobi_constant(integrators):
    trace = integrators.generate_cr3bp_family_py("halo", *EM, 1, 200, max_amplitude_km=2500.0)
    c = [float(jacobi_constant(MU, m["states"][0])) for m in trace["members"]]
    assert len(c) == 7
    lo, hi = min(c), max(c)
    ordered = sorted(c)
    mid = ordered[2]
    # Three members each, sharing the one at mid; the last window holds all 7.
    windows = [[lo, mid], [mid, ordered[4]], [hi + 1.0, hi + 2.0], [lo - 1.0, hi + 1.0]]
    out = integrators.generate_cr3bp_family_windows_py("halo", *EM, 1, 3, windows,
                                                      max_amplitude_km=2500.0)
    assert len(out) == 4
    for (a, b), w in zip(windows, out):
        assert list(w) == OUTCOME_KEYS and w["requested_members"] == 3
        expected = [m for m, k in zip(trace["members"], c) if a <= k <= b][:3]
        assert w["members"] == expected
    # Bounds are inclusive: the member at mid lies in both windows.
    shared = trace["members"][c.index(mid)]
    assert shared in out[0]["members"] and shared in out[1]["members"]
    assert len(out[0]["members"]) == len(out[1]["members"]) == 3
    assert out[2]["status"] == "infeasible" and out[2]["cause"] == "constraint_violation"
    assert out[2]["message"] == (
        f"Jacobi 窗口 [{windows[2][0]!r}, {windows[2][1]!r}] 内零成员命中：族能量包络未覆盖该区间")
    assert out[3]["status"] == "converged" and out[3]["members"] == trace["members"][:3]


FAMILY = ("halo",) + EM + (1, 2)


@pytest.mark.parametrize("args,kwargs,text", [
    (("halo", 0.5, LENGTH_KM, MOON_KM, 1, 2), {}, "CR3BP 族生成上下文无效"),
    (("Halo", math.nan, LENGTH_KM, MOON_KM, 1, 2), {}, "CR3BP 族生成上下文无效"),
    (FAMILY, {"max_amplitude_km": 1.0, "max_step": 0.0}, "CR3BP 族生成上下文无效"),
    (("Halo",) + EM + (1, 2), {},
     "未知 orbit family Halo（可选：halo, nrho, axial, lissajous, spo, lpo, horseshoe, dro, ro）"),
    (("ro",) + EM + (1, 2), {}, "ro 缺少必需字段 resonance_p"),
    (("nrho",) + EM + (1, 2), {"perilune_height_max_km": 1.0}, "nrho 缺少必需字段 north_south"),
    (("spo",) + EM + (4, 2), {"continuation_direction": "up"}, "未知 continuation_direction up"),
    (FAMILY, {"continuation_direction": "up"}, "halo 缺少必需字段 max_amplitude_km"),
    (FAMILY, {"max_amplitude_km": 0.0}, "max_amplitude_km 必须为有限非零数"),
    (("spo",) + EM + (1, 2), {"min_amplitude_km": 1.0, "max_amplitude_km": 2.0,
                              "match_tolerance_km": 1.0}, "SPO/LPO/Horseshoe 平动点必须为 L4 或 L5"),
    (("dro",) + EM + (1, 2), {"min_amplitude_km": 2.0, "max_amplitude_km": 1.0},
     "振幅范围必须满足 0 < min_amplitude_km < max_amplitude_km"),
    (("nrho", 0.0121, LENGTH_KM, MOON_KM, 1, 2), {"north_south": 1, "perilune_height_max_km": 1.0},
     "NRHO 族当前只支持 DE421 地月 CR3BP 标定上下文"),
])
def test_family_refusals(integrators, args, kwargs, text):
    with pytest.raises(ValueError, match=f"^{re.escape(text)}$"):
        integrators.generate_cr3bp_family_py(*args, **kwargs)


@pytest.mark.parametrize("call,extra,kinds", [
    ("generate_cr3bp_family_py", (),
     {"halo", "nrho", "axial", "lissajous", "spo", "lpo", "horseshoe", "dro", "ro"}),
    ("generate_cr3bp_family_windows_py", ([[1.0, 2.0]],),
     {"halo", "nrho", "axial", "spo", "lpo", "horseshoe"}),
])
def test_unknown_family_lists_the_kinds_the_call_accepts(integrators, call, extra, kinds):
    generate = getattr(integrators, call)
    with pytest.raises(ValueError) as e:
        generate("Halo", *EM, 1, 1, *extra)
    listed = re.fullmatch("未知 orbit family Halo（可选：(.*)）", str(e.value)).group(1).split(", ")
    assert sorted(listed) == sorted(kinds)
    # Every listed word is a kind the call knows: it gets as far as the
    # kind's own required fields.
    for kind in listed:
        with pytest.raises(ValueError, match=f"^{kind} 缺少必需字段 "):
            generate(kind, *EM, 1, 1, *extra)


def test_context_accepts_mu_zero(integrators):
    # Checks pass; the generator then refuses the zero member count. (A NaN
    # length is refused up front: see the table of frame/test_input_refusals.)
    with pytest.raises(ValueError, match="^n_orbits 必须大于 0$"):
        integrators.generate_cr3bp_family_py("halo", 0.0, LENGTH_KM, MOON_KM, 1, 0,
                                             max_amplitude_km=1.0)


@pytest.mark.parametrize("family,n_orbits,windows,text", [
    ("halo", 0, [[1.0, 2.0]], "n_orbits 必须大于 0"),
    ("halo", 1, [], "jacobi_windows 不能为空"),
    ("halo", 1, [[1.0, 2.0], [1.0, 2.0, 3.0]], "jacobi_windows 每项须为 [min, max]，当前长度 3"),
    ("halo", 1, [[3.0, 3.0]], "jacobi_windows 每项须为有限数且 min < max，当前 [3, 3]"),
    ("halo", 1, [[1.5, math.inf]], "jacobi_windows 每项须为有限数且 min < max，当前 [1.5, inf]"),
    ("lissajous", 1, [[1.0, 2.0]], "Lissajous 族是参数采样而非延拓 trace，不参与 Jacobi 能量窗口"),
    ("dro", 1, [[1.0, 2.0]], "未知 orbit family dro（可选：halo, nrho, axial, spo, lpo, horseshoe）"),
    ("halo", 1, [[1.0, 2.0]], "halo 缺少必需字段 max_amplitude_km"),
])
def test_window_refusals(integrators, family, n_orbits, windows, text):
    with pytest.raises(ValueError) as e:
        integrators.generate_cr3bp_family_windows_py(family, *EM, 1, n_orbits, windows)
    assert str(e.value) == text
