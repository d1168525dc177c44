"""Output times out of order in the direction of integration are refused
before any work by every propagator that lands on them; equal neighbours
are one time sampled twice."""
import math

import pytest

MU = 0.0121505856
SUN = (328900.54, 388.81114, -0.925195985520347, 0.3)
Y0_CR3BP = [0.85, 0.0, 0.0, 0.0, 0.3, 0.0]
Y0_KM = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.0]
BUDGET = 2000  # bounds the runs if a refusal is missing


def counted(calls):
    """An oscillator right-hand side that counts its calls."""
    def f(t, y):
        calls.append(t)
        return [y[1], -y[0]]
    return f


# name -> call(integrators, t_span, t_eval, calls); propagate_compiled starts
# at t_span[0] and integrates towards its last output time.
ENTRIES = {
    "propagate_compiled": lambda m, span, t_eval, calls: m.propagate_compiled(
        m.RkMethod.PD78, span[0], Y0_KM, 60.0, 1e-9, t_eval, "EARTH", [], BUDGET),
    "propagate_cr3bp_py": lambda m, span, t_eval, calls: m.propagate_cr3bp_py(
        MU, span, t_eval, Y0_CR3BP, 1e-10, 1e-10, None, BUDGET),
    "propagate_cr3bp_stm_py": lambda m, span, t_eval, calls: m.propagate_cr3bp_stm_py(
        MU, span, t_eval, Y0_CR3BP, 1e-10, 1e-10, None, BUDGET),
    "propagate_cr3bp_megno_py": lambda m, span, t_eval, calls: m.propagate_cr3bp_megno_py(
        MU, span, t_eval, Y0_CR3BP, 1e-10, 1e-10, None, None, BUDGET),
    "propagate_bcr4bp_py": lambda m, span, t_eval, calls: m.propagate_bcr4bp_py(
        MU, *SUN, span, t_eval, Y0_CR3BP, 1e-10, 1e-10, None, BUDGET),
    "propagate_bcr4bp_stm_py": lambda m, span, t_eval, calls: m.propagate_bcr4bp_stm_py(
        MU, *SUN, span, t_eval, Y0_CR3BP, 1e-10, 1e-10, None, BUDGET),
    "propagate_bcr4bp_megno_py": lambda m, span, t_eval, calls: m.propagate_bcr4bp_megno_py(
        MU, *SUN, span, t_eval, Y0_CR3BP, 1e-10, 1e-10, None, None, BUDGET),
    "solve_ivp_py": lambda m, span, t_eval, calls: m.solve_ivp_py(
        span, [1.0, 0.0], t_eval, 1e-9, 1e-9, counted(calls), None, BUDGET),
    "solve_ivp_events_py": lambda m, span, t_eval, calls: m.solve_ivp_events_py(
        span, [1.0, 0.0], t_eval, 1e-9, 1e-9, counted(calls), [], None, None, BUDGET),
    "solve_ivp_events_kernel_py": lambda m, span, t_eval, calls: m.solve_ivp_events_kernel_py(
        span, Y0_CR3BP, t_eval, 1e-9, 1e-9, "cr3bp", {"mu": MU},
        [(lambda t, y: calls.append(t) or 1.0, False, 0.0)], None, None, BUDGET),
}

FORWARD = "t_eval must be non-decreasing and not before t0"
BACKWARD = "t_eval must be non-increasing and not after t0"


@pytest.mark.parametrize("name", ENTRIES)
@pytest.mark.parametrize("t_span, t_eval, message", [
    ((0.0, 5.0), [5.0, 3.0], FORWARD),
    ((0.0, -5.0), [-5.0, -3.0], BACKWARD),
    ((0.0, 5.0), [-1.0, 2.0], FORWARD),
    ((1.0, -5.0), [2.0, -1.0], BACKWARD),
    ((0.0, 5.0), [1.0, math.nan], "t_eval[1] must be finite, got NaN"),
    ((0.0, -5.0), [math.nan, -1.0], "t_eval[0] must be finite, got NaN"),
    # 5e-6 behind t0 is far beyond the clock's rounding at 0, whatever t_span[1].
    ((0.0, 1e9), [-5e-6, 2.0], FORWARD),
], ids=["forward-unordered", "backward-unordered", "behind-t0", "ahead-of-t0-backward", "nan",
        "nan-backward", "behind-t0-far-end"])
