"""Q-law flight: against scipy's DOP853 flying the same law (the steepest
descent of Q written in the test), the rocket-equation mass, a monotone
approach to the target, and the failures with their texts."""
import math
import re
import time

import numpy as np
import pytest
from scipy.integrate import solve_ivp

from lowthrust_truth import G0, MU_EARTH, elements_to_state, qlaw_direction
from truth.two_body import kepler_flow_mp

Y0 = list(elements_to_state(8000.0, 0.1, 0.5, 0.3, 1.0, 2.0)) + [500.0]
TARGET = (8300.0, 0.05, 0.45)
T_MAX, ISP = 1.0, 1500.0


def propagate(integrators, t0=0.0, tf=3000.0, y0=Y0, target=TARGET, mu=MU_EARTH, t_max=T_MAX,
              isp=ISP, h_init=60.0, tol=1e-9, max_steps=100000):
    return integrators.qlaw_propagate_py(t0, tf, list(y0), list(target), mu, t_max, isp, h_init,
                                         tol, max_steps)


def _dop853_flight(y0, span):
    def rhs(t, y):
        r = y[:3]
        u = qlaw_direction(y, TARGET, MU_EARTH, T_MAX)
        accel = -MU_EARTH * r / np.linalg.norm(r) ** 3 + T_MAX / y[6] / 1000.0 * u
        return np.concatenate([y[3:6], accel, [-T_MAX / (ISP * G0)]])
    return solve_ivp(rhs, (0.0, span), y0, method="DOP853", rtol=1e-12, atol=1e-12).y[:, -1]


def test_flight_matches_an_independent_integration(integrators):
    out = propagate(integrators)
    assert list(out) == ["time", "states"]
    assert out["time"][0] == 0.0 and out["states"][0] == Y0
    assert out["time"][-1] == 3000.0

    ref = _dop853_flight(Y0, 3000.0)
    final = np.array(out["states"][-1])
    # The run holds 1e-9 absolute per step over ~100 steps; the reference's
    # guidance is accurate to ~1e-7 of a 2e-6 km/s² thrust acceleration.
    np.testing.assert_allclose(final[:3], ref[:3], rtol=0, atol=1e-5)
    np.testing.assert_allclose(final[3:6], ref[3:6], rtol=0, atol=1e-8)
    # Constant mass flow, independent of the guidance.
    times = np.array(out["time"])
    masses = np.array([s[6] for s in out["states"]])
    np.testing.assert_allclose(masses, Y0[6] - T_MAX * times / (ISP * G0), rtol=1e-14)


def test_semi_major_axis_rises_monotonically_to_a_higher_target(integrators):
    y0 = list(elements_to_state(7000.0, 0.001, 0.3, 0.0, 0.0, 0.0)) + [100.0]
    out = propagate(integrators, tf=20000.0, y0=y0, target=(7500.0, 0.001, 0.3), t_max=0.5)
    a = [integrators.qlaw_segment_direction_py(s, [7500.0, 0.001, 0.3], MU_EARTH, 0.5)["a"]
         for s in out["states"]]
    assert np.all(np.diff(a) > 0) and 7000.0 < a[-1] < 7500.0


def test_zero_thrust_flies_a_kepler_orbit(integrators):
    v = math.sqrt(MU_EARTH / 7000.0)
    period = 2 * math.pi * math.sqrt(7000.0**3 / MU_EARTH)
    y0 = [7000.0, 0.0, 0.0, 0.0, v, 0.0, 100.0]
    out = propagate(integrators, tf=period, y0=y0, t_max=0.0, tol=1e-10)
    # One period of a circular orbit: back at the start within the 1e-10
    # per-step bound times a few hundred steps.
    np.testing.assert_allclose(out["states"][-1], y0, rtol=0, atol=1e-6)


@pytest.mark.parametrize("kw, message", [
    (dict(y0=Y0[:6]), "y0 must have length 7, got 6"),
    (dict(target=TARGET[:2]), "target_oe must have length 3, got 2"),
    (dict(tol=0.0), "h_init, tol and max_steps must be positive"),
    (dict(h_init=-1.0), "h_init, tol and max_steps must be positive"),
    (dict(max_steps=0), "h_init, tol and max_steps must be positive"),
    # A run that cannot move forwards returned its start alone as a success,
    # where its neighbour lowthrust_shooting_evaluate_py refuses it.
    (dict(tf=0.0), "tf must exceed t0, got t0=0 and tf=0"),
    (dict(t0=100.0, tf=-5.0), "tf must exceed t0, got t0=100 and tf=-5"),
])
def test_argument_errors(integrators, kw, message):
    with pytest.raises(ValueError) as info:
        propagate(integrators, **kw)
    assert str(info.value) == message


FAILURES = [
    (dict(tf=1000.0, h_init=10.0, max_steps=1),
     "step budget (1) exhausted at t=1.000000e1 < tf=1.000000e3"),
    # A tolerance that only steps of no error meet shrinks the steps below
    # the minimum.
    (dict(tol=1e-300), "step size collapsed below 1e-6 at t=1.794189e3"),
    (dict(y0=Y0[:6] + [0.0]), "Q-law propagation produced non-finite values"),
]


