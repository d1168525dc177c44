"""Segment batches: serial and parallel forms, argument checks, failures."""
import math

import numpy as np
import pytest

from forces_truth import MU_EARTH, kepler_state

FORCES = [("point_mass", MU_EARTH)]


def make_segments(n, a=8000.0, e=0.2):
    period = 2 * math.pi * math.sqrt(a**3 / MU_EARTH)
    t0 = [i * period / n for i in range(n)]
    t1 = [t + period / n for t in t0]
    states = [list(kepler_state(a, e, MU_EARTH, t, inclination=0.3)) for t in t0]
    t_eval = [[t, (t + u) / 2, u] for t, u in zip(t0, t1)]
    return t0, t1, states, t_eval


def call(m, *args, **kw):
    return m.propagate_segments_py("EARTH", *args, **kw)


def test_serial_and_parallel_are_identical_and_right(integrators, monkeypatch):
    t0, t1, states, t_eval = make_segments(16)
    monkeypatch.setenv("TAVEX_MS_PARALLEL", "0")
    serial = call(integrators, FORCES, t0, t1, states, t_eval, 1e-11)
    for value in (None, "", "00", "1"):
        if value is None:
            monkeypatch.delenv("TAVEX_MS_PARALLEL")
        else:
            monkeypatch.setenv("TAVEX_MS_PARALLEL", value)
        parallel = call(integrators, FORCES, t0, t1, states, t_eval, 1e-11)
        assert parallel == serial  # bit for bit
    for times, outs in zip(t_eval, serial):
        assert len(outs) == 3 and outs[0] == states[t_eval.index(times)]
        for t, state in zip(times, outs):
            truth = kepler_state(8000.0, 0.2, MU_EARTH, t, inclination=0.3)
            # 1e-11 km per step over a tenth of an orbit.
            assert np.max(np.abs(np.array(state) - truth)) < 1e-7


def test_defaults_and_method(integrators):
    t0, t1, states, t_eval = make_segments(2)
    default = call(integrators, tuple(FORCES), t0, t1, states, t_eval, 1e-10)
    explicit = call(integrators, FORCES, t0, t1, states, t_eval, 1e-10, 500000,
                    integrators.RkMethod.PD45)
    assert default == explicit
    with pytest.raises(TypeError, match="argument 'method'"):
        call(integrators, FORCES, t0, t1, states, t_eval, 1e-10, method=None)
    with pytest.raises(TypeError, match="argument 'max_steps'"):
        call(integrators, FORCES, t0, t1, states, t_eval, 1e-10, max_steps=None)


def test_zero_velocity_uses_span_step(integrators):
    # Free fall from rest: with h_init = 100 s * 1e-6 every attempt is capped,
    # so a budget of 50 steps covers 50 * 1e-4 s and lands short of 100 s.
    out = call(integrators, FORCES, [0.0], [100.0], [[7000.0, 0, 0, 0, 0, 0]], [[0.0, 100.0]],
               1e-6, 50)
    assert len(out[0]) == 1


def radial_fall(r0, mu, dt):
    """Radius and radial velocity dt after rest at r0 in a point mass:
    the degenerate Kepler ellipse, t = sqrt(r0^3/(2 mu))·(sqrt(x(1 − x)) +
    acos(sqrt(x))) with x = r/r0, solved for x in 40 digits."""
    import mpmath
    mpmath.mp.dps = 40
    r0, mu, dt = mpmath.mpf(r0), mpmath.mpf(mu), mpmath.mpf(dt)
    scale = mpmath.sqrt(r0**3 / (2 * mu))
    # The time is monotonic in x on (0, 1]: its one root, by bisection.
    x = mpmath.findroot(lambda x: scale * (mpmath.sqrt(x * (1 - x)) + mpmath.acos(mpmath.sqrt(x)))
                        - dt, (mpmath.mpf("0.5"), mpmath.mpf(1)), solver="anderson")
    r = x * r0
    return float(r), float(-mpmath.sqrt(2 * mu * (1 / r - 1 / r0)))


def test_a_segment_step_below_one_tick_takes_a_tick(integrators):
    # At rest the initial step is 1e-6 of seg_t1 − seg_t0, 1 ms here: below
    # one tick at 1e15 s (0.125 s). It is the batch's own cap, not a limit a
    # caller set, so the segment steps by ticks instead of failing with a
    # text that names an h_init nobody gave.
    t0 = 1e15
    out = call(integrators, FORCES, [t0], [t0 + 1000.0], [[7000.0, 0, 0, 0, 0, 0]],
               [[t0 + 10.0]], 1e-12)
    r, v = radial_fall(7000.0, MU_EARTH, 10.0)
    # A fall of 0.4 km over 80 steps at 1e-12 of the error bound each.
    np.testing.assert_allclose(out[0][0], [r, 0, 0, v, 0, 0], rtol=0, atol=1e-10)


