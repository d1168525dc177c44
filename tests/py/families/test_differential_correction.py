"""Single-shooting correction: corrected orbits close on the scipy DOP853
flow, the Newton iteration's outcomes and histories, and argument checks."""
import math

import numpy as np
import pytest

from families_truth import MU_EM, closure, jacobi_constant, propagate

LIMITS = dict(tolerance=1e-12, stagnation_limit=1e-14, divergence_limit=1e10, rtol=1e-12,
              atol=1e-12)


def correct(integrators, state, time, constraints, free, *, full_period=False, halo=False,
            max_iterations=50, targets=None, **overrides):
    kwargs = dict(LIMITS, **overrides)
    return integrators.differential_correction_cr3bp_py(
        MU_EM, state, time, constraints, [0.0] * len(constraints) if targets is None else targets,
        free, full_period, halo, max_iterations, kwargs["tolerance"], kwargs["stagnation_limit"],
        kwargs["divergence_limit"], kwargs["rtol"], kwargs["atol"], kwargs.get("max_step"),
        kwargs.get("sample_count", 1000))


def lyapunov_seed(integrators, point, amplitude):
    """Linear in-plane centre mode at its x-axis crossing, half period guess."""
    x_l, omega, _, y_ratio = integrators.collinear_center_modes_py(MU_EM, point)
    return [x_l - amplitude, 0, 0, 0, y_ratio * amplitude * omega, 0], math.pi / omega


@pytest.fixture(scope="module")
def l2_lyapunov(integrators):
    state, half = lyapunov_seed(integrators, 2, 0.03)
    r = correct(integrators, state, half, [1, 3], [4, 6])
    assert r["status"] == "converged"
    return r


# Closure tolerance: the 1e-12 residual and the reference's 1e-13 rtol, grown
# by the orbit's instability over one period (monodromy eigenvalue ~1e3 for
# these Lyapunov and halo orbits).
CLOSURE = 1e-8


@pytest.mark.parametrize("point,amplitude", [(1, 0.01), (2, 0.03)])
def test_lyapunov_orbit_is_periodic(integrators, point, amplitude):
    state, half = lyapunov_seed(integrators, point, amplitude)
    r = correct(integrators, state, half, [1, 3], [4, 6])
    assert (r["status"], r["cause"], r["message"]) == ("converged", "none", "收敛成功：误差小于容差")
    s, t = r["solution_state"], r["solution_time"]
    assert s[0] == state[0]  # x0 is not a free variable
    assert closure(MU_EM, s, 2 * t) < CLOSURE
    # Perpendicular crossing at the half period on the reference flow.
    half_state = propagate(MU_EM, s, t).y[:, -1]
    assert abs(half_state[1]) < 1e-10 and abs(half_state[3]) < 1e-10
    assert r["residual"] == r["error_history"][-1] < 1e-12
    n = r["iterations"]
    assert len(r["error_history"]) == len(r["state_history"]) == len(r["time_history"]) == n
    assert len(r["final_state_history"]) == n and len(r["correction_history"]) == n - 1


def test_halo_orbit_with_fixed_z_is_periodic(integrators, l2_lyapunov):
    s = l2_lyapunov["solution_state"]
    guess = [s[0], 0, 0.03, 0, s[4], 0]
    r = correct(integrators, guess, l2_lyapunov["solution_time"], [1, 3, 5], [0, 4, 6], halo=True)
    assert r["status"] == "converged"
    h, t = r["solution_state"], r["solution_time"]
    assert h[2] == 0.03
    assert closure(MU_EM, h, 2 * t) < CLOSURE
    end = propagate(MU_EM, h, 2 * t).y[:, -1]
    # Jacobi constant along the reference flow: 1e-13 rtol over one period.
    assert jacobi_constant(MU_EM, end) == pytest.approx(jacobi_constant(MU_EM, h), abs=1e-11)
    # A northern L2 halo of this size has a period near 3.40 (the family's
    # period falls from 3.41 at the bifurcation).
    assert 3.3 < 2 * t < 3.42


def test_full_period_closure(integrators, l2_lyapunov):
    s = list(l2_lyapunov["solution_state"])
    s[4] += 1e-6
    r = correct(integrators, s, 2 * l2_lyapunov["solution_time"], [1, 3], [4, 6],
                full_period=True, tolerance=1e-11, targets=[5.0, -7.0])
    assert (r["status"], r["message"]) == ("converged", "收敛成功：闭合残差小于容差")
    assert closure(MU_EM, r["solution_state"], r["solution_time"]) < CLOSURE


def test_minimum_norm_and_least_squares_paths(integrators, l2_lyapunov):
    s = list(l2_lyapunov["solution_state"])
    s[4] += 1e-5
    t = l2_lyapunov["solution_time"]
    # Two constraints, three free variables: minimum-norm corrections.
    wide = correct(integrators, s, t, [1, 3], [0, 4, 6])
    assert wide["status"] == "converged"
    assert closure(MU_EM, wide["solution_state"], 2 * wide["solution_time"]) < CLOSURE
    # Three constraints (one repeated), two free variables: least squares of
    # a consistent system.
    tall = correct(integrators, s, t, [1, 3, 3], [4, 6])
    assert tall["status"] == "converged"
    assert closure(MU_EM, tall["solution_state"], 2 * tall["solution_time"]) < CLOSURE


def test_guess_within_tolerance_ends_at_once(integrators, l2_lyapunov):
    s, t = l2_lyapunov["solution_state"], l2_lyapunov["solution_time"]
    r = correct(integrators, s, t, [1, 3], [4, 6], tolerance=1e-6)
    assert r["iterations"] == 1 and r["status"] == "converged"
    assert r["solution_state"] == s and r["solution_time"] == t
    assert r["state_history"] == [s] and r["time_history"] == [t]
    assert r["correction_history"] == []


