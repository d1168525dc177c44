"""Adaptive entry points with Python right-hand sides: closed forms, the
behaviour on bad input and failing callbacks, and event location."""
import math
import re
import warnings

import numpy as np
import pytest
from scipy.integrate import solve_ivp

from truth.two_body import kepler_flow_mp

# A warning where none is due (a run whose callbacks all succeed) fails the test.
pytestmark = pytest.mark.filterwarnings("error")


def growth(t, y):
    return [y[0]]


def oscillator(t, y):
    return [y[1], -y[0]]


def kepler_rhs(mu):
    def f(t, s):
        r3 = math.hypot(s[0], s[1]) ** 3
        return [s[2], s[3], -mu * s[0] / r3, -mu * s[1] / r3]
    return f


def kepler_state(a, e, mu, t):
    """Planar Kepler orbit from periapsis, by Newton on Kepler's equation."""
    n = math.sqrt(mu / a**3)
    m = n * t
    big_e = m if e < 0.8 else math.pi
    for _ in range(50):
        big_e -= (big_e - e * math.sin(big_e) - m) / (1.0 - e * math.cos(big_e))
    c, s = math.cos(big_e), math.sin(big_e)
    b = a * math.sqrt(1.0 - e * e)
    return [a * (c - e), b * s, -a * n * s / (1.0 - e * c), b * n * c / (1.0 - e * c)]


# (name, f, y0, truth(t), t_eval); tolerances rtol = atol = 1e-11.
CLOSED_FORMS = [
    ("growth", growth, [1.0], lambda t: [math.exp(t)], [0.0, 0.3, 1.0, 2.5]),
    ("oscillator", oscillator, [1.0, 0.0], lambda t: [math.cos(t), -math.sin(t)],
     [0.0, 1.0, 5.0, 20.0]),
    ("kepler e=0", kepler_rhs(1.0), kepler_state(1.0, 0.0, 1.0, 0.0),
     lambda t: kepler_state(1.0, 0.0, 1.0, t), [0.0, 1.0, 2 * math.pi, 10.0]),
    ("kepler e=0.5", kepler_rhs(1.0), kepler_state(1.0, 0.5, 1.0, 0.0),
     lambda t: kepler_state(1.0, 0.5, 1.0, t), [0.0, 1.0, 2 * math.pi, 10.0]),
]


@pytest.mark.parametrize("name,f,y0,truth,t_eval", CLOSED_FORMS, ids=[c[0] for c in CLOSED_FORMS])
@pytest.mark.parametrize("entry", ["solve_ivp_py", "solve_ivp_events_py"])
def test_closed_forms(integrators, entry, name, f, y0, truth, t_eval):
    extra = [[]] if entry == "solve_ivp_events_py" else []
    r = getattr(integrators, entry)((0.0, t_eval[-1]), y0, t_eval, 1e-11, 1e-11, f, *extra)
    assert r["time"] == t_eval
    assert r["states"][0] == y0  # the start sample is y0 itself
    for t, state in zip(t_eval, r["states"]):
        # Local error held at 1e-11 relative; a few hundred steps at most.
        np.testing.assert_allclose(state, truth(t), rtol=0, atol=1e-8 * max(1.0, abs(t)))



@pytest.mark.parametrize("entry", ["solve_ivp_py", "solve_ivp_events_py"])
def test_close_output_times_of_a_short_run_are_each_reached(integrators, entry):
    # y' = 1 over 1e-12 time units: each sample is t itself. Output times
    # 5e-15 apart taken as reached before the step got there carry an error
    # of their whole distance to it.
    t_eval = [k * 5e-15 for k in range(201)]
    extra = [[]] if entry == "solve_ivp_events_py" else []
    r = getattr(integrators, entry)((0.0, 1e-12), [0.0], t_eval, 1e-11, 1e-11,
                                    lambda t, y: [1.0], *extra)
    assert r["time"] == t_eval
    np.testing.assert_allclose(np.ravel(r["states"]), t_eval, rtol=1e-12, atol=0)

def test_error_at_end_of_orbit_falls_with_rtol(integrators):
    # Kepler e = 0.5 over one period 2π, back at periapsis.
    y0 = kepler_state(1.0, 0.5, 1.0, 0.0)
    errors = []
    for rtol in [1e-5, 1e-7, 1e-9, 1e-11, 1e-13]:
        r = integrators.solve_ivp_py((0.0, 2 * math.pi), y0, [2 * math.pi], rtol, rtol,
                                     kepler_rhs(1.0))
        errors.append(math.dist(r["states"][-1][:2], y0[:2]))
        # Global error of one orbit stays within a few hundred local errors.
        assert errors[-1] < 300 * rtol
    assert errors == sorted(errors, reverse=True)


def test_low_earth_orbit_at_tight_tolerance(integrators):
    # Ten circular orbits at 7000 km: the end point within 1 m of the start.
    mu, r0 = 398600.4418, 7000.0
    v0 = math.sqrt(mu / r0)
    period = 2 * math.pi * math.sqrt(r0**3 / mu)
    y0 = [r0, 0.0, 0.0, v0]
    r = integrators.solve_ivp_py((0.0, 10 * period), y0, [10 * period], 1e-12, 1e-12,
                                 kepler_rhs(mu))
    assert math.dist(r["states"][-1][:2], y0[:2]) < 1e-3


def test_agrees_with_scipy_on_van_der_pol(integrators):
    def vdp(t, y):
        return [y[1], (1 - y[0] ** 2) * y[1] - y[0]]
    t_eval = [1.0, 3.0, 7.0]
    ours = integrators.solve_ivp_py((0.0, 7.0), [2.0, 0.0], t_eval, 1e-12, 1e-12, vdp)
    ref = solve_ivp(vdp, (0.0, 7.0), [2.0, 0.0], method="DOP853", t_eval=t_eval,
                    rtol=1e-13, atol=1e-13)
    # Both at ~1e-12 per step on a mildly unstable flow: agreement to 1e-8.
    np.testing.assert_allclose(np.array(ours["states"]), ref.y.T, rtol=0, atol=1e-8)


