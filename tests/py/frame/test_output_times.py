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
    ((0.0, 5.0), [1.0, math.nan], FORWARD),
], ids=["forward-unordered", "backward-unordered", "behind-t0", "ahead-of-t0-backward", "nan"])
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
