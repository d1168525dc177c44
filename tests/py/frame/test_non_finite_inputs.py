"""Every propagator refuses a non-finite initial state, force or model
parameter, time or tolerance with ValueError before any work, also where a
zero span would otherwise echo the input back as a result."""
import math

import pytest

NAN, INF = math.nan, math.inf
MU_EARTH = 398600.4418
MU_EM = 0.0121505856
SUN = dict(mu_sun=328900.54, sun_distance=388.81114, sun_angular_rate=-0.925195985520347,
           sun_phase0=0.3)
KM = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5]
CR3BP = [0.85, 0.0, 0.0, 0.0, 0.3, 0.0]
GRAVITY = [("point_mass", MU_EARTH)]


def counted(calls):
    def f(t, y):
        calls.append(t)
        return [y[1], -y[0]]
    return f


def base(name, calls, m):
    """Keyword arguments of a zero-span call of `name` that succeeds as given."""
    restricted = dict(mu=MU_EM, t_span=(0.0, 0.0), t_eval=[0.0], initial_state=CR3BP,
                      rtol=1e-10, atol=1e-10)
    with_sun = dict(restricted, **SUN)
    driver = dict(t_span=(0.0, 0.0), y0=[1.0, 0.0], t_eval=[0.0], rtol=1e-9, atol=1e-9,
                  f=counted(calls))
    return {
        "propagate_compiled": dict(method=m.PD78, t0=0.0, y0=KM, h_init=60.0, tol=1e-9,
                                   t_eval=[0.0], observer="EARTH", forces_py=GRAVITY,
                                   max_steps=1000),
        "propagate_segments_py": dict(observer="EARTH", forces=GRAVITY, seg_t0=[0.0],
                                      seg_t1=[100.0], seg_states=[KM], t_eval_list=[[0.0]],
                                      rtol=1e-9),
        "propagate_compiled_stm_py": dict(observer="EARTH", forces_py=GRAVITY, t_span=(0.0, 0.0),
                                          t_eval=[0.0], initial_state=KM, rtol=1e-9, atol=1e-9),
        "propagate_compiled_ias15_py": dict(observer="EARTH", forces_py=GRAVITY,
                                            t_span=(0.0, 0.0), t_eval=[0.0], initial_state=KM,
                                            tol=1e-9),
        "propagate_with_state_py": dict(bodies=["EARTH"], origin="EARTH", gm_values=[MU_EARTH],
                                        t_span=(0.0, 0.0), t_eval=[0.0], initial_state=KM,
                                        rtol=1e-9, atol=1e-9),
        "propagate_compiled_lowthrust": dict(
            method=m.PD78, t0=0.0, y0=KM + [500.0], h_init=60.0, tol=1e-9, t_eval=[0.0],
            observer="EARTH", forces_py=GRAVITY, thrust_spec=(0.1, 3000.0, 0.5, 0.0, 1.0, 0.0),
            max_steps=1000),
        "propagate_compiled_lowthrust_sensitivity": dict(
            method=m.PD78, t0=0.0, y0=KM + [500.0], h_init=60.0, tol=1e-9, t_eval=[0.0],
            observer="EARTH", forces_py=GRAVITY, thrust_spec=(0.1, 3000.0, 0.5, 0.3, 0.2),
            max_steps=1000),
        "propagate_cr3bp_py": restricted,
        "propagate_cr3bp_megno_py": dict(restricted, initial_delta=[1.0, 0, 0, 0, 0, 0]),
        "propagate_bcr4bp_stm_py": with_sun,
        "solve_ivp_py": driver,
        "solve_ivp_events_py": dict(driver, events=[]),
        "solve_ivp_events_kernel_py": dict(
            t_span=(0.0, 0.0), y0=CR3BP, t_eval=[0.0], rtol=1e-9, atol=1e-9, kernel="cr3bp",
            params={"mu": MU_EM}, events=[(lambda t, y: calls.append(t) or 1.0, False, 0.0)]),
    }[name]


# The same checks, by entry point, for the forms not listed (the STM and the
# state forms of one family share their reader).
SAME_AS = {"propagate_with_stm_py": "propagate_with_state_py",
           "propagate_cr3bp_stm_py": "propagate_cr3bp_py",
           "propagate_bcr4bp_py": "propagate_bcr4bp_stm_py",
           "propagate_bcr4bp_megno_py": "propagate_bcr4bp_stm_py"}

