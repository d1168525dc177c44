"""Geocentric fate map: event times against Kepler's equation, the perturbed
model against scipy, the sampling grid and the argument checks."""
import math
import re

import numpy as np
import pytest
from scipy.integrate import solve_ivp
from scipy.optimize import brentq

from truth.two_body import kepler_flow

# Gravitational parameters (km³/s²): Earth EGM2008, Moon and Sun JPL DE430.
GM_EARTH = 398600.4418
GM_MOON = 4902.800066
GM_SUN = 132712440041.9394
R_EARTH = 6378.137  # WGS84 equatorial radius, km
MOON_ELEMENTS = [384400.0, 0.0549, 0.0898, 0.3, 1.1, 2.0]
SUN_ELEMENTS = [149597870.7, 0.0167086342, 0.4091, 0.0, 1.7965, 0.5]


def fate_map(integrators, state, span_s, *, moon_gm=0.0, sun_gm=0.0, sun_elements=None,
             n_out=2, stop=True, rtol=1e-6, max_step=None, max_steps=None, moon_radius=1737.4,
             hill_earth=1.5e6, moon_elements=MOON_ELEMENTS):
    return integrators.propagate_geocentric_fate_map_py(
        GM_EARTH, moon_gm, moon_elements, sun_gm, sun_elements, R_EARTH, moon_radius, hill_earth,
        61500.0, span_s, stop, n_out, state, rtol, max_step, max_steps)


# A massless Moon where the tests leave it, or at the Earth's centre (1 m
# off) with the Earth's radius, so that the spacecraft falls through both
# spheres in the same step: re-entry is checked first and wins.
MOON_SETUPS = [dict(), dict(moon_elements=[1e-3, 0.0, 0.0, 0.0, 0.0, 0.0], moon_radius=R_EARTH)]


@pytest.mark.parametrize("moon", MOON_SETUPS, ids=["moon_far", "moon_at_centre"])
def test_reentry_time_from_keplers_equation(integrators, moon):
    # From apogee of a 42164 × 6000 km ellipse the spacecraft falls through
    # the Earth's radius at eccentric anomaly E = 2π − acos((1 − R/a)/e).
    ra, rp = 42164.0, 6000.0
    a, e = (ra + rp) / 2, (ra - rp) / (ra + rp)
    n = math.sqrt(GM_EARTH / a**3)
    state = [ra, 0.0, 0.0, 0.0, math.sqrt(GM_EARTH * (2 / ra - 1 / a)), 0.0]
    big_e = 2 * math.pi - math.acos((1 - R_EARTH / a) / e)
    t_exact = (big_e - e * math.sin(big_e) - math.pi) / n
    h = 10.0
    r = fate_map(integrators, state, 2 * t_exact, max_step=h, **moon)
    assert (r["reentry"], r["impact"], r["escaped"], r["terminal"]) == (True, False, False, 0)
    # The crossing is linear within a step: error ≤ h²·|r̈|/(8·|ṙ|) at r = R.
    v2 = GM_EARTH * (2 / R_EARTH - 1 / a)
    h_ang = math.sqrt(GM_EARTH * a * (1 - e * e))
    r_dot = math.sqrt(v2 - (h_ang / R_EARTH) ** 2)
    r_ddot = h_ang**2 / R_EARTH**3 - GM_EARTH / R_EARTH**2
    assert abs(r["t_reentry_s"] - t_exact) < h * h * abs(r_ddot) / (8 * r_dot)
    # Stopped at the event: the grid's samples are all there, the last
    # holding the state where the run stopped, the end of the step that
    # crossed the radius (no more than h·|ṙ| below it).
    assert r["times"] == [0.0, 2 * t_exact]
    assert R_EARTH - h * r_dot < math.hypot(*r["states"][-1][:3]) <= R_EARTH
    assert r["min_r_geo_km"] < R_EARTH


