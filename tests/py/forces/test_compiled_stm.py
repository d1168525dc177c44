"""propagate_compiled_stm_py: outputs, bit-identities, argument checks and
failure texts."""
import numpy as np
import pytest

from forces_truth import MU_EARTH, kepler_state
from truth.two_body import kepler_flow

GRAVITY = [("point_mass", MU_EARTH)]
Y0 = list(kepler_state(8000.0, 0.2, MU_EARTH, 0.0, 0.3))
SCHWARZSCHILD = ("relativistic", "EARTH", None, MU_EARTH, None, True, False, False, None, None,
                 1.0)


def run(integrators, forces=GRAVITY, t_span=(0.0, 3000.0), t_eval=(0.0, 1000.0, 3000.0), y0=Y0,
        rtol=1e-10, atol=0.0, **kw):
    return integrators.propagate_compiled_stm_py("EARTH", forces, t_span, list(t_eval), y0, rtol,
                                                 atol, **kw)


def test_result_keys_and_method_default(integrators):
    base = run(integrators)
    assert list(base) == ["states", "stm", "time", "n_steps", "n_rejected"]
    assert base["time"] == [0.0, 1000.0, 3000.0]
    assert all(len(s) == 6 for s in base["states"]) and all(len(p) == 36 for p in base["stm"])
    assert run(integrators, method=integrators.RkMethod.PD78) == base
    assert run(integrators, method=integrators.RkMethod.PD45) != base
    assert run(integrators, sens_params=[]) == base
    with pytest.raises(TypeError, match="argument 'method'"):
        run(integrators, method=None)


def test_columns_and_atol_leave_the_run_bit_identical(integrators, kernels):
    forces = GRAVITY + [("srp", 10.0, 500.0, 1.2, [])]
    kw = dict(forces=forces, t_span=(7e8, 7e8 + 3000.0), t_eval=(7e8 + 1000.0, 7e8 + 3000.0))
    plain = run(integrators, atol=1e-30, **kw)
    assert run(integrators, atol=1.0, **kw) == plain
    with_columns = run(integrators, sens_params=[(1, "cr")], **kw)
    assert list(with_columns) == ["states", "stm", "time", "n_steps", "n_rejected", "sensitivity"]
    assert len(with_columns.pop("sensitivity")[0]) == 6
    assert with_columns == plain  # step control sees the six state components only


def test_single_output_at_t0(integrators):
    # No step: identity and zero columns, even for a pair the force cannot
    # serve (the right-hand side is never evaluated).
    # One unit in the last place behind t0 = 1000 is t0 up to the clock's
    # rounding.
    out = run(integrators, t_span=(1000.0, 3000.0), t_eval=[1000.0 - 2**-43],
              sens_params=[(0, "cr")])
    assert out["time"] == [1000.0] and out["states"] == [Y0]
    assert out["stm"] == [list(np.eye(6).ravel())]
    assert out["sensitivity"] == [[0.0] * 6]
    assert (out["n_steps"], out["n_rejected"]) == (0, 0)


def test_output_times_inside_the_clock_rounding(integrators):
    # Repeated times share a state; one two units in the last place of 1000
    # on, within the clock's rounding, is landed on: a step of 2.3e-13 s.
    out = run(integrators, t_eval=[0.0, 1000.0, 1000.0, 1000.0 + 2**-42, 3000.0])
    assert out["time"] == [0.0, 1000.0, 1000.0, 1000.0 + 2**-42, 3000.0]
    assert out["states"][1] == out["states"][2]
    np.testing.assert_allclose(out["states"][3], out["states"][2], rtol=0, atol=1e-11)


def test_landing_on_a_burn_edge_where_the_step_sum_rounds_past_it(integrators):
    # Going backwards from t0 the landing step h = e − t0 gives t0 + h just
    # above the edge e; the run must still continue from the edge itself. The
    # motion is straight, so the loose tolerance accepts that first step.
    t0, edge = 74280.09868598141, 14.472334826595493
    assert t0 + (edge - t0) != edge
    burn = ("low_thrust", 1000.0, 0.0, 10.0, edge, [1.0, 0.0, 0.0], None)
    out = run(integrators, forces=[burn], t_span=(t0, 0.0), t_eval=[0.0],
              y0=[7000.0, 0.0, 0.0, 0.0, 7.5, 0.0], rtol=1e-3)
    assert out["time"] == [0.0]
    # Straight motion over three steps: a few roundings.
    np.testing.assert_allclose(out["states"][0], [7000.0, -7.5 * t0, 0.0, 0.0, 7.5, 0.0],
                               rtol=1e-14)


