"""The caller's step limit (`max_step`, or `h_init` where it bounds every
step) in every propagator, from one table of entry points: a limit below one
tick of the clock is refused before any step as the caller's argument, a
run with no step to take keeps any limit, and a limit the clock can take
bounds every step, measured from the times the right-hand side is called
at."""
import math

import numpy as np
import pytest
from scipy.integrate import solve_ivp

from truth.two_body import kepler_flow

MU = 398600.4418
LEO = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5]
GRAVITY = [("point_mass", MU)]
MU_EM = 0.012150585609624
CR3BP_Y = [0.8234, 0.0, 0.0, 0.0, 0.1263, 0.0]
SUN_EM = (328900.54, 388.81114, -0.925195985520347, 0.3)
COAST = (0.0, 3000.0, 0.0, 1.0, 0.0, 0.0)  # an engine at zero throttle
E9, E12, E15, B50 = 1e9, 1e12, 1e15, 2.0**50


def two_body(calls):
    """Kepler's field for the Python drivers, appending each time it is
    called at to `calls`."""

    def f(t, y):
        calls.append(t)
        k = -MU / (y[0] ** 2 + y[1] ** 2 + y[2] ** 2) ** 1.5
        return [y[3], y[4], y[5], k * y[0], k * y[1], k * y[2]]

    return f


def cr3bp_field(mu):
    """The CR3BP field for scipy (Szebehely, Theory of Orbits, ch. 10)."""

    def f(t, s):
        x, y, z, vx, vy, vz = s
        r1 = math.sqrt((x + mu) ** 2 + y**2 + z**2)
        r2 = math.sqrt((x - 1 + mu) ** 2 + y**2 + z**2)
        k1, k2 = (1 - mu) / r1**3, mu / r2**3
        return [vx, vy, vz, x + 2 * vy - k1 * (x + mu) - k2 * (x - 1 + mu),
                y - 2 * vx - (k1 + k2) * y, -(k1 + k2) * z]

    return f


def restricted(name, model):
    return lambda M, ts, te, h, f: getattr(M, name)(*model, ts, te, CR3BP_Y, 1e-10, 1e-10,
                                                    max_step=h)


# entry -> (name of its limit, call(M, t_span, t_eval, limit, f), forwards only).
# f is a Python two-body field for the drivers that take one.
ENTRIES = {
    "solve_ivp_py": ("max_step", lambda M, ts, te, h, f: M.solve_ivp_py(
        ts, LEO, te, 1e-10, 1e-10, f, max_step=h), False),
    "solve_ivp_events_py": ("max_step", lambda M, ts, te, h, f: M.solve_ivp_events_py(
        ts, LEO, te, 1e-10, 1e-10, f, [], max_step=h), False),
    "solve_ivp_events_kernel_py": ("max_step", lambda M, ts, te, h, f: M.solve_ivp_events_kernel_py(
        ts, CR3BP_Y, te, 1e-10, 1e-10, "cr3bp", {"mu": MU_EM}, [], max_step=h), False),
    "propagate_compiled": ("h_init", lambda M, ts, te, h, f: M.propagate_compiled(
        M.RkMethod.PD78, ts[0], LEO, h, 1e-10, te, "EARTH", GRAVITY, 10**6), False),
    "propagate_compiled_stm_py": ("max_step", lambda M, ts, te, h, f: M.propagate_compiled_stm_py(
        "EARTH", GRAVITY, ts, te, LEO, 1e-10, 1e-10, max_step=h), False),
    "propagate_compiled_ias15_py": ("max_step", lambda M, ts, te, h, f:
                                    M.propagate_compiled_ias15_py("EARTH", GRAVITY, ts, te, LEO,
                                                                  1e-9, max_step=h), False),
    "propagate_compiled_ias15_py STM": ("max_step", lambda M, ts, te, h, f:
                                        M.propagate_compiled_ias15_py(
                                            "EARTH", GRAVITY, ts, te, LEO, 1e-9, max_step=h,
                                            with_stm=True), False),
    "propagate_compiled_lowthrust": ("h_init", lambda M, ts, te, h, f:
                                     M.propagate_compiled_lowthrust(
                                         M.RkMethod.PD78, ts[0], LEO + [1000.0], h, 1e-10, te,
                                         "EARTH", GRAVITY, COAST, 10**6), True),
    "propagate_compiled_lowthrust_sensitivity": ("h_init", lambda M, ts, te, h, f:
                                                 M.propagate_compiled_lowthrust_sensitivity(
                                                     M.RkMethod.PD78, ts[0], LEO + [1000.0], h,
                                                     1e-10, te, "EARTH", GRAVITY, COAST[:5],
                                                     10**6), True),
    "propagate_with_state_py": ("max_step", lambda M, ts, te, h, f: M.propagate_with_state_py(
        ["EARTH"], "EARTH", [MU], ts, te, LEO, 1e-10, 1e-10, max_step=h), False),
    "propagate_with_stm_py": ("max_step", lambda M, ts, te, h, f: M.propagate_with_stm_py(
        ["EARTH"], "EARTH", [MU], ts, te, LEO, 1e-10, 1e-10, max_step=h), False),
    "propagate_cr3bp_py": ("max_step", restricted("propagate_cr3bp_py", (MU_EM,)), False),
    "propagate_cr3bp_stm_py": ("max_step", restricted("propagate_cr3bp_stm_py", (MU_EM,)), False),
    "propagate_cr3bp_megno_py": ("max_step", restricted("propagate_cr3bp_megno_py", (MU_EM,)),
                                 False),
    "propagate_bcr4bp_py": ("max_step", restricted("propagate_bcr4bp_py", (MU_EM, *SUN_EM)),
                            False),
    "propagate_bcr4bp_stm_py": ("max_step", restricted("propagate_bcr4bp_stm_py",
                                                       (MU_EM, *SUN_EM)), False),
    "propagate_bcr4bp_megno_py": ("max_step", restricted("propagate_bcr4bp_megno_py",
                                                         (MU_EM, *SUN_EM)), False),
}