@pytest.mark.parametrize("kwargs,text", [
    (dict(y0=[]), "y0 must not be empty"),
    (dict(y0=[], t_eval=[]), "y0 must not be empty"),
    (dict(t_eval=[]), "t_eval must not be empty"),
    (dict(rtol=0.0), "rtol and atol must be positive"),
    (dict(atol=-1e-9), "rtol and atol must be positive"),
])
@pytest.mark.parametrize("entry", ["solve_ivp_py", "solve_ivp_events_py"])
def test_value_checks_before_any_call(integrators, entry, kwargs, text):
    calls = []
    args = dict(t_span=(0.0, 1.0), y0=[1.0], t_eval=[1.0], rtol=1e-9, atol=1e-9,
                f=lambda t, y: calls.append(t) or [y[0]])
    if entry == "solve_ivp_events_py":
        args["events"] = []
    args.update(kwargs)
    with pytest.raises(ValueError, match=f"^{text}$"):
        getattr(integrators, entry)(**args)
    assert calls == []


EVENT_DRIVERS = {
    "solve_ivp_events_py": lambda m, events: m.solve_ivp_events_py(
        (0.0, 3.0), [0.0], [3.0], 1e-9, 1e-9, lambda t, y: [1.0], events),
    "solve_ivp_events_kernel_py": lambda m, events: m.solve_ivp_events_kernel_py(
        (0.0, 3.0), [0.8, 0.0, 0.0, 0.0, 0.3, 0.0], [3.0], 1e-9, 1e-9, "cr3bp",
        {"mu": 0.012150585609624}, events),
}


@pytest.mark.parametrize("entry", list(EVENT_DRIVERS))
def test_a_nan_event_direction_is_refused(integrators, entry):
    # NaN is neither rising (> 0) nor falling (< 0): it was taken as 0, and
    # the event fired both ways whichever the caller meant.
    calls = []
    g = lambda t, y: calls.append(t) or y[0] - 1.0  # noqa: E731
    with pytest.raises(ValueError, match=r"^the direction of events\[1\] must be > 0 \(rising\), "
                                         r"< 0 \(falling\) or 0 \(both\), got NaN$"):
        EVENT_DRIVERS[entry](integrators, [(g, False, -math.inf), (g, True, math.nan)])
    assert calls == []


@pytest.mark.parametrize("call,name", [
    (lambda m: m.solve_ivp_py([0.0, 1.0], [1.0], [1.0], 1e-9, 1e-9, growth), "t_span"),
    (lambda m: m.solve_ivp_py((0.0, 1.0), "ab", [1.0], 1e-9, 1e-9, growth), "y0"),
    (lambda m: m.solve_ivp_events_py((0.0, 1.0), [1.0], [1.0], 1e-9, 1e-9, growth, [],
                                     method=1), "method"),
    (lambda m: m.solve_ivp_events_py((0.0, 1.0), [1.0], [1.0], 1e-9, 1e-9, growth,
                                     [[growth, True, 0.0]]), "events"),
])
def test_type_errors_name_the_argument(integrators, call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        call(integrators)


# A callback that raised, and an event function that gave NaN in a search.
WARNING_TEXTS = [
    re.compile(r"(.+?) raised (.+) at t=(\S+); the run, or the crossing search it was in, "
               r"stopped there"),
    re.compile(r"(event function \d+) returned (NaN) at t=(\S+); the crossing search it was in "
               r"stopped there"),
]


def warned(record):
    """(callback, exception or NaN, time) of each callback failure warning, in order."""
    found = []
    for warning in record:
        text = str(warning.message)
        match = next(filter(None, (w.fullmatch(text) for w in WARNING_TEXTS)), None)
        assert match, text
        found.append((match.group(1), match.group(2), float(match.group(3))))
    return found


def warned_time(record, callback, exception):
    """The time a callback failure warning names, after checking its text."""
    [(name, text, t)] = warned(record)
    assert name == callback and re.fullmatch(exception, text), (name, text)
    return t


def test_failing_rhs_ends_early_with_a_warning(integrators):
    calls = []

    def f(t, y):
        calls.append(t)
        if len(calls) > 100:
            raise RuntimeError("boom")
        return [y[0]]

    t_eval = [0.5 * k for k in range(1, 41)]
    with pytest.warns(RuntimeWarning) as record:
        r = integrators.solve_ivp_py((0.0, 20.0), [1.0], t_eval, 1e-10, 1e-10, f)
    assert 0 < r["n_steps"] < len(t_eval)
    assert r["time"] == t_eval[: r["n_steps"]]
    assert len(calls) == 101
    assert warned_time(record, "f", "RuntimeError: boom") == calls[-1]


def scipy_style_two_body(t, y):
    # Written for numpy arrays: on the list the driver passes, y[:3] is a
    # list, and scaling it raises TypeError.
    r = y[:3]
    return [*y[3:], *(-398600.4418 * r / math.hypot(*r) ** 3)]


# A right-hand side that fails at its first call: the drivers return y0 at
# t0 and warn; one that cannot be called is refused before any work.
FIRST_CALL_FAILURES = [
    (lambda t, y: [y[0], 0.0], "ValueError: callback returned 2 values but state vector has 6 "
                               "elements"),
    (lambda t, y: "ab", "TypeError: .*"),
    (scipy_style_two_body, "TypeError: can't multiply sequence by non-int of type 'float'"),
]


@pytest.mark.parametrize("f, exception", FIRST_CALL_FAILURES)
def test_first_call_failing_returns_y0_at_t0_with_a_warning(integrators, f, exception):
    y0 = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5]
    with pytest.warns(RuntimeWarning) as record:
        r = integrators.solve_ivp_py((2.0, 3.0), y0, [2.5, 3.0], 1e-9, 1e-9, f)
    assert r == {"states": [y0], "time": [2.0], "n_steps": 1}
    assert warned_time(record, "f", exception) == 2.0
    with pytest.warns(RuntimeWarning) as record:
        r = integrators.solve_ivp_events_py((2.0, 3.0), y0, [2.5, 3.0], 1e-9, 1e-9, f,
                                            [(lambda t, y: 1.0, True, 0.0)])
    assert r == {"states": [y0], "time": [2.0], "n_steps": 0, "t_events": [[]],
                 "y_events": [[]], "terminal_event": None}
    assert warned_time(record, "f", exception) == 2.0
    # A warnings filter that makes the warning an error raises it.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="^f raised "):
            integrators.solve_ivp_py((2.0, 3.0), y0, [2.5, 3.0], 1e-9, 1e-9, f)


