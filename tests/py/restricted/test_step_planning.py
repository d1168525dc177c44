"""Step planning of the restricted propagators and the fate map: a run that
could not move is refused at once, and an output time a few ticks of the
clock past a step end is landed on, with or without a binding step limit."""
import math
import re
import time

import numpy as np
import pytest
from scipy.integrate import solve_ivp

from restricted_truth import MU_EM, SUN_EM, cr3bp_rhs

Y0 = [0.3 - MU_EM, 0.0, 0.05, 0.0, 1.5, 0.1]
CR3BP = (MU_EM,)
BCR4BP = (MU_EM, *SUN_EM)


# (entry point, model parameters, t_span, t_eval): a zero-length t_span with
# an output time ahead gives no step a length or a direction.
ZERO_SPANS = [
    ("propagate_cr3bp_py", CR3BP, (0.0, 0.0), [0.0, 1.0],
     "t_eval[1] = 1 lies beyond t_span[1] = 0 (t_span has no length)"),
    ("propagate_cr3bp_stm_py", CR3BP, (1e9, 1e9), [1e9 + 1.0],
     "t_eval[0] = 1000000001 lies beyond t_span[1] = 1000000000 (t_span has no length)"),
    ("propagate_cr3bp_megno_py", CR3BP, (0.0, 0.0), [0.0, 0.0, 2.5],
     "t_eval[2] = 2.5 lies beyond t_span[1] = 0 (t_span has no length)"),
    ("propagate_bcr4bp_py", BCR4BP, (-3.0, -3.0), [-3.0, -2.0],
     "t_eval[1] = -2 lies beyond t_span[1] = -3 (t_span has no length)"),
    ("propagate_bcr4bp_stm_py", BCR4BP, (0.0, 0.0), [1.0],
     "t_eval[0] = 1 lies beyond t_span[1] = 0 (t_span has no length)"),
    ("propagate_bcr4bp_megno_py", BCR4BP, (0.0, 0.0), [0.0, 1.0],
     "t_eval[1] = 1 lies beyond t_span[1] = 0 (t_span has no length)"),
]


@pytest.mark.parametrize("name, model, t_span, t_eval, message", ZERO_SPANS)
def test_a_zero_length_span_with_an_output_ahead_is_refused_at_once(integrators, name, model,
                                                                     t_span, t_eval, message):
    # Before: 500000 zero-length steps, each accepted with zero error, then
    # the output-length mismatch blaming the budget.
    started = time.process_time()
    with pytest.raises(ValueError) as info:
        getattr(integrators, name)(*model, t_span, t_eval, Y0, 1e-10, 1e-10)
    assert time.process_time() - started < 0.05
    assert str(info.value) == message
    # Output times at t0 alone still make a run of no step.
    r = getattr(integrators, name)(*model, t_span, [t_span[0]] * 2, Y0, 1e-10, 1e-10)
    assert r["states"] == [Y0, Y0] and r["n_steps"] == 0


E = 1e9  # a late start, in dimensionless time: one tick of the clock is 1.2e-7
TICK = math.ulp(E)
GAP = 5 * TICK  # within the clock's rounding of a step end: 4 eps of 1e9 is 7.45 ticks


# NOTE: t_span is a millisecond: the first step is no longer, so no attempt
# reaches past the step ends that follow, and an output time placed after one
# of them leaves the steps before it as they were.
def _call(integrators, name, t_eval, max_step, max_steps=None):
    return getattr(integrators, name)(MU_EM, (E, E + 1e-3), t_eval, Y0, 1e-12, 0.0,
                                      max_step=max_step, max_steps=max_steps)


def _step_end(integrators, name, max_step, attempts):
    # The time a run reaches after `attempts` attempts: its failure names it.
    with pytest.raises(Exception) as info:
        _call(integrators, name, [E + 5.0], max_step, attempts)
    return float(re.search(r"reached t=([^)]*)\)", str(info.value)).group(1))


# A step limit of 0.004 binds every step (the controller's own are ~0.023).
@pytest.mark.parametrize("max_step", [None, 0.004], ids=["controller", "max_step"])
@pytest.mark.parametrize("name", ["propagate_cr3bp_py", "propagate_cr3bp_stm_py",
                                  "propagate_cr3bp_megno_py"])
def test_an_output_a_few_ticks_past_a_step_end_is_landed_on(integrators, name, max_step):
    end = _step_end(integrators, name, max_step, 9)
    t_out = end + GAP
    assert t_out - end == GAP and t_out != end
    r = _call(integrators, name, [t_out], max_step)
    assert r["time"] == [t_out]
    # Truth: DOP853 over the same dimensionless span from 0 (the field does
    # not depend on time). Before, the state of the step end was recorded
    # for t_out, 5 ticks of its motion (4e-6) off; the runs err by ~1e-13.
    truth = solve_ivp(cr3bp_rhs(MU_EM), (0.0, t_out - E), Y0, method="DOP853", rtol=1e-13,
                      atol=1e-15).y[:, -1]
    assert np.max(np.abs(np.array(r["states"][0]) - truth)) < 1e-9


