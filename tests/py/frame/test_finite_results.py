"""Finite inputs whose result would not be finite (an overflow, an epoch too
far for a model's series) are refused naming the input; values short of that
edge stay accepted and match the closed form."""
import math

import pytest

MU_EM = 0.0121505856
MU_EARTH = 398600.4418
LEO = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.0, 500.0]
GEO = [42164.0, 0.0, 0.0, 0.0, 3.074666284127684, 0.0]
THRUST = (1.0, 300.0, 1.0, 0.0, 0.0)  # 1 N, Isp 300 s, full throttle, along x

REFUSED = [
    # A vanishing length unit turns 5000 km into an infinite dimensionless
    # amplitude: the states were ±inf and NaN.
    ("lissajous_bounded_trajectory_py", (MU_EM, 1, 5e-324, 5000.0, 5000.0, 0.0, 0.0, 1, 10),
     "Lissajous 振幅与 char_length_km 之比超出浮点范围：amplitude_in_km = 5000.0，"
     "amplitude_out_km = 5000.0，char_length_km = 5e-324"),
    # Past about 1e86 s the powers of the Delaunay series overflow.
    ("solid_tide_step2", (1e308,), "et = 1e308 is out of range: the result would hold NaN at index 10"),
    ("solid_tide_step2", (-1e87,), "et = -1e87 is out of range: the result would hold NaN at index 10"),
    # The same length unit in the Lissajous family: its members were inf and NaN.
    ("generate_cr3bp_family_py", ("lissajous", MU_EM, 1e-308, 1737.4, 1, 2),
     "Lissajous 振幅与 characteristic_length_km 之比超出浮点范围：amplitude_in_km = 1000.0，"
     "amplitude_out_km = 500.0，characteristic_length_km = 1e-308",
     dict(amplitude_in_km=1000.0, amplitude_out_km=500.0, phase_in=0.0, phase_out=0.25)),
    # A point 1e-308 from the centre overflows the field's powers: NaN.
    ("spherical_harmonic_accel", ([0.0, 0.0, 1e-308], [0.0, 0.0, 0.0, 2.4e-6], [0.0, 0.0, 0.0, -1.3e-6],
                                  MU_EARTH, 6378.1363, 1, 1),
     "out of range (r, c_flat, s_flat, mu and radius): the result would hold NaN"),
    # 1 N over 5e-324 kg: an infinite thrust acceleration.
    ("augmented_eom_7d_py", ([], "EARTH", 0.0, LEO[:6] + [5e-324], THRUST),
     "out of range (forces_py, state7 and thrust_spec): the result would hold inf"),
    ("lowthrust_collocation_defects_py", ([LEO, LEO[:6] + [5e-324]], [[0.5, 0.0, 0.0]] * 2, 0.0, 100.0, "EARTH",
                                          [("point_mass", MU_EARTH)], 1.0, 3000.0),
     "out of range (interval 0: states[0], states[1], their controls, the node times, t_max and isp): "
     "the result would hold inf"),
    # A position near the largest double: the elements overflow, the
    # direction was NaN.
    ("qlaw_segment_direction_py", ([1e308] + LEO[1:], [7100.0, 1e-6, 0.3], MU_EARTH, 1.0),
     "out of range (state7, target_oe, mu and t_max): the result would hold inf"),
    ("manifold_seeds_py", (0.012150585609624, [0.82, 0.0, 0.0, 0.0, 0.1624822130687035, 0.0], 2.7801415650661396,
                           "unstable", -1.0, 1e308, 1, 1e-12, 1e-12),
     "epsilon = 1e308 超出可计算范围：结果第 3 项将为 -inf"),
    ("project_hamiltonian_qf_py", ([[2, 0, 0, 0, 0, 0]], [1e308], [[2.0] + [0.0] * 35]),
     "超出可计算范围（coefs 与 b_seq）：结果将含 inf"),
    # Terminal velocities near 1e308: the delta-v overflowed to inf (NaN
    # stays the mark of a cell without a solution).
    ("porkchop_grid_states_py", ([0.8, 0.0, 0.0, 1e308, 0.4, 0.0], [1.3, 0.2, 0.0, -1e308, 0.7, 0.1], [0.8],
                                 1.0, False, 0),
     "第 0 个格点的 Δv 超出浮点范围（出发与到达状态、tof 与 mu_central）：dv1 = inf，dv2 = inf"),
    # Five times a step of 1e308 for the next one.
    ("rk_step", (0, 0.0, [1.0], 1e308, 1.0, lambda t, y: [1.0]),
     "step produced a non-finite error estimate or next step (error 0.0, h_next inf): y, h and tol out of range"),
    # A Moon orbit of 1e-308 km has an infinite mean motion: every
    # selenocentric distance was NaN.
    ("propagate_geocentric_fate_map_py", (MU_EARTH, 4902.8, [1e-308, 0.0549, 0.0898, 0.3, 1.1, 2.0], 0.0, None,
                                          6378.137, 1737.4, 1.5e6, 61500.0, 100.0, True, 2, GEO, 1e-6, None, None),
     "out of range (moon_elements, sun_elements, the GMs and initial_state): the result would hold NaN"),
]


@pytest.mark.parametrize("case", REFUSED, ids=[f"{c[0]}-{i}" for i, c in enumerate(REFUSED)])
def test_non_finite_result_of_finite_inputs_is_refused(integrators, case):
    name, args, text, kwargs = (*case, {})[:4]
    if name == "rk_step":
        args = (integrators.RkMethod.PD45, *args[1:])
    with pytest.raises(ValueError) as e:
        getattr(integrators, name)(*args, **kwargs)
    assert str(e.value) == text


def test_edges_short_of_overflow_stay_exact(integrators):
    # 1 N over 1e-300 kg is 1e300 m/s², 1e297 km/s²; the mass rate is
    # -T/(Isp·g0) whatever the mass.
    d = integrators.augmented_eom_7d_py([], "EARTH", 0.0, LEO[:6] + [1e-300], THRUST)
    assert d[:3] == LEO[3:6] and d[3] == pytest.approx(1e297, rel=2.3e-16) and d[4:6] == [0.0, 0.0]
    assert d[6] == pytest.approx(-1.0 / (300.0 * 9.81), rel=2.3e-16)
    # y' = 1 over a step of 1e300: y + h up to the rounding of the weights'
    # sum, no error, five times the step next.
    r = integrators.rk_step(integrators.RkMethod.PD45, 0.0, [1.0], 1e300, 1.0, lambda t, y: [1.0])
    assert r.y_new[0] == pytest.approx(1e300, rel=4.5e-16) and r.error == 0.0 and r.h_next == 5e300


def test_lissajous_amplitude_short_of_overflow(integrators):
    # 1 km over a length unit of 1e-300 km: x − x_l = A / sqrt(y_ratio² + 1)
    # at phase 0, and vy = −y_ratio·omega_xy·(x − x_l).
    x_l, omega_xy, _, y_ratio = integrators.collinear_center_modes_py(MU_EM, 1)
    states, _, _ = integrators.lissajous_bounded_trajectory_py(MU_EM, 1, 1e-300, 1.0, 1.0, 0.0, 0.0, 1, 10)
    ax = 1e300 / math.sqrt(y_ratio**2 + 1.0)
    assert states[0][0] == pytest.approx(ax, rel=4e-16)
    assert states[0][4] == pytest.approx(-y_ratio * omega_xy * ax, rel=8e-16)
    assert all(math.isfinite(v) for s in states for v in s)
