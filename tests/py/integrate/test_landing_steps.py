"""Step planning of the adaptive driver and of IAS15: no run stands still
(a run that cannot move is refused at once), and an output time a few
ticks past a step end is landed on with a binding max_step, against
Kepler's equation (without one: test_propagator_output_times.py)."""
import math
import time

import numpy as np
import pytest

from truth.two_body import kepler_flow

MU = 398600.4418
Y0 = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5]
GRAVITY = [("point_mass", MU)]
CR3BP_Y0 = [0.8, 0.0, 0.0, 0.0, 0.1, 0.0]
ZERO_SPAN = r"^t_eval\[1\] = 1 lies beyond t_span\[1\] = 0 \(t_span has no length\)$"
# At 3e17 s one tick of the clock is 64 s and its rounding 4.2 ticks: a
# rejected landing step 384 s on, shrunk, was stretched back to the same
# landing step and rejected again, and the run failed as collapsed.
LATE = 3e17


def unit_rate(t, y):
    return [1.0]


def two_body(t, y):
    k = -MU / np.linalg.norm(y[:3]) ** 3
    return [y[3], y[4], y[5], k * y[0], k * y[1], k * y[2]]


STANDING_STILL = {
    "solve_ivp_py": (lambda M: M.solve_ivp_py((0.0, 0.0), [0.0], [0.0, 1.0], 1e-9, 1e-9,
                                              unit_rate), ValueError, ZERO_SPAN),
    "solve_ivp_events_py": (lambda M: M.solve_ivp_events_py((0.0, 0.0), [0.0], [0.0, 1.0], 1e-9,
                                                            1e-9, unit_rate, []),
                            ValueError, ZERO_SPAN),
    "events kernel": (lambda M: M.solve_ivp_events_kernel_py(
        (0.0, 0.0), CR3BP_Y0, [0.0, 1.0], 1e-9, 1e-9, "cr3bp", {"mu": 0.012}, []),
        ValueError, ZERO_SPAN),
    "N-body state": (lambda M: M.propagate_with_state_py(["EARTH"], "EARTH", [MU], (0.0, 0.0),
                                                         [0.0, 1.0], Y0, 1e-9, 1e-9),
                     ValueError, ZERO_SPAN),
    "N-body STM": (lambda M: M.propagate_with_stm_py(["EARTH"], "EARTH", [MU], (0.0, 0.0),
                                                     [0.0, 1.0], Y0, 1e-9, 1e-9),
                   ValueError, ZERO_SPAN),
}


@pytest.mark.parametrize("name", STANDING_STILL)
def test_a_run_that_cannot_move_is_refused_at_once(integrators, name):
    call, error, text = STANDING_STILL[name]
    # Standing still spent a budget of 500,000 attempts: about a second.
    start = time.process_time()
    with pytest.raises(error, match=text):
        call(integrators)
    assert time.process_time() - start < 0.2


def ias15(M, t_span, t_eval, max_step):
    return M.propagate_compiled_ias15_py("EARTH", GRAVITY, t_span, t_eval, Y0, 1e-9, max_step)


def nbody_state(M, t_span, t_eval, max_step):
    return M.propagate_with_state_py(["EARTH"], "EARTH", [MU], t_span, t_eval, Y0, 1e-10, 1e-10,
                                     max_step)


def nbody_stm(M, t_span, t_eval, max_step):
    return M.propagate_with_stm_py(["EARTH"], "EARTH", [MU], t_span, t_eval, Y0, 1e-10, 1e-10,
                                   max_step)


def python_rhs(M, t_span, t_eval, max_step):
    return M.solve_ivp_py(t_span, Y0, t_eval, 1e-10, 1e-10, two_body, max_step)


def python_rhs_events(M, t_span, t_eval, max_step):
    return M.solve_ivp_events_py(t_span, Y0, t_eval, 1e-10, 1e-10, two_body, [],
                                 max_step=max_step)


@pytest.mark.parametrize("entry", [ias15, nbody_state, nbody_stm, python_rhs, python_rhs_events])
@pytest.mark.parametrize("ticks,limit", [
    # The step limit of 20 ticks ends the second step a tick short of the
    # output at 29: it counted as reached and took the state a tick early
    # (8.9e-7 km off).
    ((8, 29), 20),
    ((-8, -29), 20),
])
def test_an_output_a_few_ticks_past_a_step_end_is_landed_on(integrators, entry, ticks, limit):
    # At 1e9 s one tick of the clock is 2^-23 s and its rounding 7.45 ticks.
    t0 = 1e9
    tick = math.ulp(t0)
    t_eval = [t0 + k * tick for k in ticks]
    out = entry(integrators, (t0, t_eval[-1]), t_eval, limit * tick)
    assert out["time"] == t_eval
    for t, state in zip(t_eval, out["states"]):
        # Straight-line motion over microseconds, to the rounding of 7000 km.
        np.testing.assert_allclose(state[:6], kepler_flow(Y0, MU, t - t0), rtol=0, atol=1e-11)


def test_a_rejected_landing_step_at_a_late_epoch_is_retried_short_of_it(integrators):
    t_eval = [LATE + 384.0, LATE + 6400.0]
    out = integrators.propagate_compiled_ias15_py("EARTH", GRAVITY, (LATE, t_eval[-1]), t_eval,
                                                  Y0, 1e-9)
    assert out["time"] == t_eval
    for t, state in zip(t_eval, out["states"]):
        np.testing.assert_allclose(state, kepler_flow(Y0, MU, t - LATE), rtol=0, atol=1e-9)


E9, TICK9 = 1e9, math.ulp(1e9)


@pytest.mark.parametrize("entry", [ias15, nbody_state, nbody_stm, python_rhs, python_rhs_events])
@pytest.mark.parametrize("t_span,t_eval", [
    # An output time half a second past t0 at 1e15 s (four ticks, within
    # the clock's rounding) was given y0: 3.75 km off.
    ((1e15, 1e15 + 14.0), [1e15 + 0.5, 1e15 + 14.0]),
    # Five ticks past t0, or past a landing, at 1e9 s: the earlier state,
    # 4.5e-6 km off.
    ((E9, E9 + 1.0), [E9, E9 + 5 * TICK9]),
    ((E9, E9 + 1.0), [E9 + 0.01, E9 + 0.01 + 5 * TICK9]),
    # Three ticks past the end of t_span (accepted): the state at the end.
    ((E9, E9 + 1.0), [E9 + 0.5, E9 + 1.0 + 3 * TICK9]),
], ids=["after t0 at 1e15", "after t0", "after a landing", "after the end"])
def test_an_output_a_few_ticks_ahead_is_landed_on(integrators, entry, t_span, t_eval):
    out = entry(integrators, t_span, t_eval, None)
    assert out["time"] == t_eval
    for t, state in zip(t_eval, out["states"]):
        np.testing.assert_allclose(state[:6], kepler_flow(Y0, MU, t - t_span[0]), rtol=0,
                                   atol=1e-7)


def test_a_unit_rate_reads_its_clock_a_few_ticks_after_a_landing(integrators):
    # y' = 1 from y = 0: y is the time elapsed. Before, both outputs had the
    # state of the first.
    t_eval = [E9 + 0.01, E9 + 0.01 + 5 * TICK9]
    out = integrators.solve_ivp_py((E9, E9 + 1.0), [0.0], t_eval, 1e-9, 1e-9, unit_rate)
    np.testing.assert_allclose([y for [y] in out["states"]], [t - E9 for t in t_eval], rtol=0,
                               atol=1e-12)