TOLS = "rtol and atol must be finite and non-negative, and not both zero, got "
CASES = [
    ("propagate_compiled", dict(y0=[NAN] + KM[1:]), "y0[0] must be finite, got NaN"),
    ("propagate_compiled", dict(t0=INF, t_eval=[INF]), "t0 must be finite, got inf"),
    ("propagate_compiled", dict(forces_py=[("point_mass", NAN)]),
     "point_mass item 1 must be finite, got NaN"),
    ("propagate_compiled", dict(tol=NAN), "tol and h_init must be positive"),
    ("propagate_compiled", dict(tol=INF), "tol must be finite and positive, got inf"),
    ("propagate_compiled", dict(t_eval=[0.0, INF]), "t_eval[1] must be finite, got inf"),
    ("propagate_segments_py", dict(seg_states=[KM[:5] + [INF]]),
     "seg_states[0][5] must be finite, got inf"),
    ("propagate_segments_py", dict(rtol=-1.0), "rtol must be finite and positive, got -1"),
    ("propagate_segments_py", dict(seg_t1=[NAN]), "seg_t1[0] must be finite, got NaN"),
    ("propagate_compiled_stm_py", dict(initial_state=KM[:3] + [NAN] + KM[4:]),
     "initial_state[3] must be finite, got NaN"),
    ("propagate_compiled_stm_py", dict(forces_py=[("third_body", "MOON", INF)]),
     "third_body item 2 must be finite, got inf"),
    ("propagate_compiled_stm_py", dict(rtol=-1.0, atol=-1.0), TOLS + "rtol=-1, atol=-1"),
    ("propagate_compiled_stm_py", dict(rtol=0.0, atol=0.0), TOLS + "rtol=0, atol=0"),
    ("propagate_compiled_stm_py", dict(t_span=(0.0, NAN)), "t_span[1] must be finite, got NaN"),
    # Steps are accepted on rtol alone: a zero rtol is a zero tolerance.
    ("propagate_compiled_stm_py", dict(rtol=0.0), "rtol must be finite and positive, got 0"),
    ("propagate_compiled_ias15_py", dict(initial_state=[NAN] * 6),
     "initial_state[0] must be finite, got NaN"),
    ("propagate_compiled_ias15_py", dict(tol=-1.0), "tol must be finite and positive, got -1"),
    ("propagate_compiled_ias15_py", dict(tol=NAN), "tol must be finite and positive, got NaN"),
    ("propagate_with_state_py", dict(initial_state=KM[:5] + [NAN]),
     "initial_state[5] must be finite, got NaN"),
    ("propagate_with_state_py", dict(gm_values=[NAN]), "gm_values[0] must be finite, got NaN"),
    ("propagate_with_state_py", dict(rtol=-1.0, atol=-1.0), TOLS + "rtol=-1, atol=-1"),
    ("propagate_with_stm_py", dict(gm_values=[INF]), "gm_values[0] must be finite, got inf"),
    ("propagate_compiled_lowthrust", dict(y0=[NAN] + KM[1:] + [500.0]),
     "y0[0] must be finite, got NaN"),
    ("propagate_compiled_lowthrust", dict(thrust_spec=(0.1, INF, 0.5, 0.0, 1.0, 0.0)),
     "thrust_spec[1] must be finite, got inf"),
    ("propagate_compiled_lowthrust_sensitivity", dict(thrust_spec=(0.1, 3000.0, 0.5, NAN, 0.2)),
     "thrust_spec[3] must be finite, got NaN"),
    ("propagate_compiled_lowthrust_sensitivity", dict(y0=KM + [INF]),
     "y0[6] must be finite, got inf"),
    ("propagate_cr3bp_py", dict(initial_state=[NAN] + CR3BP[1:]),
     "initial_state[0] must be finite, got NaN"),
    ("propagate_cr3bp_py", dict(mu=NAN), "mu must be finite, got NaN"),
    ("propagate_cr3bp_py", dict(rtol=-1.0, atol=-1.0), TOLS + "rtol=-1, atol=-1"),
    ("propagate_cr3bp_stm_py", dict(t_span=(-INF, 0.0)), "t_span[0] must be finite, got -inf"),
    ("propagate_cr3bp_megno_py", dict(rtol=0.0), "rtol must be finite and positive, got 0"),
    ("propagate_cr3bp_megno_py", dict(initial_delta=[NAN] * 6),
     "initial_delta[0] must be finite, got NaN"),
    ("propagate_bcr4bp_stm_py", dict(sun_distance=INF), "sun_distance must be finite, got inf"),
    ("propagate_bcr4bp_py", dict(initial_state=CR3BP[:2] + [NAN] + CR3BP[3:]),
     "initial_state[2] must be finite, got NaN"),
    ("propagate_bcr4bp_megno_py", dict(sun_phase0=NAN),
     "sun_phase0 must be finite, got NaN"),
    ("solve_ivp_py", dict(y0=[NAN, 0.0]), "y0[0] must be finite, got NaN"),
    ("solve_ivp_py", dict(rtol=NAN), TOLS + "rtol=NaN, atol=0.000000001"),
    ("solve_ivp_events_py", dict(t_span=(0.0, INF)), "t_span[1] must be finite, got inf"),
    ("solve_ivp_events_kernel_py", dict(params={"mu": NAN}), "mu must be finite, got NaN"),
    ("solve_ivp_events_kernel_py", dict(y0=CR3BP[:5] + [INF]), "y0[5] must be finite, got inf"),
]