def growth_events(g):
    return [(x_of, False, 0.0), (g, False, 0.0)]


@pytest.mark.parametrize("call, argument, kind", [
    (lambda m, f: m.solve_ivp_py((0.0, 1.0), [1.0], [1.0], 1e-8, 1e-8, f), "f", 3),
    (lambda m, f: m.solve_ivp_py((0.0, 1.0), [1.0], [1.0], 1e-8, 1e-8, f), "f", None),
    (lambda m, f: m.solve_ivp_events_py((0.0, 1.0), [1.0], [1.0], 1e-8, 1e-8, f, []), "f", "g"),
    (lambda m, g: m.solve_ivp_events_py((0.0, 1.0), [1.0], [1.0], 1e-8, 1e-8, growth,
                                        growth_events(g)), "events", 1.5),
    (lambda m, g: m.solve_ivp_events_kernel_py((0.0, 1.0), [0.9, 0, 0, 0, 0.3, 0], [1.0], 1e-8,
                                               1e-8, "cr3bp", {"mu": 0.01}, growth_events(g)),
     "events", None),
    (lambda m, f: m.rk_step(m.RkMethod.PD45, 0.0, [1.0], 0.1, 1e-6, f), "f", None),
    (lambda m, f: m.multistep_step(m.MultistepMethod.ABM, 0.0, [1.0], 0.1, 1e-6, f, [[1.0]] * 4),
     "f", 3),
    (lambda m, f: m.cowell_step(0.0, 0.1, 1e-6, f, [[1.0]] * 10), "accel", [growth]),
])
def test_callbacks_that_cannot_be_called_are_refused(integrators, call, argument, kind):
    type_name = type(kind).__name__
    with pytest.raises(TypeError, match=f"^argument '{argument}': '{type_name}' object is not "
                                        "callable$"):
        call(integrators, kind)


def test_budget_and_output_times_at_start(integrators):
    with pytest.warns(RuntimeWarning, match=r"^max_steps \(0\) spent at t=0; the run returns 1 "
                                            r"of 2 output times$"):
        r = integrators.solve_ivp_py((0.0, 1.0), [1.0], [0.0, 1.0], 1e-9, 1e-9, growth,
                                     max_steps=0)
    assert r == {"states": [[1.0]], "time": [0.0], "n_steps": 1}
    # Four steps of at most 0.05 from 0: the clock's 0.1 + 0.05 rounds up
    # past the limit, so the third step is the one just short of it.
    with pytest.warns(RuntimeWarning, match=r"^max_steps \(5\) spent at t=0\.19999999999999998; "
                                            r"the run returns 1 of 2 output times$"):
        r = integrators.solve_ivp_events_py((0.0, 9.0), [1.0], [0.1, 9.0], 1e-12, 1e-12, growth,
                                            [], max_steps=5, max_step=0.05)
    assert r["time"] == [0.1] and r["n_steps"] == 5


@pytest.mark.parametrize("method,stages", [(None, 13), ("PD45", 7), ("PD78", 13), ("RK89", 16)])
def test_method_sets_the_stage_count(integrators, method, stages):
    calls = 0

    def f(t, y):
        nonlocal calls
        calls += 1
        return [y[1], -y[0]]

    m = None if method is None else getattr(integrators.RkMethod, method)
    r = integrators.solve_ivp_events_py((0.0, 3.0), [1.0, 0.0], [3.0], 1e-9, 1e-9, f, [],
                                        method=m)
    assert calls == 1 + stages * r["n_steps"]
    assert r["terminal_event"] is None and r["t_events"] == [] and r["y_events"] == []


def test_empty_events_match_the_plain_driver(integrators):
    t_eval = [0.5, 2.0, 4.0]
    a = integrators.solve_ivp_py((0.0, 4.0), [1.0, 0.0], t_eval, 1e-9, 1e-9, oscillator)
    b = integrators.solve_ivp_events_py((0.0, 4.0), [1.0, 0.0], t_eval, 1e-9, 1e-9, oscillator,
                                        [])
    assert a["states"] == b["states"] and a["time"] == b["time"]


# -- events -------------------------------------------------------------------

def x_of(t, y):
    return y[0]


@pytest.mark.parametrize("method", ["PD45", "PD78", "RK89"])
def test_oscillator_crossings_at_half_pi_plus_k_pi(integrators, method):
    r = integrators.solve_ivp_events_py((0.0, 12.0), [1.0, 0.0], [12.0], 1e-11, 1e-11,
                                        oscillator, [(x_of, False, 0.0)],
                                        method=getattr(integrators.RkMethod, method))
    expected = [math.pi / 2 + k * math.pi for k in range(4)]
    # Located on the integrator's own steps: as accurate as the solution.
    np.testing.assert_allclose(r["t_events"][0], expected, rtol=0, atol=1e-9)
    for t, state in zip(r["t_events"][0], r["y_events"][0]):
        np.testing.assert_allclose(state, [math.cos(t), -math.sin(t)], rtol=0, atol=1e-9)
    assert r["terminal_event"] is None and r["time"] == [12.0]


@pytest.mark.parametrize("direction,t_hit", [(1.0, 1.5 * math.pi), (-1.0, 0.5 * math.pi),
                                             (0.0, 0.5 * math.pi)])
def test_terminal_event_with_direction(integrators, direction, t_hit):
    r = integrators.solve_ivp_events_py((0.0, 12.0), [1.0, 0.0], [0.0, 1.0, 12.0], 1e-11, 1e-11,
                                        oscillator, [(x_of, True, direction)])
    assert r["terminal_event"] == 0
    assert r["time"][:-1] == [0.0, 1.0]
    assert abs(r["time"][-1] - t_hit) < 1e-9
    assert r["states"][-1] == r["y_events"][0][-1]


