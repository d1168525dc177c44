"""Multiple-arc shooting evaluation: arcs against the rocket equation and
against chained single-arc propagations, the terminal Jacobian against
central differences and the free-space transition matrix, and the failures."""
import math
import re

import numpy as np
import pytest

from lowthrust_truth import G0, MU_EARTH, thrust_direction
from truth.two_body import kepler_flow

LEO = [7000.0, 0.0, 0.0, 0.0, 7.546, 0.3, 500.0]
POINT_MASS = [("point_mass", MU_EARTH)]


def rocket_from_rest(t, m0, t_max, isp, throttle, direction):
    """Free-space motion from rest under constant thrust (Tsiolkovsky):
    v = ve·ln(m0/m)·d, x = ve·(t + (m/k)·ln(m/m0))·d, m = m0 − k·t."""
    ve = isp * G0 / 1000.0
    k = t_max * throttle / (isp * G0)
    m = m0 - k * t
    return np.concatenate([ve * (t + m / k * math.log(m / m0)) * direction,
                           ve * math.log(m0 / m) * direction, [m]])


def evaluate(integrators, controls, t0=0.0, tf=3000.0, y0=LEO, forces=POINT_MASS,
             t_max=2.0, isp=1500.0, with_jacobian=False):
    return integrators.lowthrust_shooting_evaluate_py(controls, t0, tf, list(y0), "EARTH",
                                                      forces, t_max, isp, with_jacobian)


@pytest.mark.parametrize("with_jacobian", [False, True])
def test_free_space_arcs_follow_the_rocket_equation(integrators, with_jacobian):
    m0, t_max, isp, throttle = 100.0, 1.0, 300.0, 0.9
    alpha, beta = 0.4, -0.2
    tf = 86400.0
    out = evaluate(integrators, [[throttle, alpha, beta]] * 4, 0.0, tf, [0, 0, 0, 0, 0, 0, m0],
                   [], t_max, isp, with_jacobian)
    assert list(out) == ["time", "states"] + (["terminal_jacobian"] if with_jacobian else [])
    dt = tf / 4
    assert out["time"] == [0.0] + [k * dt + dt for k in range(4)]
    assert out["states"][0] == [0, 0, 0, 0, 0, 0, m0]
    d = thrust_direction(alpha, beta)
    for t, state in zip(out["time"], out["states"]):
        truth = rocket_from_rest(t, m0, t_max, isp, throttle, d)
        # A constant mass rate is integrated exactly up to rounding.
        assert state[6] == pytest.approx(truth[6], rel=1e-14)
        # 1e-10 absolute per step over a few hundred steps of at most dt/10.
        np.testing.assert_allclose(state[3:6], truth[3:6], rtol=0, atol=1e-8)
        np.testing.assert_allclose(state[:3], truth[:3], rtol=0, atol=1e-4)


def test_arcs_chain_single_arc_propagations(integrators):
    controls = [[0.8, 0.3, 0.1], [0.0, 2.0, -1.0], [1.0, -1.2, 0.4]]
    tf = 2700.0
    out = evaluate(integrators, controls, 0.0, tf, LEO, POINT_MASS, 2.0, 1500.0)
    state = LEO
    for k, (throttle, alpha, beta) in enumerate(controls):
        t_k = k * tf / 3
        arc = integrators.propagate_compiled_lowthrust(
            integrators.RkMethod.PD78, t_k, state, 10.0, 1e-12, [t_k + tf / 3], "EARTH",
            POINT_MASS, (2.0, 1500.0, throttle, *thrust_direction(alpha, beta)), 100000)
        state = arc["states"][-1]
        # Both runs hold 1e-10 (resp. 1e-12) per step over ~100 steps.
        np.testing.assert_allclose(out["states"][k + 1][:3], state[:3], rtol=0, atol=1e-7)
        np.testing.assert_allclose(out["states"][k + 1][3:], state[3:], rtol=0, atol=1e-10)
    # Arc 1 coasts: its mass is unchanged.
    assert out["states"][2][6] == out["states"][1][6]


