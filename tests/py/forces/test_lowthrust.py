"""Mass-augmented low-thrust model: constant thrust in free space against the
rocket equation, the equations of motion against their closed form, the
state-transition matrix and control sensitivities against central
differences, and the failures."""
import math
import re

import numpy as np
import pytest

from forces_truth import MU_EARTH, kepler_state
from truth.two_body import kepler_flow

G0 = 9.81  # m/s^2, the model's own standard gravity
ET = 7.0e8  # 2022-03-08, inside DE440


def rocket_truth(t, m0, thrust_n, isp, throttle, direction):
    """Exact free-space motion from rest at the origin under constant thrust:
    m(t) linear, v = ve·ln(m0/m)·d and x = ve·(t + (m/k)·ln(m/m0))·d with
    k = -dm/dt (Tsiolkovsky)."""
    ve = isp * G0 / 1000.0  # km/s
    k = thrust_n * throttle / (isp * G0)
    m = m0 - k * t
    d = np.asarray(direction) / np.linalg.norm(direction)
    v = ve * math.log(m0 / m) * d
    x = ve * (t + (m / k) * math.log(m / m0)) * d
    return np.concatenate([x, v, [m]])


@pytest.mark.parametrize("method", ["PD45", "PD78", "RK89"])
def test_constant_thrust_follows_rocket_equation(integrators, method):
    m0, thrust_n, isp, throttle = 100.0, 1.0, 300.0, 0.9
    direction = (3.0, 0.0, 4.0)  # used as (0.6, 0, 0.8)
    t_eval = [0.0, 20000.0, 86400.0]
    out = integrators.propagate_compiled_lowthrust(
        getattr(integrators.RkMethod, method), 0.0, [0, 0, 0, 0, 0, 0, m0], 3600.0, 1e-10,
        t_eval, "EARTH", [], (thrust_n, isp, throttle) + direction, 100000)
    assert list(out) == ["time", "states", "n_steps", "n_rejected", "n_steps_capped"]
    assert out["time"] == t_eval
    for t, state in zip(t_eval, out["states"]):
        truth = rocket_truth(t, m0, thrust_n, isp, throttle, direction)
        # The mass rate is constant, so every pair integrates it exactly up
        # to rounding; with g0 = 9.80665 it would be off by 3e-4 relative.
        assert state[6] == pytest.approx(truth[6], rel=1e-14, abs=0)
        # The error bound 1e-10 per step over at most a few hundred steps.
        np.testing.assert_allclose(state[3:6], truth[3:6], rtol=0, atol=1e-8)
        np.testing.assert_allclose(state[:3], truth[:3], rtol=0, atol=1e-4)
    delta_v = np.linalg.norm(out["states"][-1][3:6])
    assert delta_v == pytest.approx(isp * G0 / 1000 * math.log(m0 / out["states"][-1][6]),
                                    rel=1e-9)


def test_steps_capped_at_h_init(integrators):
    out = integrators.propagate_compiled_lowthrust(
        integrators.RkMethod.PD78, 0.0, [0, 0, 0, 0, 0, 0, 100.0], 60.0, 1e-3, [3600.5],
        "EARTH", [], (1.0, 300.0, 1.0, 1.0, 0.0, 0.0), 1000)
    # 60 steps of 60 s, the first one uncapped, then a landing step of 0.5 s.
    assert (out["n_steps"], out["n_rejected"], out["n_steps_capped"]) == (61, 0, 59)


def test_run_ends_with_the_last_output(integrators):
    # t0 + (t1 - t0) rounds to 3.6e-15 below t1: the one landing step reaches
    # the output time within the slack, and the run ends there, also on a
    # budget of one step.
    t0, t1 = 0.027974984083842358, 23.730898096425367
    assert t0 + (t1 - t0) < t1
    out = integrators.propagate_compiled_lowthrust(
        integrators.RkMethod.PD45, t0, [0, 0, 0, 0, 0, 0, 100.0], 100.0, 1.0, [t0, t1], "EARTH",
        [], (1.0, 300.0, 1.0, 1.0, 0.0, 0.0), 1)
    assert out["time"] == [t0, t1]
    assert (out["n_steps"], out["n_rejected"]) == (1, 0)


