"""Triangular-point, DRO and resonant-orbit families through
generate_cr3bp_family_py: members close on scipy's DOP853 flow, DRO and
resonant members come back sorted by amplitude, resonant members keep the
Kepler period and winding of their resonance, the triangular members near
L4/L5 have the closed-form linear frequencies, and a horseshoe request keeps
no orbit that falls short of the horseshoe's sweep."""
import math

import numpy as np
import pytest

from families_truth import MU_EM, closure, propagate

LENGTH_KM = 384400.0
MOON_RADIUS_KM = 1737.4


def family(integrators, family_type, **kw):
    return integrators.generate_cr3bp_family_py(family_type, MU_EM, LENGTH_KM, MOON_RADIUS_KM,
                                                kw.pop("point", 0), kw.pop("n_orbits"), **kw)


def winding(sol):
    """Turns about the barycentre along a sampled solution."""
    angles = np.arctan2(sol.y[1], sol.y[0])
    return np.sum(np.remainder(np.diff(angles) + np.pi, 2 * np.pi) - np.pi) / (2 * math.pi)


def test_dro_members_sorted_in_window_and_closed(integrators):
    lo, hi = 60000.0, 80000.0
    out = family(integrators, "dro", n_orbits=3, min_amplitude_km=lo, max_amplitude_km=hi)
    assert (out["family_type"], out["status"], out["cause"]) == ("dro", "converged", "none")
    amps = [m["amplitude_km"] for m in out["members"]]
    assert len(amps) == 3 and amps == sorted(amps)
    for m in out["members"]:
        assert lo <= m["amplitude_km"] <= hi
        # Stable DROs: the corrector's 1e-12 residual barely grows over a period.
        assert closure(MU_EM, m["states"][0], m["period"]) < 1e-9
        assert m["times"] == [0.0] and m["newton_iterations"] is None


def test_resonant_members_keep_period_and_winding(integrators):
    # 4:1: four revolutions about the Earth per lunar month, so the period in
    # the rotating frame is near 2π and the orbit winds 4 − 1 = 3 times.
    out = family(integrators, "ro", n_orbits=3, resonance_p=4, resonance_q=1,
                 min_amplitude_km=1000.0, max_amplitude_km=1e6)
    assert (out["family_type"], out["status"]) == ("ro", "converged")
    members = out["members"]
    amps = [m["amplitude_km"] for m in members]
    assert len(amps) == 3 and amps == sorted(amps)
    # Kepler's third law about the Earth for the 4:1 mean motion.
    a_kepler = ((1 / 4) ** 2 * (1 - MU_EM)) ** (1 / 3)
    for m in members:
        s0, period = m["states"][0], m["period"]
        assert closure(MU_EM, s0, period) < 1e-8
        sol = propagate(MU_EM, s0, period, t_eval=np.linspace(0.0, period, 2001))
        assert abs(winding(sol) - 3) < 0.01
        r = np.hypot(sol.y[0] + MU_EM, sol.y[1])
        assert abs((r.min() + r.max()) / 2 - a_kepler) < 0.1 * a_kepler
    # The walk starts from the seed, whose period is pinned to 2π to 1e-9.
    assert any(abs(m["period"] - 2 * math.pi) <= 2 * math.pi * 1e-9 for m in members)


def test_resonant_walk_keeps_off_branch_orbits_out(integrators):
    # Walking the 2:1 family down from its seed (~240000 km), a long step
    # corrects onto an orbit that winds twice with a mean distance near
    # 188000 km, inside this window; it is not a 2:1 member and must not be
    # returned. Every member returned winds 2 − 1 = 1 time.
    out = family(integrators, "ro", n_orbits=2, resonance_p=2, resonance_q=1,
                 min_amplitude_km=1000.0, max_amplitude_km=200000.0)
    for m in out["members"]:
        sol = propagate(MU_EM, m["states"][0], m["period"],
                        t_eval=np.linspace(0.0, m["period"], 2001))
        assert abs(winding(sol) - 1) < 0.01
    assert (out["status"], out["cause"]) == ("stagnated", "stagnation_detected")
    assert out["message"] == "RO 族行走步长已减至 0.0001 仍未跨过振幅窗口"


