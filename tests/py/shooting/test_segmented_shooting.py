"""Segmented shooting: grouping by revolutions, merge layers, outcome
summary, serial/parallel identity and argument errors, on two-body arcs."""
import math

import numpy as np
import pytest

from shooting_truth import MU_EARTH, kepler_flow, patch_points

FORCES = [("point_mass", MU_EARTH)]


def segmented(integrators, times, states, **kw):
    return integrators.segmented_shooting_correct_py(FORCES, "EARTH", times, states, **kw)


def exp_text(value, digits):
    """Exponent form with the exponent unpadded and unsigned: 1.234e-5."""
    mantissa, exponent = f"{value:.{digits}e}".split("e")
    return f"{mantissa}e{int(exponent)}"


def test_three_groups_merge_into_one_continuous_arc(integrators, capfd):
    # Three revolutions of four nodes: groups 0-4, 4-8, 8-12; layer 1 joins
    # the first two and carries the third, layer 2 joins what is left.
    times, states = patch_points(13, 3.0, seed=11, dr=0.5, dv=5e-4)
    tol = 1e-9
    res = segmented(integrators, times, states, revs_per_group=1, per_rev=4, tolerance=tol,
                    rtol=1e-12, verbose=True)
    assert (res.status, res.cause, res.message) == ("converged", "none", "多重打靶收敛")
    assert res.n_segments == 3 and len(res.stage_residuals) == 5
    assert res.max_residual == max(res.stage_residuals) < tol
    assert res.total_iterations >= 5
    t, x = np.array(res.t_patch), np.array(res.state_patch)
    assert list(t) == times
    # Every junction continuous in the closed-form flow: the last layer's
    # defects below tol, plus the propagation error (about 1e-10 km per
    # period at rtol 1e-12).
    for k in range(len(t) - 1):
        assert np.abs(kepler_flow(x[k], t[k + 1] - t[k]) - x[k + 1]).max() < tol + 1e-9, k
    err = capfd.readouterr().err.splitlines()
    progress = [line for line in err if not line.startswith("Iteration")]
    # Concurrent group corrections may write their lines in any order.
    assert progress[0] == "分段打靶拼接：3 段，每段 1 圈（4 节点/圈）"
    assert sorted(progress[1:4]) == [f"  修正段 {g}/3: 5 点" for g in (1, 2, 3)]
    assert progress[4:] == [
        "合并阶段 1: 3 段 -> 2 段",
        "  合并层 1 段 1: 9 节点",
        "合并阶段 2: 2 段 -> 1 段",
        "  合并层 2 段 1: 13 节点",
    ]


def test_serial_and_parallel_runs_are_identical(integrators, monkeypatch):
    times, states = patch_points(13, 3.0, seed=4, dr=0.5, dv=5e-4)
    results = []
    for switch in ("0", None):
        if switch is None:
            monkeypatch.delenv("TAVEX_MS_PARALLEL", raising=False)
        else:
            monkeypatch.setenv("TAVEX_MS_PARALLEL", switch)
        res = segmented(integrators, times, states, revs_per_group=1, per_rev=4)
        results.append((res.t_patch, res.state_patch, res.status, res.message,
                        res.total_iterations, res.stage_residuals, res.max_residual))
    assert results[0] == results[1]
    assert results[0][2] == "converged"


