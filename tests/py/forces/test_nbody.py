"""Point-mass N-body propagation: two-body motion against Kepler's equation,
the state-transition matrix against central differences, Sun-Moon-Earth
states against scipy on spiceypy positions, and the classified failures."""
import re

import numpy as np
import pytest
from scipy.integrate import solve_ivp

from forces_truth import MU_EARTH, kepler_state

MU_MOON = 4902.800066  # km^3/s^2, DE440 header value (GM of body 301)
MU_SUN = 132712440041.93938  # km^3/s^2, DE440
ET = 7.0e8  # 2022-03-08, inside DE440

A_LEO, E_LEO = 8000.0, 0.2
PERIOD = 2 * np.pi * np.sqrt(A_LEO**3 / MU_EARTH)


def run_state(integrators, *args, **kw):
    return integrators.propagate_with_state_py(*args, **kw)


@pytest.mark.parametrize("with_stm", [False, True])
def test_two_body_follows_kepler(integrators, with_stm):
    t_eval = [0.0, 0.3 * PERIOD, 1.7 * PERIOD]
    y0 = kepler_state(A_LEO, E_LEO, MU_EARTH, 0.0, inclination=0.5)
    entry = integrators.propagate_with_stm_py if with_stm else integrators.propagate_with_state_py
    out = entry(["EARTH"], "EARTH", [MU_EARTH], (0.0, t_eval[-1]), t_eval, list(y0), 1e-12, 1e-12)
    assert list(out) == (["states", "stm", "time"] if with_stm else ["states", "time"])
    assert out["time"] == t_eval
    for t, state in zip(t_eval, out["states"]):
        truth = kepler_state(A_LEO, E_LEO, MU_EARTH, t, inclination=0.5)
        # PD78 at rtol = atol = 1e-12 over 1.7 orbits: 1e-7 km / 1e-10 km/s
        # is about 20x the local tolerance accumulated over ~200 steps.
        np.testing.assert_allclose(state[:3], truth[:3], rtol=0, atol=1e-7)
        np.testing.assert_allclose(state[3:], truth[3:], rtol=0, atol=1e-10)
    if with_stm:
        assert out["stm"][0] == list(np.eye(6).ravel())


def test_identity_when_every_output_is_at_t0(integrators):
    y0 = list(kepler_state(A_LEO, E_LEO, MU_EARTH, 0.0))
    out = integrators.propagate_with_stm_py(["EARTH"], "EARTH", [MU_EARTH], (5.0, 100.0),
                                            [5.0, 5.0], y0, 1e-10, 1e-10)
    assert out["states"] == [y0, y0]
    assert out["stm"] == [list(np.eye(6).ravel())] * 2


def test_origin_listed_twice_doubles_the_central_pull(integrators):
    # Two half-strength copies of the origin are one full-strength body.
    y0 = list(kepler_state(A_LEO, E_LEO, MU_EARTH, 0.0))
    t_eval = [0.5 * PERIOD]
    twice = run_state(integrators, ["EARTH", "EARTH"], "EARTH", [MU_EARTH / 2, MU_EARTH / 2],
                      (0.0, t_eval[-1]), t_eval, y0, 1e-12, 1e-12)["states"][0]
    truth = kepler_state(A_LEO, E_LEO, MU_EARTH, t_eval[0])
    np.testing.assert_allclose(twice[:3], truth[:3], rtol=0, atol=1e-7)


def moon_sun_case():
    # A high Earth orbit where Moon and Sun matter, two days from ET.
    y0 = np.array([42164.0, 3000.0, 1000.0, -0.2, 3.05, 0.3])
    return y0, ET, ET + 2 * 86400.0


def test_stm_matches_central_differences(integrators, kernels):
    y0, t0, t1 = moon_sun_case()
    bodies, gms = ["EARTH", "MOON", "SUN"], [MU_EARTH, MU_MOON, MU_SUN]
    tol = 1e-13
    out = integrators.propagate_with_stm_py(bodies, "EARTH", gms, (t0, t1), [t1], list(y0),
                                            tol, tol)
    stm = np.array(out["stm"][0]).reshape(6, 6)
    # Steps 1e-2 km and 1e-5 km/s: truncation (~step² · third derivative)
    # and integration noise (~tol·|x|/step) both stay below 1e-6 relative.
    steps = [1e-2] * 3 + [1e-5] * 3
    columns = []
    for j, h in enumerate(steps):
        ends = []
        for sign in (1.0, -1.0):
            y = y0.copy()
            y[j] += sign * h
            ends.append(np.array(run_state(integrators, bodies, "EARTH", gms, (t0, t1), [t1],
                                           list(y), tol, tol)["states"][0]))
        columns.append((ends[0] - ends[1]) / (2 * h))
    fd = np.array(columns).T
    np.testing.assert_allclose(stm, fd, rtol=0, atol=1e-6 * np.abs(fd).max())
    # The state run and the matrix run solve the same equations, with step
    # sequences of their own: they agree to the integration accuracy (as
    # against scipy below).
    state = run_state(integrators, bodies, "EARTH", gms, (t0, t1), [t1], list(y0), tol, tol)
    np.testing.assert_allclose(out["states"][0][:3], state["states"][0][:3], rtol=0, atol=1e-5)
    np.testing.assert_allclose(out["states"][0][3:], state["states"][0][3:], rtol=0, atol=1e-9)