def test_budget_of_one_iteration(integrators):
    state, half = lyapunov_seed(integrators, 1, 0.01)
    r = correct(integrators, state, half, [1, 3], [4, 6], max_iterations=1)
    assert (r["status"], r["cause"], r["message"]) == (
        "max_iterations", "max_iterations_reached", "达到最大迭代次数")
    assert r["iterations"] == 1 and r["solution_state"] is None and r["solution_time"] is None
    assert r["residual"] == r["error_history"][0]
    assert r["state_history"] == [state] and len(r["correction_history"]) == 1
    # The final state is the flow's state at the guessed half period.
    np.testing.assert_allclose(r["final_state_history"][0], propagate(MU_EM, state, half).y[:, -1],
                               atol=1e-10)


def test_stagnation_reports_no_solution(integrators):
    state, half = lyapunov_seed(integrators, 1, 0.01)
    r = correct(integrators, state, half, [1, 3], [4, 6], stagnation_limit=1.0)
    assert (r["status"], r["cause"], r["message"]) == (
        "stagnated", "stagnation_detected", "停滞：修正量过小")
    assert r["solution_state"] is None and r["iterations"] == 1
    assert len(r["correction_history"]) == 1


def test_a_correction_that_changes_nothing_stagnates_at_once(integrators):
    # In-plane residuals of a planar orbit do not depend on z0 and vz0 (the
    # plane is invariant): the Jacobian is zero, the correction too, and
    # every later iteration would repeat the first. With stagnation_limit 0
    # the run ended only at the budget, one propagation per iteration.
    state, half = lyapunov_seed(integrators, 1, 0.01)
    r = correct(integrators, state, half, [1, 3, 4], [2, 5], stagnation_limit=0.0,
                max_iterations=2000)
    assert (r["status"], r["cause"], r["message"]) == (
        "stagnated", "stagnation_detected", "停滞：修正量过小")
    assert r["iterations"] == 1 and r["correction_history"] == [0.0]
    assert r["state_history"] == [state] and r["residual"] == r["error_history"][0] > 1e-3


def test_divergence_limit(integrators):
    state, half = lyapunov_seed(integrators, 1, 0.01)
    r = correct(integrators, state, half, [1, 3], [4, 6], divergence_limit=1e-6)
    assert (r["status"], r["cause"], r["message"]) == (
        "diverged", "divergence_detected", "发散：误差超过限制")
    assert r["residual"] == r["error_history"][0] > 1e-6


def test_exactly_singular_square_system(integrators):
    state, half = lyapunov_seed(integrators, 1, 0.01)
    # Two equal rows: elimination leaves an exactly zero pivot.
    r = correct(integrators, state, half, [1, 1], [4, 6])
    assert (r["status"], r["cause"], r["message"]) == (
        "failed", "singular_jacobian", "雅可比矩阵奇异")
    assert r["residual"] == r["error_history"][0]


def test_failed_propagation_in_first_iteration(integrators):
    state, half = lyapunov_seed(integrators, 1, 0.01)
    # A step bound that cannot reach the half period within the step budget.
    r = correct(integrators, state, half, [1, 3], [4, 6], max_step=1e-6, sample_count=2)
    assert (r["status"], r["cause"]) == ("failed", "integration_failed")
    assert r["message"].startswith("积分失败: output length mismatch")
    assert r["residual"] is None and r["error_history"] == [] and r["iterations"] == 1


GOOD = [MU_EM, [0.83, 0, 0, 0, 0.1, 0], 1.3, [1, 3], [0.0, 0.0], [4, 6], False, False, 5, 1e-12,
        1e-14, 1e10, 1e-12, 1e-12]


@pytest.mark.parametrize("index,value,text", [
    (1, [0.8, 0, 0, 0, 0.1], "initial_state must have length 6"),
    (0, float("nan"), "mu and initial_state must be finite"),
    (1, [0.8, 0, 0, 0, float("inf"), 0], "mu and initial_state must be finite"),
    (2, float("inf"), "initial_time must be finite"),
    (3, [1, 6], "constraint_indices must be less than 6"),
    (5, [4, 7], "free_variable_indices must be at most 6"),
    (4, [0.0, float("nan")], "target_values must be finite"),
    (9, 0.0, "tolerance must be finite and positive"),
    (10, -1e-3, "stagnation_limit must be finite and non-negative"),
    (11, float("inf"), "divergence_limit must be finite and positive"),
    (13, 0.0, "rtol and atol must be finite and positive"),
    (4, [0.0], "constraint_indices and target_values must have equal length"),
    (8, 0, "max_iterations must be positive"),
])
def test_argument_checks(integrators, index, value, text):
    args = list(GOOD)
    args[index] = value
    with pytest.raises(ValueError) as info:
        integrators.differential_correction_cr3bp_py(*args)
    assert str(info.value) == text


def test_argument_checks_of_optional_and_empty(integrators):
    with pytest.raises(ValueError, match="^max_step must be finite and positive when provided$"):
        integrators.differential_correction_cr3bp_py(*GOOD, max_step=-1.0)
    args = list(GOOD)
    args[3], args[4] = [], []
    with pytest.raises(ValueError, match="^constraints and free variables must not be empty$"):
        integrators.differential_correction_cr3bp_py(*args)
    # Negative zero is an accepted stagnation limit.
    args = list(GOOD)
    args[10] = -0.0
    assert integrators.differential_correction_cr3bp_py(*args)["iterations"] >= 1