def test_a_fate_map_sample_a_few_ticks_past_a_capped_step_end_is_landed_on(integrators):
    # An Earth of vanishing pull (1e-300 km³/s²) and a massless Moon: the
    # motion is a drift at 1 km/s, x = x0 + t, exact in these dyadic numbers
    # (steps of 2^26 s from x0 = 2^14 km). The last sample, 2^29 s plus three
    # ticks of the clock there (1.2e-7 s each), lies within the rounding of
    # the eighth capped step's end (four ticks at the foot of a binade): it
    # is landed on, not given that end's state (3.6e-7 km off).
    x0, cap = 2.0**14, 2.0**26
    span = 8 * cap + 3 * math.ulp(8 * cap)
    r = integrators.propagate_geocentric_fate_map_py(
        1e-300, 0.0, [384400.0, 0.0, 1.0, 0.0, 0.0, 0.0], 0.0, None, 0.0, 0.0, 1e12, 1.0, span,
        False, 2, [x0, 0.0, 0.0, 1.0, 0.0, 0.0], 1e-10, cap, None)
    assert r["times"] == [0.0, span] and r["terminal"] is None
    assert r["states"][-1] == [x0 + span, 0.0, 0.0, 1.0, 0.0, 0.0]


# At 1e15 a tick of the clock is 0.125 and its rounding 0.89: a step limit
# of 0.25, shrunk after a rejection, ended within the rounding of its output
# time and came back as the landing step just rejected.
LATE = 1e15


@pytest.mark.parametrize("name", ["propagate_cr3bp_py", "propagate_cr3bp_stm_py",
                                  "propagate_cr3bp_megno_py"])
def test_a_rejected_landing_step_at_a_late_epoch_is_retried_short_of_it(integrators, name):
    # Before: "step size collapsed below minimum after 2 steps".
    y0 = [0.8, 0.0, 0.0, 0.0, 0.1, 0.0]
    r = getattr(integrators, name)(0.012, (LATE, LATE + 1.0), [LATE + 0.5, LATE + 1.0], y0, 1e-6,
                                   0.0, max_step=0.25)
    assert r["time"] == [LATE + 0.5, LATE + 1.0]
    truth = solve_ivp(cr3bp_rhs(0.012), (0.0, 1.0), y0, method="DOP853", rtol=1e-13,
                      atol=1e-15, t_eval=[0.5, 1.0]).y.T
    # The run's tolerance is 1e-6; the first record was y0 before (0.11 off).
    assert np.max(np.abs(np.array(r["states"]) - truth)) < 1e-6


# Output times ahead of t0, or of a landing, within the clock's rounding at
# 1e9 (7.45 ticks): before, each was recorded with the earlier state, 4e-6 of
# the motion off.
@pytest.mark.parametrize("t_eval", [[E, E + GAP], [E + 0.01, E + 0.01 + GAP]],
                         ids=["after t0", "after a landing"])
@pytest.mark.parametrize("name", ["propagate_cr3bp_py", "propagate_cr3bp_stm_py",
                                  "propagate_cr3bp_megno_py"])
def test_an_output_a_few_ticks_ahead_is_landed_on(integrators, name, t_eval):
    r = getattr(integrators, name)(MU_EM, (E, E + 1.0), t_eval, Y0, 1e-12, 0.0)
    assert r["time"] == t_eval
    truth = solve_ivp(cr3bp_rhs(MU_EM), (0.0, t_eval[-1] - E), Y0, method="DOP853", rtol=1e-13,
                      atol=1e-15, t_eval=[t - E for t in t_eval]).y.T
    assert np.max(np.abs(np.array(r["states"]) - truth)) < 1e-9


RESTRICTED = [("propagate_cr3bp_py", CR3BP), ("propagate_cr3bp_stm_py", CR3BP),
              ("propagate_cr3bp_megno_py", CR3BP), ("propagate_bcr4bp_py", BCR4BP),
              ("propagate_bcr4bp_stm_py", BCR4BP), ("propagate_bcr4bp_megno_py", BCR4BP)]
@pytest.mark.parametrize("name, model", RESTRICTED)
def test_a_step_limit_is_judged_up_to_the_last_output_past_t1(integrators, name, model):
    # The run goes on to its last output time (1e15, past t1 = 1), where a
    # tick is 0.125: a limit of 0.01 is refused there, naming that time.
    with pytest.raises(ValueError, match=r" propagation failed: max_step \(0\.01\) is below one "
                                         r"tick of the clock at t=1000000000000000 \(0\.125\): "):
        getattr(integrators, name)(*model, (0.0, 1.0), [0.0, 1e15], Y0, 1e-10, 1e-10,
                                   max_step=0.01)


