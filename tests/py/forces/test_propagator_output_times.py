"""Output times, landing steps and NaN dynamics across the point-mass N-body,
STM and IAS15 propagators: refused output orders, outputs at t0, close output
pairs and a short burn window against Kepler's equation, and runs from the
centre of the field."""
import math
import re

import numpy as np
import pytest

from forces_truth import MU_EARTH
from truth.two_body import kepler_flow, kepler_flow_mp

Y0 = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5]
GRAVITY = [("point_mass", MU_EARTH)]


def stm(integrators, t_span, t_eval, forces=GRAVITY, y0=Y0):
    return integrators.propagate_compiled_stm_py("EARTH", forces, t_span, list(t_eval), y0, 1e-9,
                                                 1e-9)


def ias15(integrators, t_span, t_eval, forces=GRAVITY, y0=Y0, **kw):
    return integrators.propagate_compiled_ias15_py("EARTH", forces, t_span, list(t_eval), y0,
                                                   1e-9, **kw)


def ias15_stm(integrators, t_span, t_eval, forces=GRAVITY, y0=Y0):
    return ias15(integrators, t_span, t_eval, forces, y0, with_stm=True)


def nbody_state(integrators, t_span, t_eval, gm=MU_EARTH, y0=Y0):
    return integrators.propagate_with_state_py(["EARTH"], "EARTH", [gm], t_span, list(t_eval),
                                               y0, 1e-10, 1e-10)


def nbody_stm(integrators, t_span, t_eval, gm=MU_EARTH, y0=Y0):
    return integrators.propagate_with_stm_py(["EARTH"], "EARTH", [gm], t_span, list(t_eval), y0,
                                             1e-10, 1e-10)


def compiled(integrators, t_span, t_eval, forces=GRAVITY, y0=Y0):
    # Integrates from t_span[0] towards the last output time.
    return integrators.propagate_compiled(integrators.RkMethod.PD78, t_span[0], y0, 600.0, 1e-10,
                                          list(t_eval), "EARTH", forces, 100000)


ALL = [stm, ias15, ias15_stm, nbody_state, nbody_stm, compiled]
FORWARD = "^t_eval must be non-decreasing and not before t0$"
BACKWARD = "^t_eval must be non-increasing and not after t0$"


@pytest.mark.parametrize("entry", ALL)
@pytest.mark.parametrize("t_span,t_eval,text", [
    ((0.0, 1000.0), [1000.0, 500.0], FORWARD),
    ((0.0, 1000.0), [-5.0, 1000.0], FORWARD),
    ((0.0, 1000.0), [0.0, float("nan")], "^t_eval\\[1\\] must be finite, got NaN$"),
    ((1000.0, 0.0), [500.0, 800.0], BACKWARD),
    ((1000.0, 0.0), [1000.0 + 1e-6, 0.0], BACKWARD),
])
def test_unordered_or_early_output_times_are_refused(integrators, entry, t_span, t_eval, text):
    with pytest.raises(ValueError, match=text):
        entry(integrators, t_span, t_eval)


@pytest.mark.parametrize("entry", ALL)
@pytest.mark.parametrize("end", [1000.0, -1000.0])
def test_repeated_outputs_at_t0_carry_the_initial_state(integrators, entry, end):
    out = entry(integrators, (0.0, end), [0.0, 0.0, end])
    assert out["time"] == [0.0, 0.0, end]
    assert out["states"][0] == Y0 and out["states"][1] == Y0
    if "stm" in out:
        assert out["stm"][0] == out["stm"][1] == list(np.eye(6).ravel())
    # Every propagator here is good to far better than a metre over 1000 s.
    np.testing.assert_allclose(out["states"][2], kepler_flow(Y0, MU_EARTH, end), rtol=0,
                               atol=1e-5)


def test_repeated_outputs_at_t0_in_free_flight(integrators):
    out = stm(integrators, (0.0, 1000.0), [0.0, 0.0, 1000.0], forces=[])
    assert out["states"][:2] == [Y0, Y0]
    y0 = np.array(Y0)
    straight = np.concatenate([y0[:3] + 1000.0 * y0[3:], y0[3:]])
    np.testing.assert_allclose(out["states"][2], straight, rtol=1e-14)


SPAN = 1e5
GAP = 5e-9  # far below 1e-12 of the span