def test_terminal_jacobian_matches_central_differences(integrators):
    controls = np.array([[0.7, 0.3, 0.2], [0.5, 1.9, -0.4], [0.9, -2.5, 0.6]])
    out = evaluate(integrators, controls.tolist(), with_jacobian=True)
    jac = np.array(out["terminal_jacobian"])
    assert jac.shape == (6, 9)
    # The states carry the error of a different step sequence only.
    plain = evaluate(integrators, controls.tolist())
    np.testing.assert_allclose(out["states"][-1], plain["states"][-1], rtol=0, atol=1e-8)

    def final(u):
        return np.array(evaluate(integrators, u.tolist())["states"][-1][:6])

    # Step 1e-4 rad: truncation ~1e-8 relative, the propagation's 1e-10
    # absolute error over the step well under the 1e-5 bound.
    step = 1e-4
    for k in range(3):
        for j in range(3):
            up, down = controls.copy(), controls.copy()
            up[k, j] += step
            down[k, j] -= step
            fd = (final(up) - final(down)) / (2 * step)
            np.testing.assert_allclose(jac[:, 3 * k + j], fd, rtol=1e-5,
                                       atol=1e-5 * np.abs(fd).max())


def free_space_final(controls, y0, t_max, isp, tf):
    """Final position and velocity of constant-control arcs in free space:
    per arc the rocket equation along a fixed direction (Tsiolkovsky),
    v' = v + ve·ln(m/m')·d and r' = r + v·dt + ve·(dt + (m'/k)·ln(m'/m))·d.
    Written with numpy so that complex controls carry a complex step."""
    ve = isp * G0 / 1000.0
    dt = tf / len(controls)
    r, v, m = np.array(y0[:3], complex), np.array(y0[3:6], complex), complex(y0[6])
    for throttle, alpha, beta in controls:
        d = np.array([np.cos(beta) * np.cos(alpha), np.cos(beta) * np.sin(alpha), np.sin(beta)])
        k = t_max * throttle / (isp * G0)
        m_end = m - k * dt
        r = r + v * dt + ve * (dt + m_end / k * np.log(m_end / m)) * d
        v = v + ve * np.log(m / m_end) * d
        m = m_end
    return np.concatenate([r, v])


def test_terminal_jacobian_carries_the_mass_through_later_arcs(integrators):
    # A throttle spends mass, and the lighter craft accelerates more in every
    # later arc. Free space makes the final state a closed form of the
    # controls, differentiated here by complex step (exact to rounding).
    m0, t_max, isp, tf = 100.0, 20.0, 300.0, 1800.0
    y0 = [0, 0, 0, 0.1, 0, 0, m0]
    controls = np.array([[0.6, 0.5, 0.2], [0.3, -1.0, 0.1], [0.8, 2.0, -0.5]])
    jac = np.array(evaluate(integrators, controls.tolist(), 0.0, tf, y0, [], t_max, isp, True)
                   ["terminal_jacobian"])
    truth = np.empty((6, 9))
    h = 1e-30
    for c in range(9):
        u = controls.astype(complex)
        u.flat[c] += 1j * h
        truth[:, c] = free_space_final(u, y0, t_max, isp, tf).imag / h
    # The sensitivities hold 1e-10 absolute per step over ~30 steps.
    np.testing.assert_allclose(jac[:3], truth[:3], rtol=1e-8, atol=1e-7)
    np.testing.assert_allclose(jac[3:], truth[3:], rtol=1e-8, atol=1e-10)


def test_coasting_arcs_have_zero_angle_columns(integrators):
    out = evaluate(integrators, [[0.0, 1.0, 0.5], [0.0, -0.3, 0.2]], tf=600.0,
                   with_jacobian=True)
    jac = np.array(out["terminal_jacobian"])
    assert np.all(jac[:, [1, 2, 4, 5]] == 0.0)
    assert np.all(np.abs(jac[3:, [0, 3]]).max(axis=0) > 0)
    assert out["states"][-1][6] == LEO[6]