def test_a_fate_map_step_limit_below_a_tick_is_refused_naming_it(integrators):
    # A window to 1e15 s with steps of at most 0.01 s: before, 2000000 steps
    # of a tick in 8 s and the initial sample back as a success. The limit
    # is the caller's argument, refused as in every propagator.
    with pytest.raises(ValueError) as info:
        integrators.propagate_geocentric_fate_map_py(
            398600.4418, 0.0, [384400.0, 0.0549, 0.0, 0.0, 0.0, 0.0], 0.0, None, 6378.137,
            1737.4, 1.5e6, 6e4, 1e15, False, 5, [42164.0, 0.0, 0.0, 0.0, 3.0746, 0.0], 1e-10,
            0.01, None)
    assert str(info.value) == (
        "geocentric fate map propagation failed: max_step (0.01) is below one tick of the clock "
        "at t=1000000000000000 (0.125): no step of it can move the run")


# (t_span, t_eval, max_step, times, fewest and most attempts): a limit of a
# tick at the run's far end: every step takes one, the last landing on the
# output.
LIMITS_KEPT = [
    ((E, E + 100 * TICK), [E + 100 * TICK], TICK, [E + 100 * TICK], 90, 100),
]


@pytest.mark.parametrize("t_span, t_eval, max_step, times, fewest, most", LIMITS_KEPT)
@pytest.mark.parametrize("name, model", RESTRICTED)
def test_a_step_limit_the_run_can_keep_is_kept(integrators, name, model, t_span, t_eval,
                                               max_step, times, fewest, most):
    r = getattr(integrators, name)(*model, t_span, t_eval, Y0, 1e-10, 1e-10, max_step=max_step)
    assert r["time"] == times and fewest <= r["n_steps"] <= most


@pytest.mark.parametrize("name, model", RESTRICTED)
def test_outputs_at_the_start_are_all_labelled_t0(integrators, name, model):
    # Two outputs behind t0 within the clock's rounding are recorded at the
    # start with its state; before, the second kept its own time and the
    # labels ran backwards: [E, E - 1.19e-7, E + 60].
    t_eval = [E - 2 * TICK, E - TICK, E + 0.5]
    r = getattr(integrators, name)(*model, (E, E + 0.5), t_eval, Y0, 1e-12, 1e-12)
    assert r["time"] == [E, E, E + 0.5]
    assert r["states"][0] == Y0 and r["states"][1] == Y0


def _attempts_and_error(integrators, t_eval):
    r = integrators.propagate_cr3bp_py(MU_EM, (0.0, 3.0), t_eval, Y0, 1e-12, 1e-12)
    ref = solve_ivp(cr3bp_rhs(MU_EM), (0.0, r["time"][-1]), Y0, method="DOP853", rtol=1e-13,
                    atol=1e-13, t_eval=r["time"])
    return r["n_steps"], np.max(np.abs(np.array(r["states"]) - ref.y.T))


def test_close_output_pairs_cost_a_few_attempts(integrators):
    # 50 pairs 1e-9 apart: after each landing the controller resumes its own
    # step instead of regrowing from the short landing step (a pair an ulp
    # apart, in every propagator: integrate/test_step_limits.py).
    grid = np.linspace(0.0, 3.0, 51)
    alone, _ = _attempts_and_error(integrators, list(grid))
    dense, dense_error = _attempts_and_error(integrators, sorted(np.r_[grid, grid[1:] + 1e-9]))
    assert dense <= alone + 50 + 10 and dense_error < 1e-9


# A flight that passes 3.3e-7 from the Moon's centre (scipy's DOP853 at
# rtol 1e-11), where the error control's steps fall below 1e-12 of the span.
LUNAR_PASSAGE = [0.9784249730572462, 0.0008202723056592483, 0.0, 1.2448298020268591,
                 -0.10834467098150102, 0.0]
PASSAGE_SPAN, PASSAGE_TOL = 1.5257714333477794, 4.669034767137523e-10


@pytest.mark.parametrize("name", ["propagate_cr3bp_py", "propagate_cr3bp_stm_py",
                                  "propagate_cr3bp_megno_py"])
def test_a_passage_the_steps_cannot_resolve_collapses(integrators, name):
    ref = solve_ivp(cr3bp_rhs(MU_EM), (0.0, PASSAGE_SPAN), LUNAR_PASSAGE, method="DOP853",
                    rtol=1e-11, atol=1e-14)
    assert np.hypot(ref.y[0] - (1 - MU_EM), ref.y[1]).min() < 1e-6
    # Accepted steps below the minimum ended the run 3 to 11 % off in
    # velocity from five scipy runs (DOP853, LSODA at rtol 1e-11 to 1e-13),
    # reported as a success at rtol 4.7e-10.
    with pytest.raises(RuntimeError, match="step size collapsed below minimum after"):
        getattr(integrators, name)(MU_EM, (0.0, PASSAGE_SPAN), [PASSAGE_SPAN], LUNAR_PASSAGE,
                                   PASSAGE_TOL, PASSAGE_TOL)
