"""Planar full-period continuation: members close on the scipy flow, keep
their Jacobi constant, follow the requested direction at the arclength step;
early exits keep the seed; the result class is read-only."""
import math

import numpy as np
import pytest

from families_truth import MU_EM, closure, jacobi_constant

# An L1 Lyapunov orbit (x-axis amplitude 0.01) corrected to a 1e-12
# half-period residual, with vy nudged so that the seed needs correcting.
SEED = [0.8269151257723573, 0.0, 0.0, 0.0, 0.09066269810025429 + 1e-7, 0.0]
PERIOD = 2 * 1.3586047925538531

ATTRIBUTES = ["states", "periods", "closure_errors", "newton_iterations", "tangent_system_ranks",
              "tangent_system_conditions", "augmented_system_ranks",
              "augmented_system_conditions", "step_sizes", "jacobi_drifts", "status", "cause",
              "message", "steps", "step_size"]


@pytest.mark.parametrize("direction,sign", [("increase-x0", 1), ("decrease-x0", -1)])
def test_continuation_members_are_periodic_orbits(integrators, direction, sign):
    ds = 0.01
    r = integrators.planar_full_period_pal_py(MU_EM, SEED, PERIOD, 3, ds, direction)
    assert (r.status, r.cause, r.message) == ("converged", "none", "平面全周期 PAL 完成")
    assert r.steps == 3 and r.step_size == ds and len(r.states) == 4
    assert r.newton_iterations[0] == 0 and all(n >= 1 for n in r.newton_iterations[1:])
    assert r.tangent_system_ranks == [4] * 4 and r.augmented_system_ranks == [5] * 4
    assert r.step_sizes == [ds] * 4
    # The corrected seed keeps its x (the x row of the seed system is solved
    # to the 1e-9 tolerance); its vy moves back towards the orbit.
    assert abs(r.states[0][0] - SEED[0]) <= 1e-9
    for state, period, drift in zip(r.states, r.periods, r.jacobi_drifts):
        assert state[2] == 0.0 and state[5] == 0.0
        # Accepted at max|G| <= 1e-9; the reference adds ~1e-13 grown ~3e3.
        assert closure(MU_EM, state, period) < 3e-9
        assert drift < 1e-12
    # Members follow the requested direction at the arclength step: the
    # chord is at least its projection ds on the tangent, and close to it.
    x = np.array([[s[0], s[1], s[3], s[4], p / 10] for s, p in zip(r.states, r.periods)])
    chords = np.linalg.norm(np.diff(x, axis=0), axis=1)
    assert np.all(chords >= ds * (1 - 1e-6)) and np.all(chords < 1.05 * ds)
    assert sign * (r.states[1][0] - r.states[0][0]) > 0
    # Different members of one family have different energies.
    energies = [jacobi_constant(MU_EM, s) for s in r.states]
    assert np.diff(energies).min() * np.diff(energies).max() > 0


def test_zero_members_requested(integrators):
    r = integrators.planar_full_period_pal_py(MU_EM, SEED, PERIOD, 0, 0.01, "increase-x0")
    assert (r.status, r.steps, len(r.states)) == ("converged", 0, 1)
    assert r.closure_errors[0] < 1e-9 and r.newton_iterations == [0]


def test_zero_iteration_budget_keeps_the_seed_as_given(integrators):
    seed = list(SEED)
    seed[2], seed[5] = 0.25, -0.5  # out-of-plane parts are not used, but kept in the trace
    r = integrators.planar_full_period_pal_py(MU_EM, seed, PERIOD, 3, 0.02, "decrease-x0",
                                              max_iterations=0)
    assert (r.status, r.cause, r.message) == (
        "max_iterations", "max_iterations_reached", "平面全周期 PAL 达到最大迭代次数")
    assert r.states == [seed] and r.periods == [PERIOD] and r.closure_errors == [math.inf]
    assert r.newton_iterations == [0] and r.tangent_system_ranks == [0]
    assert r.augmented_system_ranks == [0] and r.step_sizes == [0.02]
    assert all(math.isnan(v[0]) for v in (r.tangent_system_conditions,
                                          r.augmented_system_conditions, r.jacobi_drifts))
    assert r.steps == 0 and r.step_size == 0.02


def test_failed_propagation_is_an_outcome(integrators):
    # A NaN period passes the sign check and cannot be integrated to.
    r = integrators.planar_full_period_pal_py(MU_EM, SEED, math.nan, 2, 0.01, "increase-x0")
    assert (r.status, r.cause, r.message) == (
        "failed", "integration_failed", "平面全周期 PAL 的 CR3BP STM 传播失败")
    assert r.steps == 0 and r.states == [SEED]


def test_result_class_is_read_only(integrators):
    cls = integrators.PlanarPalResult
    assert cls.__doc__ == "Python 可见的完整周期 PAL 结果。成员始终包含初始种子；软失败保留已收敛成员。"
    with pytest.raises(TypeError):
        cls()
    r = integrators.planar_full_period_pal_py(MU_EM, SEED, PERIOD, 0, 0.01, "increase-x0",
                                              max_iterations=0)
    assert [name for name in ATTRIBUTES if hasattr(r, name)] == ATTRIBUTES
    with pytest.raises(AttributeError):
        r.status = "converged"
    assert r.states is not r.states  # every read builds a new list


@pytest.mark.parametrize("args,text", [
    ((MU_EM, SEED[:5], PERIOD, 1, 0.01, "increase-x0"), "seed_state 必须含 6 个分量"),
    ((MU_EM, SEED, 0.0, 1, 0.01, "increase-x0"), "seed_period、step_size、tolerance 必须为正数"),
    ((MU_EM, SEED, PERIOD, 1, -0.01, "increase-x0"), "seed_period、step_size、tolerance 必须为正数"),
    ((MU_EM, SEED, PERIOD, 1, 0.01, "increase-x0", -1e-9),
     "seed_period、step_size、tolerance 必须为正数"),
    ((MU_EM, SEED, PERIOD, 1, 0.01, "increase"), "initial_direction 必须为 increase-x0 或 decrease-x0"),
])
def test_argument_checks(integrators, args, text):
    with pytest.raises(ValueError) as info:
        integrators.planar_full_period_pal_py(*args)
    assert str(info.value) == text
