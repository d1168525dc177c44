"""Adaptive force-model propagation against closed forms."""
import math

import numpy as np
import pytest

from forces_truth import MU_EARTH, kepler_state
from truth.two_body import kepler_flow

A_KM, ECC = 8000.0, 0.3
PERIOD = 2 * math.pi * math.sqrt(A_KM**3 / MU_EARTH)


def run(m, forces, y0, t_eval, t0=0.0, h_init=60.0, tol=1e-12, method=None, max_steps=100000):
    method = method if method is not None else m.RkMethod.PD78
    return m.propagate_compiled(method, t0, list(y0), h_init, tol, list(t_eval), "EARTH",
                                forces, max_steps)


@pytest.mark.parametrize("method", ["PD45", "PD78", "RK89"])
def test_point_mass_follows_kepler(integrators, method):
    y0 = kepler_state(A_KM, ECC, MU_EARTH, 0.0, inclination=0.5)
    t_eval = np.linspace(0.0, PERIOD, 7)
    out = run(integrators, [("point_mass", MU_EARTH)], y0, t_eval,
              method=getattr(integrators.RkMethod, method), tol=1e-11)
    assert list(out.keys()) == ["time", "states", "n_steps", "n_rejected", "n_steps_capped"]
    assert out["time"] == list(t_eval)
    for t, state in zip(t_eval, out["states"]):
        truth = kepler_state(A_KM, ECC, MU_EARTH, t, inclination=0.5)
        # tol 1e-11 km per step; over a few hundred steps of one revolution the
        # along-track error grows at most linearly: well under 1e-6 km.
        assert np.max(np.abs(np.array(state[:3]) - truth[:3])) < 1e-6
        assert np.max(np.abs(np.array(state[3:]) - truth[3:])) < 1e-9


@pytest.mark.parametrize("backward", [False, True])
def test_finite_burn_in_free_space(integrators, backward):
    # Constant thrust F on a constant mass m between t_start and t_end, no
    # gravity: dv = F/m*(t_end - t_start) and a piecewise-quadratic path.
    thrust_n, mass_kg, t_on, t_off = 2.0, 500.0, 100.0, 400.0
    accel = thrust_n / mass_kg / 1000.0  # km/s^2
    y0 = np.array([7000.0, 0.0, 0.0, 0.0, 7.5, 0.0])
    burn = ("low_thrust", mass_kg, thrust_n, t_on, t_off, [0.0, 0.0, 1.0], None)

    def truth(t):
        before = min(max(t - t_on, 0.0), t_off - t_on)  # burn time elapsed by t
        after = max(t - t_off, 0.0)
        z = 0.5 * accel * before**2 + accel * (t_off - t_on) * after
        state = y0.copy()
        state[:3] += y0[3:] * t
        state[2] += z
        state[5] += accel * before
        return state

    t_eval = [0.0, 250.0, 500.0]
    t0 = 0.0
    if backward:
        t_eval = [500.0, 250.0, 0.0]
        t0 = 500.0
    out = run(integrators, [burn], truth(t0), t_eval, t0=t0, h_init=1000.0, tol=1e-9)
    for t, state in zip(t_eval, out["states"]):
        # Each step lies wholly inside or outside the burn, where the motion is
        # a quadratic that every pair integrates exactly: only rounding remains.
        np.testing.assert_allclose(state, truth(t), rtol=1e-13, atol=1e-12)
    assert out["states"][-1][5] - out["states"][0][5] == pytest.approx(
        (-1 if backward else 1) * accel * (t_off - t_on), rel=1e-12)


# A degree-0 field: the point mass written as a spherical-harmonic series,
# whose value at the centre is 0/0.
MONOPOLE = ("gravity", [1.0], [0.0], MU_EARTH, 6378.1363, 0, 0, "J2000", "J2000", "EARTH",
            "EARTH", 0, [0.0] * 25, None)


@pytest.mark.parametrize("entry", ["propagate_compiled", "propagate_segments_py"])
def test_a_derivative_that_is_not_finite_ends_the_run_saying_so(integrators, kernels, entry):
    y0 = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0]
    with pytest.raises(RuntimeError) as info:
        if entry == "propagate_compiled":
            run(integrators, [MONOPOLE], y0, [0.0, 100.0])
        else:
            integrators.propagate_segments_py("EARTH", [MONOPOLE], [0.0], [100.0], [y0], [[100.0]],
                                              1e-9)
    assert str(info.value) == "state or derivative not finite at t=0"


