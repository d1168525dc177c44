"""The six propagator entry points: argument checks, result layout, start
records, and the conversion of core failures into PropagationFailure."""
import math

import numpy as np
import pytest
from scipy.integrate import solve_ivp

from restricted_truth import MU_EM, bcr4bp_rhs

SUN = (328900.54, 388.81114, -0.925195985520347, 0.3)
Y0 = [0.85, 0.0, 0.0, 0.0, 0.3, 0.0]
MEGNO = {"propagate_cr3bp_megno_py", "propagate_bcr4bp_megno_py"}

# name, leading model arguments, context phrase of a failure, result keys
ENTRIES = [
    ("propagate_cr3bp_py", (MU_EM,), "CR3BP propagation failed", ["time", "states", "n_steps", "n_rejected"]),
    ("propagate_cr3bp_stm_py", (MU_EM,), "CR3BP STM propagation failed",
     ["states", "stm", "time", "n_steps", "n_rejected"]),
    ("propagate_bcr4bp_py", (MU_EM, *SUN), "BCR4BP propagation failed", ["time", "states", "n_steps", "n_rejected"]),
    ("propagate_bcr4bp_stm_py", (MU_EM, *SUN), "BCR4BP STM propagation failed",
     ["states", "stm", "time", "n_steps", "n_rejected"]),
    ("propagate_cr3bp_megno_py", (MU_EM,), "CR3BP MEGNO propagation failed",
     ["states", "deltas", "y", "ybar", "time", "n_steps", "n_rejected"]),
    ("propagate_bcr4bp_megno_py", (MU_EM, *SUN), "BCR4BP MEGNO propagation failed",
     ["states", "deltas", "y", "ybar", "time", "n_steps", "n_rejected"]),
]
NAMES = [e[0] for e in ENTRIES]


def call(integrators, entry, t_span, t_eval, state, rtol=1e-10, atol=1e-10, **kw):
    name, model = entry[0], entry[1]
    return getattr(integrators, name)(*model, t_span, t_eval, state, rtol, atol, **kw)


@pytest.mark.parametrize("entry", ENTRIES, ids=NAMES)
def test_result_keys_and_one_record_per_output(integrators, entry):
    r = call(integrators, entry, (0.0, 1.0), [0.0, 0.25, 1.0], Y0)
    assert list(r) == entry[3]
    assert r["time"] == [0.0, 0.25, 1.0]
    assert len(r["states"]) == 3 and all(len(s) == 6 for s in r["states"])
    assert r["states"][0] == Y0