def test_states_match_scipy_on_spiceypy_positions(integrators, kernels):
    y0, t0, t1 = moon_sun_case()
    bodies, gms = ["EARTH", "MOON", "SUN"], [MU_EARTH, MU_MOON, MU_SUN]

    def rhs(t, y):
        r = y[:3]
        a = -MU_EARTH * r / np.linalg.norm(r) ** 3
        for body, mu in (("MOON", MU_MOON), ("SUN", MU_SUN)):
            p = np.array(kernels.spkpos(body, t, "J2000", "NONE", "EARTH")[0])
            d = r - p
            a = a - mu * (d / np.linalg.norm(d) ** 3 + p / np.linalg.norm(p) ** 3)
        return np.concatenate([y[3:], a])

    t_eval = [t0 + 36000.0, t1]
    ref = solve_ivp(rhs, (t0, t1), y0, method="DOP853", t_eval=t_eval, rtol=1e-12, atol=1e-10)
    out = run_state(integrators, bodies, "EARTH", gms, (t0, t1), t_eval, list(y0), 1e-12, 1e-10)
    # Both integrations hold ~1e-12 relative per step; over two days (~100
    # steps) 1e-5 km / 1e-9 km/s covers both errors with margin.
    for got, want in zip(out["states"], ref.y.T):
        np.testing.assert_allclose(got[:3], want[:3], rtol=0, atol=1e-5)
        np.testing.assert_allclose(got[3:], want[3:], rtol=0, atol=1e-9)


@pytest.mark.parametrize("kw,message", [
    (dict(initial_state=[1.0] * 7), "initial_state must have length 6, got 7"),
    (dict(gm_values=[1.0, 2.0]), "gm_values length (2) must match bodies length (1)"),
    (dict(t_eval=[]), "t_eval must not be empty"),
])
def test_argument_errors(integrators, kw, message):
    args = dict(bodies=["EARTH"], origin="EARTH", gm_values=[MU_EARTH], t_span=(0.0, 1.0),
                t_eval=[1.0], initial_state=[7000.0, 0, 0, 0, 7.5, 0], rtol=1e-9, atol=1e-9)
    args.update(kw)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        integrators.propagate_with_stm_py(**args)


@pytest.mark.parametrize("with_stm", [False, True])
def test_start_at_the_origin_centre_is_refused(integrators, with_stm):
    # The central field is unbounded at the origin body's centre: a run from
    # there could only collapse its steps, so it is refused up front.
    entry = integrators.propagate_with_stm_py if with_stm else integrators.propagate_with_state_py
    text = ("initial_state is at the centre of the origin body EARTH, where the field is "
            "singular: |r| = 0 km is within the 0.000001 km floor")
    with pytest.raises(ValueError, match="^" + re.escape(text) + "$"):
        entry(["EARTH"], "EARTH", [MU_EARTH], (0.0, 1000.0), [1000.0], [0, 0, 0, 0, 1, 0], 1e-9,
              1e-9)


def test_single_string_bodies_refused(integrators):
    with pytest.raises(TypeError, match="bodies"):
        integrators.propagate_with_state_py("EARTH", "EARTH", [MU_EARTH], (0.0, 1.0), [1.0],
                                            [7000.0, 0, 0, 0, 7.5, 0], 1e-9, 1e-9)


def test_step_budget_is_a_truncation(integrators, host_exceptions):
    y0 = list(kepler_state(A_LEO, E_LEO, MU_EARTH, 0.0))
    with pytest.raises(host_exceptions.PropagationFailure) as info:
        integrators.propagate_with_stm_py(["EARTH"], "EARTH", [MU_EARTH], (0.0, 5000.0),
                                          [0.0, 5000.0], y0, 1e-12, 1e-12, max_steps=3)
    assert str(info.value) == (
        "NBody STM propagation failed: propagation truncated: got 1 of 2 time points "
        "(t_span=(0.000, 5000.000)); cause: step size collapsed or max steps reached "
        "(integrator exited early, force model reported no error)")