# (t_span, t_eval, limit, the time and tick the refusal names): the tick at
# the run's end farther from zero, where the clock is coarsest.
BELOW_A_TICK = {
    # One tick is 0.125 s at 1e15 s, twelve times the limit.
    "late epoch": ((E15, E15 + 100.0), [E15 + 100.0], 0.01, "t=1000000000000100 (0.125)"),
    "backwards": ((E15 + 100.0, E15), [E15], 0.01, "t=1000000000000100 (0.125)"),
    # The output lies within the clock's rounding of t0 (seven ticks) and
    # still takes a step: the restricted propagators stepped by ticks, twice
    # the limit.
    "output within the rounding": ((E15, E15 + 0.5), [E15 + 0.5], 0.0625,
                                   "t=1000000000000000.5 (0.125)"),
    # Half a tick at 1e9 s.
    "half a tick": ((E9, E9 + 1000.0), [E9 + 1000.0], 0.5 * math.ulp(E9),
                    "t=1000001000 (1.1920928955078125e-7)"),
    # 0.1 s is below the 0.125 s tick at the start, and the run crosses
    # 2^50 s, past which a tick is 0.25 s.
    "crossing 2^50": ((B50 - 50.0, B50 + 50.0), [B50 + 50.0], 0.1, "t=1125899906842674 (0.25)"),
}


def as_printed(x):
    """A float as the refusal prints it: the shortest decimal that reads
    back, in exponent form when tiny (5.960464477539063e-8)."""
    mantissa, _, exponent = repr(x).partition("e")
    return f"{mantissa}e{int(exponent)}" if exponent else mantissa


@pytest.mark.parametrize("case", BELOW_A_TICK)
@pytest.mark.parametrize("entry", ENTRIES)
def test_a_limit_below_one_tick_is_refused_before_any_step(integrators, entry, case):
    name, call, forwards_only = ENTRIES[entry]
    t_span, t_eval, limit, where = BELOW_A_TICK[case]
    if forwards_only and t_span[1] < t_span[0]:
        pytest.skip("the low-thrust propagators run forwards only")
    calls = []
    with pytest.raises(ValueError) as info:
        call(integrators, t_span, t_eval, limit, two_body(calls))
    assert str(info.value).endswith(f"{name} ({as_printed(limit)}) is below one tick of the "
                                    f"clock at {where}: no step of it can move the run")
    assert calls == []


@pytest.mark.parametrize("entry", ENTRIES)
def test_a_run_with_no_step_to_take_keeps_any_limit(integrators, entry):
    # Every output lies at t0 or a tick behind it: no step is taken, so a
    # limit of a twelfth of a tick binds none, and y0 comes back at each.
    _, call, _ = ENTRIES[entry]
    t0 = E15
    out = call(integrators, (t0, t0), [t0 - math.ulp(t0), t0], 0.01, two_body([]))
    y0 = CR3BP_Y if "cr3bp" in entry or "bcr4bp" in entry or "kernel" in entry else LEO
    assert [state[:6] for state in out["states"]] == [y0, y0]


# (t0, span, limit): a landing stretched the last step of a 0.125 s limit to
# 1 s at 1e15 s (the clock's rounding is seven ticks there); at 1e12 s, where
# a tick is 1.22e-4 s, capped steps rounded to two ticks, 2.44e-4 s, against
# a limit of 2e-4 s; near 0 a limit of 0.7 s gave steps of 0.7 + 2.8e-15 s.
KEPT = [(E15, 3.0, 0.125), (E12, 0.01, 2e-4), (0.0, 100.0, 0.7)]


