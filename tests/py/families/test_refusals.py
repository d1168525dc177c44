"""Argument refusals made before any work: step bounds of the continuation
entry points and non-finite family limits, all ValueError."""
import math

import pytest

from families_truth import MU_EM

# DE421 Earth-Moon mass parameter: the NRHO generator accepts no other.
EM = (0.012150585350562453, 384400.0, 1737.4)
NAN, INF = math.nan, math.inf
# Any well-formed symmetric point and state: the refusals come first.
X = [1.1, 0.03, 0.2, 1.7]
SV0 = [1.1, 0.0, 0.03, 0.0, 0.2, 0.0]
PLANAR = (MU_EM, [0.83, 0.0, 0.0, 0.0, 0.09, 0.0], 2.7, 1, 0.01, "increase-x0")
# A bound the call must give (the PAL steps apply it always) is finite; an
# optional one may be +inf, no limit.
GIVEN_STEP = "max_step must be finite and positive, got {}"
STEP = "max_step 必须为正数，得到 {}"
WINDOW = "振幅范围必须满足 0 < min_amplitude_km < max_amplitude_km"
LISSAJOUS = {"amplitude_in_km": 1000.0, "amplitude_out_km": 500.0, "phase_in": 0.0,
             "phase_out": 0.0}
SPO = {"min_amplitude_km": 1000.0, "max_amplitude_km": 5000.0, "match_tolerance_km": 500.0}


def pal_tangent(max_step):
    return "pal_f_df_tangent_py", (MU_EM, X, SV0, 1e-12, 1e-12, max_step), {}


def pal_newton(max_step, iter_max=3):
    return "pal_newton_step_py", (MU_EM, X, X, SV0, X, 0.01, 1e-9, iter_max, 1e-12, 1e-12,
                                  max_step), {}


def planar(max_step, max_iterations=16):
    return "planar_full_period_pal_py", PLANAR, {"max_step": max_step,
                                                  "max_iterations": max_iterations}


def family(family_type, point, **kw):
    return "generate_cr3bp_family_py", (family_type, *EM, point, 2), kw


def windows(**kw):
    return ("generate_cr3bp_family_windows_py", ("halo", *EM, 1, 2, [[3.0, 3.2]]),
            {"max_amplitude_km": 1000.0, **kw})


@pytest.mark.parametrize("call,text", [
    (pal_tangent(0.0), GIVEN_STEP.format("0")),
    (pal_tangent(-0.05), GIVEN_STEP.format("-0.05")),
    (pal_tangent(NAN), GIVEN_STEP.format("NaN")),
    (pal_tangent(INF), GIVEN_STEP.format("inf")),
    (pal_newton(0.0), GIVEN_STEP.format("0")),
    (pal_newton(NAN), GIVEN_STEP.format("NaN")),
    (pal_newton(INF), GIVEN_STEP.format("inf")),
    (pal_newton(-0.05, iter_max=0), GIVEN_STEP.format("-0.05")),
    (planar(0.0), STEP.format("0")),
    (planar(NAN, max_iterations=0), STEP.format("NaN")),
    (family("halo", 1, max_amplitude_km=1000.0, max_step=NAN), STEP.format("NaN")),
    (windows(max_step=NAN), STEP.format("NaN")),
    (family("dro", 0, min_amplitude_km=60000.0, max_amplitude_km=INF), WINDOW),
    (family("dro", 0, min_amplitude_km=NAN, max_amplitude_km=70000.0), WINDOW),
    (family("ro", 0, resonance_p=3, resonance_q=1, min_amplitude_km=1.0,
            max_amplitude_km=NAN), WINDOW),
    (family("spo", 4, **{**SPO, "max_amplitude_km": INF}), WINDOW),
    (family("lpo", 5, **{**SPO, "match_tolerance_km": INF}), "match_tolerance_km 必须为正数"),
    (family("horseshoe", 4, **{**SPO, "match_tolerance_km": NAN}),
     "match_tolerance_km 必须为正数"),
    (family("nrho", 2, north_south=1, perilune_height_max_km=NAN),
     "NRHO 高度必须为正数且 n_orbits 必须大于 0"),
    (family("nrho", 1, north_south=1, perilune_height_max_km=INF),
     "NRHO 高度必须为正数且 n_orbits 必须大于 0"),
    (family("lissajous", 1, **{**LISSAJOUS, "amplitude_in_km": INF}), "Lissajous 振幅必须为正数"),
    (family("lissajous", 2, **{**LISSAJOUS, "amplitude_out_km": NAN}), "Lissajous 振幅必须为正数"),
])
def test_refused_before_any_work(integrators, call, text):
    name, args, kwargs = call
    with pytest.raises(ValueError) as info:
        getattr(integrators, name)(*args, **kwargs)
    assert str(info.value) == text


@pytest.mark.not_under_sanitizer("an address-space limit and the sanitizer's shadow memory exclude each other")
@pytest.mark.parametrize("call, name, english", [
    # 2^31 samples of 64 bytes and more each
    (f"m.orbit_family_metric_py({MU_EM}, 'z-amplitude', 4, {SV0}, 3.4, sample_count=2 ** 31)",
     "sample_count", False),
    # each with its STM too
    (f"m.differential_correction_cr3bp_py({MU_EM}, {SV0}, 1.7, [3], [0.0], [4], False, False, 5, "
     "1e-10, 0.0, 1e3, 1e-10, 1e-10, None, 2 ** 31)", "sample_count", True),
    (f"m.lissajous_bounded_trajectory_py({MU_EM}, 1, 384400.0, 1000.0, 500.0, 0.0, 0.0, 2 ** 20, "
     "2 ** 11)", "n_periods × points_per_period", False),
])
def test_sample_counts_beyond_memory_are_refused_at_once(count_refused_for_memory, call, name,
                                                          english):
    # Beyond the machine's memory: refused and named before anything is
    # allocated, where gigabytes were filled for seconds before.
    count_refused_for_memory(call, name, 2 ** 31, english)