@pytest.mark.parametrize("entry,accuracy_km", [(stm, 1e-5), (ias15, 1e-7), (compiled, 1e-5)])
@pytest.mark.parametrize("backward", [False, True])
def test_close_output_pair(integrators, entry, accuracy_km, backward):
    # Landing on the second time of the pair takes a step of 5e-9 s; neither
    # it nor the step after it is a collapse, and the run after the pair
    # resumes its own step size.
    sign = -1.0 if backward else 1.0
    t_span = (0.0, sign * SPAN)
    pair = [sign * SPAN / 2, sign * (SPAN / 2 + GAP)]
    out = entry(integrators, t_span, pair + [sign * SPAN])
    assert out["time"] == pair + [sign * SPAN]
    for t, state in zip(out["time"], out["states"]):
        np.testing.assert_allclose(state, kepler_flow(Y0, MU_EARTH, t), rtol=0, atol=accuracy_km)
    first, second = np.array(out["states"][0]), np.array(out["states"][1])
    # The pair is GAP apart in time: the positions differ by v·GAP (3.8e-8 km),
    # to a few roundings of the 7000 km position.
    np.testing.assert_allclose(second[:3] - first[:3], first[3:] * (pair[1] - pair[0]), rtol=0,
                               atol=1e-11)
    plain = entry(integrators, t_span, [pair[0], sign * SPAN])
    assert out["n_steps"] <= plain["n_steps"] + 3


def lowthrust(integrators, t_span, t_eval, forces=GRAVITY, y0=Y0):
    # Unthrottled: the 7-state's motion is Kepler's.
    out = integrators.propagate_compiled_lowthrust(
        integrators.RkMethod.PD78, t_span[0], y0 + [1000.0], 600.0, 1e-10, list(t_eval), "EARTH",
        forces, (0.0, 3000.0, 0.0, 1.0, 0.0, 0.0), 100000)
    return dict(out, states=[state[:6] for state in out["states"]])


@pytest.mark.parametrize("entry", [stm, ias15, compiled, lowthrust])
@pytest.mark.parametrize("t0", [0.0, 1e9])
def test_output_pairs_an_ulp_and_a_microsecond_apart_cost_a_landing_each(integrators, entry, t0):
    # After landing on the first of a pair the loop resumes the step that
    # landing cut short: the second time costs one more landing, where
    # regrowing from the short step took a dozen steps per pair.
    end = t0 + 5400.0
    grid = list(np.linspace(t0, end, 11)[1:])
    plain = entry(integrators, (t0, end), grid)
    mid = grid[4]
    ulp_pair = grid[:5] + [math.nextafter(mid, math.inf)] + grid[5:]
    dense = sorted(grid + [t + 1e-6 for t in grid[:-1]])
    for t_eval, extra in [(ulp_pair, 3), (dense, 2 * 9)]:
        out = entry(integrators, (t0, end), t_eval)
        assert out["time"] == t_eval
        assert out["n_steps"] <= plain["n_steps"] + extra
        for t, state in zip(t_eval, out["states"]):
            np.testing.assert_allclose(state, kepler_flow(Y0, MU_EARTH, t - t0), rtol=0,
                                       atol=1e-5)


EPOCH = 7e8  # ephemeris seconds, some 22 years past J2000


@pytest.mark.parametrize("entry", ALL)
@pytest.mark.parametrize("backward", [False, True])
def test_close_output_times_at_a_late_epoch_are_each_reached(integrators, entry, backward):
    # Output times 1e-6 s apart (eight units in the last place of the epoch)
    # are each the state at its own time: the positions step by v·Δt
    # (7.5e-6 km) up to |a|·Δt²/2 and the rounding of the 7000 km position.
    # Taken as reached before the run got there, a sample would repeat the
    # state of an earlier time.
    sign = -1.0 if backward else 1.0
    times = [EPOCH + sign * k * 1e-6 for k in range(6)]
    out = entry(integrators, (EPOCH, EPOCH + sign * 1000.0), times + [EPOCH + sign * 1000.0])
    assert out["time"] == times + [EPOCH + sign * 1000.0]
    states = np.array(out["states"][:len(times)])
    steps = np.diff(states[:, :3], axis=0)
    expected = np.outer(np.diff(times), Y0[3:])
    np.testing.assert_allclose(steps, expected, rtol=0, atol=1e-11)
    np.testing.assert_allclose(out["states"][-1], kepler_flow(Y0, MU_EARTH, sign * 1000.0),
                               rtol=0, atol=1e-5)


THRUST_N, MASS_KG = 1e9, 1.0  # 1e6 km/s^2 for 1e-10 s: an impulse of 1e-4 km/s
WINDOW = (SPAN / 2 + 0.3, SPAN / 2 + 0.3 + 1e-10)
DIRECTION = np.array([0.0, 0.6, 0.8])