def test_unordered_output_times_are_refused(integrators, name, t_span, t_eval, message):
    calls = []
    with pytest.raises(ValueError) as info:
        ENTRIES[name](integrators, t_span, t_eval, calls)
    assert str(info.value) == message
    assert calls == []  # refused before any work


@pytest.mark.parametrize("name", ENTRIES)
@pytest.mark.parametrize("t_span, t_eval", [
    ((0.0, 2.0), [1.0, 1.0, 2.0]),
    ((0.0, -2.0), [-1.0, -1.0, -2.0]),
], ids=["forward", "backward"])
def test_equal_neighbours_are_one_time_sampled_twice(integrators, name, t_span, t_eval):
    r = ENTRIES[name](integrators, t_span, t_eval, [])
    assert r["time"] == t_eval
    assert r["states"][0] == r["states"][1] != r["states"][2]


# The initial state each entry point starts from.
INITIAL = {"propagate_compiled": Y0_KM, "solve_ivp_py": [1.0, 0.0],
           "solve_ivp_events_py": [1.0, 0.0]}


@pytest.mark.parametrize("name", ENTRIES)
@pytest.mark.parametrize("t_span, t_eval", [
    ((0.3, 2.0), [0.3, 1.0]),
    ((0.1 + 0.2, 2.0), [0.3, 1.0]),  # t0 one rounding above the first time
    ((0.3, -2.0), [0.1 + 0.2, -1.0]),
    ((1.0, 2.0), [1.0 - 2.0**-53, 2.0]),  # behind t0, within the clock's rounding
], ids=["at-t0", "rounded-forward", "rounded-backward", "within-landing"])
def test_first_time_at_t0_up_to_rounding_is_the_initial_state(integrators, name, t_span, t_eval):
    r = ENTRIES[name](integrators, t_span, t_eval, [])
    y0 = INITIAL.get(name, Y0_CR3BP)
    assert len(r["states"]) == 2
    assert list(r["states"][0][:len(y0)]) == y0


GM_EARTH = 398600.4418
Y0_LEO = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5]
GRAVITY = [("point_mass", GM_EARTH)]
CLOSE = [0.0, 1e-4, 2e-4]  # dimensionless times 1e-4 apart
LEO_TIMES = [0.0, 1.0, 2.0, 1000.0]
OSCILLATOR_TIMES = [0.0, 1e-4, 2e-4, 1.0, 2.0]
COLLAPSED = "step size collapsed below minimum"