def test_outputs_at_t0_and_close_outputs(integrators):
    # Every output at a segment's t0 is its initial state, also when the span
    # is zero; a close pair (2e-9 s apart) is landed on without a collapse
    # and the segment ends on its last time, against Kepler's equation.
    t0, t1, states, _ = make_segments(2)
    mid = (t0[1] + t1[1]) / 2
    t_eval = [[t0[0], t0[0]], [t0[1], t0[1], mid, mid + 2e-9, t1[1]]]
    out = call(integrators, FORCES, t0, t1, states, t_eval, 1e-11)
    assert out[0] == [states[0], states[0]]
    assert out[1][:2] == [states[1], states[1]]
    for t, state in zip(t_eval[1][2:], out[1][2:]):
        truth = kepler_state(8000.0, 0.2, MU_EARTH, t, inclination=0.3)
        np.testing.assert_allclose(state, truth, rtol=0, atol=1e-6)


def test_zero_segments(integrators):
    assert call(integrators, FORCES, [], [], [], [], 1e-9) == []
    with pytest.raises(ValueError, match="unknown force tag"):
        call(integrators, [("nope",)], [], [], [], [], 1e-9)


@pytest.mark.parametrize("change,text", [
    (dict(seg_t1=[0.0]), "seg_t0/seg_t1/seg_states/t_eval_list 长度必须一致"),
    (dict(forces=[]), "forces must not be empty"),
    (dict(seg_states=[[7000.0, 0, 0, 0, 7.5, 0], [1.0] * 7]), "state must have 6 elements"),
    (dict(t_eval_list=[[0.0, 10.0], []]), "t_eval_list[1] must not be empty"),
    (dict(t_eval_list=[[0.0, 10.0], [15.0, 12.0]]),
     "t_eval_list[1] must be non-decreasing and not before t0"),
    (dict(t_eval_list=[[0.0, 10.0], [5.0, 20.0]]),
     "t_eval_list[1] must be non-decreasing and not before t0"),
    (dict(t_eval_list=[[0.0, 10.0], [5.0, 8.0]]),
     "t_eval_list[1] must be non-increasing and not after t0"),
])
def test_argument_errors(integrators, change, text):
    args = dict(observer="EARTH", forces=FORCES, seg_t0=[0.0, 10.0], seg_t1=[10.0, 20.0],
                seg_states=[[7000.0, 0, 0, 0, 7.5, 0]] * 2, t_eval_list=[[0.0, 10.0], [10.0, 20.0]],
                rtol=1e-9)
    args.update(change)
    with pytest.raises(ValueError) as info:
        integrators.propagate_segments_py(**args)
    assert str(info.value) == text


@pytest.mark.parametrize("parallel", ["0", "1"])
def test_first_failed_segment_is_reported(integrators, monkeypatch, parallel):
    monkeypatch.setenv("TAVEX_MS_PARALLEL", parallel)
    # The frame's failure comes first: the point mass fails at its centre too.
    forces = [("uniform_accel", [1e-9, 0, 0], "RTN"), ("point_mass", MU_EARTH)]
    good = [7000.0, 0, 0, 0, 7.5, 0]
    states = [good] * 7
    states[2] = [0.0, 0, 0, 0, 7.5, 0]   # no position: no RTN frame
    states[5] = [7000.0, 0, 0, 7.5, 0, 0]  # r parallel to v: no orbit normal
    t0 = [0.0] * 7
    with pytest.raises(RuntimeError) as info:
        call(integrators, forces, t0, [60.0] * 7, states, [[0.0, 60.0]] * 7, 1e-9)
    assert str(info.value) == "RK step force error: RTN frame requires non-zero position"


def test_parallel_batch_on_the_spice_road_equals_the_serial_run(integrators, kernels,
                                                               monkeypatch):
    # Without a cache every right-hand side asks the locked SPICE road for
    # the Moon; the batch's own workers take turns with it instead of
    # refusing each other.
    integrators.disable_ephem_cache()
    forces = [("point_mass", MU_EARTH), ("third_body", "MOON", 4902.800066)]
    n = 16
    t0 = [7.0e8 + 100.0 * i for i in range(n)]
    states = [[6800.0, 0.0, 0.0, 0.0, 7.6, 0.5]] * n
    args = (forces, t0, [t + 3600.0 for t in t0], states, [[t + 3600.0] for t in t0], 1e-10)
    monkeypatch.setenv("TAVEX_MS_PARALLEL", "0")
    serial = call(integrators, *args)
    monkeypatch.delenv("TAVEX_MS_PARALLEL")
    for _ in range(5):
        assert call(integrators, *args) == serial  # bit for bit