def test_equations_of_motion(integrators):
    # throttle 1, 1 N, Isp 300 s, 1000 kg, direction (1, 0, 0) from the angles.
    got = integrators.augmented_eom_7d_py([], "EARTH", 0.0, [1, 2, 3, 4, 5, 6, 1000.0],
                                          (1.0, 300.0, 1.0, 0.0, 0.0))
    assert got == pytest.approx([4, 5, 6, 1e-6, 0, 0, -1 / 2943], rel=1e-15, abs=0)
    # θ2 = π/2 points along z whatever θ1; a point mass adds -mu·r/|r|³.
    r = np.array([7000.0, 100.0, -300.0])
    got = integrators.augmented_eom_7d_py([("point_mass", MU_EARTH)], "EARTH", 0.0,
                                          list(r) + [0, 7.5, 0, 500.0],
                                          (2.0, 2000.0, 0.5, 1.3, math.pi / 2))
    accel = -MU_EARTH * r / np.linalg.norm(r) ** 3 + np.array([0, 0, 2.0 * 0.5 / 500 / 1000])
    np.testing.assert_allclose(got[3:6], accel, rtol=1e-14, atol=1e-20)
    assert got[6] == pytest.approx(-1.0 / (2000 * G0), rel=1e-15)


def test_zero_throttle_is_ballistic_with_constant_mass(integrators):
    out = integrators.propagate_compiled_lowthrust(
        integrators.RkMethod.PD45, 0.0, [1, 2, 3, 0.5, 0, 0, 50.0], 1000.0, 1e-9, [0.0, 10.0],
        "EARTH", [], (5.0, 300.0, 0.0, 0.0, 0.0, 0.0), 100)
    assert out["states"][0] == [1, 2, 3, 0.5, 0, 0, 50.0]
    np.testing.assert_allclose(out["states"][1], [6, 2, 3, 0.5, 0, 0, 50.0], rtol=1e-15)


SENS_FORCES = [
    ("point_mass", MU_EARTH),
    # A velocity-dependent force (thrust along the velocity in VNB axes).
    ("low_thrust", 800.0, 0.05, None, None, [1.0, 0.2, 0.0], "VNB"),
    # A large sail whose acceleration depends on the state's mass.
    ("srp_variable_mass", 3000.0, 1.5, []),
]


def test_sensitivities_match_central_differences(integrators, kernels):
    y0 = np.array([7000.0, 300.0, -200.0, -0.3, 7.4, 1.1, 500.0])
    t_max, isp, throttle, th1, th2 = 2.0, 2000.0, 0.6, 0.7, -0.3
    t1 = ET + 7200.0
    method = integrators.RkMethod.PD78
    # Fixed 30 s steps (a loose bound, every step capped): the differences
    # then see the same step sequence and no step-control noise.
    h, tol = 30.0, 1.0

    def final(y, thr=throttle, a1=th1, a2=th2):
        d = [math.cos(a2) * math.cos(a1), math.cos(a2) * math.sin(a1), math.sin(a2)]
        out = integrators.propagate_compiled_lowthrust(method, ET, list(y), h, tol, [t1], "EARTH",
                                                       SENS_FORCES, (t_max, isp, thr, *d), 10000)
        return np.array(out["states"][0])

    out = integrators.propagate_compiled_lowthrust_sensitivity(
        method, ET, list(y0), h, tol, [ET, t1], "EARTH", SENS_FORCES,
        (t_max, isp, throttle, th1, th2), 10000)
    assert list(out) == ["time", "states", "stm", "sensitivity", "n_steps", "n_rejected",
                         "n_steps_capped"]
    assert out["stm"][0] == list(np.eye(6).ravel()) and out["sensitivity"][0] == [0.0] * 21
    np.testing.assert_allclose(out["states"][1], final(y0), rtol=1e-13)
    stm = np.array(out["stm"][1]).reshape(6, 6)
    sens = np.array(out["sensitivity"][1]).reshape(7, 3)

    # Steps 1e-3 km, 1e-6 km/s and 1e-5 in the controls: truncation ~step²
    # and rounding ~1e-16·|x|/step both far below the 1e-6 bound.
    columns = []
    for j, step in enumerate([1e-3] * 3 + [1e-6] * 3):
        plus, minus = y0.copy(), y0.copy()
        plus[j] += step
        minus[j] -= step
        columns.append((final(plus) - final(minus))[:6] / (2 * step))
    fd_stm = np.array(columns).T
    np.testing.assert_allclose(stm, fd_stm, rtol=0, atol=1e-6 * np.abs(fd_stm).max())

    step = 1e-5
    fd_sens = np.array([
        (final(y0, thr=throttle + step) - final(y0, thr=throttle - step)) / (2 * step),
        (final(y0, a1=th1 + step) - final(y0, a1=th1 - step)) / (2 * step),
        (final(y0, a2=th2 + step) - final(y0, a2=th2 - step)) / (2 * step),
    ]).T
    for c in range(3):
        np.testing.assert_allclose(sens[:, c], fd_sens[:, c], rtol=0,
                                   atol=1e-6 * np.abs(fd_sens[:, c]).max())


