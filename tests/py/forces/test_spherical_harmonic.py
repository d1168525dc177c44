"""spherical_harmonic_accel against closed forms (point mass, J2, the order-1
terms with the Condon-Shortley phase) and against pyshtools for a higher
degree field."""
import math

import numpy as np
import pytest

MU = 398600.4418
R = 6378.1363


def flat(degree, entries):
    """Coefficient array of a field of `degree` with {(n, m): value}."""
    out = [0.0] * (degree + 1) ** 2
    for (n, m), value in entries.items():
        out[n * (degree + 1) + m] = value
    return out


def test_point_mass(integrators):
    r = np.array([5200.0, -3100.0, 2500.0])
    a = integrators.spherical_harmonic_accel(list(r), [1.0], [0.0], MU, R, 0, 0)
    expected = -MU * r / np.linalg.norm(r) ** 3
    # A handful of roundings: 8 ulp of the magnitude.
    assert np.allclose(a, expected, rtol=0, atol=8 * np.finfo(float).eps * np.linalg.norm(expected))


@pytest.mark.parametrize("r", [[7000.0, 0.0, 0.0], [4100.0, -3900.0, 4700.0], [0.0, 0.0, 6900.0]])
def test_j2_against_closed_form(integrators, r):
    j2 = 1.08262668e-3
    c = flat(2, {(2, 0): -j2 / math.sqrt(5.0)})
    a = np.array(integrators.spherical_harmonic_accel(r, c, [0.0] * 9, MU, R, 2, 2))
    x, y, z = r
    rn = math.sqrt(x * x + y * y + z * z)
    k = -1.5 * j2 * MU * R * R / rn**5
    w = 5.0 * z * z / (rn * rn)
    expected = np.array([k * x * (1 - w), k * y * (1 - w), k * z * (3 - w)])
    # The recursion and the closed form differ by tens of roundings.
    assert np.allclose(a, expected, rtol=0, atol=1e-13 * np.linalg.norm(expected))


@pytest.mark.parametrize("r", [[5200.0, -3100.0, 2500.0], [0.0, 0.0, 6900.0], [0.0, 0.0, -7100.0]])
def test_order_one_terms_carry_the_condon_shortley_phase(integrators, r):
    # With P̄11 = −√3·cos φ the potential of C̄11 and S̄11 is
    # U = −√3·mu·R·(C̄11·x + S̄11·y)/r³, whose gradient is below. On the polar
    # axis the longitude term is the limit of this gradient.
    c11, s11 = 2.4e-6, -1.3e-6
    a = np.array(integrators.spherical_harmonic_accel(
        r, flat(1, {(1, 1): c11}), flat(1, {(1, 1): s11}), MU, R, 1, 1))
    rv = np.array(r)
    rn = np.linalg.norm(rv)
    g = np.array([c11, s11, 0.0])
    expected = -math.sqrt(3.0) * MU * R * (g / rn**3 - 3.0 * np.dot(g, rv) * rv / rn**5)
    assert np.allclose(a, expected, rtol=0, atol=1e-13 * np.linalg.norm(expected))


def pyshtools_cartesian(c_geo, s_geo, degree, r):
    """Acceleration from pyshtools (4π-normalized, no Condon-Shortley phase)."""
    pysh = pytest.importorskip("pyshtools")
    cilm = np.zeros((2, degree + 1, degree + 1))
    cilm[0] = np.array(c_geo).reshape(degree + 1, degree + 1)
    cilm[1] = np.array(s_geo).reshape(degree + 1, degree + 1)
    x, y, z = r
    rn = math.sqrt(x * x + y * y + z * z)
    lat = math.degrees(math.asin(z / rn))
    lon = math.degrees(math.atan2(y, x))
    g_r, g_theta, g_phi = pysh.gravmag.MakeGravGridPoint(cilm, MU, R, rn, lat, lon)
    th, ph = math.radians(90.0 - lat), math.radians(lon)
    r_hat = np.array([math.sin(th) * math.cos(ph), math.sin(th) * math.sin(ph), math.cos(th)])
    th_hat = np.array([math.cos(th) * math.cos(ph), math.cos(th) * math.sin(ph), -math.sin(th)])
    ph_hat = np.array([-math.sin(ph), math.cos(ph), 0.0])
    return g_r * r_hat + g_theta * th_hat + g_phi * ph_hat