def test_ballistic_fall(integrators):
    g0 = 9.81
    r = integrators.solve_ivp_events_py(
        (0.0, 100.0), [100.0, 5.0], [1.0, 100.0], 1e-10, 1e-10, lambda t, y: [y[1], -g0],
        [(lambda t, y: y[0], True, -1.0), (lambda t, y: y[1], False, 0.0)])
    # z = 100 + 5t − g t²/2: apex at t = 5/g, ground at (5 + sqrt(25 + 200 g)) / g.
    t_ground = (5.0 + math.sqrt(25.0 + 200.0 * g0)) / g0
    assert r["terminal_event"] == 0
    # A quadratic is integrated exactly; bisection reaches 2^-60 of a step.
    assert abs(r["time"][-1] - t_ground) < 1e-12 * t_ground
    assert abs(r["t_events"][1][0] - 5.0 / g0) < 1e-12
    assert r["time"][0] == 1.0


def test_earliest_terminal_crossing_in_time_wins(integrators):
    # x' = 1 from 0 has zero step error, so steps grow fivefold from 1e-6:
    # the step from 0.488 to 2.44 crosses both 0.6 and 0.9. The run ends at
    # 0.6, and the crossing of 0.9 after it never happened.
    events = [(lambda t, y: y[0] - 0.9, True, 0.0), (lambda t, y: y[0] - 0.6, True, 0.0)]
    r = integrators.solve_ivp_events_py((0.0, 3.0), [0.0], [3.0], 1e-9, 1e-9,
                                        lambda t, y: [1.0], events)
    assert r["terminal_event"] == 1
    # Exact solution, bisection to 2^-60 of the step: a few ulps.
    assert r["t_events"] == [[], [pytest.approx(0.6, abs=1e-15)]]
    assert r["time"] == [r["t_events"][1][0]]


def test_failing_event_function(integrators):
    def g(t, y):
        if t > 2.0:
            raise ValueError("no")
        return y[0]
    with pytest.warns(RuntimeWarning) as record:
        r = integrators.solve_ivp_events_py((0.0, 5.0), [1.0, 0.0], [1.0, 5.0], 1e-9, 1e-9,
                                            oscillator, [(x_of, False, 0.0), (g, False, 0.0)],
                                            max_step=0.25)
    # Steps of at most 0.25: the crossing at π/2 is found by a step ending
    # before t = 2; the run ends at the first step end past 2, with a warning
    # that names it.
    assert 2.0 < warned_time(record, "event function 1", "ValueError: no") <= 2.25
    assert r["time"] == [1.0]
    assert r["t_events"][1] == [pytest.approx(math.pi / 2, abs=1e-9)]
    assert r["terminal_event"] is None


def raising_after(t_undefined, g=lambda t, y: 1.0, t_defined_again=math.inf):
    """g, raising for t beyond t_undefined (up to t_defined_again)."""
    def wrapped(t, y):
        if t_undefined < t < t_defined_again:
            raise ValueError("undefined")
        return g(t, y)
    return wrapped


def at_one(t, y):
    return t - 1.0


# (events, terminal event, crossings, warned): event functions of t alone,
# one ending the run at t = 1 and one that raises from just past it (or from
# 0.7), so that the step across t = 1 ends where it raises, or, crossing
# t = 2 in that step, raises where its crossing is searched for.
FAILURES_BESIDE_A_TERMINAL_CROSSING = {
    "terminal failing": ([(at_one, True, 0.0), (raising_after(1.000001), True, 0.0)],
                         0, [[1.0], []], False),
    "non-terminal failing": ([(at_one, True, 0.0), (raising_after(1.000001), False, 0.0)],
                             0, [[1.0], []], False),
    "failing listed first": ([(raising_after(1.000001), True, 0.0), (at_one, True, 0.0)],
                             1, [[], [1.0]], False),
    "failing after its own crossing": (
        [(at_one, True, 0.0), (raising_after(1.000001, lambda t, y: t - 0.8), False, 0.0)],
        0, [[1.0], [0.8]], False),
    "terminal failing in its search": (
        [(at_one, True, 0.0), (raising_after(1.000001, lambda t, y: t - 2.0, 1.9), True, 0.0)],
        0, [[1.0], []], False),
    "non-terminal failing in its search": (
        [(at_one, True, 0.0), (raising_after(1.000001, lambda t, y: t - 2.0, 1.9), False, 0.0)],
        0, [[1.0], []], False),
    "failing before the crossing": ([(at_one, True, 0.0), (raising_after(0.7), False, 0.0)],
                                    None, [[], []], True),
}


@pytest.mark.parametrize("events, terminal, crossings, warns",
                         FAILURES_BESIDE_A_TERMINAL_CROSSING.values(),
                         ids=list(FAILURES_BESIDE_A_TERMINAL_CROSSING))
@pytest.mark.parametrize("entry", ["solve_ivp_events_py", "solve_ivp_events_kernel_py"])
@pytest.mark.parametrize("max_step", [None, 0.05])
def test_a_failure_past_a_terminal_crossing_leaves_it_the_end(integrators, entry, max_step,
                                                               events, terminal, crossings,
                                                               warns):
    # x' = 1 from 0 steps fivefold longer each time from 1e-6, and the step
    # from 0.488 to 2.44 holds every crossing; with max_step = 0.05 they lie
    # in steps of their own. The run ends at the earliest terminal crossing
    # in either, as a step ending before the failure would end it.
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        if entry == "solve_ivp_events_py":
            r = integrators.solve_ivp_events_py((0.0, 3.0), [0.0], [3.0], 1e-9, 1e-9,
                                                lambda t, y: [1.0], events, max_step=max_step)
        else:
            r = integrators.solve_ivp_events_kernel_py(
                (0.0, 3.0), [0.8234, 0, 0, 0, 0.1263, 0], [3.0], 1e-9, 1e-9, "cr3bp",
                {"mu": 0.012150585609624}, events, max_step=max_step)
    assert bool(record) == warns, [str(w.message) for w in record]
    assert r["terminal_event"] == terminal
    # Each crossing of t = c located by bisection to 2^-60 of its step.
    assert r["t_events"] == [[pytest.approx(c, abs=1e-12) for c in ts] for ts in crossings]
    if terminal is not None:
        assert r["time"] == [r["t_events"][terminal][0]]
    else:
        assert 3.0 not in r["time"]