RELATIVISTIC = ("relativistic", "EARTH", None, MU_EARTH, None, True, False, False, None, None,
                1.0)


def test_relativistic_force_has_no_jacobian(integrators):
    y0 = [7000.0, 0, 0, 0, 7.5, 0, 500.0]
    args = (integrators.RkMethod.PD45, 0.0, y0, 60.0, 1e-9, [120.0], "EARTH",
            [("point_mass", MU_EARTH), RELATIVISTIC])
    out = integrators.propagate_compiled_lowthrust(*args, (1.0, 3000.0, 0.5, 0, 1, 0), 100)
    assert out["time"] == [120.0]
    with pytest.raises(RuntimeError, match=r"^RK step force error: Jacobian not supported for "
                                           r"this force type$"):
        integrators.propagate_compiled_lowthrust_sensitivity(*args, (1.0, 3000.0, 0.5, 0, 1), 100)


def base_args(**kw):
    args = dict(method=None, t0=0.0, y0=[7000.0, 0, 0, 0, 7.5, 0, 500.0], h_init=60.0, tol=1e-9,
                t_eval=[0.0, 600.0], observer="EARTH", forces_py=[("point_mass", MU_EARTH)],
                thrust_spec=(1.0, 3000.0, 0.5, 0.0, 1.0, 0.0), max_steps=1000)
    args.update(kw)
    return args


@pytest.mark.parametrize("kw,message", [
    (dict(y0=[1.0] * 6), "y0 must have length 7 (low-thrust augmented state), got 6"),
    (dict(y0=[7000.0, 0, 0, 0, 7.5, 0, 0.0]), "initial mass (y0[6]) must be positive, got 0"),
    (dict(y0=[7000.0, 0, 0, 0, 7.5, 0, -2.5]), "initial mass (y0[6]) must be positive, got -2.5"),
    (dict(tol=0.0), "tol and h_init must be positive"),
    (dict(h_init=-1.0), "tol and h_init must be positive"),
    (dict(thrust_spec=(1.0, 3000.0, 1.5, 0.0, 1.0, 0.0)), "throttle must be in [0, 1], got 1.5"),
    (dict(thrust_spec=(1.0, 3000.0, math.nan, 0.0, 1.0, 0.0)),
     "throttle must be in [0, 1], got NaN"),
    (dict(thrust_spec=(1.0, 3000.0, 0.5, 0.0, 0.0, 0.0)),
     "thrust direction must be non-zero when throttle > 0"),
    (dict(thrust_spec=(1.0, 3000.0, 0.5, math.nan, 0.0, 0.0)),
     "thrust direction must be non-zero when throttle > 0"),
    (dict(t_eval=[]), "t_eval must not be empty"),
    (dict(t_eval=[-10.0, 600.0]), "t_eval must be non-decreasing and not before t0"),
    (dict(t_eval=[600.0, 300.0]), "t_eval must be non-decreasing and not before t0"),
])
def test_argument_errors(integrators, kw, message):
    args = base_args(method=integrators.RkMethod.PD45, **kw)
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        integrators.propagate_compiled_lowthrust(**args)
    if "direction" not in message:
        args["thrust_spec"] = args["thrust_spec"][:5]
        if len(args["y0"]) == 6:
            message = "y0 must have length 7, got 6"
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            integrators.propagate_compiled_lowthrust_sensitivity(**args)


def test_zero_throttle_accepts_zero_direction(integrators):
    args = base_args(method=integrators.RkMethod.PD45,
                     thrust_spec=(1.0, 3000.0, 0.0, 0.0, 0.0, 0.0))
    out = integrators.propagate_compiled_lowthrust(**args)
    assert [s[6] for s in out["states"]] == [500.0, 500.0]