@pytest.mark.parametrize("kw, message", [
    (dict(controls=[]), "controls must not be empty"),
    (dict(y0=LEO[:6]), "initial_state must have length 7, got 6"),
    (dict(tf=0.0), "tf must exceed t0; t_max and isp must be positive"),
    (dict(tf=math.nan), "tf must exceed t0; t_max and isp must be positive"),
    (dict(t_max=0.0), "tf must exceed t0; t_max and isp must be positive"),
    (dict(isp=-1.0), "tf must exceed t0; t_max and isp must be positive"),
    # Ten arcs of 1 s where the clock ticks by 2 s: three had no length, and
    # the last ended at t0 + 8, not tf, as a success. Arcs of one tick pass
    # (test_arcs_at_an_epoch_whose_tick_is_2_s).
    (dict(controls=[[1.0, 0, 0]] * 10, t0=1e16, tf=1e16 + 10.0),
     "the 10 arcs between t0=10000000000000000 and tf=10000000000000010 are 1.0 s each, "
     "shorter than one tick of the clock at t=10000000000000010 (2.0 s)"),
    (dict(controls=[[1.0, 0, 0]] * 3, t0=-2.0**53, tf=-2.0**53 + 2.0),
     "the 3 arcs between t0=-9007199254740992 and tf=-9007199254740990 are 0.6666666666666666 s "
     "each, shorter than one tick of the clock at t=-9007199254740992 (1.0 s)"),
    # Arcs of 1.5 ticks: arc 2 ran from t0 + 8 to t0 + 8, a repeated node
    # time and a control without effect, as a success.
    (dict(controls=[[1.0, 0, 0]] * 4, t0=1e16, tf=1e16 + 12.0),
     "the 4 arcs between t0=10000000000000000 and tf=10000000000000012 are 3.0 s each, "
     "which the clock rounds to an arc 2 of no length at t=10000000000000008"),
    (dict(controls=[[0.5, 0, 0]] * 3 + [[0.5, 0]]), "control 3 must have length 3, got 2"),
    (dict(controls=[[1.0000001, 0, 0]]), "throttle must be in [0, 1], got 1.0000001"),
    (dict(controls=[[math.nan, 0, 0]]), "throttle must be in [0, 1], got NaN"),
    # Every control is checked before the first arc: a zero mass would fail it.
    (dict(controls=[[0.5, 0, 0], [0.5, math.nan, 0]], y0=LEO[:6] + [0.0]),
     "controls[1][1] must be finite, got NaN"),
    (dict(controls=[[0.5, 0, -math.inf]]), "controls[0][2] must be finite, got -inf"),
    # The force reader runs after the value checks, before any arc.
    (dict(forces=[("no_such_force", 1.0)], controls=[[2.0, 0, 0]]), "unknown force tag.*"),
])
def test_argument_errors(integrators, kw, message):
    controls = kw.pop("controls", [[0.5, 0.0, 0.0]])
    with pytest.raises(ValueError) as info:
        evaluate(integrators, controls, **kw)
    assert re.fullmatch(message if message.endswith(".*") else re.escape(message),
                        str(info.value))


@pytest.mark.parametrize("controls", [[[t, 0, 0]] for t in (0.0, -0.0, 1.0)])
def test_throttle_bounds_are_accepted(integrators, controls):
    assert len(evaluate(integrators, controls, tf=10.0)["states"]) == 2


@pytest.mark.parametrize("with_jacobian, message", [
    (True, "spacecraft mass must be positive, got 0"),
    # A zero mass makes the thrust acceleration infinite, which the run says.
    (False, "state or derivative not finite at t=0"),
])
def test_propagation_failures(integrators, with_jacobian, message):
    with pytest.raises(RuntimeError) as info:
        evaluate(integrators, [[0.5, 0, 0]], y0=LEO[:6] + [0.0], with_jacobian=with_jacobian)
    assert str(info.value) == message


@pytest.mark.parametrize("with_jacobian", [False, True])
def test_a_late_epoch_costs_no_accuracy(integrators, with_jacobian):
    # Two-body arcs do not depend on time, and 7e8 + 1000·k is exact, so the
    # arcs from 7e8 s must match those from 0. Near 7e8 s the clock's
    # spacing is 1.2e-7 s; a state advanced by other than the steps the
    # clock takes drifts by up to 6e-8 s of flight (~4e-7 km) per step. The
    # two runs' steps differ by that rounding alone, so they part by round-off
    # only: ~1e-12 km per step over some tens of steps.
    controls = [[0.8, 0.3, 0.1], [0.0, 2.0, -1.0], [1.0, -1.2, 0.4]]
    early = evaluate(integrators, controls, 0.0, 3000.0, with_jacobian=with_jacobian)
    late = evaluate(integrators, controls, 7e8, 7e8 + 3000.0, with_jacobian=with_jacobian)
    assert late["time"] == [7e8 + t for t in early["time"]]
    np.testing.assert_allclose(late["states"], early["states"], rtol=1e-12, atol=1e-9)