@pytest.mark.parametrize("kind, point, sign", [("spo", 4, 1.0), ("lpo", 5, -1.0)])
def test_triangular_members_have_the_linear_frequencies(integrators, kind, point, sign):
    # Linearised motion about L4/L5: ω² = (1 ± √(1 − 27 mu (1 − mu)))/2
    # (Szebehely, "Theory of Orbits", 1967, §5.4).
    root = math.sqrt(1 - 27 * MU_EM * (1 - MU_EM))
    omega = math.sqrt((1 + sign * root) / 2)
    out = family(integrators, kind, point=point, n_orbits=1, min_amplitude_km=500.0,
                 max_amplitude_km=1500.0, match_tolerance_km=100.0,
                 continuation_direction="increase-x0")
    assert (out["family_type"], out["status"]) == (kind, "converged")
    (m,) = out["members"]
    # The 1000 km member: the nonlinear period shift is second order in the
    # amplitude, (1000/384400)² ≈ 7e-6 relative times an order-10 coefficient.
    assert m["period"] == pytest.approx(2 * math.pi / omega, rel=1e-4)
    assert closure(MU_EM, m["states"][0], m["period"]) < 1e-9
    assert m["tangent_system_rank"] == 4 and m["augmented_system_rank"] == 5
    assert m["step_size"] == 0.01 and m["newton_iterations"] == 0


def bearing_extremes_deg(mu, m):
    """Lowest and highest bearing from the primary, unwrapped along one
    period of the member on the reference flow."""
    p = m["period"]
    sol = propagate(mu, m["states"][0], p, t_eval=np.linspace(0.0, p, 2001))
    bearing = np.unwrap(np.arctan2(sol.y[1], sol.y[0] + mu))
    return np.degrees(bearing.min()), np.degrees(bearing.max())


@pytest.mark.parametrize("window, n_orbits", [((300000.0, 400000.0), 5),
                                              ((365500.0, 400000.0), 100)])
def test_horseshoe_request_keeps_no_orbit_short_of_the_horseshoe_sweep(integrators, window,
                                                                       n_orbits):
    # A horseshoe, seen from the primary, sweeps the whole side opposite the
    # secondary: from L4 at 60° through L3 to L5 at 300° (Murray & Dermott,
    # "Solar System Dynamics", 1999, §3.9). The horseshoe request follows the
    # long-period continuation; in these windows its members are L4 tadpoles
    # (five members asked), or orbits that swing behind L3 and turn back
    # short of L5 (the second window, reached with the budget of 100 members).
    mu = 0.012150585350562453
    args = (mu, LENGTH_KM, MOON_RADIUS_KM, 4, n_orbits)
    kw = dict(min_amplitude_km=window[0], max_amplitude_km=window[1], match_tolerance_km=2000.0)
    lpo = integrators.generate_cr3bp_family_py("lpo", *args, **kw)
    assert lpo["status"] == "converged" and lpo["generated_members"] >= 5
    for lo, hi in (bearing_extremes_deg(mu, m) for m in lpo["members"]):
        assert hi - lo < 240.0
        assert (lo < 180.0 < hi) == (window[0] > 365000.0)
    out = integrators.generate_cr3bp_family_py("horseshoe", *args, **kw)
    assert (out["family_type"], out["status"], out["cause"]) == (
        "horseshoe", "stagnated", "stagnation_detected")
    # the one continuation's member budget: min(400, max(10, 2n, ⌈(max + tol)/3000⌉ + 8))
    budget = min(400, max(10, 2 * n_orbits, math.ceil((window[1] + 2000.0) / 3000.0) + 8))
    assert out["message"] == f"单次 PAL 的 {budget} 步预算未覆盖完整请求范围"
    assert out["generated_members"] == 0 and out["members"] == []


@pytest.mark.parametrize("family_type, kw, text", [
    ("spo", dict(point=3, min_amplitude_km=1.0, max_amplitude_km=2.0, match_tolerance_km=1.0),
     "SPO/LPO/Horseshoe 平动点必须为 L4 或 L5"),
    ("lpo", dict(point=4, min_amplitude_km=1.0, max_amplitude_km=2.0, match_tolerance_km=0.0),
     "match_tolerance_km 必须为正数"),
    ("dro", dict(min_amplitude_km=2.0, max_amplitude_km=2.0),
     "振幅范围必须满足 0 < min_amplitude_km < max_amplitude_km"),
])
def test_refusals(integrators, family_type, kw, text):
    with pytest.raises(ValueError, match=f"^{text}$"):
        family(integrators, family_type, n_orbits=1, **kw)


def test_unsupported_resonance_is_an_outcome(integrators):
    out = family(integrators, "ro", n_orbits=1, resonance_p=5, resonance_q=2,
                 min_amplitude_km=1.0, max_amplitude_km=2.0)
    assert (out["status"], out["cause"]) == ("failed", "invalid_input")
    assert out["message"] == "不支持的共振比 5:2（RO 支持 2:1/3:1/3:2/4:1/4:3）"
    assert out["generated_members"] == 0 and out["members"] == []