@pytest.mark.parametrize("stop", [False, True])
def test_an_event_leaves_the_sample_grid_as_it_is(integrators, stop):
    # The 42164 × 6000 km ellipse from apogee falls through the Earth's
    # radius at 0.29 of the window. Without a stop the samples are the grid's
    # and each is the two-body state at its time (the step end where the
    # crossing was found is no sample); with a stop the samples up to the
    # crossing are the same and those after it hold the state where the run
    # stopped, inside the re-entry radius.
    ra, rp = 42164.0, 6000.0
    a = (ra + rp) / 2
    state = [ra, 0.0, 0.0, 0.0, math.sqrt(GM_EARTH * (2 / ra - 1 / a)), 0.0]
    span, n_out = 40000.0, 9
    r = fate_map(integrators, state, span, n_out=n_out, stop=stop, rtol=1e-12, max_step=600.0)
    assert r["times"] == sample_grid(span, n_out) and r["reentry"] and r["terminal"] == 0
    truth = np.array([kepler_flow(state, GM_EARTH, t) for t in r["times"]])
    states = np.array(r["states"])
    before = np.array(r["times"]) < r["t_reentry_s"]
    assert before.sum() == 4
    rows = slice(None) if not stop else before
    assert np.max(np.abs(states[rows, :3] - truth[rows, :3])) < 1e-6
    if stop:
        assert (states[~before] == states[-1]).all()
        assert math.hypot(*states[-1][:3]) <= R_EARTH


def test_escape_time_from_the_hyperbolic_keplers_equation(integrators):
    # From perigee of a hyperbola with v∞ = 1 km/s the spacecraft crosses the
    # escape sphere R at cosh F = (1 + R/|a|)/e, t = (e·sinh F − F)/n.
    rp, v_inf, hill = 7000.0, 1.0, 1.5e6
    a = GM_EARTH / v_inf**2
    e = 1 + rp / a
    n = math.sqrt(GM_EARTH / a**3)
    state = [rp, 0.0, 0.0, 0.0, math.sqrt(v_inf**2 + 2 * GM_EARTH / rp), 0.0]
    big_f = math.acosh((1 + hill / a) / e)
    t_exact = (e * math.sinh(big_f) - big_f) / n
    h = 600.0
    r = fate_map(integrators, state, 1.2 * t_exact, max_step=h, moon_radius=0.0, rtol=1e-8)
    assert (r["escaped"], r["terminal"], r["t_reentry_s"], r["t_impact_s"]) == (True, 2, None, None)
    # Linear crossing within a step: error ≤ h²·|r̈|/(8·|ṙ|), |r̈| ≤ GM/R².
    r_dot = math.sqrt(v_inf**2 + 2 * GM_EARTH / hill - (rp * state[4] / hill) ** 2)
    assert abs(r["t_escape_s"] - t_exact) < h * h * (GM_EARTH / hill**2) / (8 * r_dot)


def test_counter_orbiting_the_moon_impacts_and_hill_entries(integrators):
    # A massless Moon on a circle of radius a and a spacecraft on the same
    # circle the other way round, starting φ0 ahead: their separation is the
    # chord 2a·sin(φ/2) with φ = φ0 + 2π·k − 2n·t, so they meet twice in 25
    # days and the chord shrinks to the Moon's radius at φ = 2·asin(R/(2a)).
    a, phi0, radius = 384400.0, 1.0, 1737.4
    n = math.sqrt(GM_EARTH / a**3)
    v = math.sqrt(GM_EARTH / a)
    state = [a * math.cos(phi0), a * math.sin(phi0), 0.0, v * math.sin(phi0), -v * math.cos(phi0), 0.0]
    r = integrators.propagate_geocentric_fate_map_py(
        GM_EARTH, 0.0, [a, 0.0, 0.0, 0.0, 0.0, 0.0], 0.0, None, R_EARTH, radius, 1.5e6, 61500.0,
        25 * 86400.0, False, 2, state, 1e-8, 600.0, None)
    assert (r["impact"], r["terminal"], r["moon_hill_entries"]) == (True, 1, 2)
    t_last = (phi0 + 2 * math.pi - 2 * math.asin(radius / (2 * a))) / (2 * n)
    # Linear crossing within a step: error ≤ h²·|d̈|/(8·|ḋ|) with the chord's
    # ḋ ≈ 2v and d̈ = −n²·R at contact; twice that covers the state's own error.
    h = 600.0
    assert abs(r["t_impact_s"] - t_last) < 2 * h * h * n * n * radius / (8 * 2 * v)
    assert r["min_r_sel_km"] < radius


