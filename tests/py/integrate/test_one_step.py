"""rk_step, multistep_step and cowell_step with Python right-hand sides,
against closed forms and the documented argument checks."""
import math
import subprocess
import sys
import textwrap

import pytest


def exp_rhs(t, y):
    return [v for v in y]


def zero_rhs(t, y):
    return [0.0] * len(y)


class Counter:
    def __init__(self, f):
        self.f, self.times = f, []

    def __call__(self, t, y):
        self.times.append(t)
        return self.f(t, y)


@pytest.mark.parametrize("name, stages", [("PD45", 7), ("PD78", 13), ("RK89", 16)])
def test_rk_step_stage_calls(integrators, name, stages):
    f = Counter(exp_rhs)
    r = integrators.rk_step(getattr(integrators.RkMethod, name), 2.0, [1.0], 0.1, 1e-9, f)
    assert len(f.times) == stages
    assert f.times[0] == 2.0 and f.times[-1] == pytest.approx(2.1, abs=1e-15)
    # Every pair is at least fifth order: the local error is below h^6.
    assert r.y_new[0] == pytest.approx(math.exp(0.1), abs=1e-6)


def test_rk_step_pd45_closed_form(integrators):
    h = 0.1
    r = integrators.rk_step(integrators.RkMethod.PD45, 0.0, [1.0], h, 1e-6, exp_rhs)
    expect = 1 + h + h**2 / 2 + h**3 / 6 + h**4 / 24 + h**5 / 120 + h**6 / 600
    assert r.y_new == [pytest.approx(expect, abs=4e-16)]
    assert r.error == pytest.approx(abs(-97 * h**5 + 39 * h**6 - 5 * h**7) / 120000, abs=4e-16)
    # Step-size rule with q = 4.
    assert r.h_next == pytest.approx(h * min(max(0.1, 0.9 * (1e-6 / r.error) ** 0.2), 5), rel=1e-15)


def test_rk_step_state_error_dim(integrators):
    pd45 = integrators.RkMethod.PD45
    y = [1.0, 1.0]
    full = integrators.rk_step(pd45, 0.0, y, 0.3, 1e-6, exp_rhs)
    first = integrators.rk_step(pd45, 0.0, y, 0.3, 1e-6, exp_rhs, state_error_dim=1)
    default = integrators.rk_step(pd45, 0.0, y, 0.3, 1e-6, exp_rhs, state_error_dim=None)
    assert first.error == pytest.approx(full.error / math.sqrt(2), rel=1e-15)
    assert default.error == full.error


def test_result_class_behaviour(integrators):
    r = integrators.rk_step(integrators.RkMethod.PD45, 0.0, [1.0, 2.0], 0.1, 1e-6, zero_rhs)
    assert repr(r) == "StepResult(y_new=[1.0, 2.0], error=0.000e0, h_next=5.000e-1)"
    assert type(r.error) is float and r.h_next == 0.5
    listed = r.y_new
    listed.append(3.0)
    assert r.y_new == [1.0, 2.0]
    with pytest.raises(AttributeError):
        r.error = 1.0
    with pytest.raises(AttributeError):
        r.other = 1.0
    with pytest.raises(TypeError, match="^No constructor defined for StepResult$"):
        integrators.StepResult()
    assert hash(r) == hash(r) and r != integrators.rk_step(
        integrators.RkMethod.PD45, 0.0, [1.0, 2.0], 0.1, 1e-6, zero_rhs)
    assert integrators.StepResult.__doc__ == "单步 Runge-Kutta 的结果。"
    assert [n for n in ("y_new", "error", "h_next") if hasattr(r, n)] == ["y_new", "error", "h_next"]