def cr3bp(t, s, mu=0.01215):
    x, y, z, vx, vy, vz = s
    k1 = (1 - mu) / math.hypot(x + mu, y, z) ** 3
    k2 = mu / math.hypot(x - 1 + mu, y, z) ** 3
    return [vx, vy, vz, 2 * vy + x - k1 * (x + mu) - k2 * (x - 1 + mu),
            -2 * vx + y - k1 * y - k2 * y, -k1 * z - k2 * z]


# (run(g), right-hand side for scipy, y0, t_end, output times): runs whose
# event g = x fails within 1e-3 of each of its zeros, which no step end
# comes near.
FAILING_SEARCH_RUNS = {
    "python rhs": (lambda m, g: m.solve_ivp_events_py(
        (0.0, 5.0), [1.0, 0.0], [1.0, 2.0, 3.0, 4.0, 5.0], 1e-10, 1e-10, oscillator,
        [(g, False, 0.0)], max_step=0.25), oscillator, [1.0, 0.0], 5.0,
        [1.0, 2.0, 3.0, 4.0, 5.0]),
    "cr3bp kernel": (lambda m, g: m.solve_ivp_events_kernel_py(
        (0.0, 10.0), [0.5, 0, 0, 0, 0.8, 0], [5.0, 10.0], 1e-10, 1e-10, "cr3bp",
        {"mu": 0.01215}, [(g, False, 0.0)]), cr3bp, [0.5, 0, 0, 0, 0.8, 0], 10.0, [5.0, 10.0]),
}


def too_close(t, y):
    raise ValueError("too close")


# How an event function says it is undefined, and what its warning names.
UNDEFINED = {"raising": (too_close, "ValueError: too close"),
             "returning NaN": (lambda t, y: math.nan, "NaN")}


@pytest.mark.parametrize("undefined, text", UNDEFINED.values(), ids=list(UNDEFINED))
@pytest.mark.parametrize("run, rhs, y0, t_end, t_eval", FAILING_SEARCH_RUNS.values(),
                         ids=list(FAILING_SEARCH_RUNS))