def kepler_with_impulse(t_from, y_from, t):
    """Kepler flow from (t_from, y_from) to t through the burn window,
    crossed as an impulse (its path term, a·dt²/2 = 5e-18 km, is nil)."""
    dv = THRUST_N / MASS_KG / 1000.0 * (WINDOW[1] - WINDOW[0]) * DIRECTION
    edge = WINDOW[0] if t > t_from else WINDOW[1]
    at_edge = kepler_flow(y_from, MU_EARTH, edge - t_from)
    at_edge[3:] += dv if t > t_from else -dv
    return kepler_flow(at_edge, MU_EARTH, t - edge)


@pytest.mark.parametrize("entry,accuracy_km", [(stm, 1e-5), (ias15, 1e-7)])
@pytest.mark.parametrize("backward", [False, True])
def test_short_burn_window(integrators, entry, accuracy_km, backward):
    burn = ("low_thrust", MASS_KG, THRUST_N, WINDOW[0], WINDOW[1], list(DIRECTION), None)
    t_span = (SPAN, 0.0) if backward else (0.0, SPAN)
    out = entry(integrators, t_span, [t_span[1]], forces=GRAVITY + [burn])
    truth = kepler_with_impulse(t_span[0], np.array(Y0), t_span[1])
    without = kepler_flow(Y0, MU_EARTH, t_span[1] - t_span[0])
    assert np.abs(truth - without)[:3].max() > 100 * accuracy_km  # the impulse shows
    np.testing.assert_allclose(out["states"][0], truth, rtol=0, atol=accuracy_km)


@pytest.mark.parametrize("entry", ALL)
@pytest.mark.parametrize("end", [1000.0, -1000.0])
@pytest.mark.parametrize("t0", [1000.0, 1e9])
def test_outputs_within_the_clock_rounding_behind_t0_are_the_initial_state(integrators, entry,
                                                                           end, t0):
    # One rule for the output-time check and the driver: times behind t0
    # (in the direction of integration) by the clock's rounding, here two
    # units in the last place of t0 and one, stand for t0 itself. Their
    # labels never run backwards: the force-model and IAS15 propagators
    # label each of them t0, the N-body propagators keep the caller's times.
    ulp = np.sign(end) * math.ulp(t0)
    behind = [t0 - 2 * ulp, t0 - ulp]
    out = entry(integrators, (t0, t0 + end), behind + [t0 + end])
    labels = behind if entry in (nbody_state, nbody_stm) else [t0, t0]
    assert out["time"] == labels + [t0 + end]
    assert out["states"][0] == Y0 and out["states"][1] == Y0
    np.testing.assert_allclose(out["states"][2], kepler_flow(Y0, MU_EARTH, end), rtol=0,
                               atol=1e-5)


CENTRE = [0.0] * 6  # at rest at the centre of the point mass
SINGULAR = "point mass is singular at its centre: |r| = 0 km is within the 0.000001 km floor"


def segment(integrators, t_span, t_eval, forces=GRAVITY, y0=Y0):
    return integrators.propagate_segments_py("EARTH", forces, [t_span[0]], [t_span[1]], [y0],
                                             [list(t_eval)], 1e-10)


@pytest.mark.parametrize("y0", [CENTRE, [0.0, 0.0, 0.0, 0.0, 7.5, 0.0]], ids=["rest", "moving"])
@pytest.mark.parametrize("entry,pattern", [
    (compiled, "RK step force error: " + re.escape(SINGULAR) + "$"),
    (segment, "RK step force error: " + re.escape(SINGULAR) + "$"),
    (stm, re.escape("STM propagation failed: " + SINGULAR) + "$"),
    (ias15, re.escape("IAS15 propagation failed: " + SINGULAR) + "$"),
    (ias15_stm, re.escape("IAS15 propagation failed: " + SINGULAR) + "$"),
])
def test_a_run_from_the_centre_is_a_failure(integrators, entry, pattern, y0):
    # The field is unbounded there: a floored field vanishes at the centre
    # and is ~mu·1e6 km/s² a millimetre away, its Jacobian ~mu·1e18 per second
    # squared. No state or matrix can come back from such a run, and the
    # failure says where it is rather than that the steps collapsed. (The
    # N-body propagators refuse such a start up front.)
    with pytest.raises(RuntimeError, match="^" + pattern):
        entry(integrators, (0.0, 1000.0), [1000.0], y0=y0)


def compiled_long(integrators, t_span, t_eval, forces=GRAVITY, y0=Y0):
    # Steps of up to 1e6 s over a run of 5e8 s, as a long survey would take.
    return integrators.propagate_compiled(integrators.RkMethod.PD78, t_span[0], y0, 1e6, 1e-12,
                                          list(t_eval), "EARTH", forces, 10**7)