def _kepler_position(elements, gm_central, t):
    a, ecc, inc, raan, argp, m0 = elements
    m = math.sqrt(gm_central / a**3) * t + m0
    big_e = brentq(lambda x: x - ecc * math.sin(x) - m, m - 1.0, m + 1.0, xtol=1e-15)
    xp = a * (math.cos(big_e) - ecc)
    yp = a * math.sqrt(1 - ecc * ecc) * math.sin(big_e)
    rot = (
        np.array([[math.cos(raan), -math.sin(raan), 0], [math.sin(raan), math.cos(raan), 0], [0, 0, 1]])
        @ np.array([[1, 0, 0], [0, math.cos(inc), -math.sin(inc)], [0, math.sin(inc), math.cos(inc)]])
        @ np.array([[math.cos(argp), -math.sin(argp), 0], [math.sin(argp), math.cos(argp), 0], [0, 0, 1]])
    )
    return rot @ np.array([xp, yp, 0.0])


def sample_grid(span, n_out):
    # Sample k at k·span/(n_out − 1), the last at the window's end itself.
    return [k * span / (n_out - 1) for k in range(n_out - 1)] + [span]


def perturbed_rhs(bodies):
    # Each perturber moves with its two-body mean motion sqrt((GM_E + GM)/a³)
    # and pulls directly and through the Earth (indirect term).
    def rhs(t, s):
        r = s[:3]
        acc = -GM_EARTH * r / np.linalg.norm(r) ** 3
        for gm, elements in bodies:
            rb = _kepler_position(elements, GM_EARTH + gm, t)
            d = r - rb
            acc += gm * (-d / np.linalg.norm(d) ** 3 - rb / np.linalg.norm(rb) ** 3)
        return np.concatenate([s[3:], acc])
    return rhs


LUNAR_ORBIT = [384400.0, 0.0549, 0.0, 0.0, 0.0, 0.0]
GEO = [42164.0, 0.0, 0.0, 0.0, 3.0746, 0.0]
# (model, start, span, samples, rtol, max_step). The Earth-Moon cases leave
# the default 6 h step limit, whose steps pass the sample times; the
# Earth-Moon-Sun case steps at most an hour.
MODEL_CASES = {
    "EM geostationary rtol 1e-12": ("EM", GEO, 30 * 86400.0, 7, 1e-12, None),
    "EM geostationary rtol 1e-9": ("EM", GEO, 30 * 86400.0, 7, 1e-9, None),
    "EM translunar": ("EM", [-7000.0, 1000.0, 500.0, -1.0, -10.4, 0.6], 5 * 86400.0, 11, 1e-10,
                      None),
    "EMS": ("EMS", [-7000.0, 1000.0, 500.0, -1.0, -10.4, 0.6], 5 * 86400.0, 6, 1e-10, 3600.0),
}


@pytest.mark.parametrize("case", MODEL_CASES)
def test_every_sample_is_the_state_at_its_time(integrators, case):
    model, state, span, n_out, rtol, max_step = MODEL_CASES[case]
    if model == "EM":
        moon, bodies = dict(moon_elements=LUNAR_ORBIT), [(GM_MOON, LUNAR_ORBIT)]
        sun = dict()
    else:
        moon, bodies = dict(), [(GM_MOON, MOON_ELEMENTS), (GM_SUN, SUN_ELEMENTS)]
        sun = dict(sun_gm=GM_SUN, sun_elements=SUN_ELEMENTS)
    r = fate_map(integrators, state, span, moon_gm=GM_MOON, n_out=n_out, rtol=rtol,
                 max_step=max_step, stop=False, **moon, **sun)
    grid = sample_grid(span, n_out)
    assert r["terminal"] is None and r["times"] == grid
    ref = solve_ivp(perturbed_rhs(bodies), (0.0, span), state, method="DOP853", rtol=1e-13,
                    atol=1e-10, dense_output=True)
    truth = np.array([ref.sol(t) for t in grid])
    # Each step errs by up to rtol (km and km/s alike): ten times their sum
    # covers their growth along the orbit, and 1e-5 the reference (~1e-7 km
    # here) and round-off. A step-end state labelled with a sample time is
    # hundreds of km off.
    bound = 10 * rtol * r["n_steps"] + 1e-5
    states = np.array(r["states"])
    assert np.max(np.abs(states[:, :3] - truth[:, :3])) < bound
    assert np.max(np.abs(states[:, 3:] - truth[:, 3:])) < bound


@pytest.mark.parametrize("span, n_out, max_step", [(1e-5, 11, None), (1e-3, 1001, None),
                                                   (1e-4, 5, 1e-6)])