@pytest.mark.parametrize("n_nodes, per_rev, revs, n_groups, n_stages", [
    (73, 12, 3, 2, 3),  # 0-36 and 36-72, one layer
    (80, 12, 3, 2, 3),  # 0-36 and 36-79: nodes past the sixth revolution join the last group
    (30, 12, 1, 2, 3),  # 0-12 and 12-29
    (37, 12, 3, 1, 1),  # one group, no layer
    (7, 1, 3, 2, 3),    # 0-3 and 3-6; no group of node 6 alone
])
def test_grouping_by_revolutions(integrators, n_nodes, per_rev, revs, n_groups, n_stages):
    # Nodes on the closed-form flow of an a = 9000 km, e = 0.2 ellipse, 12
    # nodes a period: each correction converges at its first iteration, and
    # every node comes back.
    times, states = patch_points(n_nodes, (n_nodes - 1) / 12, a=9000.0, e=0.2)
    res = segmented(integrators, times, states, revs_per_group=revs, per_rev=per_rev,
                    tolerance=1e-6)
    assert (res.status, res.message) == ("converged", "多重打靶收敛")
    assert (res.n_segments, len(res.stage_residuals), res.total_iterations) == (
        n_groups, n_stages, n_stages)
    assert (res.t_patch, res.state_patch) == (times, states)
    assert res.max_residual == max(res.stage_residuals, default=0.0)


def test_unconverged_groups_stop_the_merging(integrators):
    times, states = patch_points(13, 3.0, seed=2)
    res = segmented(integrators, times, states, revs_per_group=1, per_rev=4,
                    max_iter_per_segment=1)
    # Every group stops after one accepted step: no layer runs, the message
    # names the first group and the overall maximum.
    assert (res.status, res.cause) == ("max_iterations", "max_iterations_reached")
    assert (res.n_segments, len(res.stage_residuals), res.total_iterations) == (3, 3, 3)
    assert res.max_residual == max(res.stage_residuals)
    assert res.message == f"分段打靶段 1 未收敛（残差 {exp_text(res.max_residual, 3)}）"
    assert len(res.t_patch) == 13 and res.state_patch != states


TIMES, STATES = patch_points(13, 3.0)


@pytest.mark.parametrize("kw, exc, text", [
    (dict(forces=[], t_patch=[0.0], state_patch=[[1.0] * 7]), ValueError,
     "forces must not be empty"),
    (dict(state_patch=[[1.0] * 5]), ValueError, "state must have 6 elements"),
    (dict(t_patch=[0.0], state_patch=STATES[:1]), RuntimeError, "need at least 2 patch points"),
    (dict(per_rev=0), RuntimeError, "per_rev must be > 0"),
    (dict(revs_per_group=0), RuntimeError, "revs_per_group must be > 0"),
    (dict(state_patch=STATES[:12]), RuntimeError,
     "state_patch length 12 is shorter than the 13 nodes of the groups"),
    (dict(per_rev=-1), OverflowError, None),
    (dict(method=None), TypeError, "argument 'method'"),
    (dict(observer=None), TypeError, "argument 'observer'"),
    (dict(t_patch=TIMES[:-1] + [math.nan]), ValueError, "t_patch must be finite"),
    (dict(t_patch=TIMES[:6] + TIMES[5:-1]), ValueError, "t_patch must be strictly increasing"),
    (dict(state_patch=STATES[:-1] + [[0.0] * 5 + [math.inf]]), ValueError,
     "state_patch must be finite"),
    (dict(tolerance=math.nan), ValueError, "tolerance must be finite"),
    (dict(rtol=math.inf), ValueError, "rtol must be finite"),
    (dict(vel_weight=math.nan), ValueError, "vel_weight must be finite"),
    # Fewer nodes than one revolution form no group: nothing to correct.
    (dict(per_rev=14), ValueError, "need at least per_rev = 14 patch points for one group, got 13"),
])
def test_argument_errors(integrators, kw, exc, text):
    args = dict(forces=FORCES, observer="EARTH", t_patch=TIMES, state_patch=STATES,
                revs_per_group=1, per_rev=4) | kw
    with pytest.raises(exc) as info:
        integrators.segmented_shooting_correct_py(**args)
    if text is not None:
        assert str(info.value).startswith(text)


def test_result_class(integrators):
    res = segmented(integrators, TIMES[:5], STATES[:5], revs_per_group=1, per_rev=4)
    assert (res.n_segments, res.t_patch) == (1, TIMES[:5])
    assert type(res).__doc__ == "分段打靶拼接结果。"
    assert type(res).n_segments.__doc__ == "分段数"
    with pytest.raises(TypeError):
        type(res)()