@pytest.mark.parametrize("name, doc", [
    ("rk_step", "执行一次显式 Runge-Kutta 单步。\n\n``state_error_dim`` ：步长误差控制只统计前 N 维"
                "（``None`` 时统计全部）。\n用于 STM 增广传播：物理状态占前 6 维，STM 展平占后 36 维，"
                "后者不应\n主导步长控制。"),
    ("multistep_step", "执行一次多步预测-校正单步。"),
    ("cowell_step", "执行一次 Cowell (Störmer-Cowell) 8 阶单步，用于 x'' = a(t, x)。\n\n"
                    "`history` = `[x_{n−1}, x_n, a_{n−7}, ..., a_n]` （10 个向量：2 个位置采样\n"
                    "+ 8 个加速度采样，由旧到新）。`accel` 计算 a(t, x)。\n"
                    "输出仅含位置。固定步长；改变 `h` 需重新初始化历史缓冲。"),
    ("MultistepResult", "单步多步的结果。携带滚动后的历史缓冲，供 Python 传播循环传入下一步调用。"),
    ("CowellResult", "单步 Cowell (Störmer-Cowell) 的结果。`x_new` 仅含位置；\n"
                     "历史缓冲混合位置与加速度采样（见 `cowell_step` ）。"),
])
def test_docstrings(integrators, name, doc):
    assert getattr(integrators, name).__doc__ == doc