@pytest.mark.parametrize("with_jacobian", [False, True])
@pytest.mark.parametrize("span,y0,forces", [
    # An arc of under 10 s limits its steps to 1 s, below half a tick (2 s
    # at 1e16 s): the arc stood still until its budget was spent.
    (6.0, [0, 0, 0, 0, 0, 0, 100.0], []),
    (8.0, LEO, POINT_MASS),
    # Steps of 10 s against a clock's rounding of 8.9 s: a rejected step
    # that the landing rule stretched back onto the arc's end must not come
    # back unchanged, nor end the run.
    (100.0, LEO, POINT_MASS),
])
def test_arcs_at_an_epoch_whose_tick_is_2_s(integrators, with_jacobian, span, y0, forces):
    # Time-invariant forces: the arc from 1e16 s is the arc from 0, both to
    # within their per-step error of 1e-10 over some tens of steps.
    controls = [[0.9, 0.4, -0.2]]
    early = evaluate(integrators, controls, 0.0, span, y0, forces, 1.0, 300.0, with_jacobian)
    late = evaluate(integrators, controls, 1e16, 1e16 + span, y0, forces, 1.0, 300.0,
                    with_jacobian)
    assert late["time"] == [1e16, 1e16 + span]
    np.testing.assert_allclose(late["states"], early["states"], rtol=0, atol=1e-8)


@pytest.mark.parametrize("with_jacobian", [False, True])
@pytest.mark.parametrize("t0,tf", [
    # dt = 11/3 s on a clock of 0.5 s ticks: arc 2 begins at t0 + 7.5 by
    # k·dt + t0, half a second after arc 1 ended at t0 + 7 (3.7 km of flight).
    (3e15, 3e15 + 11.0),
    # dt = 14/3 s on 2 s ticks: arc 1 ends at t0 + 8, arc 2 begins at t0 + 10.
    (1e16, 1e16 + 14.0),
])
def test_each_node_state_is_the_flow_to_its_own_time(integrators, with_jacobian, t0, tf):
    # Unthrottled arcs fly Kepler's orbit: every node state must be the
    # two-body flow to the node time returned, whatever the arc grid rounds to.
    out = evaluate(integrators, [[0.0, 0.1, 0.2]] * 3, t0, tf, with_jacobian=with_jacobian)
    for t, state in zip(out["time"], out["states"]):
        np.testing.assert_allclose(state[:6], kepler_flow(LEO[:6], MU_EARTH, t - t0), rtol=0,
                                   atol=1e-8)


def test_every_accepted_late_grid_has_increasing_node_times_on_the_flow(integrators):
    # Every grid of up to 24 s cut into any number of arcs where the clock
    # ticks by 2 s: a grid is either refused or its node times increase and
    # each unthrottled node state is the two-body flow to its own time
    # (Kepler's closed form; per-step error 1e-10 over a few steps).
    t0, accepted, refused = 1e16, 0, 0
    for span in range(2, 25):
        for n in range(1, span + 1):
            try:
                out = evaluate(integrators, [[0.0, 0.0, 0.0]] * n, t0, t0 + span)
            except ValueError as error:
                assert f"the {n} arcs between" in str(error), (span, n)
                refused += 1
                continue
            accepted += 1
            assert all(b > a for a, b in zip(out["time"], out["time"][1:])), (span, n)
            for t, state in zip(out["time"], out["states"]):
                np.testing.assert_allclose(state[:6], kepler_flow(LEO[:6], MU_EARTH, t - t0),
                                           rtol=0, atol=1e-8, err_msg=f"{span=} {n=}")
    assert accepted > 0 and refused > 0