@pytest.mark.parametrize("short_span, long_span, t_eval", [
    ((0.0, 1000.0), (0.0, 5000.0), [1000.0, 5000.0]),
    ((5000.0, 4000.0), (5000.0, 0.0), [0.0]),
])
def test_burn_between_the_span_end_and_the_last_output(integrators, short_span, long_span,
                                                       t_eval):
    # A 100 s burn of 2 N on 500 kg (0.4 m/s) after t_span ends but before
    # the last output time, which the steps still reach: it must be flown as
    # with a span that covers it (missed, it moves the orbit by ~1 km).
    burn = ("low_thrust", 500.0, 2.0, 2000.0, 2100.0, [0.0, 0.0, 1.0], None)
    kw = dict(forces=GRAVITY + [burn], t_eval=t_eval, y0=[7000.0, 0, 0, 0, 7.5, 0.5],
              rtol=1e-12)
    short = run(integrators, t_span=short_span, **kw)
    long = run(integrators, t_span=long_span, **kw)
    # Two step sequences at 1e-12 per step over a few hundred steps.
    np.testing.assert_allclose(short["states"], long["states"], rtol=0, atol=1e-7)
    np.testing.assert_allclose(short["stm"], long["stm"], rtol=0, atol=1e-7)


def prefixed(text):
    return "^" + "STM propagation failed: " + text + "$"


@pytest.mark.parametrize("kw,text", [
    (dict(forces=[SCHWARZSCHILD]), "Jacobian not supported for this force type"),
    (dict(forces=[("srp_variable_mass", 1.0, 1.0, [])]),
     "SRPVariableMass requires acceleration_and_jacobian_with_mass"),
    (dict(max_steps=0),
     r"output length mismatch: got 1 time points, expected 3 \(max_steps=0, reached t=0.0\)"),
    (dict(t_span=(86400.0, 90000.0), t_eval=[86400.0, 90000.0], sens_params=[(0, "cr")]),
     "RK step error at t=86400: force does not support sensitivity parameter Cr"),
    # A fall through the centre of a point mass at an epoch whose clock
    # spacing (1.2e-7 s) is far above 1e-12 of the span: steps on the clock
    # stop shrinking there, and the run still ends as collapsed.
    (dict(forces=[("point_mass", 1.0)], y0=[-10.0, 0, 0, 1.0, 0, 0], t_span=(7.0e8, 7.0e8 + 20),
          t_eval=[7.0e8 + 20], rtol=1e-9, max_steps=100000),
     r"step size collapsed below minimum after \d+ steps"),
])
def test_failure_texts(integrators, kw, text):
    with pytest.raises(RuntimeError, match=prefixed(text)):
        run(integrators, **kw)


@pytest.mark.parametrize("kw,exc,text", [
    (dict(y0=Y0[:5]), ValueError, r"^initial_state must have length 6, got 5$"),
    (dict(t_eval=[]), ValueError, r"^t_eval must not be empty$"),
    (dict(sens_params=[(1, "cr")]), ValueError,
     r"^sens_params force index 1 out of range \(1 forces\)$"),
    (dict(sens_params=[(0, "Cr")]), ValueError,
     r'^unknown sensitivity parameter "Cr" \(valid: "cr", "cd"\)$'),
    (dict(sens_params="cr"), TypeError, r"^argument 'sens_params'"),
    (dict(sens_params=[(-1, "cr")]), OverflowError, None),
    (dict(forces=tuple(GRAVITY)), TypeError, r"^argument 'forces_py'"),
    (dict(forces=[["point_mass", 1.0]]), TypeError, r"^force must be a tuple$"),
    (dict(t_span=[0.0, 1.0]), TypeError, r"^argument 't_span'"),
    # A span of no length towards a later output time could never reach it.
    (dict(t_span=(0.0, 0.0)), ValueError,
     r"^t_eval\[1\] = 1000 lies beyond t_span\[1\] = 0 \(t_span has no length\)$"),
])
def test_argument_errors(integrators, kw, exc, text):
    with pytest.raises(exc, match=text):
        run(integrators, **kw)