@pytest.mark.parametrize("method", ["PD45", "PD78", "RK89"])
@pytest.mark.parametrize("direction", [1.0, -1.0])
def test_a_lone_point_mass_is_stepped_as_in_any_list(integrators, method, direction):
    # A list of one point mass is stepped in a form of its own. A massless
    # second point mass adds a zero (-0.0·x) to each component, which changes
    # no sum, and sends the same field through the sum of a general list: the
    # two runs, rejected steps and output times included, agree to the bit.
    y0 = kepler_state(A_KM, 0.7, MU_EARTH, 0.0, inclination=0.5)
    t_eval = direction * np.linspace(0.0, 2.5 * PERIOD, 9)
    method = getattr(integrators.RkMethod, method)
    alone = run(integrators, [("point_mass", MU_EARTH)], y0, t_eval, method=method, tol=1e-9)
    listed = run(integrators, [("point_mass", MU_EARTH), ("point_mass", 0.0)], y0, t_eval,
                 method=method, tol=1e-9)
    assert alone["n_rejected"] > 0
    assert alone == listed


@pytest.mark.parametrize("t0,text", [
    (0.0, r"RK step force error: point mass is singular at its centre: \|r\| = \S+ km is "
          r"within the 0\.000001 km floor"),
    (7.0e8, "step size collapsed below minimum"),
])
def test_a_fall_through_the_centre_ends_at_any_epoch(integrators, t0, text):
    # A straight fall through the centre of a point mass needs ever shorter
    # steps until a stage lands within the centre's floor. Near 7e8 s the
    # clock's spacing (1.2e-7 s) is far above 1e-12 of this span, so steps
    # taken on the clock stop shrinking before that: the run must still end
    # as collapsed, not spend its step budget and return.
    with pytest.raises(RuntimeError, match=f"^{text}$"):
        run(integrators, [("point_mass", 1.0)], [-10.0, 0, 0, 1.0, 0, 0], [t0 + 20.0], t0=t0,
            h_init=1.0, tol=1e-9, max_steps=100000)


def test_force_failure_text(integrators):
    with pytest.raises(RuntimeError) as info:
        run(integrators, [("srp_variable_mass", 1.0, 1.2, [])], [7000, 0, 0, 0, 7.5, 0],
            [0.0, 100.0])
    assert str(info.value) == "RK step force error: SRPVariableMass requires acceleration_with_mass"


def test_empty_force_list_is_straight_line(integrators):
    y0 = [1.0, 2.0, 3.0, 0.5, -0.25, 0.125]
    out = run(integrators, [], y0, [0.0, 10.0])
    np.testing.assert_allclose(out["states"][-1], [6.0, -0.5, 4.25, 0.5, -0.25, 0.125],
                               rtol=0, atol=1e-14)


@pytest.mark.parametrize("t_eval,t0,max_steps,expect_times,expect_steps", [
    ([0.0], 0.0, 1000, [0.0], 0),
    # Every output at t0 is recorded, also when the span is zero.
    ([0.0, 0.0], 0.0, 1000, [0.0, 0.0], 0),
    # One unit in the last place behind t0 = 1 stands for t0.
    ([1.0, 100.0], 1.0 + 2.0**-52, 1000, [1.0 + 2.0**-52, 100.0], None),
    ([0.0, 100.0], 0.0, 0, [0.0], 0),
    ([0.0, 3000.0, 6000.0], 0.0, 3, [0.0], 3),
    # A repeated first time is recorded at t0 rather than aimed at with a
    # zero-length step, which would stall every later step at length 0.
    ([0.0, 0.0, 100.0], 0.0, 1000, [0.0, 0.0, 100.0], None),
])
def test_output_bookkeeping(integrators, t_eval, t0, max_steps, expect_times, expect_steps):
    y0 = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.0]
    out = run(integrators, [("point_mass", MU_EARTH)], y0, t_eval, t0=t0, h_init=10.0,
              tol=1e-9, max_steps=max_steps)
    assert out["time"] == expect_times
    assert out["states"][0] == y0
    assert len(out["states"]) == len(expect_times)
    if expect_steps is not None:
        assert out["n_steps"] == expect_steps
    if expect_steps == 0:
        assert out["n_rejected"] == out["n_steps_capped"] == 0


def test_step_capping(integrators):
    y0 = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.0]
    # h_init beyond the span: the first step lands on the output time uncapped.
    out = run(integrators, [], y0, [0.0, 1.0], h_init=50.0)
    assert (out["n_steps"], out["n_steps_capped"]) == (1, 0)
    # A tiny h_init caps every attempt after the first, except the last one,
    # which the landing on the output time already cut to h_init.
    out = run(integrators, [], y0, [0.0, 1.0], h_init=0.125, tol=1e-6)
    assert out["n_steps"] == 8 and out["n_steps_capped"] == 6