@pytest.mark.parametrize("sensitivity", [False, True])
@pytest.mark.parametrize("kw,message", [
    (dict(max_steps=0), "propagation reached max_steps (0) before t_final"),
    (dict(max_steps=3), "propagation reached max_steps (3) before t_final"),
    # No step can meet this bound: rejections shrink it until it collapses.
    (dict(tol=1e-20, t_eval=[0.0, 1e10]), "step size collapsed below minimum"),
    # Thrust along the velocity cannot be set up at rest.
    (dict(y0=[7000.0, 0, 0, 0, 0, 0, 500.0],
          forces_py=[("low_thrust", 500.0, 1.0, None, None, [1, 0, 0], "VNB")]),
     "RK step force error: VNB frame requires non-zero velocity"),
])
def test_run_failures(integrators, sensitivity, kw, message):
    args = base_args(method=integrators.RkMethod.PD45, **kw)
    entry = integrators.propagate_compiled_lowthrust
    if sensitivity:
        args["thrust_spec"] = args["thrust_spec"][:5]
        entry = integrators.propagate_compiled_lowthrust_sensitivity
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        entry(**args)


def test_only_initial_output(integrators):
    out = integrators.propagate_compiled_lowthrust_sensitivity(
        **base_args(method=integrators.RkMethod.PD45, t_eval=[0.0, 0.0],
                    thrust_spec=(1.0, 3000.0, 0.5, 0.0, 1.0)))
    assert out["time"] == [0.0, 0.0]
    assert out["states"] == [[7000.0, 0, 0, 0, 7.5, 0, 500.0]] * 2
    assert (out["n_steps"], out["n_rejected"], out["n_steps_capped"]) == (0, 0, 0)


def test_eom_entry_errors(integrators):
    with pytest.raises(ValueError, match=r"^state7 must have length 7, got 6$"):
        integrators.augmented_eom_7d_py([], "EARTH", 0.0, [1.0] * 6, (1.0, 300.0, 1.0, 0, 0))
    with pytest.raises(RuntimeError, match=r"^VNB frame requires non-zero velocity$"):
        integrators.augmented_eom_7d_py(
            [("low_thrust", 500.0, 1.0, None, None, [1, 0, 0], "VNB")], "EARTH", 0.0,
            [7000.0, 0, 0, 0, 0, 0, 500.0], (1.0, 300.0, 1.0, 0, 0))
    with pytest.raises(ValueError, match="^unknown force tag"):
        integrators.augmented_eom_7d_py([("nope",)], "EARTH", 0.0, [1.0] * 7,
                                        (1.0, 300.0, 1.0, 0, 0))


@pytest.mark.parametrize("sensitivity", [False, True])
def test_a_late_epoch_costs_no_accuracy(integrators, sensitivity):
    # Unthrottled, the model is two-body motion. Near ET the clock's spacing
    # is 1.2e-7 s; a state advanced by other than the steps the clock takes
    # drifts by up to 6e-8 s of flight (~4e-7 km) per step. PD78 at 1e-12
    # per step is good to ~1e-10 km over this arc.
    y0 = list(kepler_state(8000.0, 0.1, MU_EARTH, 0.0, 0.5)) + [500.0]
    entry = integrators.propagate_compiled_lowthrust
    thrust = (1.0, 3000.0, 0.0, 1.0, 0.0, 0.0)
    if sensitivity:
        entry, thrust = integrators.propagate_compiled_lowthrust_sensitivity, thrust[:5]
    for dt in (2000.0, 2000.3, 2001.7):  # three different step sequences
        out = entry(integrators.RkMethod.PD78, ET, y0, 1e9, 1e-12, [ET + dt], "EARTH",
                    [("point_mass", MU_EARTH)], thrust, 100000)
        # The flight time is the difference of the two epochs as stored.
        truth = kepler_state(8000.0, 0.1, MU_EARTH, (ET + dt) - ET, 0.5)
        assert np.abs(np.array(out["states"][-1][:3]) - truth[:3]).max() < 1e-9, dt


# A 0.5 s pulse of 2 N on a 500 kg force model, in free space from rest:
# Δv = a·τ along z with a = 4e-6 km/s², and z(t) = Δv·(t - mid-pulse) after it.
PULSE = ("low_thrust", 500.0, 2.0, 2000.0, 2000.5, [0.0, 0.0, 1.0], None)
PULSE_RUNS = {
    "lowthrust": lambda m, tf: m.propagate_compiled_lowthrust(
        m.RkMethod.PD78, 0.0, [0.0] * 6 + [100.0], 600.0, 1e-10, [tf], "EARTH", [PULSE],
        (1.0, 300.0, 0.0, 1.0, 0.0, 0.0), 100000)["states"][0],
    "lowthrust_sensitivity": lambda m, tf: m.propagate_compiled_lowthrust_sensitivity(
        m.RkMethod.PD78, 0.0, [0.0] * 6 + [100.0], 600.0, 1e-10, [tf], "EARTH", [PULSE],
        (1.0, 300.0, 0.0, 0.0, 0.0), 100000)["states"][0],
    "shooting": lambda m, tf: m.lowthrust_shooting_evaluate_py(
        [[0.0, 0.0, 0.0]], 0.0, tf, [0.0] * 6 + [100.0], "EARTH", [PULSE], 1.0, 300.0,
        False)["states"][-1],
    "shooting_jacobian": lambda m, tf: m.lowthrust_shooting_evaluate_py(
        [[0.0, 0.0, 0.0]], 0.0, tf, [0.0] * 6 + [100.0], "EARTH", [PULSE], 1.0, 300.0,
        True)["states"][-1],
}


