"""Multiple shooting on two-body arcs: convergence to the closed-form flow,
outcomes, serial/parallel identity, argument errors and strict ephemeris
mode."""
import math

import numpy as np
import pytest

from shooting_truth import MU_EARTH, kepler_flow, patch_points

FORCES = [("point_mass", MU_EARTH)]
N_NODES = 9  # one period of an e = 0.1 ellipse, eight segments


def correct(integrators, times, states, **kw):
    return integrators.multiple_shooting_correct_py(FORCES, "EARTH", times, states, **kw)


def exp_text(value, digits):
    """Exponent form with the exponent unpadded and unsigned: 1.23e-5."""
    mantissa, exponent = f"{value:.{digits}e}".split("e")
    return f"{mantissa}e{int(exponent)}"


@pytest.mark.parametrize("var_time", [False, True])
@pytest.mark.parametrize("fix_first_node", [False, True])
def test_perturbed_arc_becomes_the_two_body_flow(integrators, var_time, fix_first_node):
    times, states = patch_points(N_NODES, 1.0, seed=7)
    tol = 1e-10
    res = correct(integrators, times, states, var_time=var_time, fix_first_node=fix_first_node,
                  tolerance=tol, rtol=1e-12)
    assert (res.status, res.cause, res.message) == ("converged", "none", "多重打靶收敛")
    assert res.iterations == len(res.residual_history) > 1
    assert res.max_residual == res.residual_history[-1] < tol
    t, x = np.array(res.t_patch), np.array(res.state_patch)
    if fix_first_node:
        assert list(x[0]) == states[0]
    if not var_time:
        assert list(t) == times
    # Each node is the closed-form image of the one before: defects below
    # tol, plus the propagation error (about 1e-10 km over a period at
    # rtol 1e-12, PD78).
    for k in range(N_NODES - 1):
        step = kepler_flow(x[k], t[k + 1] - t[k]) - x[k + 1]
        assert np.abs(step).max() < tol + 1e-9, k
    # The whole arc is one propagation of the first corrected state. A
    # defect δ at one junction grows over the remaining span Δt by at most
    # about (1 + 4/n + 3Δt)·δ (secular drift of the linearised relative
    # motion, Clohessy-Wiltshire), summed over the eight junctions.
    n = 2 * math.pi / (t[-1] - t[0])
    bound = (N_NODES - 1) * tol * (1 + 4 / n + 3 * (t[-1] - t[0])) + 1e-9
    for k in range(N_NODES):
        assert np.abs(kepler_flow(x[0], t[k] - t[0])[:3] - x[k, :3]).max() < bound, k


def test_serial_and_parallel_runs_are_identical(integrators, monkeypatch):
    times, states = patch_points(N_NODES, 1.0, seed=3)
    results = []
    for switch in ("0", None):
        if switch is None:
            monkeypatch.delenv("TAVEX_MS_PARALLEL", raising=False)
        else:
            monkeypatch.setenv("TAVEX_MS_PARALLEL", switch)
        res = correct(integrators, times, states, var_time=True)
        results.append((res.t_patch, res.state_patch, res.status, res.iterations,
                        res.residual_history, res.position_residual, res.velocity_residual))
    assert results[0] == results[1]
    assert results[0][2] == "converged"


def test_iteration_limit_and_zero_iterations(integrators):
    times, states = patch_points(N_NODES, 1.0, seed=7)
    res = correct(integrators, times, states, max_iter=0)
    assert (res.status, res.cause, res.message) == (
        "max_iterations", "max_iterations_reached", "多重打靶达到最大迭代次数")
    assert (res.t_patch, res.state_patch, res.iterations, res.residual_history) == (
        times, states, 0, [])
    assert res.max_residual == res.position_residual == res.velocity_residual == math.inf

    res = correct(integrators, times, states, max_iter=2)
    assert (res.status, res.iterations) == ("max_iterations", 2)
    # The accepted second step moved the nodes; the residual describes the
    # nodes before it.
    assert res.state_patch != states
    assert res.max_residual == res.residual_history[1] < res.residual_history[0]


def test_continuous_nodes_converge_at_once(integrators):
    times, states = patch_points(N_NODES, 1.0)
    res = correct(integrators, times, states, tolerance=1e-7)
    assert (res.status, res.iterations, res.state_patch) == ("converged", 1, states)
    # Unweighted defects: the propagation error against the closed form.
    assert res.position_residual < 1e-7 and res.velocity_residual < 1e-9


def test_unreachable_tolerance_stalls_with_its_lines(integrators, capfd):
    times, states = patch_points(5, 0.5, seed=1)
    res = correct(integrators, times, states, tolerance=0.0, verbose=True)
    assert (res.status, res.cause, res.message) == (
        "stagnated", "stagnation_detected", "多重打靶迭代停滞")
    lines = capfd.readouterr().err.splitlines()
    history = res.residual_history
    assert lines[:len(history)] == [
        f"Iteration {k + 1}: max_residual = {exp_text(m, 2)}" for k, m in enumerate(history)]
    last = len(history)
    improvement = 100 * (1 - history[-1] / history[-2])
    assert lines[last:] in (
        [f"Iteration {last}: line search stalled, stopping at residual {exp_text(history[-1], 2)}"],
        [f"Iteration {last}: stalled (improvement {improvement:.3f}%), stopping"],
    )