# name -> (call(integrators, t_span, t_eval), t_eval, how far two runs of
# the same tolerance may differ), for every propagator that takes both
# t_span and t_eval.
FAR_END = {
    "solve_ivp_py": (lambda m, span, t: m.solve_ivp_py(
        span, [1.0, 0.0], t, 1e-10, 1e-10, lambda t, y: [y[1], -y[0]]), OSCILLATOR_TIMES, 1e-8),
    "solve_ivp_events_py": (lambda m, span, t: m.solve_ivp_events_py(
        span, [1.0, 0.0], t, 1e-10, 1e-10, lambda t, y: [y[1], -y[0]], []), OSCILLATOR_TIMES,
        1e-8),
    "solve_ivp_events_kernel_py": (lambda m, span, t: m.solve_ivp_events_kernel_py(
        span, Y0_CR3BP, t, 1e-12, 1e-12, "cr3bp", {"mu": MU}, []), CLOSE, 1e-12),
    "propagate_cr3bp_py": (lambda m, span, t: m.propagate_cr3bp_py(
        MU, span, t, Y0_CR3BP, 1e-12, 1e-12), CLOSE, 1e-12),
    "propagate_cr3bp_stm_py": (lambda m, span, t: m.propagate_cr3bp_stm_py(
        MU, span, t, Y0_CR3BP, 1e-12, 1e-12), CLOSE, 1e-12),
    "propagate_cr3bp_megno_py": (lambda m, span, t: m.propagate_cr3bp_megno_py(
        MU, span, t, Y0_CR3BP, 1e-12, 1e-12), CLOSE, 1e-12),
    "propagate_bcr4bp_py": (lambda m, span, t: m.propagate_bcr4bp_py(
        MU, *SUN, span, t, Y0_CR3BP, 1e-12, 1e-12), CLOSE, 1e-12),
    "propagate_bcr4bp_stm_py": (lambda m, span, t: m.propagate_bcr4bp_stm_py(
        MU, *SUN, span, t, Y0_CR3BP, 1e-12, 1e-12), CLOSE, 1e-12),
    "propagate_bcr4bp_megno_py": (lambda m, span, t: m.propagate_bcr4bp_megno_py(
        MU, *SUN, span, t, Y0_CR3BP, 1e-12, 1e-12), CLOSE, 1e-12),
    "propagate_compiled_stm_py": (lambda m, span, t: m.propagate_compiled_stm_py(
        "EARTH", GRAVITY, span, t, Y0_LEO, 1e-10, 1e-10), LEO_TIMES, 1e-6),
    # NOTE: IAS15 integrates on to t_span[1]; the budget ends that part.
    "propagate_compiled_ias15_py": (lambda m, span, t: m.propagate_compiled_ias15_py(
        "EARTH", GRAVITY, span, t, Y0_LEO, 1e-10, max_steps=2000), LEO_TIMES, 1e-6),
    "propagate_with_state_py": (lambda m, span, t: m.propagate_with_state_py(
        ["EARTH"], "EARTH", [GM_EARTH], span, t, Y0_LEO, 1e-10, 1e-10), LEO_TIMES, 1e-6),
    "propagate_with_stm_py": (lambda m, span, t: m.propagate_with_stm_py(
        ["EARTH"], "EARTH", [GM_EARTH], span, t, Y0_LEO, 1e-10, 1e-10), LEO_TIMES, 1e-6),
}
# Where the smallest step is a share of t_span, a span of 1e300 leaves no
# step but landing ones: such runs are refused as collapsed, never answered
# wrongly.
MAY_COLLAPSE = {("propagate_compiled_stm_py", 1e300), ("propagate_compiled_ias15_py", 1e300)}


@pytest.mark.parametrize("name", FAR_END)
@pytest.mark.parametrize("far", [1e12, 1e300])
def test_a_far_end_of_t_span_changes_no_answer(integrators, name, far):
    # t_span[1] sets the direction and the first step; the output times
    # decide where the run lands. A landing tolerance taken from the span
    # merged every output time with the start.
    call, t_eval, tolerance = FAR_END[name]
    near = call(integrators, (t_eval[0], t_eval[-1]), t_eval)
    moved = [max(abs(a - b) for a, b in zip(s, near["states"][0])) for s in near["states"][1:]]
    assert min(moved) > 100 * tolerance  # each output time is its own state
    if (name, far) in MAY_COLLAPSE:
        with pytest.raises(RuntimeError, match=COLLAPSED):
            call(integrators, (t_eval[0], far), t_eval)
        return
    r = call(integrators, (t_eval[0], far), t_eval)
    assert r["time"] == near["time"] == t_eval
    for state, expected in zip(r["states"], near["states"]):
        assert max(abs(a - b) for a, b in zip(state, expected)) < tolerance, (state, expected)