def test_event_function_failing_in_a_crossing_search(integrators, run, rhs, y0, t_end, t_eval,
                                                     undefined, text):
    def g(t, y):
        if abs(y[0]) < 1e-3:
            return undefined(t, y)
        return y[0]
    with pytest.warns(RuntimeWarning) as record:
        r = run(integrators, g)
    ref = solve_ivp(rhs, (0.0, t_end), y0, method="DOP853", rtol=1e-12, atol=1e-12,
                    events=lambda t, y: y[0])
    assert len(ref.t_events[0]) >= 2
    # Each search stops where g failed and records no crossing; the run goes
    # on to every output time, and each failure has its own warning, at a
    # trial inside the band |x| < 1e-3 about its crossing.
    assert r["time"] == t_eval
    assert r["t_events"] == [[]] and r["y_events"] == [[]]
    failures = warned(record)
    assert [(name, what) for name, what, _ in failures] == (
        [("event function 0", text)] * len(ref.t_events[0]))
    band = [1.1e-3 / abs(state[len(y0) // 2]) for state in ref.y_events[0]]  # 10%: curvature
    assert np.all(np.abs([t for _, _, t in failures] - ref.t_events[0]) < band)


GE = 398600.4418
LEO = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5]


def two_body(t, y):
    k = -GE / math.hypot(y[0], y[1], y[2]) ** 3
    return [y[3], y[4], y[5], k * y[0], k * y[1], k * y[2]]


def test_failing_search_and_failing_rhs_in_one_run_against_scipy(integrators):
    def y_at_1000(t, y):
        return y[1] - 1000.0

    def ev(t, y):
        # Undefined near its first zero only: that search fails early.
        if abs(y[1] - 1000.0) < 50.0 and t < 1000.0:
            raise ValueError("too close")
        return y_at_1000(t, y)

    def f(t, y):
        if t > 4500.0:
            raise RuntimeError("gone")
        return two_body(t, y)

    t_eval = [1000.0 * k for k in range(7)]
    with pytest.warns(RuntimeWarning) as record:
        r = integrators.solve_ivp_events_py((0.0, 6000.0), LEO, t_eval, 1e-10, 1e-10, f,
                                            [(ev, False, 0.0)])
    ref = solve_ivp(two_body, (0.0, 4500.0), LEO, method="DOP853", rtol=1e-13, atol=1e-13,
                    events=y_at_1000)
    [t_first, t_second] = ref.t_events[0]
    # The failed search records nothing; the next crossing is scipy's, to
    # the accuracy of two runs at 1e-10 and 1e-13 over half an orbit.
    assert r["t_events"][0] == [pytest.approx(t_second, abs=1e-6)]
    np.testing.assert_allclose(r["y_events"][0][0], ref.y_events[0][1], rtol=0, atol=1e-5)
    # f's failure past 4500 s ends the run before the samples at 5000 and 6000.
    assert r["time"] == t_eval[:5] and r["terminal_event"] is None
    # Both failures are reported, in order: the search's within the 50 km
    # band about scipy's first crossing (|dy/dt| > 7 km/s there), then f's.
    [(g_name, g_text, g_t), (f_name, f_text, f_t)] = warned(record)
    assert (g_name, g_text) == ("event function 0", "ValueError: too close")
    assert abs(g_t - t_first) < 50.0 / 7.0
    assert (f_name, f_text) == ("f", "RuntimeError: gone")
    assert 4500.0 < f_t < 5000.0


def fails_near_zero(callback, undefined=too_close):
    """callback, undefined within 1e-6 of x = 0, where `undefined` answers."""
    def wrapped(t, y):
        if abs(y[0]) < 1e-6:
            return undefined(t, y)
        return callback(t, y)
    return wrapped


# (f, g, terminal, failing callback, what it says): runs of x = cos t whose
# failing callback is undefined where only the search for the crossing of
# g = x at pi/2 comes, with steps of at most 0.25.
RUN_ENDING_SEARCH_FAILURES = {
    "f": (fails_near_zero(oscillator), x_of, False, "f", "ValueError: too close"),
    "terminal event": (oscillator, fails_near_zero(x_of), True, "event function 0",
                       "ValueError: too close"),
    "terminal event giving NaN": (oscillator, fails_near_zero(x_of, lambda t, y: math.nan), True,
                                  "event function 0", "NaN"),
}


@pytest.mark.parametrize("f, g, terminal, failing, text", RUN_ENDING_SEARCH_FAILURES.values(),
                         ids=list(RUN_ENDING_SEARCH_FAILURES))
def test_failure_in_a_search_ends_the_run_without_a_crossing(integrators, f, g, terminal,
                                                             failing, text):
    with pytest.warns(RuntimeWarning) as record:
        r = integrators.solve_ivp_events_py((0.0, 5.0), [1.0, 0.0], [1.0, 2.0, 3.0, 4.0, 5.0],
                                            1e-10, 1e-10, f, [(g, terminal, 0.0)], max_step=0.25)
    # Where f fails, or where the run was to end, is unknown past the start
    # of the step holding the crossing: the run ends there, after the sample
    # at 1, and records no crossing.
    assert r["t_events"] == [[]] and r["y_events"] == [[]] and r["terminal_event"] is None
    assert r["time"] == [1.0]
    np.testing.assert_allclose(r["states"][0], [math.cos(1.0), -math.sin(1.0)], rtol=0,
                               atol=1e-9)
    assert abs(warned_time(record, failing, text) - math.pi / 2) < 1e-5


def y_at(level_km):
    return lambda t, y: y[1] - level_km


def undefined_near(level_km, callback):
    """callback, raising within 0.5 km of y = level_km."""
    def wrapped(t, y):
        if abs(y[1] - level_km) < 0.5:
            raise ValueError("too close")
        return callback(t, y)
    return wrapped


def undefined_beyond(level_km):
    def g(t, y):
        if y[1] > level_km:
            raise ValueError("too far")
        return 1.0
    return g


# (f, events, failing callback, where it fails): LEO runs whose first
# event, y = 1000 km, is crossed in the same step as the point where the
# failing callback fails.
ABANDONED_STEPS = {
    "terminal event failing in its search": (
        two_body, [(y_at(1000.0), False, 0.0), (undefined_near(1001.0, y_at(1001.0)), True, 0.0)],
        "event function 1", "search"),
    "f failing in a search": (
        undefined_near(1001.0, two_body), [(y_at(1000.0), False, 0.0), (y_at(1001.0), False, 0.0)],
        "f", "search"),
    "event failing at the step end": (
        two_body, [(y_at(1000.0), False, 0.0), (undefined_beyond(1000.5), False, 0.0)],
        "event function 1", "step end"),
}


@pytest.mark.parametrize("f, events, failing, where", ABANDONED_STEPS.values(),
                         ids=list(ABANDONED_STEPS))
def test_a_run_ending_at_a_step_start_keeps_none_of_its_crossings(integrators, f, events,
                                                                   failing, where):
    with pytest.warns(RuntimeWarning) as record:
        r = integrators.solve_ivp_events_py((0.0, 6000.0), LEO, [0.0, 50.0, 100.0, 1000.0],
                                            1e-10, 1e-10, f, events)
    ref = solve_ivp(two_body, (0.0, 1000.0), LEO, method="DOP853", rtol=1e-13, atol=1e-13,
                    dense_output=True, events=[y_at(1000.0), y_at(1001.0)])
    [[t_1000], [t_1001]] = ref.t_events
    # The run ends at the start of the step in which the callback failed,
    # after the sample at 100 s and before the crossing of y = 1000 km that
    # the same step holds (100 s < 133.8 s): that crossing lies beyond the
    # run's end, and nothing of the step is kept.
    assert r["time"] == [0.0, 50.0, 100.0] and 100.0 < t_1000
    assert r["t_events"] == [[], []] and r["y_events"] == [[], []]
    assert r["terminal_event"] is None
    # The states reached are right: two runs at 1e-10 and 1e-13 over 100 s.
    np.testing.assert_allclose(r["states"], ref.sol([0.0, 50.0, 100.0]).T, rtol=0, atol=1e-5)
    t_failed = warned_time(record, failing, "ValueError: too .*")
    if where == "search":  # within the 0.5 km band about y = 1001 km, crossed at 7.5 km/s
        assert abs(t_failed - t_1001) < 0.1
    else:
        assert t_failed > t_1000


# (g, its crossings of x = cos t, where it warned): steps of at most 0.25.
NAN_EVENT_RUNS = {
    # NaN met in the first search only: that search records nothing and says
    # when; the next search finds its crossing.
    "NaN in a search": (lambda t, y: math.nan if abs(y[0]) < 1e-3 and t < 3.0 else y[0],
                        [1.5 * math.pi], [math.pi / 2]),
    # NaN at every step end about the first crossing: no sign change is
    # seen there, so nothing fires and nothing is searched.
    "NaN at step ends": (lambda t, y: math.nan if 1.0 < t < 2.0 else y[0], [1.5 * math.pi], []),
}


@pytest.mark.parametrize("g, crossings, warned_near", NAN_EVENT_RUNS.values(),
                         ids=list(NAN_EVENT_RUNS))
def test_event_function_giving_nan(integrators, g, crossings, warned_near):
    t_eval = [1.0, 2.0, 3.0, 4.0, 5.0]
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        r = integrators.solve_ivp_events_py((0.0, 5.0), [1.0, 0.0], t_eval, 1e-10, 1e-10,
                                            oscillator, [(g, False, 0.0)], max_step=0.25)
    assert r["time"] == t_eval and r["terminal_event"] is None
    np.testing.assert_allclose(r["t_events"][0], crossings, rtol=0, atol=1e-9)
    for t, state in zip(r["t_events"][0], r["y_events"][0]):
        np.testing.assert_allclose(state, [math.cos(t), -math.sin(t)], rtol=0, atol=1e-9)
    # The NaN was met within |cos t| < 1e-3 of the crossing searched for.
    failures = warned(record)
    assert [what for _, what, _ in failures] == ["NaN"] * len(warned_near)
    np.testing.assert_allclose([t for _, _, t in failures], warned_near, rtol=0, atol=1.1e-3)


# -- interrupts propagate -----------------------------------------------------

@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("where", ["rhs", "event at step end", "event in search"])
def test_interrupts_propagate(integrators, exc, where):
    state = {"negative": False}

    def f(t, y):
        if where == "rhs" and t > 1.0:
            raise exc()
        return [y[1], -y[0]]

    def g(t, y):
        if where == "event at step end" and t > 1.0:
            raise exc()
        if where == "event in search" and state["negative"]:
            raise exc()
        state["negative"] = state["negative"] or y[0] < 0
        return y[0]

    with pytest.raises(exc):
        integrators.solve_ivp_events_py((0.0, 5.0), [1.0, 0.0], [5.0], 1e-9, 1e-9, f,
                                        [(g, False, 0.0)])
    if where == "rhs":
        with pytest.raises(exc):
            integrators.solve_ivp_py((0.0, 5.0), [1.0, 0.0], [5.0], 1e-9, 1e-9, f)


# -- the step controller: landings, the step limit, runs that end short -------

GM_EARTH = 398600.4418
LEO = [7000.0, 0.0, 0.0, 0.0, 7.209020056926066, 2.2300112277700617]


def counted_two_body(calls):
    def f(t, s):
        calls.append(t)
        k = -GM_EARTH / math.sqrt(s[0] ** 2 + s[1] ** 2 + s[2] ** 2) ** 3
        return [s[3], s[4], s[5], k * s[0], k * s[1], k * s[2]]
    return f


def test_an_output_pair_an_ulp_apart_costs_a_few_attempts(integrators):
    # The step after a landing resumes the step it cut short: regrown from
    # the landing step of one ulp, the same run took 729 calls against 456.
    runs = {}
    for te in ([2700.0, 5400.0], [2700.0, math.nextafter(2700.0, 1e9), 5400.0]):
        calls = []
        r = integrators.solve_ivp_py((0.0, 5400.0), LEO, te, 1e-10, 1e-12,
                                     counted_two_body(calls))
        assert r["time"] == te
        runs[len(te)] = (len(calls), r["states"])
    assert runs[3][0] - runs[2][0] <= 3 * 13  # a few 13-stage attempts
    for te, states in [([2700.0, 5400.0], runs[2][1]), ([2700.0, 2700.0, 5400.0], runs[3][1])]:
        for t, state in zip(te, states):
            truth = [float(x) for x in kepler_flow_mp(LEO, GM_EARTH, t)]
            # Held at 1e-10 relative per step: about 1e-6 km after one orbit.
            assert math.dist(state[:3], truth[:3]) < 2e-6


def oscillator_of(w):
    return lambda t, y: [w * y[1], -w * y[0]]


def test_a_step_limit_of_one_tick_moves_the_run(integrators):
    # w = 1: y = (cos, -sin) of the flight time, exact in the difference.
    t0 = 1e9
    te = [t0 + 8 * math.ulp(t0), t0 + 1e-3]
    r = integrators.solve_ivp_py((t0, te[-1]), [1.0, 0.0], te, 1e-10, 1e-10, oscillator_of(1.0),
                                 max_step=math.ulp(t0))
    assert r["time"] == te
    flight = te[-1] - t0
    np.testing.assert_allclose(r["states"][-1], [math.cos(flight), -math.sin(flight)], rtol=0,
                               atol=1e-12)


@pytest.mark.parametrize("t0, tick_fits", [(0.0, True), (7e8, True), (3e12, False)])
def test_the_outcome_does_not_depend_on_the_epoch(integrators, t0, tick_fits):
    # w = 3e5 at 1e-10: steps of a few microseconds, a few ticks at 7e8 s,
    # whose run a collapse test of ten machine epsilons of t (thirteen ticks)
    # ended with no sample and no word. At 3e12 s a tick (4.9e-4 s) is
    # 150 radians of the motion: that run collapses, and says so.
    w = 3e5
    te = [t0 + 2e-3, t0 + 4e-3]
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        r = integrators.solve_ivp_py((t0, te[-1]), [1.0, 0.0], te, 1e-10, 1e-10, oscillator_of(w))
    if tick_fits:
        assert r["time"] == te and record == []
        for t, state in zip(te, r["states"]):
            flight = t - t0  # exact
            np.testing.assert_allclose(state, [math.cos(w * flight), -math.sin(w * flight)],
                                       rtol=0, atol=1e-8)
    else:
        [warning] = record
        assert str(warning.message) == ("step size collapsed at t=3000000000000: a step of one "
                                        "tick of the clock was rejected, or no step could move "
                                        "it; the run returns 0 of 2 output times")
        assert r["time"] == []


START_LABEL_RUNS = {
    "solve_ivp_py": lambda M, t0, te, **kw: M.solve_ivp_py(
        (t0, te[-1]), [1.0, 0.0], te, 1e-11, 1e-11, oscillator_of(1.0), **kw),
    "solve_ivp_events_py": lambda M, t0, te, **kw: M.solve_ivp_events_py(
        (t0, te[-1]), [1.0, 0.0], te, 1e-11, 1e-11, oscillator_of(1.0), [], **kw),
    "events kernel": lambda M, t0, te, **kw: M.solve_ivp_events_kernel_py(
        (t0, te[-1]), [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], te, 1e-11, 1e-11, "cr3bp", {"mu": 0.0}, [],
        **kw),
}


@pytest.mark.parametrize("entry", START_LABEL_RUNS)
def test_outputs_at_the_start_keep_the_callers_times(integrators, entry):
    # Two ticks and one tick behind t0 lie within the clock's rounding: both
    # get y0 under their own times, which never run backwards.
    t0 = 1e9
    te = [t0 - 2 * math.ulp(t0), t0 - math.ulp(t0), t0 + 60.0]
    r = START_LABEL_RUNS[entry](integrators, t0, te)
    assert r["time"] == te
    y0 = r["states"][0][:2]
    assert y0 == [1.0, 0.0] and r["states"][1] == r["states"][0]


def nan_from(t_nan):
    f = counted_two_body([])
    return lambda t, s: [math.nan] * 6 if t >= t_nan else f(t, s)


# (id, call, text of the warning, samples returned): each run ends before its
# last output time for a reason of its own, and says why and where.
SHORT_RUNS = {
    "non-finite f": (
        lambda M: M.solve_ivp_py((0.0, 1000.0), LEO, [100.0, 1000.0], 1e-9, 1e-9, nan_from(500.0)),
        r"the step from t=(\S+) gave a non-finite error estimate \(f returned NaN or infinity, or "
        r"the state overflowed\); the run returns 1 of 2 output times", 1),
    "budget": (
        lambda M: M.solve_ivp_py((0.0, 1000.0), LEO, [100.0, 1000.0], 1e-9, 1e-9,
                                 counted_two_body([]), max_steps=5),
        r"max_steps \(5\) spent at t=(\S+); the run returns 0 of 2 output times", 0),
    "budget, events": (
        lambda M: M.solve_ivp_events_py((0.0, 1000.0), LEO, [100.0, 1000.0], 1e-9, 1e-9,
                                        counted_two_body([]), [(lambda t, y: y[0], False, 0.0)],
                                        max_steps=8),
        r"max_steps \(8\) spent at t=(\S+); the run returns 1 of 2 output times", 1),
    "budget, kernel": (
        lambda M: M.solve_ivp_events_kernel_py((0.0, 3.0), [0.8, 0, 0, 0, 0.5, 0], [1.0, 3.0],
                                               1e-12, 1e-12, "cr3bp", {"mu": 0.0121505856}, [],
                                               max_steps=30),
        r"max_steps \(30\) spent at t=(\S+); the run returns 1 of 2 output times", 1),
    "blow-up": (
        # y' = y², y(0) = 1: y = 1/(1 − t), no solution at t = 1.
        lambda M: M.solve_ivp_events_py((0.0, 2.0), [1.0], [0.5, 2.0], 1e-10, 1e-10,
                                        lambda t, y: [y[0] ** 2], []),
        r"step size collapsed at t=(\S+): a step of one tick of the clock was rejected, or no "
        r"step could move it; the run returns 1 of 2 output times", 1),
}


@pytest.mark.parametrize("call, text, got", SHORT_RUNS.values(), ids=list(SHORT_RUNS))
def test_a_run_that_ends_short_warns_naming_cause_and_time(integrators, call, text, got):
    with pytest.warns(RuntimeWarning) as record:
        r = call(integrators)
    [warning] = record
    match = re.fullmatch(text, str(warning.message))
    assert match, str(warning.message)
    assert len(r["time"]) == got
    # The time named is where the run stood: past the samples it returned.
    assert float(match.group(1)) > (r["time"][-1] if got else 0.0)
    # A filter that makes warnings errors raises it.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            call(integrators)


# -- events that happened: scipy's semantics ----------------------------------

def scipy_events(f, t_span, y0, events, max_step):
    """scipy's solve_ivp (DOP853, tight) with the same (g, terminal, direction) events."""
    fns = []
    for g, terminal, direction in events:
        fn = (lambda g: lambda t, y: g(t, list(y)))(g)
        fn.terminal, fn.direction = terminal, direction
        fns.append(fn)
    return solve_ivp(lambda t, y: f(t, list(y)), t_span, y0, method="DOP853", events=fns,
                     rtol=1e-12, atol=1e-12, max_step=max_step)


# (id, f, t_span, y0, events, rtol); every crossing time exact in closed form.
EVENT_RUNS = {
    "terminal before a non-terminal in one step": (
        lambda t, y: [1.0], (0.0, 3.0), [0.0],
        [(lambda t, y: y[0] - 2.0, False, 0.0), (lambda t, y: y[0] - 1.0, True, 0.0)], 1e-3),
    "two terminals, the later listed first": (
        lambda t, y: [1.0], (0.0, 3.0), [0.0],
        [(lambda t, y: y[0] - 1.5, True, 0.0), (lambda t, y: y[0] - 2.0, False, 0.0),
         (lambda t, y: y[0] - 1.0, True, 0.0)], 1e-3),
    # y = t/(t + 1): crossings of 0.5 at 1, of 0.8 at 4, terminal 0.7 at 7/3.
    "rational": (
        lambda t, y: [1.0 / (t + 1.0) ** 2], (0.0, 10.0), [0.0],
        [(lambda t, y: y[0] - 0.5, False, 0.0), (lambda t, y: y[0] - 0.8, False, 0.0),
         (lambda t, y: y[0] - 0.7, True, 0.0)], 1e-2),
    "backward": (
        lambda t, y: [1.0], (0.0, -3.0), [0.0],
        [(lambda t, y: y[0] + 2.0, False, 0.0), (lambda t, y: y[0] + 1.0, True, -1.0)], 1e-3),
}


@pytest.mark.parametrize("max_step", [None, 0.1])
@pytest.mark.parametrize("f, t_span, y0, events, rtol", EVENT_RUNS.values(), ids=list(EVENT_RUNS))
def test_events_that_happened_as_scipy_finds_them(integrators, f, t_span, y0, events, rtol,
                                                  max_step):
    r = integrators.solve_ivp_events_py(t_span, y0, [t_span[1]], rtol, 1e-6, f, events,
                                        max_step=max_step)
    ref = scipy_events(f, t_span, y0, events, max_step or np.inf)
    assert ref.status == 1  # a terminal event ended it
    assert [len(t) for t in r["t_events"]] == [len(t) for t in ref.t_events]
    for ours, theirs in zip(r["t_events"], ref.t_events):
        # Located on our own steps, as accurate as the run: rtol 1e-2 and
        # atol 1e-6 leave the rational case 7e-6 off.
        np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-5)
    [ended] = [i for i, t in enumerate(ref.t_events) if events[i][1] and len(t)]
    assert r["terminal_event"] == ended
    assert r["time"] == [r["t_events"][ended][0]]