def test_fixed_nodes_and_mask(integrators):
    times, states = patch_points(N_NODES, 1.0, seed=5)
    mask = [False, True] + [False] * (N_NODES - 2)
    res = correct(integrators, times, states, fix_first_node=True, fixed_node_mask=mask)
    assert res.status == "converged"
    # The mask wins over fix_first_node: node 0 moves, node 1 stays.
    assert res.state_patch[0] != states[0] and res.state_patch[1] == states[1]
    res = correct(integrators, times[:2], states[:2], fix_first_node=True)
    assert res.status == "converged" and res.state_patch[0] == states[0]


def test_result_is_read_only(integrators):
    times, states = patch_points(3, 0.2)
    res = correct(integrators, times, states)
    assert res.state_patch == res.state_patch and res.state_patch is not res.state_patch
    with pytest.raises(AttributeError):
        res.status = "x"
    with pytest.raises(TypeError):
        type(res)()
    assert type(res).__doc__ == "多重打靶迭代结果。"
    assert type(res).max_residual.__doc__.startswith("最终最大残差")


TIMES, STATES = patch_points(4, 0.3)


@pytest.mark.parametrize("kw, exc, text", [
    (dict(forces=[], t_patch=[0.0], state_patch=[[1.0] * 7]), ValueError,
     "forces must not be empty"),
    (dict(forces="point_mass"), TypeError, "argument 'forces'"),
    (dict(forces=[("no_such_force", 1.0)]), ValueError, None),
    (dict(state_patch=STATES[:3] + [[1.0] * 7]), ValueError, "state must have 6 elements"),
    (dict(t_patch=[0.0], state_patch=STATES[:1]), RuntimeError, "need at least 2 patch points"),
    (dict(state_patch=STATES[:3]), RuntimeError, "state_patch length 3 != t_patch length 4"),
    (dict(fixed_node_mask=[True] * 3), RuntimeError, "fixed_node_mask length 3 != n_nodes 4"),
    (dict(fixed_node_mask=[True] * 4), RuntimeError, "all nodes fixed, no free variables"),
    (dict(method=None), TypeError, "argument 'method'"),
    (dict(max_iter=-1), OverflowError, None),
    (dict(fixed_node_mask="ab"), TypeError, "argument 'fixed_node_mask'"),
    # Values that no correction can use, refused before any work.
    (dict(t_patch=TIMES[:3] + [math.nan]), ValueError, "t_patch must be finite"),
    (dict(t_patch=[-math.inf] + TIMES[1:]), ValueError, "t_patch must be finite"),
    (dict(t_patch=TIMES[::-1]), ValueError, "t_patch must be strictly increasing"),
    (dict(t_patch=TIMES[:2] + TIMES[1:3]), ValueError, "t_patch must be strictly increasing"),
    (dict(state_patch=STATES[:3] + [[math.nan] + STATES[3][1:]]), ValueError,
     "state_patch must be finite"),
    (dict(state_patch=[[math.inf] + STATES[0][1:]] + STATES[1:]), ValueError,
     "state_patch must be finite"),
    (dict(tolerance=math.inf), ValueError, "tolerance must be finite"),
    (dict(rtol=math.nan), ValueError, "rtol must be finite"),
    (dict(vel_weight=math.nan), ValueError, "vel_weight must be finite"),
    (dict(vel_weight=-math.inf), ValueError, "vel_weight must be finite"),
    (dict(max_step=math.nan), ValueError, "max_step must be positive"),
    (dict(max_step=-1.0), ValueError, "max_step must be positive"),
    # A limit a twelfth of the 0.125 s tick at 1e15 s is the caller's
    # argument, as in every propagator (before, the first arc raised it as
    # a RuntimeError).
    (dict(t_patch=[1e15 + t for t in TIMES], max_step=0.01), ValueError,
     "max_step (0.01) is below one tick of the clock at t=1000000000"),
])
def test_argument_errors(integrators, kw, exc, text):
    args = dict(forces=FORCES, observer="EARTH", t_patch=TIMES, state_patch=STATES) | kw
    with pytest.raises(exc) as info:
        integrators.multiple_shooting_correct_py(**args)
    if text is not None:
        assert str(info.value).startswith(text)


def test_defaults_match_explicit_values(integrators):
    times, states = patch_points(N_NODES, 1.0, seed=2)
    plain = correct(integrators, times, states)
    explicit = correct(integrators, times, states, var_time=False, fix_first_node=False,
                       fixed_node_mask=None, max_iter=50, tolerance=1e-8, rtol=1e-10,
                       max_step=None, vel_weight=1.0, verbose=False,
                       method=integrators.RkMethod.PD78)
    assert plain.state_patch == explicit.state_patch
    assert plain.residual_history == explicit.residual_history


@pytest.mark.parametrize("entry", ["multiple", "segmented"])
def test_strict_mode_refuses_spice_without_a_cache(integrators, entry):
    integrators.disable_ephem_cache()
    forces = FORCES + [("third_body", "MOON", 4902.800066)]
    times, states = patch_points(13, 1.0)
    with pytest.raises(RuntimeError, match="ephem cache not enabled"):
        if entry == "multiple":
            integrators.multiple_shooting_correct_py(forces, "EARTH", times, states)
        else:
            integrators.segmented_shooting_correct_py(forces, "EARTH", times, states,
                                                      revs_per_group=1, per_rev=4)
    # Strict mode ended with the run: an ordinary propagation asks SPICE.
    try:
        integrators.propagate_compiled(integrators.RkMethod.PD45, 0.0, states[0], 60.0, 1e-9,
                                       [60.0], "EARTH", forces, 1000)
    except RuntimeError as failure:
        assert "ephem cache not enabled" not in str(failure)
