"""Symmetric pseudo-arclength step: residual and Jacobian against the scipy
flow and central differences, tangent orthogonality, the arclength
constraint, clipping, and failures raised as PropagationFailure."""
import math

import numpy as np
import pytest

from families_truth import MU_EM, propagate

# A northern L2 halo (z0 = 0.03) corrected to a 1e-12 residual; its
# periodicity is checked against scipy in test_differential_correction.py.
HALO = [1.1136716921564493, 0.0, 0.03, 0.0, 0.19534438919237257, 0.0]
T_HALF = 1.700225956695246
X_HALO = [HALO[0], HALO[2], HALO[4], T_HALF]
INTEGRATION = (1e-12, 1e-12, 0.05)


def reference_f(x):
    s = list(HALO)
    s[0], s[2], s[4] = x[0], x[1], x[2]
    end = propagate(MU_EM, s, x[3]).y[:, -1]
    return np.array([end[3], end[5], end[1]])


def test_residual_jacobian_and_tangent(integrators):
    x = [X_HALO[0] + 1e-3, X_HALO[1], X_HALO[2], X_HALO[3]]
    r = integrators.pal_f_df_tangent_py(MU_EM, x, HALO, *INTEGRATION)
    assert list(r) == ["f", "df", "tangent", "final_state"]
    # Reference flow at rtol 1e-13 grown ~1e3 by the half-period instability.
    np.testing.assert_allclose(r["f"], reference_f(x), rtol=0, atol=1e-9)
    df = np.array(r["df"])
    h = 1e-6
    numeric = np.empty((3, 4))
    for j in range(4):
        up, down = list(x), list(x)
        up[j] += h
        down[j] -= h
        numeric[:, j] = (reference_f(up) - reference_f(down)) / (2 * h)
    # Central differences: O(h²) truncation plus ~1e-10/h reference noise.
    np.testing.assert_allclose(df, numeric, rtol=0, atol=1e-5 * np.abs(df).max())
    t = np.array(r["tangent"])
    assert np.linalg.norm(t) == pytest.approx(1.0, abs=4e-16)
    # Orthogonal to every row up to the rounding of the 3x3 minors.
    assert np.abs(df @ t).max() < 1e-13 * np.abs(df).max() ** 3 / np.linalg.norm(df, axis=1).min() ** 2
    assert r["final_state"][1] == r["f"][2]


def test_newton_step_lands_on_the_family_at_arclength(integrators):
    t_ref = integrators.pal_f_df_tangent_py(MU_EM, X_HALO, HALO, *INTEGRATION)["tangent"]
    ds = 0.01
    x_start = [a + ds * b for a, b in zip(X_HALO, t_ref)]
    r = integrators.pal_newton_step_py(MU_EM, x_start, X_HALO, HALO, t_ref, ds, 1e-11, 20,
                                       *INTEGRATION)
    assert list(r) == ["x_new", "tangent", "iterations", "residual", "converged", "singular"]
    assert r["converged"] and not r["singular"] and r["iterations"] > 1
    x_new = np.array(r["x_new"])
    # The arclength row is linear: an unclipped Newton update meets it exactly.
    assert (x_new - X_HALO) @ np.array(t_ref) == pytest.approx(ds, abs=1e-14)
    assert np.abs(reference_f(x_new)).max() < 1e-9
    t = np.array(r["tangent"])
    assert t @ np.array(t_ref) > 0 and np.linalg.norm(t) == pytest.approx(1.0, abs=4e-16)


def test_converged_predictor_is_returned_unchanged(integrators):
    t_ref = [1.0, 0.0, 0.0, 0.0]
    r = integrators.pal_newton_step_py(MU_EM, X_HALO, X_HALO, HALO, t_ref, 0.0, 1e-9, 5,
                                       *INTEGRATION)
    assert r["converged"] and r["iterations"] == 1 and r["x_new"] == X_HALO


def test_zero_iteration_budget(integrators):
    t_ref = [0.5, 0.5, 0.5, 0.5]
    r = integrators.pal_newton_step_py(MU_EM, [9.0, 9.0, 9.0, 9.0], X_HALO, HALO, t_ref, 0.1,
                                       1e-9, 0, *INTEGRATION)
    assert r["x_new"] == [9.0] * 4 and r["tangent"] == t_ref
    assert r["iterations"] == 0 and math.isnan(r["residual"])
    assert not r["converged"] and not r["singular"]


def test_corrections_are_clipped_per_component(integrators):
    t_ref = integrators.pal_f_df_tangent_py(MU_EM, X_HALO, HALO, *INTEGRATION)["tangent"]
    # An arclength step of 1 asks for a correction far beyond every clip.
    r = integrators.pal_newton_step_py(MU_EM, X_HALO, X_HALO, HALO, t_ref, 1.0, 1e-15, 1,
                                       *INTEGRATION)
    moved = np.abs(np.array(r["x_new"]) - X_HALO)
    bounds = np.array([0.04, 0.12, 0.12, 0.08])
    assert np.all(moved <= bounds * (1 + 1e-15) + 4e-16)
    assert np.any(np.abs(moved - bounds) < 4e-16)
    assert r["iterations"] == 1 and not r["converged"]
    assert 1e-15 < r["residual"] < 1e-11  # that of the point before the update


