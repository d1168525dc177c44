"""Finite inputs whose result would not be finite (an overflow, an epoch too
far for a model's series) are refused naming the input; values short of that
edge stay accepted and match the closed form."""
import math

import pytest

MU_EM = 0.0121505856

REFUSED = [
    # A vanishing length unit turns 5000 km into an infinite dimensionless
    # amplitude: the states were ±inf and NaN.
    ("lissajous_bounded_trajectory_py", (MU_EM, 1, 5e-324, 5000.0, 5000.0, 0.0, 0.0, 1, 10),
     "Lissajous 振幅与 char_length_km 之比超出浮点范围：amplitude_in_km = 5000.0，"
     "amplitude_out_km = 5000.0，char_length_km = 5e-324"),
    # Past about 1e86 s the powers of the Delaunay series overflow.
    ("solid_tide_step2", (1e308,), "et = 1e308 is out of range: the result would hold NaN at index 10"),
    ("solid_tide_step2", (-1e87,), "et = -1e87 is out of range: the result would hold NaN at index 10"),
]


@pytest.mark.parametrize("name, args, text", REFUSED, ids=[f"{c[0]}-{i}" for i, c in enumerate(REFUSED)])
def test_non_finite_result_of_finite_inputs_is_refused(integrators, name, args, text):
    with pytest.raises(ValueError) as e:
        getattr(integrators, name)(*args)
    assert str(e.value) == text


def test_lissajous_amplitude_short_of_overflow(integrators):
    # 1 km over a length unit of 1e-300 km: x − x_l = A / sqrt(y_ratio² + 1)
    # at phase 0, and vy = −y_ratio·omega_xy·(x − x_l).
    x_l, omega_xy, _, y_ratio = integrators.collinear_center_modes_py(MU_EM, 1)
    states, _, _ = integrators.lissajous_bounded_trajectory_py(MU_EM, 1, 1e-300, 1.0, 1.0, 0.0, 0.0, 1, 10)
    ax = 1e300 / math.sqrt(y_ratio**2 + 1.0)
    assert states[0][0] == pytest.approx(ax, rel=4e-16)
    assert states[0][4] == pytest.approx(-y_ratio * omega_xy * ax, rel=8e-16)
    assert all(math.isfinite(v) for s in states for v in s)