@pytest.mark.parametrize("t0, span, limit", KEPT)
@pytest.mark.parametrize("entry", ["solve_ivp_py", "solve_ivp_events_py"])
def test_every_step_of_a_python_field_keeps_the_limit(integrators, entry, t0, span, limit):
    # Every attempt calls f at its start and at its end (the pair's nodes
    # c = 0 and c = 1, 13 calls of PD78 after the one at t0).
    calls = []
    _, call, _ = ENTRIES[entry]
    out = call(integrators, (t0, t0 + span), [t0 + span], limit, two_body(calls))
    attempts = [calls[i:i + 13] for i in range(1, len(calls), 13)]
    steps = [max(nodes) - nodes[0] for nodes in attempts]
    assert max(steps) <= limit
    assert out["time"] == [t0 + span]
    # The flight takes the span as the clock reads it.
    np.testing.assert_allclose(out["states"][-1], kepler_flow(LEO, MU, (t0 + span) - t0),
                               rtol=0, atol=1e-8)


@pytest.mark.parametrize("t0, span, limit", KEPT[1:])
def test_every_step_of_the_events_kernel_keeps_the_limit(integrators, t0, span, limit):
    # An event function is called at every accepted step's end. (At 1e15 a
    # tick of the dimensionless clock is far too long for the motion.)
    ends = []

    def g(t, y):
        ends.append(t)
        return 1.0

    integrators.solve_ivp_events_kernel_py((t0, t0 + span), CR3BP_Y, [t0 + span], 1e-10, 1e-10,
                                           "cr3bp", {"mu": MU_EM}, [(g, False, 0.0)],
                                           max_step=limit)
    assert ends[-1] == t0 + span
    assert max(np.diff(ends)) <= limit


@pytest.mark.parametrize("entry", ["propagate_compiled", "propagate_compiled_stm_py",
                                   "propagate_compiled_ias15_py", "propagate_compiled_lowthrust",
                                   "propagate_cr3bp_py", "propagate_cr3bp_stm_py"])
def test_a_compiled_run_takes_no_step_longer_than_the_limit(integrators, entry):
    # At 1e12 s a limit of 2e-4 s is one tick (1.22e-4 s) a step: at least
    # span / limit attempts (82 ticks); rounded to two ticks, 41.
    _, call, _ = ENTRIES[entry]
    span, limit = 0.01, 2e-4
    out = call(integrators, (E12, E12 + span), [E12 + span], limit, None)
    assert out["n_steps"] >= span / limit


@pytest.mark.parametrize("entry", ["propagate_cr3bp_py", "propagate_cr3bp_stm_py",
                                   "propagate_cr3bp_megno_py"])
def test_steps_of_the_callers_limit_are_no_collapse(integrators, entry):
    # A minimum step of 1e-12 of the span (1e-6) above the caller's limit
    # (1e-7): the run failed "step size collapsed below minimum after 1
    # steps"; it takes 100 steps of the limit. Truth: DOP853 at 1e-13.
    mu, y0 = 0.0121505856, [0.8, 0.0, 0.0, 0.0, 0.3, 0.0]
    out = getattr(integrators, entry)(mu, (0.0, 1e6), [1e-5], y0, 1e-10, 1e-10, max_step=1e-7)
    assert out["time"] == [1e-5] and out["n_steps"] >= 100
    truth = solve_ivp(cr3bp_field(mu), (0.0, 1e-5), y0, method="DOP853", rtol=1e-13,
                      atol=1e-15).y[:, -1]
    np.testing.assert_allclose(out["states"][-1][:6], truth, rtol=0, atol=1e-14)


@pytest.mark.parametrize("entry", ENTRIES)
def test_an_output_pair_an_ulp_apart_costs_a_landing(integrators, entry):
    # At 1e9 the pair is one tick (1.2e-7) apart: each time comes back as
    # asked, the second a landing of one tick, after which the run resumes
    # its own step; the end state is the run's without the pair, to its
    # tolerance.
    _, call, _ = ENTRIES[entry]
    # A minute of the low orbit; a sixth of the restricted motion's period.
    span = 1.0 if "cr3bp" in entry or "bcr4bp" in entry or "kernel" in entry else 60.0
    t0, mid, end = E9, E9 + span / 2, E9 + span
    runs = []
    for t_eval in ([mid, end], [mid, math.nextafter(mid, end), end]):
        calls = []
        out = call(integrators, (t0, end), t_eval, 1e3, two_body(calls))
        assert out["time"] == t_eval
        runs.append((out, len(calls)))
    (plain, plain_calls), (pair, pair_calls) = runs
    # 1e-9: ten times the tolerance (the Sun's phase at t = 1e9, which
    # rounds by 1e9·eps, moves the four-body runs by 1e-10).
    np.testing.assert_allclose(pair["states"][-1][:6], plain["states"][-1][:6], rtol=1e-9,
                               atol=1e-9)
    # The pair's states differ by the motion over one tick, to a few
    # roundings of the state.
    first, second = np.array(pair["states"][0][:6]), np.array(pair["states"][1][:6])
    assert np.max(np.abs(second - first)) <= 10.0 * math.ulp(E9) + 1e-12
    if "n_steps" in plain and not entry.startswith("solve_ivp_py"):
        assert pair["n_steps"] <= plain["n_steps"] + 3
    if plain_calls:
        assert pair_calls <= plain_calls + 3 * 13