def test_samples_a_minimum_step_apart_are_each_landed_on(integrators, span, n_out, max_step):
    # Samples 1e-6 s apart, the minimum step, or steps limited to it: each
    # sample is the state at its own time. Over a millisecond the motion is its Taylor
    # expansion r0 + v0·t + a0·t²/2; the next term, |ȧ|·t³/6 ~ 3e-18 km, is
    # far below the rounding of 42164 km. A sample that took the state of
    # the window's end was v0·Δt ~ 3e-6 km off.
    moon = [384400.0, 0.0549, 0.0, 0.0, 0.0, 0.0]
    r = integrators.propagate_geocentric_fate_map_py(
        GM_EARTH, GM_MOON, moon, 0.0, None, 6378.1363, 1737.4, 1.5e6, 6.0e4, span, True, n_out,
        GEO, 1e-10, max_step, None)
    assert r["times"] == sample_grid(span, n_out) and r["terminal"] is None
    r0, v0 = np.array(GEO[:3]), np.array(GEO[3:])
    rm = _kepler_position(moon, GM_EARTH, 0.0)
    d = r0 - rm
    a0 = (-GM_EARTH * r0 / np.linalg.norm(r0) ** 3
          + GM_MOON * (-d / np.linalg.norm(d) ** 3 - rm / np.linalg.norm(rm) ** 3))
    t = np.array(r["times"])[:, None]
    states = np.array(r["states"])
    # Up to a thousand steps, each rounding the 42164 km position by half a
    # unit in its last place (3.6e-12 km) and the 3 km/s velocity by 2.2e-16.
    np.testing.assert_allclose(states[:, :3], r0 + v0 * t + a0 * t * t / 2, rtol=0, atol=1e-8)
    np.testing.assert_allclose(states[:, 3:], v0 + a0 * t, rtol=0, atol=1e-12)


def test_grid_and_window_edges(integrators):
    state = [42164.0, 0.0, 0.0, 0.0, math.sqrt(GM_EARTH / 42164.0), 0.0]
    r = fate_map(integrators, state, 86400.0, n_out=5, stop=False, max_step=3600.0)
    assert r["times"] == [0.0, 21600.0, 43200.0, 64800.0, 86400.0]
    assert (r["terminal"], r["reentry"], r["escaped"], r["impact"]) == (None, False, False, False)
    # A geostationary radius stays put: min distance equals it to the tolerance.
    assert abs(r["min_r_geo_km"] - 42164.0) < 1e-3


@pytest.mark.parametrize("span, n_out", [(1e-10, 5), (1e-9, 5), (5e-7, 2), (5e-7, 5), (1e-5, 12),
                                         (1e-3, 1002)])
def test_a_grid_finer_than_the_minimum_step_is_refused(integrators, no_host_exceptions, span,
                                                       n_out):
    # Samples closer than the 1e-6 s minimum step ask for steps no run
    # takes: refused before any step, naming the window and the sample count.
    with pytest.raises(RuntimeError) as info:
        fate_map(integrators, [42164.0, 0.0, 0.0, 0.0, 3.0746, 0.0], span, n_out=n_out)
    text = str(info.value)
    assert text.startswith("geocentric fate map propagation failed: the sample grid is finer "
                           "than the minimum step of 0.000001 s: span_s (")
    assert f") over n_out ({n_out}) samples is a spacing of " in text


def test_a_run_with_no_budget_runs_no_step(integrators):
    # The result is the initial state alone, at t = 0.
    state = [42164.0, 0.0, 0.0, 0.0, math.sqrt(GM_EARTH / 42164.0), 0.0]
    with pytest.warns(RuntimeWarning, match=r"^max_steps \(0\) spent at t=0 s; the run returns 1 "
                                            r"of 5 samples$"):
        r = fate_map(integrators, state, 86400.0, n_out=5, max_steps=0)
    assert r["states"] == [state] and r["times"] == [0.0] and r["n_steps"] == 0
    assert (r["y"], r["ybar"], r["terminal"]) == (0.0, 0.0, None)
    assert r["min_r_geo_km"] == 42164.0


@pytest.mark.parametrize("span, n_out, max_step, max_steps",
                         [(86400.0, 5, 3600.0, 8), (1e15, 2, None, 1000)])