@pytest.mark.parametrize("entry", ["propagate_compiled", "propagate_compiled_stm_py"])
def test_a_late_epoch_costs_no_accuracy(integrators, entry):
    # Near 7e8 s the clock's spacing is 1.2e-7 s; a state advanced by other
    # than the steps the clock takes drifts by up to 1e-7 s of flight
    # (~1e-6 km) per step. PD78 at 1e-12 per step is good to ~1e-11 km here.
    epoch = 7.0e8
    y0 = list(kepler_state(8000.0, 0.1, MU_EARTH, 0.0, 0.5))
    for dt in (2000.0, 2000.3, 2001.7):  # three different step sequences
        if entry == "propagate_compiled":
            out = integrators.propagate_compiled(integrators.RkMethod.PD78, epoch, y0, 1e9, 1e-12,
                                                 [epoch + dt], "EARTH", GRAVITY, 100000)
        else:
            out = integrators.propagate_compiled_stm_py("EARTH", GRAVITY, (epoch, epoch + dt),
                                                        [epoch + dt], y0, 1e-12, 1e-13)
        # The flight time is the difference of the two epochs as stored.
        truth = kepler_state(8000.0, 0.1, MU_EARTH, (epoch + dt) - epoch, 0.5)
        assert np.abs(np.array(out["states"][-1]) - truth)[:3].max() < 1e-9, dt


E, TICK = 1e9, 2.0**-23  # an epoch and one tick of its clock, 2^-23 s
LEO = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5]


LATE = 3e15  # one tick 0.5 s, the clock's rounding 2.7 s


@pytest.mark.parametrize("t_span,t_eval,kw", [
    # The first step lands 8 ticks on; the next, grown at most five times
    # from it, ended 5 ticks short of the second output.
    ((E, E + 20 * TICK), [E + 8 * TICK, E + 53 * TICK], {}),
    # Steps at max_step end 3, 1 and 7 ticks short of an output.
    ((E, E + 53 * TICK), [E + 53 * TICK], dict(max_step=50 * TICK)),
    ((E, E + 29 * TICK), [E + 8 * TICK, E + 29 * TICK], dict(max_step=20 * TICK)),
    ((E, E + 10 + 7 * TICK), [E + 10 + 7 * TICK], dict(rtol=1e-12, max_step=1.0)),
    # Steps of a few seconds, as long as the clock's rounding: every output
    # was taken up to 2.5 s early (18.6 km off); landed on, a rejected
    # landing step must not come back unchanged, nor end the run.
    ((LATE, LATE + 100.0), [LATE + 50.0, LATE + 100.0], dict(rtol=1e-12, method="PD45")),
    # Steps of some 2.3 s (4 to 5 ticks), one in five rejected: a shrunk step
    # the clock rounds back to the rejected length (0.88 of 3 ticks is 3
    # ticks) is taken a tick shorter, not failed as collapsed.
    ((LATE, LATE + 449.5), [LATE + 118.0, LATE + 339.5, LATE + 449.5],
     dict(rtol=1e-12, method="PD45", max_step=40.0)),
    # At 1e15 s (a tick 0.125 s, the clock's rounding 0.89 s) an output three
    # ticks past a landing, or half a second past t0, was given the earlier
    # state (2.8 km and 3.75 km off).
    ((1e15, 1e15 + 20.0), [1e15 + 10.0, 1e15 + 10.375], dict(rtol=1e-12)),
    ((1e15, 1e15 + 14.0), [1e15 + 0.5, 1e15 + 14.0], dict(rtol=1e-12)),
])
def test_an_output_a_few_ticks_past_a_step_end_is_landed_on(integrators, t_span, t_eval, kw):
    # Within the clock's rounding (7.45 ticks at 1e9 s) the output counted
    # as reached and took the state of those ticks earlier: 7.5 km/s times
    # 1.2e-7 s a tick, 8.9e-7 km each.
    kw = dict(dict(rtol=1e-9), **kw)
    if "method" in kw:
        kw["method"] = getattr(integrators.RkMethod, kw["method"])
    out = run(integrators, t_span=t_span, t_eval=t_eval, y0=LEO, **kw)
    assert out["time"] == t_eval
    for t, state in zip(t_eval, out["states"]):
        np.testing.assert_allclose(state, kepler_flow(LEO, MU_EARTH, t - t_span[0]), rtol=0,
                                   atol=1e-10)
