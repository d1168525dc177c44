"""Q-law guidance of one state: elements against the orbits the states were
built from, Q against its definition, the thrust direction against a
steepest descent of Q found by differencing along velocity impulses."""
import math

import numpy as np
import pytest

from lowthrust_truth import MU_EARTH, elements_to_state, qlaw_direction, qlaw_q, qlaw_scales

ORBITS = [
    # a km, e, i, raan, argp, nu (rad)
    (8000.0, 0.1, 0.5, 0.3, 1.0, 2.0),
    (26560.0, 0.6, 1.1, 4.0, 5.0, 4.5),
    (7200.0, 0.02, 2.8, 1.0, 3.5, 0.1),  # retrograde
    (42164.0, 1e-4, 0.05, 5.5, 0.4, 3.9),
]


def direction(integrators, state, target, t_max):
    return integrators.qlaw_segment_direction_py(list(state), list(target), MU_EARTH, t_max)


@pytest.mark.parametrize("orbit", ORBITS)
def test_elements_and_q(integrators, orbit):
    state = list(elements_to_state(*orbit)) + [800.0]
    target = (orbit[0] * 1.2, orbit[1] * 0.5 + 0.01, orbit[2] + 0.1)
    t_max = 0.5
    out = direction(integrators, state, target, t_max)
    assert list(out) == ["a", "e", "i", "q_value", "u_inertial"]
    # The conversions round at ~1e-16 relative of r·v²/mu terms.
    assert out["a"] == pytest.approx(orbit[0], rel=1e-12)
    assert out["e"] == pytest.approx(orbit[1], abs=1e-12)
    assert out["i"] == pytest.approx(orbit[2], abs=1e-12)
    r, v = np.array(state[:3]), np.array(state[3:6])
    scales = qlaw_scales(r, v, MU_EARTH, t_max / state[6] / 1000.0)
    assert out["q_value"] == pytest.approx(qlaw_q(r, v, MU_EARTH, target, scales), rel=1e-9)


@pytest.mark.parametrize("orbit", ORBITS)
def test_direction_is_the_steepest_descent_of_q(integrators, orbit):
    state = list(elements_to_state(*orbit)) + [800.0]
    target = (orbit[0] * 0.9, orbit[1] + 0.05, orbit[2] - 0.2)
    u = np.array(direction(integrators, state, target, 0.5)["u_inertial"])
    truth = qlaw_direction(state, target, MU_EARTH, 0.5)
    # Central differences of Q in v with steps 1e-7 km/s: relative accuracy
    # ~1e-7 of the gradient.
    assert np.linalg.norm(u) == pytest.approx(1.0, abs=4e-16)
    np.testing.assert_allclose(u, truth, atol=1e-6)
    # With the scales held, as the docstring says: not Q's fastest fall.
    assert "速率尺度固定" in integrators.qlaw_segment_direction_py.__doc__


def transverse(state):
    r, v = np.array(state[:3]), np.array(state[3:6])
    h = np.cross(r, v)
    return np.cross(h / np.linalg.norm(h), r / np.linalg.norm(r))


def test_on_target_state_has_zero_q_and_thrusts_along_the_motion(integrators):
    state = list(elements_to_state(7000.0, 0.01, 0.4, 0.2, 0.3, 1.0)) + [500.0]
    out = direction(integrators, state, (7000.0, 0.01, 0.4), 1.0)
    target = (out["a"], out["e"], out["i"])
    out = direction(integrators, state, target, 1.0)
    assert out["q_value"] == 0.0
    # Zero gradient: the transverse unit vector.
    np.testing.assert_allclose(out["u_inertial"], transverse(state), atol=4e-16)


@pytest.mark.parametrize("da, sign", [(100.0, 1.0), (-100.0, -1.0)])
def test_semi_major_axis_error_thrusts_along_the_motion(integrators, da, sign):
    # Near-circular (e = 1e-6) with e and i on target: almost pure ±T.
    state = list(elements_to_state(7000.0, 1e-6, 0.3, 0.0, 0.0, 0.7)) + [500.0]
    out = direction(integrators, state, (7000.0, 0.0, 0.0), 1.0)
    out = direction(integrators, state, (out["a"] + da, out["e"], out["i"]), 1.0)
    assert np.dot(out["u_inertial"], transverse(state)) == pytest.approx(sign, abs=1e-6)


@pytest.mark.parametrize("nu, sign", [(0.3, -1.0), (2.0, 1.0)])
def test_inclination_error_thrusts_along_the_normal(integrators, nu, sign):
    # argp = 0 and a target inclination below the current one: the normal
    # component is -sign(cos(nu)), since di/dt ∝ cos(argp + nu)·f_N.
    state = elements_to_state(9000.0, 1e-7, 0.5, 0.0, 0.0, nu)
    h = np.cross(state[:3], state[3:6])
    out = direction(integrators, list(state) + [500.0], (0, 0, 0), 1.0)
    target = (out["a"], out["e"], out["i"] - 0.01)
    u = direction(integrators, list(state) + [500.0], target, 1.0)["u_inertial"]
    assert np.dot(u, h / np.linalg.norm(h)) == pytest.approx(sign, abs=1e-6)


def test_zero_thrust_gives_unit_scales(integrators):
    state = list(elements_to_state(8000.0, 0.1, 0.5, 0.3, 1.0, 2.0)) + [500.0]
    target = (8100.0, 0.2, 0.2)
    out = direction(integrators, state, target, 0.0)
    expected = sum((x - t) ** 2 for x, t in zip((out["a"], out["e"], out["i"]), target))
    assert out["q_value"] == pytest.approx(expected, rel=1e-15)


def test_circular_equatorial_orbit(integrators):
    # Circular and equatorial: the true longitude stands in for nu and the
    # inclination is 0 exactly.
    v = math.sqrt(MU_EARTH / 7000.0)
    state = [0.0, 7000.0, 0.0, -v, 0.0, 0.0, 500.0]
    out = direction(integrators, state, (7100.0, 0.0, 0.0), 1.0)
    assert out["i"] == 0.0 and out["e"] < 1e-15
    np.testing.assert_allclose(out["u_inertial"], [-1.0, 0.0, 0.0], atol=1e-6)


@pytest.mark.parametrize("state, target, message", [
    ([1.0] * 6, [1.0] * 3, "state7 must have length 7, got 6"),
    ([1.0] * 7, [1.0] * 4, "target_oe must have length 3, got 4"),
])
def test_length_errors(integrators, state, target, message):
    with pytest.raises(ValueError) as info:
        integrators.qlaw_segment_direction_py(state, target, MU_EARTH, 1.0)
    assert str(info.value) == message