@pytest.mark.parametrize("name", PULSE_RUNS)
def test_a_short_pulse_in_the_force_list_is_flown_whole(integrators, name):
    tf = 5000.0
    state = PULSE_RUNS[name](integrators, tf)
    dv = 2.0 / 500.0 / 1000.0 * 0.5
    # Uniform motion but for the pulse: a few roundings of the km-scale sums.
    np.testing.assert_allclose(state[:6], [0, 0, dv * (tf - 2000.25), 0, 0, dv], rtol=0,
                               atol=1e-13)
    assert state[6] == 100.0


E, TICK = 1e9, 2.0**-23  # an epoch and one tick of its clock, 2^-23 s
LEO7 = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5, 1000.0]


LATE = 3e15  # one tick 0.5 s, the clock's rounding 2.7 s


def ballistic(integrators, sensitivity, t0, h_init, t_eval, method="PD78"):
    entry = integrators.propagate_compiled_lowthrust
    thrust = (0.0, 3000.0, 0.0, 1.0, 0.0, 0.0)
    if sensitivity:
        entry, thrust = integrators.propagate_compiled_lowthrust_sensitivity, thrust[:5]
    return entry(getattr(integrators.RkMethod, method), t0, LEO7, h_init, 1e-12, t_eval,
                 "EARTH", [("point_mass", MU_EARTH)], thrust, 10**6)


@pytest.mark.parametrize("sensitivity", [False, True])
@pytest.mark.parametrize("t0,h_init,method,t_eval", [
    # Steps of h_init = 1 s: the tenth ends 7 ticks short of the output.
    (E, 1.0, "PD78", [E + 10 + 7 * TICK]),
    # The first step lands 8 ticks on; the next, capped at 20 ticks, ends 1
    # tick short of the second output.
    (E, 20 * TICK, "PD78", [E + 8 * TICK, E + 29 * TICK]),
    # Steps of a few seconds, as long as the clock's rounding: every output
    # was taken up to 2.5 s early (18.6 km off); landed on, a rejected
    # landing step must not come back unchanged, nor end the run.
    (LATE, 10.0, "PD45", [LATE + 50.0, LATE + 100.0]),
    # Steps of some 2.3 s (4 to 5 ticks), one in five rejected: a shrunk step
    # the clock rounds back to the rejected length (0.88 of 3 ticks is 3
    # ticks) is taken a tick shorter, not failed as collapsed.
    (LATE, 40.0, "PD45", [LATE + 118.0, LATE + 339.5, LATE + 449.5]),
    # At 1e15 s (a tick 0.125 s, the clock's rounding 0.89 s) an output three
    # ticks past a landing, or half a second past t0, was given the earlier
    # state (2.8 km and 3.75 km off), the latter labelled t0.
    (1e15, 100.0, "PD78", [1e15 + 10.0, 1e15 + 10.375]),
    (1e15, 100.0, "PD78", [1e15 + 0.5, 1e15 + 14.0]),
])
def test_an_output_a_few_ticks_past_a_step_end_is_landed_on(integrators, sensitivity, t0, h_init,
                                                            method, t_eval):
    # Within the clock's rounding (7.45 ticks at 1e9 s) the output counted
    # as reached and took the state of those ticks earlier: 7.5 km/s times
    # 1.2e-7 s a tick, 8.9e-7 km each. Unthrottled, the flight is Kepler's.
    out = ballistic(integrators, sensitivity, t0, h_init, t_eval, method)
    assert out["time"] == t_eval
    for t, state in zip(t_eval, out["states"]):
        np.testing.assert_allclose(state[:6], kepler_flow(LEO7[:6], MU_EARTH, t - t0), rtol=0,
                                   atol=1e-10)