@pytest.mark.parametrize("kwargs,exc,text", [
    (dict(y0=[1.0] * 7), ValueError, "y0 must have length 6, got 7"),
    (dict(tol=0.0), ValueError, "tol and h_init must be positive"),
    (dict(h_init=-1.0), ValueError, "tol and h_init must be positive"),
    (dict(t_eval=[]), ValueError, "t_eval must not be empty"),
    (dict(forces_py=(("point_mass", 1.0),)), TypeError, None),
    (dict(forces_py=[["point_mass", 1.0]]), TypeError, "force must be a tuple"),
    (dict(max_steps=-1), OverflowError, None),
])
def test_argument_errors(integrators, kwargs, exc, text):
    args = dict(method=integrators.RkMethod.PD45, t0=0.0, y0=[7000.0, 0, 0, 0, 7.5, 0],
                h_init=10.0, tol=1e-9, t_eval=[0.0, 10.0], observer="EARTH",
                forces_py=[("point_mass", MU_EARTH)], max_steps=100)
    args.update(kwargs)
    with pytest.raises(exc) as info:
        integrators.propagate_compiled(**args)
    if text is not None:
        assert str(info.value) == text


E, TICK = 1e9, 2.0**-23  # an epoch and one tick of its clock, 2^-23 s
LEO = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5]
# A segment's step limit, 2π·|r|/|v|/100, as the clock at E takes it.
SEGMENT_STEP = (E + 2 * math.pi * 7000.0 / math.hypot(7.5, 0.5) / 100) - E


LATE = 3e15  # one tick 0.5 s, the clock's rounding 2.7 s


@pytest.mark.parametrize("entry,t0,h_init,method,tol,t_eval,accuracy_km", [
    # Steps of h_init = 1 s: the tenth ends 7 ticks short of the output.
    ("propagate_compiled", E, 1.0, "PD78", 1e-12, [E + 10 + 7 * TICK], 1e-10),
    # The first step lands 8 ticks on; the next, capped at 20 ticks, ends 1
    # (and 5) ticks short of the second output.
    ("propagate_compiled", E, 20 * TICK, "PD78", 1e-12, [E + 8 * TICK, E + 29 * TICK], 1e-10),
    ("propagate_compiled", E, 20 * TICK, "PD78", 1e-12, [E + 8 * TICK, E + 53 * TICK], 1e-10),
    # Steps of a few seconds, as long as the clock's rounding: every output
    # was taken up to 2.5 s early (18.6 km off); landed on, a rejected
    # landing step must not come back unchanged, nor end the run.
    ("propagate_compiled", LATE, 10.0, "PD45", 1e-12, [LATE + 50.0, LATE + 100.0], 1e-10),
    # Steps of some 2.3 s (4 to 5 ticks), one in five rejected: a shrunk step
    # the clock rounds back to the rejected length (0.88 of 3 ticks is 3
    # ticks) is taken a tick shorter, not failed as collapsed.
    ("propagate_compiled", LATE, 40.0, "PD45", 1e-12, [LATE + 118.0, LATE + 339.5, LATE + 449.5],
     1e-10),
    # Two steps at a segment's own limit end 5 ticks short; rtol 1e-8 per
    # step of PD78 is good to some 1e-8 km.
    ("propagate_segments_py", E, None, "PD78", 1e-8, [E + 2 * SEGMENT_STEP + 5 * TICK], 1e-7),
    # At 1e15 s (a tick 0.125 s, the clock's rounding 0.89 s) an output three
    # ticks past a landing, or half a second past t0, was given the earlier
    # state (2.8 km and 3.75 km off).
    ("propagate_compiled", 1e15, 100.0, "PD78", 1e-12, [1e15 + 10.0, 1e15 + 10.375], 1e-10),
    ("propagate_compiled", 1e15, 100.0, "PD78", 1e-12, [1e15 + 0.5, 1e15 + 14.0], 1e-10),
    ("propagate_segments_py", 1e15, None, "PD78", 1e-12, [1e15 + 0.5, 1e15 + 14.0], 1e-10),
])
def test_an_output_a_few_ticks_past_a_step_end_is_landed_on(integrators, entry, t0, h_init,
                                                            method, tol, t_eval, accuracy_km):
    # Within the clock's rounding (7.45 ticks at 1e9 s) the output counted
    # as reached and took the state of those ticks earlier: 7.5 km/s times
    # 1.2e-7 s a tick, 8.9e-7 km each.
    method = getattr(integrators.RkMethod, method)
    if entry == "propagate_compiled":
        states = run(integrators, [("point_mass", MU_EARTH)], LEO, t_eval, t0=t0, h_init=h_init,
                     tol=tol, method=method, max_steps=10**6)["states"]
    else:
        states = integrators.propagate_segments_py("EARTH", [("point_mass", MU_EARTH)], [t0],
                                                   [t0 + 1.0], [LEO], [t_eval], tol, 10**6,
                                                   method)[0]
    for t, state in zip(t_eval, states):
        np.testing.assert_allclose(state, kepler_flow(LEO, MU_EARTH, t - t0), rtol=0,
                                   atol=accuracy_km)