def test_a_spent_budget_returns_the_grid_samples_reached_and_says_so(integrators, span, n_out,
                                                                      max_step, max_steps):
    # The run stops where its budget ends, short of the window: the samples
    # it reached are those of the grid k·span/(n − 1), and a warning names the
    # budget and the time reached. (The state where it stopped was stored as
    # one more sample off the grid, e.g. at t = 125 s of a window of 1e15 s.)
    state = [42164.0, 0.0, 0.0, 0.0, math.sqrt(GM_EARTH / 42164.0), 0.0]
    with pytest.warns(RuntimeWarning) as caught:
        r = fate_map(integrators, state, span, n_out=n_out, stop=False, max_step=max_step,
                     max_steps=max_steps)
    grid = [k * span / (n_out - 1) for k in range(n_out)]
    assert 1 <= len(r["times"]) < n_out and r["times"] == grid[:len(r["times"])]
    assert len(r["states"]) == len(r["times"]) and r["states"][0] == state
    [warning] = caught
    t_reached = float(re.fullmatch(
        rf"max_steps \({max_steps}\) spent at t=(\S+) s; the run returns {len(r['times'])} of "
        rf"{n_out} samples", str(warning.message))[1])
    assert r["times"][-1] <= t_reached < grid[len(r["times"])]


@pytest.mark.parametrize("span, n_out", [(365 * 86400.0, 1888), (86400.0, 100_001)])
def test_labels_are_not_a_running_sum(integrators, span, n_out):
    # A running sum of span/(n_out − 1) drifts from k·span/(n_out − 1) by its
    # rounding (1.6e-6 s short of the end over 365 days in 1887 steps; 1e-5
    # relative to a sample step over 1e5 samples): each label is computed on
    # its own, the last is the window's end, and no final sample follows.
    state = [42164.0, 0.0, 0.0, 0.0, math.sqrt(GM_EARTH / 42164.0), 0.0]
    running = [0.0]
    for _ in range(n_out - 1):
        running.append(running[-1] + span / (n_out - 1))
    assert running != sample_grid(span, n_out)
    r = fate_map(integrators, state, span, n_out=n_out, stop=False)
    assert r["times"] == sample_grid(span, n_out)


def test_a_dense_grid_spends_no_step_budget(integrators):
    # One day of a geostationary orbit under the Earth and the Moon takes a
    # few hundred steps at rtol 1e-10; 5000 samples cut every step short to
    # land on them, and those landing steps must not count against a budget
    # of 3000 meant for the dynamics. The dense and the coarse grid (4999 is
    # prime: they share only the ends) both match DOP853.
    span, state, rtol = 86400.0, [42164.0, 0.0, 0.0, 0.0, 3.0746, 0.0], 1e-10
    moon = [384400.0, 0.0549, 0.0, 0.0, 0.0, 0.0]
    runs = {n: integrators.propagate_geocentric_fate_map_py(
        GM_EARTH, GM_MOON, moon, 0.0, None, 6378.1363, 1737.4, 1.5e6, 6.0e4, span, True, n,
        state, rtol, None, 3000) for n in (5000, 50)}
    ref = solve_ivp(perturbed_rhs([(GM_MOON, moon)]), (0.0, span), state, method="DOP853",
                    rtol=1e-13, atol=1e-10, dense_output=True)
    for n, r in runs.items():
        assert r["times"] == sample_grid(span, n) and r["terminal"] is None
        truth = np.array([ref.sol(t) for t in r["times"]])
        # As in the test above: ten times rtol per step, plus 1e-5 for the
        # reference and round-off.
        assert np.max(np.abs(np.array(r["states"]) - truth)) < 10 * rtol * r["n_steps"] + 1e-5
    assert np.max(np.abs(np.array(runs[5000]["states"][-1]) - runs[50]["states"][-1])) < 1e-5