@pytest.mark.parametrize("entry", ENTRIES, ids=NAMES)
@pytest.mark.parametrize(
    "kwargs, state, t_eval, message",
    [
        ({}, Y0[:5], [], "initial_state must have length 6, got 5"),
        ({}, Y0, [], "t_eval must not be empty"),
        ({"max_step": 0.0}, Y0, [1.0], "max_step must be positive"),
        ({"max_step": -0.5}, Y0, [1.0], "max_step must be positive"),
        ({"max_step": math.nan}, Y0, [1.0], "max_step must be positive"),
    ],
)
def test_argument_checks(integrators, entry, kwargs, state, t_eval, message):
    with pytest.raises(ValueError) as info:
        call(integrators, entry, (0.0, 1.0), t_eval, state, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("name", sorted(MEGNO))
def test_initial_delta_check_comes_after_the_state(integrators, name):
    entry = ENTRIES[NAMES.index(name)]
    with pytest.raises(ValueError, match=r"^initial_state must have length 6, got 7$"):
        call(integrators, entry, (0.0, 1.0), [1.0], Y0 + [0.0], initial_delta=[1.0])
    with pytest.raises(ValueError, match=r"^initial_delta must have length 6, got 5$"):
        call(integrators, entry, (0.0, 1.0), [], Y0, initial_delta=[1.0] * 5)


@pytest.mark.parametrize("entry", ENTRIES, ids=NAMES)
def test_t_span_must_be_a_tuple(integrators, entry):
    with pytest.raises(TypeError, match="argument 't_span'"):
        call(integrators, entry, [0.0, 1.0], [1.0], Y0)


@pytest.mark.parametrize("entry", ENTRIES, ids=NAMES)
def test_failure_is_propagation_failure_with_context(integrators, entry, host_exceptions):
    with pytest.raises(host_exceptions.PropagationFailure) as info:
        call(integrators, entry, (0.0, 1.0), [0.5, 1.0], Y0, max_steps=1)
    # The text names the step budget spent and the time reached.
    expected = (f"{entry[2]}: output length mismatch: got 0 time points, expected 2 "
                "(max_steps=1, reached t=0.0)")
    assert str(info.value) == expected


@pytest.mark.parametrize("entry", ENTRIES, ids=NAMES)
def test_failure_without_host_is_runtime_error(integrators, entry, no_host_exceptions):
    with pytest.raises(RuntimeError) as info:
        call(integrators, entry, (0.0, 1.0), [0.5, 1.0], Y0, max_steps=1)
    assert type(info.value) is RuntimeError
    assert str(info.value).startswith(f"{entry[2]}: output length mismatch: got 0 time points")



@pytest.mark.parametrize("entry", ENTRIES, ids=NAMES)
def test_close_output_times_of_a_short_run_are_each_reached(integrators, entry):
    # Over 1e-8 time units the position is x0 + v0·t up to |a|·t²/2 < 1e-15,
    # so each sample must be the state at its own time. Output times taken as
    # reached before the step got there carry an error of |v0|·Δt ≈ 1e-10.
    t_eval = [k * 5e-10 for k in range(21)]
    r = call(integrators, entry, (0.0, 1e-8), t_eval, Y0)
    assert r["time"] == t_eval
    truth = [[Y0[i] + Y0[3 + i] * t for i in range(3)] for t in t_eval]
    assert np.max(np.abs(np.array(r["states"])[:, :3] - truth)) < 1e-15

@pytest.mark.parametrize("entry", ENTRIES, ids=NAMES)
def test_atol_has_no_effect(integrators, entry):
    a = call(integrators, entry, (0.0, 2.0), [1.0, 2.0], Y0, atol=1e-3)
    b = call(integrators, entry, (0.0, 2.0), [1.0, 2.0], Y0, atol=7.0)
    assert a == b


def test_start_record_is_labelled_t0_and_holds_the_identity(integrators):
    # One unit in the last place behind t0 = 1 is t0 up to the clock's
    # rounding (one ahead of it is landed on, see test_step_planning.py).
    r = integrators.propagate_cr3bp_py(MU_EM, (1.0, 2.0), [1.0 - 2.0**-53], Y0, 1e-10, 0.0)
    assert r["time"] == [1.0] and r["states"] == [Y0] and r["n_steps"] == 0
    r = integrators.propagate_cr3bp_stm_py(MU_EM, (0.0, 1.0), [0.0], Y0, 1e-10, 0.0)
    assert r["n_steps"] == 0
    assert r["stm"] == [[1.0 if i % 7 == 0 else 0.0 for i in range(36)]]


@pytest.mark.parametrize("entry", ENTRIES, ids=NAMES)
def test_output_times_beyond_memory_are_a_memory_error(integrators, entry):
    # A lazy sequence of 2**40 output times needs 8 TiB as floats alone.
    with pytest.raises(MemoryError):
        call(integrators, entry, (0.0, 1.0), range(2**40), Y0)


@pytest.mark.parametrize("entry", ENTRIES, ids=NAMES)
@pytest.mark.parametrize("sign", [1.0, -1.0], ids=["forward", "backward"])
def test_repeated_start_and_close_output_times(integrators, entry, sign):
    # Times at t0 and repeated times are recorded at once with their state;
    # the step that lands on the second time of a close pair (1.5e-9 apart)
    # is no collapse, and the run after it keeps its own step size.
    t_eval = [0.0, 0.0, sign * 1.0, sign * 1.0, sign * (1.0 + 1.5e-9), sign * 2.0]
    r = call(integrators, entry, (0.0, sign * 2.0), t_eval, Y0, rtol=1e-12)
    assert r["time"] == t_eval
    assert r["states"][0] == r["states"][1] == Y0
    assert r["states"][2] == r["states"][3]
    if "stm" in r:
        assert r["stm"][0] == r["stm"][1] == list(np.eye(6).ravel())
    sun = entry[1][1:] if len(entry[1]) > 1 else (0.0, 1.0, 0.0, 0.0)
    truth = solve_ivp(bcr4bp_rhs(MU_EM, sun), (0.0, sign * 2.0), Y0, method="DOP853",
                      rtol=1e-13, atol=1e-13, t_eval=t_eval[3:])
    # Both integrators hold ~1e-12 per unit time here.
    np.testing.assert_allclose(r["states"][3:], truth.y.T, rtol=0, atol=1e-10)
    plain = call(integrators, entry, (0.0, sign * 2.0), [sign * 1.0, sign * 2.0], Y0, rtol=1e-12)
    assert r["n_steps"] <= plain["n_steps"] + 3