def test_length_checks(integrators):
    good = [MU_EM, X_HALO, X_HALO, HALO, X_HALO, 0.01, 1e-9, 3, *INTEGRATION]
    for index, name, n in ((1, "x_start", 4), (2, "x_ref", 4), (4, "tangent_ref", 4), (3, "sv0", 6)):
        args = list(good)
        args[index] = [0.0, 0.0, 0.0]
        with pytest.raises(ValueError) as info:
            integrators.pal_newton_step_py(*args)
        assert str(info.value) == f"{name} must have length {n}, got 3"
    with pytest.raises(ValueError, match="^x must have length 4, got 5$"):
        integrators.pal_f_df_tangent_py(MU_EM, [0.0] * 5, [0.0] * 3, *INTEGRATION)
    with pytest.raises(ValueError, match="^sv0 must have length 6, got 3$"):
        integrators.pal_f_df_tangent_py(MU_EM, X_HALO, [0.0] * 3, *INTEGRATION)


NEWTON_ARGS = [MU_EM, X_HALO, X_HALO, HALO, X_HALO, 0.01, 1e-9, 3, *INTEGRATION]
TANGENT_ARGS = [MU_EM, X_HALO, HALO, *INTEGRATION]


@pytest.mark.parametrize("function,args,position,name,index,value", [
    # A NaN reference tangent came back "converged" with the tangent flipped.
    ("pal_newton_step_py", NEWTON_ARGS, 4, "tangent_ref", 0, math.nan),
    ("pal_newton_step_py", NEWTON_ARGS, 1, "x_start", 3, math.inf),
    ("pal_newton_step_py", NEWTON_ARGS, 2, "x_ref", 1, -math.inf),
    ("pal_newton_step_py", NEWTON_ARGS, 3, "sv0", 5, math.nan),
    # A NaN half period failed as a spent step budget.
    ("pal_f_df_tangent_py", TANGENT_ARGS, 1, "x", 3, math.nan),
    ("pal_f_df_tangent_py", TANGENT_ARGS, 2, "sv0", 1, math.inf),
])
def test_non_finite_points_and_states_are_refused(integrators, function, args, position, name,
                                                  index, value):
    args = list(args)
    args[position] = list(args[position])
    args[position][index] = value
    text = {math.inf: "inf", -math.inf: "-inf"}.get(value, "NaN")
    with pytest.raises(ValueError) as info:
        getattr(integrators, function)(*args)
    assert str(info.value) == f"{name}[{index}] must be finite, got {text}"


# At rest at the centre of the larger primary: the first step meets the
# singularity of its gravity.
X_AT_PRIMARY = [-MU_EM, 0.0, 0.0, 1.0]
SINGULAR = "state or derivative not finite at t=0.05"


def test_propagation_failures_raise(integrators, host_exceptions):
    with pytest.raises(host_exceptions.PropagationFailure) as info:
        integrators.pal_f_df_tangent_py(MU_EM, X_AT_PRIMARY, HALO, *INTEGRATION)
    assert str(info.value) == f"PAL F/dF computation failed: {SINGULAR}"
    with pytest.raises(host_exceptions.PropagationFailure) as info:
        integrators.pal_newton_step_py(MU_EM, X_AT_PRIMARY, X_HALO, HALO, X_HALO, 0.0, 1e-9, 3,
                                       *INTEGRATION)
    assert str(info.value) == f"PAL Newton step failed: {SINGULAR}"


def test_failure_without_host_package(integrators, no_host_exceptions):
    with pytest.raises(RuntimeError, match=f"^PAL Newton step failed: {SINGULAR}$"):
        integrators.pal_newton_step_py(MU_EM, X_AT_PRIMARY, X_HALO, HALO, X_HALO, 0.0, 1e-9, 3,
                                       *INTEGRATION)


# A half period of 1e15 is a run whose clock ticks 0.125 there, twelve times
# a step limit of 0.01: the limit is the caller's argument, refused before
# any step as in every propagator.
LATE = [X_HALO[0], X_HALO[1], X_HALO[2], 1e15]
BELOW_A_TICK = "max_step (0.01) is below one tick of the clock at t=1000000000000000 (0.125)"


@pytest.mark.parametrize("call,head", [
    (lambda m: m.pal_f_df_tangent_py(MU_EM, LATE, HALO, 1e-12, 1e-12, 0.01),
     "PAL F/dF computation failed"),
    (lambda m: m.pal_newton_step_py(MU_EM, LATE, LATE, HALO, X_HALO, 0.0, 1e-9, 3, 1e-12, 1e-12,
                                    0.01), "PAL Newton step failed"),
])
def test_a_limit_below_one_tick_is_the_callers_argument(integrators, host_exceptions, call, head):
    with pytest.raises(ValueError) as info:
        call(integrators)
    assert not isinstance(info.value, host_exceptions.PropagationFailure)
    assert str(info.value).startswith(f"{head}: {BELOW_A_TICK}")
