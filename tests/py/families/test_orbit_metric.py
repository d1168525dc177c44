"""Orbit metrics over one period against the same quantities on the scipy
DOP853 flow at the same sample times."""
import math

import numpy as np
import pytest

from families_truth import MU_EM, propagate

HALO = [1.1136716921564493, 0.0, 0.03, 0.0, 0.19534438919237257, 0.0]
PERIOD = 2 * 1.700225956695246
Y_L4 = math.sqrt(3) / 2


def truth(metric, point, states):
    x, y, z = states[0], states[1], states[2]
    values = {
        "moon-distance": np.sqrt((x - (1 - MU_EM)) ** 2 + y**2 + z**2),
        "earth-distance": np.sqrt((x + MU_EM) ** 2 + y**2 + z**2),
        "l45-distance": np.hypot(x - (0.5 - MU_EM), y - (Y_L4 if point == 4 else -Y_L4)),
        "z-amplitude": np.abs(z),
        "y-amplitude": np.abs(y),
    }[metric]
    return values.min(), values.max()


@pytest.mark.parametrize("metric,point", [("moon-distance", 0), ("earth-distance", 4),
                                          ("l45-distance", 4), ("l45-distance", 5),
                                          ("z-amplitude", 5), ("y-amplitude", 1)])
def test_metric_range_over_one_period(integrators, metric, point):
    n = 200
    times = np.linspace(0.0, PERIOD, n)
    states = propagate(MU_EM, HALO, PERIOD, t_eval=times).y
    got = integrators.orbit_family_metric_py(MU_EM, metric, point, HALO, PERIOD, sample_count=n)
    # Reference flow (rtol 1e-13) against ours (rtol 1e-12), grown ~1e3 by
    # the halo's instability; both sample the same times.
    assert got == pytest.approx(truth(metric, point, states), abs=1e-8)


def test_two_samples_are_the_ends_of_the_period(integrators):
    start, end = np.array(HALO), propagate(MU_EM, HALO, PERIOD).y[:, -1]
    lo, hi = integrators.orbit_family_metric_py(MU_EM, "y-amplitude", 0, HALO, PERIOD,
                                                sample_count=2)
    # The halo closes: |y| is ~0 at both ends.
    assert lo == 0.0 and hi == pytest.approx(abs(end[1]), abs=1e-8) and hi < 1e-8
    assert start[1] == 0.0


def test_sampling_denser_than_the_step_budget_is_refused(integrators):
    # Each sample after the first ends a step of its own, and the budget is
    # 500000 steps: 500001 samples fit, one more can never be recorded.
    args = (MU_EM, "y-amplitude", 0, HALO, PERIOD)
    states = propagate(MU_EM, HALO, PERIOD, t_eval=np.linspace(0.0, PERIOD, 500_001)).y
    lo, hi = integrators.orbit_family_metric_py(*args, sample_count=500_001)
    assert (lo, hi) == pytest.approx(truth("y-amplitude", 0, states), abs=1e-9)
    for n in (500_002, 1_000_000):
        with pytest.raises(ValueError) as info:
            integrators.orbit_family_metric_py(*args, sample_count=n)
        assert str(info.value) == (f"sample_count = {n} 个采样时刻至少需要 {n - 1} 个积分步，"
                                   "超过传播步数上限 500000")


def test_spent_step_budget_is_told_in_this_call_s_arguments(integrators):
    # Steps no longer than max_step cross 6.5 time units in at least 520000
    # steps, beyond the propagation's budget of 500000: the failure names
    # period and max_step, never a max_steps this call does not take.
    with pytest.raises(ValueError) as info:
        integrators.orbit_family_metric_py(MU_EM, "y-amplitude", 0, HALO, 6.5, max_step=1.25e-5)
    assert str(info.value) == "period = 6.5 在传播步数上限 500000 内未能传播完成（max_step = 0.0000125）"


@pytest.mark.parametrize("kwargs,text", [
    (dict(period=0.0), "period 必须为正数"),
    (dict(period=math.nan), "period 必须为正数"),
    # Without a max_step of the caller's, the period puts the run's end where
    # the clock ticks by more than the default step: the refusal named that
    # default ("max_step (0.01)"), not the argument the caller gave.
    (dict(period=2.0**53 + 2), "period = 9007199254740994 过长：t=9007199254740994 处时钟的"
                               "一个刻度（2.0）超过默认最大步长 0.01，须给出不小于该刻度的 max_step"),
    (dict(atol=-1.0), "rtol/atol 必须为正数"),
    (dict(rtol=math.inf), "rtol/atol 必须为正数"),
    (dict(sample_count=1), "sample_count 必须至少为 2"),
    (dict(metric="moon_distance"), '未知族度量 "moon_distance"'),
    (dict(metric='a"b'), '未知族度量 "a\\"b"'),
    (dict(metric="l45-distance", point=3), "l45-distance 的 point 必须为 4 或 5"),
    (dict(initial_state=HALO[:5]), "expected a sequence of length 6 (got 5)"),
])
def test_refusals(integrators, kwargs, text):
    args = dict(mu=MU_EM, metric="z-amplitude", point=4, initial_state=HALO, period=PERIOD,
                sample_count=2)
    args.update(kwargs)
    with pytest.raises(ValueError) as info:
        integrators.orbit_family_metric_py(**args)
    assert str(info.value) == text