@pytest.mark.parametrize("entry", ["propagate_with_state_py", "propagate_with_stm_py"])
def test_a_run_with_no_step_to_take_keeps_any_step_limit(integrators, entry):
    # Both output times lie at t0 (one a tick behind it): no step is taken,
    # so the limit binds none and y0 comes back at each.
    y0 = list(kepler_state(A_LEO, E_LEO, MU_EARTH, 0.0))
    t0 = 1e15
    te = [t0 - np.spacing(t0), t0]
    out = getattr(integrators, entry)(["EARTH"], "EARTH", [MU_EARTH], (t0, t0 + 100.0), te, y0,
                                      1e-9, 1e-9, max_step=0.01)
    assert out["time"] == te
    assert out["states"] == [y0, y0]


def test_unknown_body_fails_at_t0(integrators, kernels, host_exceptions):
    y0 = list(kepler_state(A_LEO, E_LEO, MU_EARTH, 0.0))
    with pytest.raises(host_exceptions.PropagationFailure) as info:
        integrators.propagate_with_state_py(["EARTH", "NOT_A_BODY"], "EARTH", [MU_EARTH, 1.0],
                                            (ET + 0.25, ET + 100), [ET + 100], y0, 1e-9, 1e-9)
    text = str(info.value)
    assert text.startswith(
        "NBody propagation failed: initial RHS evaluation failed at t=700000000.25; cause: "
        "SPICE ephemeris query failed (insufficient kernel coverage or missing data): "
        'SPICE query failed for NOT_A_BODY: Error { short_message: "SPICE(')


def test_failure_without_host_class_is_runtime_error(integrators, kernels, no_host_exceptions):
    y0 = list(kepler_state(A_LEO, E_LEO, MU_EARTH, 0.0))
    with pytest.raises(RuntimeError, match="^NBody STM propagation failed: initial RHS"):
        integrators.propagate_with_stm_py(["NOT_A_BODY"], "EARTH", [1.0], (ET, ET + 1),
                                          [ET + 1], y0, 1e-9, 1e-9)


@pytest.fixture
def short_cache(integrators, kernels):
    integrators.enable_ephem_cache([("MOON", "EARTH")], [], ET, ET + 3600.0, 600.0)
    yield (ET - 3000.0, ET + 6600.0)  # the padded grid, five steps beyond the window
    integrators.disable_ephem_cache()


def test_cache_window_and_missing_key(integrators, short_cache, host_exceptions):
    y0 = list(kepler_state(A_LEO, E_LEO, MU_EARTH, 0.0))
    start, end = short_cache
    with pytest.raises(host_exceptions.PropagationFailure) as info:
        integrators.propagate_with_state_py(["EARTH", "MOON"], "EARTH", [MU_EARTH, MU_MOON],
                                            (ET, ET + 20000.0), [ET + 20000.0], y0, 1e-9, 1e-9)
    text = str(info.value)
    m = re.match(r"NBody propagation failed: propagation truncated: got 0 of 1 time points "
                 r"\(t_span=\(700000000\.000, 700020000\.000\)\); cause: ephem cache query "
                 r"outside cached window \(et (\d+\.\d{3}), window \[(\S+), (\S+)\]\): "
                 r'SPICE query failed for MOON: Error \{ short_message: "EPHEM_CACHE_MISS"', text)
    assert m, text
    assert float(m.group(1)) > end
    assert (float(m.group(2)), float(m.group(3))) == (start, end)
    with pytest.raises(host_exceptions.PropagationFailure) as info:
        integrators.propagate_with_state_py(["EARTH", "SUN"], "EARTH", [MU_EARTH, MU_SUN],
                                            (ET, ET + 100.0), [ET + 100.0], y0, 1e-9, 1e-9)
    assert str(info.value).startswith(
        "NBody propagation failed: initial RHS evaluation failed at t=700000000; cause: "
        "ephem cache lookup failed (key not registered): SPICE query failed for SUN: ")
    # In the padding, too, a missing key is a missing key.
    with pytest.raises(host_exceptions.PropagationFailure) as info:
        integrators.propagate_with_state_py(["EARTH", "SUN"], "EARTH", [MU_EARTH, MU_SUN],
                                            (start, start + 100.0), [start + 100.0], y0, 1e-9,
                                            1e-9)
    assert str(info.value).startswith(
        "NBody propagation failed: initial RHS evaluation failed at t=699997000; cause: "
        "ephem cache lookup failed (key not registered): SPICE query failed for SUN: ")