def test_repr_out_of_memory_is_memory_error():
    # A repr longer than the address space left must raise MemoryError, not
    # abort the interpreter. Run in a child whose address space is capped
    # 4 MiB above what it uses before the repr of ~20 MB is built.
    code = textwrap.dedent(
        """
        import resource
        import tavex._integrators as m
        y = [0.1 + i * 1e-9 for i in range(1_000_000)]
        r = m.rk_step(m.RkMethod.PD45, 0.0, y, 0.1, 1.0, lambda t, y: y)
        del y
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (4 << 20), resource.RLIM_INFINITY))
        try:
            repr(r)
        except MemoryError:
            print("MemoryError")
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert (out.returncode, out.stdout.strip()) == (0, "MemoryError"), out.stderr


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(h=0.0), "step size h must be positive"),
        (dict(h=-1.0), "step size h must be positive"),
        (dict(tol=0.0), "tolerance tol must be positive"),
        (dict(y=[]), "state vector y must not be empty"),
        (dict(state_error_dim=0), "state_error_dim must be in 1..=2, got 0"),
        (dict(state_error_dim=3), "state_error_dim must be in 1..=2, got 3"),
    ],
)
def test_rk_step_value_errors(integrators, kwargs, message):
    f = Counter(exp_rhs)
    args = dict(method=integrators.RkMethod.PD45, t=0.0, y=[1.0, 2.0], h=0.1, tol=1e-6, f=f)
    args.update(kwargs)
    with pytest.raises(ValueError) as info:
        integrators.rk_step(**args)
    assert str(info.value) == message
    assert f.times == []


ONE_STEPS = {
    "rk_step": lambda m, t, h, tol, f: m.rk_step(m.RkMethod.PD45, t, [1.0], h, tol, f),
    "multistep_step": lambda m, t, h, tol, f: m.multistep_step(m.MultistepMethod.ABM, t, [1.0],
                                                               h, tol, f, [[1.0]] * 4),
    "cowell_step": lambda m, t, h, tol, f: m.cowell_step(t, h, tol, f, [[1.0]] * 10),
}


# A NaN tolerance came back as a NaN next step, and a NaN or infinite time
# or step ran the callback at a time that is no time.
@pytest.mark.parametrize("name", list(ONE_STEPS))
@pytest.mark.parametrize("t, h, tol, message", [
    (math.nan, 0.1, 1e-6, "t must be finite, got NaN"),
    (math.inf, 0.1, 1e-6, "t must be finite, got inf"),
    (-math.inf, math.nan, 1e-6, "t must be finite, got -inf"),
    (0.0, math.nan, 1e-6, "h must be finite, got NaN"),
    (0.0, -math.inf, 1e-6, "h must be finite, got -inf"),
    (0.0, 0.1, math.nan, "tol must be finite, got NaN"),
    (0.0, 0.1, math.inf, "tol must be finite, got inf"),
])
def test_non_finite_time_step_or_tolerance_is_refused_before_any_call(integrators, name, t, h,
                                                                       tol, message):
    f = Counter(exp_rhs)
    with pytest.raises(ValueError) as info:
        ONE_STEPS[name](integrators, t, h, tol, f)
    assert str(info.value) == message
    assert f.times == []


# A NaN or infinite state or history entry was handed to the callback and
# came back as "step produced non-finite values", or (NaN in a multistep
# history, which reaches only the error estimate) as a result with error NaN.
NON_FINITE_INPUTS = {
    "rk_step y": (lambda m, f: m.rk_step(m.RkMethod.PD45, 0.0, [1.0, math.nan], 0.1, 1e-6, f),
                  "y[1] must be finite, got NaN"),
    "multistep_step y": (lambda m, f: m.multistep_step(m.MultistepMethod.ABM, 3.0, [math.inf],
                                                       0.1, 1e-6, f, [[1.0]] * 4),
                         "y[0] must be finite, got inf"),
    "multistep_step history": (lambda m, f: m.multistep_step(
        m.MultistepMethod.ABM, 3.0, [2.0], 0.1, 1e-6, f, [[math.nan], [1.0], [1.0], [1.0]]),
        "history[0][0] must be finite, got NaN"),
    "cowell_step position": (lambda m, f: m.cowell_step(
        0.0, 0.1, 1e-6, f, [[1.0, 2.0], [1.0, -math.inf]] + [[0.0, 0.0]] * 8),
        "history[1][1] must be finite, got -inf"),
    "cowell_step acceleration": (lambda m, f: m.cowell_step(
        0.0, 0.1, 1e-6, f, [[1.0]] * 9 + [[math.inf]]), "history[9][0] must be finite, got inf"),
}


@pytest.mark.parametrize("call, message", NON_FINITE_INPUTS.values(), ids=list(NON_FINITE_INPUTS))
def test_non_finite_state_or_history_is_refused_before_any_call(integrators, call, message):
    f = Counter(exp_rhs)
    with pytest.raises(ValueError) as info:
        call(integrators, f)
    assert str(info.value) == message
    assert f.times == []


# Finite inputs whose step overflows: the text said only "step produced
# non-finite values", naming neither the value nor the inputs that reach it.
# y' = 1e308 over h = 10 moves y by 1e309: inf, or NaN where the weights of
# the history's samples subtract infinities.
STEP_OVERFLOWS = {
    "rk_step": (lambda m: m.rk_step(m.RkMethod.PD45, 0.0, [1.0], 10.0, 1e-6, lambda t, y: [1e308]),
                "step produced non-finite values (y_new[0] = inf): y, h and the values of f out of range"),
    "multistep_step": (lambda m: m.multistep_step(m.MultistepMethod.ABM, 0.0, [1.0], 10.0, 1e-6,
                                                  lambda t, y: [1e308], [[1e308]] * 4),
                       "step produced non-finite values (y_new[0] = NaN): y, h, history and the values "
                       "of f out of range"),
    "cowell_step": (lambda m: m.cowell_step(0.0, 10.0, 1e-6, lambda t, x: [1e308], [[1.0]] * 2 + [[1e308]] * 8),
                    "step produced non-finite values (x_new[0] = NaN): h, history and the values of accel "
                    "out of range"),
}


@pytest.mark.parametrize("call, message", STEP_OVERFLOWS.values(), ids=list(STEP_OVERFLOWS))
def test_a_step_that_overflows_names_its_inputs(integrators, call, message):
    with pytest.raises(ValueError) as info:
        call(integrators)
    assert str(info.value) == message


def test_callback_failures(integrators):
    pd45 = integrators.RkMethod.PD45
    boom = RuntimeError("boom")

    def raising(t, y):
        raise boom

    with pytest.raises(RuntimeError) as info:
        integrators.rk_step(pd45, 0.0, [1.0], 0.1, 1e-6, raising)
    assert info.value is boom
    with pytest.raises(ValueError, match="^callback returned 1 values but state vector has 2 elements$"):
        integrators.rk_step(pd45, 0.0, [1.0, 2.0], 0.1, 1e-6, lambda t, y: [0.0])
    with pytest.raises(ValueError, match="^callback returned 3 values but state vector has 2 elements$"):
        integrators.rk_step(pd45, 0.0, [1.0, 2.0], 0.1, 1e-6, lambda t, y: (0.0, 1.0, 2.0))
    with pytest.raises(TypeError):
        integrators.rk_step(pd45, 0.0, [1.0, 2.0], 0.1, 1e-6, lambda t, y: "ab")
    with pytest.raises(TypeError):
        integrators.rk_step(pd45, 0.0, [1.0], 0.1, 1e-6, lambda t, y: ["x"])
    with pytest.raises(TypeError):
        integrators.rk_step(pd45, 0.0, [1.0], 0.1, 1e-6, None)
    # Any sequence of numbers is accepted, and f receives a fresh list.
    seen = []
    r = integrators.rk_step(pd45, 0.0, [1.0], 0.1, 1e-6, lambda t, y: seen.append(y) or range(0, 1))
    assert r.y_new == [1.0] and all(type(y) is list for y in seen)


def test_rk_step_is_reentrant(integrators):
    pd45 = integrators.RkMethod.PD45

    def nested(t, y):
        return integrators.rk_step(pd45, t, y, 0.01, 1e-6, zero_rhs).y_new

    r = integrators.rk_step(pd45, 0.0, [1.0], 0.1, 1e-6, nested)
    # f(t, y) = y, so the outer step is the PD45 step of y' = y.
    assert r.y_new[0] == pytest.approx(math.exp(0.1), abs=1e-7)


def abm_history(f, t, h):
    return [[f(t - k * h)] for k in (3, 2, 1, 0)]


def test_multistep_step_constant_rate(integrators):
    f = Counter(lambda t, y: [1.0])
    r = integrators.multistep_step(integrators.MultistepMethod.ABM, 3.0, [2.0], 0.1, 1e-6, f,
                                   [[1.0]] * 4)
    assert r.y_new == [pytest.approx(2.1, abs=4e-16)]
    assert r.error == pytest.approx(0.0, abs=1e-16)
    assert r.history == [[1.0]] * 4
    assert f.times == [pytest.approx(3.1, abs=1e-15)] * 2
    assert repr(r).startswith("MultistepResult(y_new=[2.1") and "history" not in repr(r)


def test_multistep_step_is_fourth_order(integrators):
    # y' = -y from exact history: the local error falls as h^5.
    def err(h):
        t = 0.5
        r = integrators.multistep_step(integrators.MultistepMethod.ABM, t, [math.exp(-t)], h, 1e-6,
                                       lambda s, y: [-y[0]],
                                       abm_history(lambda s: -math.exp(-s), t, h))
        return abs(r.y_new[0] - math.exp(-(t + h)))

    # Higher terms of the expansion shift the slope slightly at these h.
    assert math.log2(err(0.02) / err(0.01)) == pytest.approx(5, abs=0.2)


@pytest.mark.parametrize(
    "history, message",
    [
        ([[1.0, 1.0]] * 3, "multistep method needs 4 history samples, got 3"),
        ([[1.0, 1.0]] * 3 + [[1.0]], "history sample has length 1 but state vector has length 2"),
    ],
)
def test_multistep_step_value_errors(integrators, history, message):
    with pytest.raises(ValueError) as info:
        integrators.multistep_step(integrators.MultistepMethod.ABM, 0.0, [1.0, 1.0], 0.1, 1e-6,
                                   exp_rhs, history)
    assert str(info.value) == message


def test_cowell_step_uniform_motion(integrators):
    h, x, v = 0.25, [1.0, 2.0], [0.5, -1.0]
    history = [[x[0] - v[0] * h, x[1] - v[1] * h], x] + [[0.0, 0.0]] * 8
    f = Counter(lambda t, x: [0.0, 0.0])
    r = integrators.cowell_step(0.0, h, 1e-9, f, history)
    assert r.x_new == [pytest.approx(1.125, abs=4e-16), pytest.approx(1.75, abs=4e-16)]
    assert r.error == 0.0 and r.h_next == 5 * h
    assert len(r.history) == 10 and r.history[0] == x and r.history[1] == r.x_new
    assert len(f.times) == 2
    assert repr(r) == "CowellResult(x_new=[1.125, 1.75], error=0.000e0, h_next=1.250e0)"


def test_cowell_step_oscillator(integrators):
    # x'' = -x from exact history of cos t: one step is accurate to O(h^10).
    t, h = 0.3, 0.1
    history = [[math.cos(t - h)], [math.cos(t)]] + [[-math.cos(t - k * h)] for k in range(7, -1, -1)]
    r = integrators.cowell_step(t, h, 1e-9, lambda s, x: [-x[0]], history)
    assert r.x_new[0] == pytest.approx(math.cos(t + h), abs=1e-12)
    assert r.history[9] == [-r.x_new[0]]


@pytest.mark.parametrize(
    "history, message",
    [
        ([[1.0]] * 9, "cowell needs 10 history samples [x_(n-1), x_n, a_(n-7), ..., a_n] "
                      "(2 positions + 8 accelerations), got 9"),
        ([[]] + [[1.0, 2.0]] * 9, "position dimension must be positive"),
        ([[1.0]] * 5 + [[1.0, 2.0]] + [[1.0]] * 4,
         "history sample has length 2 but position dimension is 1"),
    ],
)
def test_cowell_step_value_errors(integrators, history, message):
    with pytest.raises(ValueError) as info:
        integrators.cowell_step(0.0, 0.1, 1e-6, zero_rhs, history)
    assert str(info.value) == message


def test_cowell_step_checks_h_and_tol_first(integrators):
    with pytest.raises(ValueError, match="^step size h must be positive$"):
        integrators.cowell_step(0.0, 0.0, 1e-6, zero_rhs, [])
    with pytest.raises(ValueError, match="^tolerance tol must be positive$"):
        integrators.cowell_step(0.0, 0.1, -1.0, zero_rhs, [])


def rotation(t, y):
    return [y[1], -y[0]]


@pytest.mark.parametrize("name, order", [("PD45", 5), ("PD78", 8), ("RK89", 9)])
def test_rk_step_far_from_one_is_the_rotation(integrators, name, order):
    # y' = (y1, -y0) from (1e170, 0) turns the state by -h: the error
    # estimate (about 1e155 to 1e162) fits a double, the sum of its squares
    # does not.
    h, s = 0.1, 1e170
    r = integrators.rk_step(getattr(integrators.RkMethod, name), 0.0, [s, 0.0], h, 1.0, rotation)
    # The local error of an order-p step is below h^(p+1) of the state.
    assert r.y_new == [pytest.approx(s * math.cos(h), rel=h ** (order + 1)),
                       pytest.approx(-s * math.sin(h), rel=h ** order)]
    assert 0.0 < r.error < s * h ** order


def one_step_of(integrators, kind, s):
    """One step of the oscillator scaled by s (tolerance too), per entry point."""
    if kind == "cowell":
        # x'' = -x along s·(cos t, sin t), exact history at t = -7h .. 0.
        h = 0.3
        pos = [[s * math.cos(-k * h), s * math.sin(-k * h)] for k in range(7, -1, -1)]
        history = [pos[-2], pos[-1]] + [[-x, -y] for x, y in pos]
        r = integrators.cowell_step(0.0, h, s * 1e-9, lambda t, x: [-x[0], -x[1]], history)
        return r.x_new, r.error, r.h_next
    if kind == "abm":
        h = 0.3
        history = [[-s * math.sin(-k * h), -s * math.cos(-k * h)] for k in (3, 2, 1, 0)]
        r = integrators.multistep_step(integrators.MultistepMethod.ABM, 0.0, [s, 0.0], h, s * 1e-9,
                                       rotation, history)
        return r.y_new, r.error, r.h_next
    r = integrators.rk_step(getattr(integrators.RkMethod, kind), 0.0, [s, 0.0], 0.1, s * 1e-9,
                            rotation)
    return r.y_new, r.error, r.h_next


@pytest.mark.parametrize("kind", ["PD45", "PD78", "RK89", "abm", "cowell"])
@pytest.mark.parametrize("s", [2.0 ** 565, 2.0 ** -600], ids=["2^565", "2^-600"])
def test_error_estimate_scales_with_the_state(integrators, kind, s):
    # A linear system scaled by a power of two scales every stage and
    # history sum exactly, so the error estimate scales by the same power;
    # only the norm's own rounding differs (a few ulp). At 2^565 its squares
    # overflow, at 2^-600 they underflow to 0.
    y_unit, err_unit, h_unit = one_step_of(integrators, kind, 1.0)
    y_new, err, h_next = one_step_of(integrators, kind, s)
    assert err_unit > 0.0
    assert y_new == [s * v for v in y_unit]
    assert err == pytest.approx(s * err_unit, rel=4 * sys.float_info.epsilon)
    assert h_next == pytest.approx(h_unit, rel=4 * sys.float_info.epsilon)