# The states themselves against the 40-digit solution after some 50 orbits,
# ten times what each showed (the phase drifts by the tolerance per step;
# the N-body runs at 1e-10 drift by a kilometre).
@pytest.mark.parametrize("entry,accuracy_km", [(compiled_long, 2e-5), (stm, 1e-4), (ias15, 1e-4),
                                               (nbody_state, 10.0), (nbody_stm, 10.0)])
def test_outputs_microseconds_apart_late_in_a_long_run(integrators, entry, accuracy_km):
    # A circular orbit of 1e6 km (0.63 km/s, period 1e7 s) sampled 5e-6 s
    # apart at 5e8 s, with t_span[1] at 1e9 s: the two states are 3.16e-6 km
    # apart. A landing tolerance relative to the span (1e-14 of it: 5e-6 s)
    # took the second for the first.
    y0 = [1e6, 0.0, 0.0, 0.0, (MU_EARTH / 1e6) ** 0.5, 0.0]
    t_eval = [0.0, 5e8, 5e8 + 5e-6]
    out = entry(integrators, (0.0, 1e9), t_eval, y0=y0)
    assert out["time"] == t_eval
    first, second = (kepler_flow_mp(y0, MU_EARTH, t) for t in t_eval[1:])
    step = np.array([float(b - a) for a, b in zip(first, second)])
    got = np.array(out["states"][2]) - np.array(out["states"][1])
    # The difference of two states a few roundings of 1e6 km (1.2e-10 km)
    # and of 0.63 km/s (1.1e-16 km/s) each; the 5e-6 s step between them is
    # exact to far below that.
    np.testing.assert_allclose(got[:3], step[:3], rtol=0, atol=1e-9)
    np.testing.assert_allclose(got[3:], step[3:], rtol=0, atol=1e-15)
    np.testing.assert_allclose(out["states"][2], [float(x) for x in second], rtol=0,
                               atol=accuracy_km)


@pytest.mark.parametrize("epoch", [5e8, EPOCH, 1e9])
@pytest.mark.parametrize("window", [1e-7, 1e-6, 5e-6, -1e-7, -1e-6, -5e-6])
def test_ias15_over_a_microsecond_window_at_a_late_epoch(integrators, epoch, window):
    # A first step of window/100 is below the clock's spacing at 7e8 s
    # (1.2e-7 s) and took the clock nowhere: the run took one tick instead.
    # At 5e8 and 1e9 s a step that stopped a few ticks short of the window's
    # end, within the clock's rounding, took the end for reached and gave
    # the state of those ticks earlier (2.7e-6 and 6.3e-6 km off). An end a
    # tick or two past the start, within the clock's rounding of it, was
    # given the start's state.
    t1 = epoch + window
    out = integrators.propagate_compiled_ias15_py("EARTH", GRAVITY, (epoch, t1), [t1], Y0, 1e-12)
    assert out["time"] == [t1]
    # Straight-line motion over a microsecond, to the rounding of 7000 km.
    np.testing.assert_allclose(out["states"][0], kepler_flow(Y0, MU_EARTH, t1 - epoch), rtol=0,
                               atol=1e-11)


def python_driver(integrators, t_span, t_eval, y0=Y0):
    def two_body(t, y):
        k = -MU_EARTH / np.linalg.norm(y[:3]) ** 3
        return [y[3], y[4], y[5], k * y[0], k * y[1], k * y[2]]
    return integrators.solve_ivp_events_py(t_span, y0, list(t_eval), 1e-10, 1e-10, two_body, [])


@pytest.mark.parametrize("entry", ALL + [python_driver])
def test_an_output_a_few_ticks_past_a_step_end_is_landed_on(integrators, entry):
    # At 1e9 s one tick of the clock is 2^-23 s and its rounding 7.45 ticks.
    # The first step lands 8 ticks on; the next, grown at most five times
    # from it, ended 5 ticks short of the second output, which then counted
    # as reached and took the state 6e-7 s early (4.5e-6 km off).
    t0, tick = 1e9, 2.0**-23
    t_eval = [t0 + 8 * tick, t0 + 53 * tick]
    out = entry(integrators, (t0, t_eval[-1]), t_eval)
    assert out["time"] == t_eval
    for t, state in zip(t_eval, out["states"]):
        # Straight-line motion over microseconds, to the rounding of 7000 km.
        np.testing.assert_allclose(state[:6], kepler_flow(Y0, MU_EARTH, t - t0), rtol=0,
                                   atol=1e-11)