@pytest.mark.parametrize("name,change,text", CASES, ids=[f"{c[0]}-{i}" for i, c in
                                                            enumerate(CASES)])
def test_non_finite_input_is_refused_before_any_work(integrators, name, change, text):
    calls = []
    kwargs = dict(base(SAME_AS.get(name, name), calls, integrators.RkMethod), **change)
    with pytest.raises(ValueError) as info:
        getattr(integrators, name)(**kwargs)
    assert str(info.value) == text
    assert calls == []  # no callback ran


@pytest.mark.parametrize("name", sorted({c[0] for c in CASES}))
def test_the_base_calls_succeed(integrators, name):
    # Each refusal above comes from the one value changed, not from the rest.
    getattr(integrators, name)(**base(SAME_AS.get(name, name), [], integrators.RkMethod))


# Step bounds follow one rule: NaN, zero, negative and -inf are refused; +inf
# is refused for h_init and means "no limit" for an optional max_step.
STEP_BOUNDS = [
    ("propagate_compiled", "h_init", "tol and h_init must be positive"),
    ("propagate_compiled_lowthrust", "h_init", "tol and h_init must be positive"),
    ("propagate_compiled_lowthrust_sensitivity", "h_init", "tol and h_init must be positive"),
    ("propagate_compiled_stm_py", "max_step", "max_step must be positive"),
    ("propagate_compiled_ias15_py", "max_step", "max_step must be positive"),
    ("propagate_with_state_py", "max_step", "max_step must be positive"),
    ("propagate_with_stm_py", "max_step", "max_step must be positive"),
    ("propagate_cr3bp_py", "max_step", "max_step must be positive"),
    ("solve_ivp_py", "max_step", "max_step must be positive"),
    ("solve_ivp_events_py", "max_step", "max_step must be positive"),
    ("solve_ivp_events_kernel_py", "max_step", "max_step must be positive"),
]


@pytest.mark.parametrize("value", [NAN, 0.0, -1.0, -INF])
@pytest.mark.parametrize("name,arg,text", STEP_BOUNDS, ids=[f"{c[0]}-{c[1]}" for c in STEP_BOUNDS])
def test_unusable_step_bound_is_refused_before_any_work(integrators, name, arg, text, value):
    calls = []
    kwargs = dict(base(SAME_AS.get(name, name), calls, integrators.RkMethod), **{arg: value})
    with pytest.raises(ValueError) as info:
        getattr(integrators, name)(**kwargs)
    assert str(info.value) == text
    assert calls == []


@pytest.mark.parametrize("name,arg,text", STEP_BOUNDS, ids=[f"{c[0]}-{c[1]}" for c in STEP_BOUNDS])
def test_infinite_step_bound(integrators, name, arg, text):
    kwargs = dict(base(SAME_AS.get(name, name), [], integrators.RkMethod), **{arg: INF})
    if arg == "h_init":
        with pytest.raises(ValueError) as info:
            getattr(integrators, name)(**kwargs)
        assert str(info.value) == "h_init must be finite and positive, got inf"
    else:
        getattr(integrators, name)(**kwargs)  # no limit


FORCE_READERS = {"propagate_compiled": "forces_py", "propagate_segments_py": "forces",
                 "propagate_compiled_stm_py": "forces_py", "propagate_compiled_ias15_py": "forces_py",
                 "propagate_compiled_lowthrust": "forces_py",
                 "propagate_compiled_lowthrust_sensitivity": "forces_py"}


@pytest.mark.parametrize("name", sorted(FORCE_READERS))
def test_short_force_tuple_names_its_tag(integrators, name):
    kwargs = dict(base(name, [], integrators.RkMethod), **{FORCE_READERS[name]: [("point_mass",)]})
    with pytest.raises(ValueError) as info:
        getattr(integrators, name)(**kwargs)
    assert str(info.value) == "point_mass force tuple must have 2 items, got 1"