@pytest.mark.parametrize(
    "overrides, message",
    [
        ({"moon_elements": [1.0] * 5}, "moon_elements must have length 6 [a, e, i, raan, argp, m0]"),
        ({"initial_state": [1.0] * 7}, "initial_state must have length 6, got 7"),
        ({"sun_gm": 1.0, "sun_elements": [1.0, 2.0]}, "sun_elements must have length 6"),
        ({"max_step": 0.0}, "max_step must be positive"),
        ({"max_step": float("nan")}, "max_step must be positive"),
        # Shorter than the minimum step, every step the run took as its own
        # collapsed: it failed at t=0.
        ({"max_step": 5e-7}, "max_step (5e-7) is below the minimum step of 0.000001 s"),
        ({"span_s": 0.0}, "span_s must be finite and positive, got 0"),
    ],
)
def test_argument_checks(integrators, overrides, message):
    kwargs = dict(earth_gm=GM_EARTH, moon_gm=GM_MOON, moon_elements=MOON_ELEMENTS, sun_gm=0.0,
                  sun_elements=[1.0, 2.0], earth_radius_km=R_EARTH, moon_radius_km=1737.4,
                  hill_earth_km=1.5e6, hill_moon_km=61500.0, span_s=100.0, stop_on_terminal=True,
                  n_out=2, initial_state=[7000.0, 0, 0, 0, 7.5, 0], rtol=1e-8, max_step=None,
                  max_steps=None)
    kwargs.update(overrides)
    with pytest.raises(ValueError) as info:
        integrators.propagate_geocentric_fate_map_py(**kwargs)
    assert str(info.value) == message


def test_em_model_ignores_sun_elements(integrators):
    r = integrators.propagate_geocentric_fate_map_py(
        GM_EARTH, GM_MOON, MOON_ELEMENTS, 0.0, [1.0, 2.0], R_EARTH, 1737.4, 1.5e6, 61500.0, 60.0,
        True, 2, [7000.0, 0, 0, 0, 7.5, 0], 1e-8, None, None)
    assert r["times"][-1] == 60.0


def test_huge_sample_count_is_a_memory_error(integrators):
    with pytest.raises(MemoryError):
        fate_map(integrators, [7000.0, 0, 0, 0, 7.5, 0], 60.0, n_out=2**62)


@pytest.mark.parametrize("host", [True, False])
def test_a_state_that_overflows_ends_the_run_at_once(integrators, host, request):
    fixture = request.getfixturevalue("host_exceptions" if host else "no_host_exceptions")
    expected = fixture.PropagationFailure if host else RuntimeError
    # A speed of 1e308 km/s overflows every step: each error estimate is NaN.
    # The first attempt ends the run naming the cause, long before the budget
    # of 100 (before, all 100 were spent and the initial state returned as a
    # result).
    with pytest.raises(expected) as info:
        integrators.propagate_geocentric_fate_map_py(
            GM_EARTH, 0.0, MOON_ELEMENTS, 0.0, None, R_EARTH, 1737.4, 1.5e6, 61500.0, 86400.0,
            False, 5000, [7000.0, 0, 0, 1e308, 7.5, 0], 1e-10, None, 100)
    assert str(info.value) == ("geocentric fate map propagation failed: "
                               "state or derivative not finite at t=0")


@pytest.mark.parametrize("n_out", [2**31, 2**62])
def test_a_sample_count_beyond_memory_is_refused_naming_it(count_refused_for_memory, n_out):
    # Each sample holds a 6-float state and its time.
    count_refused_for_memory(
        f"m.propagate_geocentric_fate_map_py({GM_EARTH}, 0.0, {MOON_ELEMENTS}, 0.0, None, "
        f"{R_EARTH}, 1737.4, 1.5e6, 61500.0, 60.0, True, {n_out}, [7000.0, 0, 0, 0, 7.5, 0], "
        "1e-6, None, None)", "n_out", n_out, english=True)


def test_a_long_window_costs_no_accuracy(integrators):
    # A circular orbit at 4e5 km (1 km/s) under the Earth alone for 1e8 s, in
    # steps capped at 3000.3 s. Late in the window t + h rounds by up to
    # 7e-9 s, the same way at every step of a binade, so a state advanced by
    # other than the steps the clock takes falls behind its clock steadily:
    # ~6e-5 km over the 33000 steps. Steps of 1/800 of the orbit keep the
    # eighth-order truncation near 1e-12 km per step; round-off over the run
    # stays below 1e-6 km.
    r0 = 4e5
    v0 = math.sqrt(GM_EARTH / r0)
    span = 1e8
    r = fate_map(integrators, [r0, 0.0, 0.0, 0.0, v0, 0.0], span, stop=False, max_step=3000.3,
                 moon_radius=1.0)
    assert r["times"][-1] == span and r["terminal"] is None
    phase = v0 / r0 * span
    truth = [r0 * math.cos(phase), r0 * math.sin(phase), 0.0]
    assert np.abs(np.array(r["states"][-1][:3]) - truth).max() < 5e-6