@pytest.mark.parametrize("degree, order", [(20, 20), (20, 7)])
def test_higher_degree_against_pyshtools(integrators, degree, order):
    rng = np.random.default_rng(20240611)
    row = degree + 1
    c_geo = np.zeros((row, row))
    s_geo = np.zeros((row, row))
    for n in range(row):
        for m in range(min(n, order) + 1):
            c_geo[n, m] = rng.normal() * 1e-6 / (n + 1) ** 2
            s_geo[n, m] = 0.0 if m == 0 else rng.normal() * 1e-6 / (n + 1) ** 2
    c_geo[0, 0] = 1.0
    signs = np.array([(-1.0) ** m for m in range(row)])
    c_cs = (c_geo * signs).ravel().tolist()
    s_cs = (s_geo * signs).ravel().tolist()
    for r in ([6900.0, 1200.0, -800.0], [-3000.0, 4200.0, 5100.0]):
        a = np.array(integrators.spherical_harmonic_accel(r, c_cs, s_cs, MU, R, degree, order))
        ref = pyshtools_cartesian(c_geo.ravel(), s_geo.ravel(), degree, r)
        # Two recursions of degree 20: agreement to 1e-13 of the magnitude.
        assert np.allclose(a, ref, rtol=0, atol=1e-13 * np.linalg.norm(ref))


def test_order_above_degree_and_zonal_only(integrators):
    r = [5200.0, -3100.0, 2500.0]
    c = flat(2, {(0, 0): 1.0, (2, 0): -4.8e-4, (2, 1): 1e-6, (2, 2): 2.4e-6})
    s = flat(2, {(2, 1): 3e-7, (2, 2): -1.4e-6})
    zonal = integrators.spherical_harmonic_accel(r, c, s, MU, R, 2, 0)
    only_zonal = integrators.spherical_harmonic_accel(
        r, flat(2, {(0, 0): 1.0, (2, 0): -4.8e-4}), [0.0] * 9, MU, R, 2, 2)
    assert zonal == only_zonal


@pytest.mark.parametrize("args, message", [
    (([1.0, 0.0], [1.0], [0.0], MU, R, 0, 0), "r must have length 3, got 2"),
    (([1.0, 0.0, 0.0], [0.0] * 8, [0.0] * 9, MU, R, 2, 2),
     "C/S flattened length must be (degree+1)^2 = 9, got C=8 S=9"),
    # Longer arrays are refused too: their rows would not line up.
    (([1.0, 0.0, 0.0], [0.0] * 16, [0.0] * 16, MU, R, 2, 2),
     "C/S flattened length must be (degree+1)^2 = 9, got C=16 S=16"),
    (([1.0, 0.0, 0.0], [0.0] * 9, [0.0] * 4, MU, R, 2, 2),
     "C/S flattened length must be (degree+1)^2 = 9, got C=9 S=4"),
    (([1.0, 0.0, 0.0], [0.0] * 9, [0.0] * 9, MU, R, 2, 3), "order (3) must be <= degree (2)"),
    (([1.0, 0.0, 0.0], [], [], MU, R, 2**64 - 1, 0),
     "degree (18446744073709551615) too large: (degree+1)^2 does not fit in memory"),
    (([1.0, 0.0, 0.0], [], [], MU, R, 2**32, 0),
     "degree (4294967296) too large: (degree+1)^2 does not fit in memory"),
])
def test_argument_checks(integrators, args, message):
    with pytest.raises(ValueError) as err:
        integrators.spherical_harmonic_accel(*args)
    assert str(err.value) == message


def test_negative_degree_overflows(integrators):
    with pytest.raises(OverflowError):
        integrators.spherical_harmonic_accel([1.0, 0.0, 0.0], [1.0], [0.0], MU, R, -1, 0)