@pytest.mark.parametrize("kw, message", FAILURES)
def test_failures_raise_the_host_class(integrators, host_exceptions, kw, message):
    with pytest.raises(host_exceptions.PropagationFailure) as info:
        propagate(integrators, **kw)
    assert str(info.value) == "Q-law propagation failed: " + message


@pytest.mark.parametrize("h_init", [1e-7, 1e-12])
def test_a_first_step_guess_below_the_minimum_step_starts_at_the_minimum(integrators, h_init):
    # Without thrust the flight is a Kepler orbit. Before, a guess below
    # 1e-6 s failed as collapsed after its first attempt (the step rule at
    # most quintuples a step).
    leo = [7000.0, 0.0, 0.0, 0.0, 7.209020056926066, 2.2300112277700617]
    out = propagate(integrators, tf=100.0, y0=leo + [1000.0], target=(20000.0, 0.1, 0.5),
                    t_max=0.0, isp=3000.0, h_init=h_init, tol=1e-10)
    assert out == propagate(integrators, tf=100.0, y0=leo + [1000.0], target=(20000.0, 0.1, 0.5),
                            t_max=0.0, isp=3000.0, h_init=1e-6, tol=1e-10)
    truth = [float(x) for x in kepler_flow_mp(leo, MU_EARTH, 100.0)]
    assert out["time"][-1] == 100.0
    np.testing.assert_allclose(out["states"][-1][:6], truth, rtol=0, atol=1e-10)


def test_a_fall_collapses_at_its_periapsis(integrators):
    # A near-radial fall that passes half a metre from the centre: about the
    # periapsis the error control's steps fall below the 1e-6 s minimum. The
    # run fails there, at Kepler's time of periapsis passage (9.105385 s from
    # the elements), rather than crawl through it on such steps (at tol 1e-10
    # it crawled 76000 steps to a final position 9e-7 off Kepler's; a
    # 200000-step budget, 0.9 s, on a fall from 12.8 km that failed in 1 ms).
    fall = [309.807877537259, 0.0, 0.0, -2.127298005571833, 0.06388282299014514, 0.0]
    for tol in (1e-8, 1e-10):
        with pytest.raises(RuntimeError) as info:
            propagate(integrators, tf=300.0, y0=fall + [1000.0], t_max=0.0, h_init=10.0, tol=tol)
        t = float(re.search(r"collapsed below 1e-6 at t=(\S+)$", str(info.value)).group(1))
        assert t == pytest.approx(9.105385, abs=2e-4)


def test_failures_without_the_host_class(integrators, no_host_exceptions):
    kw, message = FAILURES[0]
    with pytest.raises(RuntimeError) as info:
        propagate(integrators, **kw)
    assert str(info.value) == "Q-law propagation failed: " + message


def test_a_late_epoch_costs_no_accuracy(integrators):
    # The dynamics do not depend on time, so a flight from 7e8 s must match
    # the same flight from 0. Near 7e8 s the clock's spacing is 1.2e-7 s; a
    # state advanced by other than the steps the clock takes drifts by up to
    # 6e-8 s of flight (~4e-7 km) per step. The two runs' steps differ by
    # that rounding alone, so they part by round-off only: ~1e-12 km per step
    # over a few hundred steps.
    epoch = 7.0e8
    for dt in (3000.0, 3000.3, 3001.7):  # three different step sequences
        early = propagate(integrators, tf=(epoch + dt) - epoch)
        late = propagate(integrators, t0=epoch, tf=epoch + dt)
        assert late["time"][-1] == epoch + dt
        np.testing.assert_allclose(late["states"][-1], early["states"][-1], rtol=1e-12, atol=1e-9)


E = 1e9  # one tick of the clock is 1.2e-7 s; its rounding there 7.45 ticks


def _standing_still(integrators):
    # A first step of 1e-8 s does not move the clock at 1e9 s; tf is eight
    # ticks ahead. Before: every zero-length step recorded until the budget
    # was spent.
    return E + 1e-6, 1e-8


def _a_few_ticks_past_a_step_end(integrators):
    # tf five ticks past the end of the fifth step of the same flight: that
    # step lands on tf. Before: it stopped five ticks short, and one more
    # step of five ticks was recorded. (An h_init of 5 s lets no attempt
    # reach past the step ends that follow, so the steps before are those of
    # the longer flight.)
    far = propagate(integrators, t0=E, tf=E + 3000.0, h_init=5.0)
    return far["time"][5] + 5 * math.ulp(E), 5.0


@pytest.mark.parametrize("late_end", [_standing_still, _a_few_ticks_past_a_step_end])
def test_a_late_flight_moves_and_lands_on_tf(integrators, late_end):
    tf, h_init = late_end(integrators)
    started = time.process_time()
    out = propagate(integrators, t0=E, tf=tf, h_init=h_init, max_steps=10**5)
    assert time.process_time() - started < 0.5
    # Every step moves the clock, and none stops within its rounding short of tf.
    times = out["time"]
    assert times[-1] == tf and all(b > a for a, b in zip(times, times[1:]))
    assert all(tf - t > 4 * np.finfo(float).eps * tf for t in times[:-1])
    # The law does not depend on time: the flight is that of the same span from 0.
    truth = _dop853_flight(Y0, tf - E)
    np.testing.assert_allclose(out["states"][-1][:6], truth[:6], rtol=0, atol=1e-8)
