"""Lambert solves checked against two-body truth: the solved departure
velocity, propagated by an independent Kepler propagator for tof, must reach
rf with the solved arrival velocity."""
import math

import numpy as np
import pytest

from scipy.optimize import brentq, minimize_scalar

from search_truth import (kepler_propagate, kepler_propagate_mp, lambert_universal_mp,
                          two_body_flight)

MU_EARTH = 398600.4418  # km^3/s^2


def test_curtis_example(integrators):
    # Curtis, Orbital Mechanics for Engineering Students, Example 5.2
    # (mu = 398600 km^3/s^2): velocities printed to 4-5 significant digits.
    out = integrators.lambert_izzo_py(
        [5000.0, 10000.0, 2100.0], [-14600.0, 2500.0, 7000.0], 3600.0, 398600.0, False, 0
    )
    assert list(out) == ["v0", "vf", "n_iter"]
    np.testing.assert_allclose(out["v0"], [-5.9925, 1.9254, 3.2456], atol=5e-5)
    np.testing.assert_allclose(out["vf"], [-3.3125, -4.1966, -0.38529], atol=5e-5)
    assert 1 <= out["n_iter"] <= 15


def _random_cases():
    rng = np.random.default_rng(20260)
    cases = []
    for k in range(24):
        r0 = rng.normal(size=3) * 7000 + np.array([8000.0, 0, 0])
        rf = rng.normal(size=3) * 9000
        revs = k % 3
        long_way = bool(k % 2)
        # Circular period at the mean radius sets the time scale.
        a = 0.5 * (np.linalg.norm(r0) + np.linalg.norm(rf))
        period = 2 * math.pi * math.sqrt(a**3 / MU_EARTH)
        tof = period * (revs + rng.uniform(0.3, 1.5)) if revs else period * rng.uniform(0.05, 2.0)
        cases.append((r0, rf, tof, revs, long_way))
    return cases


@pytest.mark.parametrize("r0, rf, tof, revs, long_way", _random_cases())
def test_solution_reaches_rf_in_tof(integrators, r0, rf, tof, revs, long_way):
    try:
        out = integrators.lambert_izzo_py(list(r0), list(rf), tof, MU_EARTH, long_way, revs)
    except ValueError as e:
        # Only a multi-revolution time below the minimum may be refused.
        assert revs >= 1 and "最小时间" in str(e)
        return
    r, v = kepler_propagate(r0, out["v0"], tof, MU_EARTH)
    # Householder tolerance 1e-5 in x, third order: the converged x is far
    # more accurate; 1e-7 relative covers the propagator's own rounding.
    scale = np.linalg.norm(rf)
    np.testing.assert_allclose(r, rf, atol=1e-7 * scale)
    np.testing.assert_allclose(v, out["vf"], atol=1e-7 * np.linalg.norm(out["vf"]))
    # Sense of motion: the short way runs about +h, the long way about -h.
    h = np.cross(r0, rf)
    hv = np.cross(r0, out["v0"])
    assert (h @ hv > 0) != long_way


# From low orbit to 9 300 km, 57 degrees on: an hour, four months, and flight
# times so long that x sits within 1e-6 of -1 (1e-9 at 1e13 s), where T(x)
# is so steep that the plain iterations step beyond x = -1, or closer to -1
# than doubles can tell (1e22 s and on), where the velocities are those of
# the nearest x and still agree with the exact ones to rounding.
@pytest.mark.parametrize("tof", [3000.0, 1e7, 1e10, 1e13, 1e22, 1e30])
def test_solution_agrees_with_high_precision(integrators, tof):
    r0, rf = [7000.0, 0.0, 0.0], [4862.720752813258, 7573.238863271068, 2700.0]
    out = integrators.lambert_izzo_py(r0, rf, tof, MU_EARTH, False, 0)
    v0, vf = lambert_universal_mp(r0, rf, tof, MU_EARTH)
    # Truth to 50 digits; a converged solve holds x to rounding, and the
    # velocities then carry some tens of ulps.
    np.testing.assert_allclose(out["v0"], v0, rtol=0, atol=1e-12 * np.linalg.norm(v0))
    np.testing.assert_allclose(out["vf"], vf, rtol=0, atol=1e-12 * np.linalg.norm(vf))
    assert integrators.lambert_batch_py([r0 + rf], [tof], MU_EARTH, False, 0) == [out]


def _long_flights(n, seed=48):
    """(r0, rf, tof, mu, long_way): zero-revolution flights between 6 600 and
    42 000 km with T* = tof sqrt(2 mu / s^3) log-uniform from 2e4 to 1e7,
    where 1 + x runs from 1e-3 down to 5e-6, after two fixed ones: a flight
    between positions of about half a unit with mu = 1, and one of T* 2.4e4."""
    rng = np.random.default_rng(seed)
    cases = [([0.010144646253994105, 0.4034232646057211, 0.3633622868271182],
              [-0.24891214160545463, -0.4405562449975576, 0.475927242574998],
              78823.71628166578, 1.0, True),
             ([7332.387132021959, 17917.058708276545, -5089.4920931358465],
              [-1467.370908813508, -3830.6218724468854, -5308.438698422568],
              107371898.61764088, MU_EARTH, True)]
    for _ in range(n - len(cases)):
        r0, rf = (rng.uniform(6600.0, 42000.0) * u / np.linalg.norm(u)
                  for u in rng.normal(size=(2, 3)))
        s = 0.5 * (np.linalg.norm(r0) + np.linalg.norm(rf) + np.linalg.norm(rf - r0))
        tof = 10 ** rng.uniform(math.log10(2e4), 7) / math.sqrt(2 * MU_EARTH / s**3)
        cases.append((list(r0), list(rf), tof, MU_EARTH, bool(rng.integers(2))))
    return cases


def test_long_flights_reach_rf_to_the_limit_of_doubles(integrators):
    eps = np.finfo(float).eps
    for k, (r0, rf, tof, mu, long_way) in enumerate(_long_flights(1000)):
        out = integrators.lambert_izzo_py(r0, rf, tof, mu, long_way, 0)
        v0, vf = np.array(out["v0"]), np.array(out["vf"])
        r = kepler_propagate_mp(r0, v0, tof, mu)  # exact to 40 digits
        # The limit that doubles set: a relative change e of v0 changes the
        # energy E = |v0|^2 / 2 - mu / |r0| by e |v0|^2, the period by
        # 1.5 e |v0|^2 / |E| of itself (Kepler's third law), and so the
        # arrival, at the end of a flight of nearly a period, by |vf| tof
        # times that. Rounding v0 to doubles alone makes e up to sqrt(3)/2
        # eps; the rounding of x and of the geometry add about as much.
        energy = v0 @ v0 / 2 - mu / np.linalg.norm(r0)
        lever = 1.5 * np.linalg.norm(vf) * tof * (v0 @ v0) / abs(energy)
        miss = np.linalg.norm(r - rf)
        assert miss <= 4 * eps * lever, (k, r0, rf, tof, mu, long_way, miss / (eps * lever))
        if k < 20:
            # The batch and the porkchop grid solve it alike.
            assert integrators.lambert_batch_py([r0 + rf], [tof], mu, long_way, 0) == [out]
            dv1, dv2 = integrators.porkchop_grid_states_py(r0 + [0.0] * 3, rf + [0.0] * 3,
                                                           [tof], mu, long_way, 0)
            assert dv1 == [pytest.approx(np.linalg.norm(v0), rel=4 * eps)]
            assert dv2 == [pytest.approx(np.linalg.norm(vf), rel=4 * eps)]


# Flights of T* 2.1e4 to 2.4e4 whose arrival moves by 3e8 to 4.4e8 times a
# relative change of v0: the exact solution rounded to doubles misses rf by
# 0.5e-8 to 1.1e-8 of |rf| (mpmath), velocities formed in doubles from the
# converged x by 1.4e-7 and more.
@pytest.mark.parametrize("r0, rf, tof, long_way", [
    ([18863.155648816628, -32525.45858157115, 15816.540214262663],
     [-6836.052379399895, 4410.134333246363, 1764.9092416086899], 278085600.63355327, False),
    ([9831.004795858329, -26921.199671728013, 3639.872098735852],
     [-2133.837216650762, 6898.360116980522, -2787.681857309394], 170305671.7417065, False),
    ([-5131.140758092489, 34983.206937429204, -11028.402829271825],
     [-3343.141234119444, -3476.806349747928, -5641.126445232872], 202233439.1960024, True),
])
def test_flights_most_sensitive_to_v0_miss_rf_by_little_more_than_rounding(
        integrators, r0, rf, tof, long_way):
    out = integrators.lambert_izzo_py(r0, rf, tof, MU_EARTH, long_way, 0)
    r = kepler_propagate_mp(r0, out["v0"], tof, MU_EARTH)
    # The solve's own time test allows 3e-8 of |rf|; the rounding of the
    # exact velocities adds the 1e-8 above.
    assert np.linalg.norm(r - rf) <= 4e-8 * np.linalg.norm(rf)



# Lambert's problem keeps its form in any units: lengths times L and times
# times T (mu times L^3 / T^2) give velocities times L / T. In these units
# mu s, or the square of a speed times a time, leaves the range of doubles.
@pytest.mark.parametrize("length, time", [(1e-100, 1.0), (1e-100, 1e-30), (1e60, 1e-30)])
def test_units_far_from_km_and_s_give_the_same_flight(integrators, length, time):
    r0, rf, tof, mu = [5000.0, 10000.0, 2100.0], [-14600.0, 2500.0, 7000.0], 3600.0, 398600.0
    in_km = integrators.lambert_izzo_py(r0, rf, tof, mu, False, 0)
    out = integrators.lambert_izzo_py([c * length for c in r0], [c * length for c in rf],
                                      tof * time, mu * length**3 / time**2, False, 0)
    # The scaled inputs carry an ulp of rounding each; the solve is well
    # conditioned here.
    for key in ("v0", "vf"):
        np.testing.assert_allclose(np.array(out[key]) * time / length, in_km[key], rtol=1e-13)

def test_long_way_quarter_turn_is_270_degrees(integrators):
    r0, rf = [7000.0, 0.0, 0.0], [0.0, 7000.0, 0.0]
    tof = 2 * math.pi * math.sqrt(7000.0**3 / MU_EARTH) * 0.75
    out = integrators.lambert_izzo_py(r0, rf, tof, MU_EARTH, True, 0)
    # On the circle of radius 7000 three quarters of a period back the other
    # way: clockwise motion, circular speed.
    v_circ = math.sqrt(MU_EARTH / 7000.0)
    np.testing.assert_allclose(out["v0"], [0.0, -v_circ, 0.0], atol=1e-9 * v_circ)
    np.testing.assert_allclose(out["vf"], [v_circ, 0.0, 0.0], atol=1e-9 * v_circ)


OFF_PLANE = np.array([1.0, 0.0, 1.0]) / math.sqrt(2.0)
# Antiparallel along it, 1 - c/s rounds to an ulp instead of 0.
SKEW = np.array([1.0, 1.0, 1.0]) / math.sqrt(3.0)


@pytest.mark.parametrize("r0, rf, tof, long_way", [
    # Antiparallel off the xy-plane: the plane is open, its tangential
    # direction must still be a unit vector.
    (7000 * OFF_PLANE, -9000 * OFF_PLANE, 5000.0, False),
    (7000 * OFF_PLANE, -9000 * OFF_PLANE, 5000.0, True),
    (7000 * SKEW, -9000 * SKEW, 5000.0, False),
    (np.array([0, 0, 7000.0]), np.array([0, 0, -9000.0]), 3000.0, False),
    (np.array([0, 0, -7000.0]), np.array([0, 0, 9000.0]), 8000.0, True),
    # Same direction: the arc is radial, up and back down through rf.
    (np.array([0, 0, 7000.0]), np.array([0, 0, 7600.0]), 300.0, False),
    (np.array([7000.0, 0, 0]), np.array([9000.0, 0, 0]), 20000.0, False),
])
def test_collinear_positions_reach_rf(integrators, r0, rf, tof, long_way):
    out = integrators.lambert_izzo_py(list(r0), list(rf), tof, MU_EARTH, long_way, 0)
    r, v = two_body_flight(r0, out["v0"], tof, MU_EARTH)
    # DOP853 at rtol 1e-12 over less than one turn: ~1e-11 relative.
    np.testing.assert_allclose(r, rf, atol=1e-10 * np.linalg.norm(rf))
    np.testing.assert_allclose(v, out["vf"], atol=1e-10 * np.linalg.norm(out["vf"]))


SAME_WAY_TEXT = "lambert_izzo: r0 与 rf 同向，长程或多圈转移无解"


# A conic (h != 0) crosses a direction at one radius only, so positions in
# the same direction are joined by the radial line alone; its long way and
# its revolutions pass through the centre, which no flight survives.
@pytest.mark.parametrize("r0, rf, long_way, revs", [
    ([7000.0, 0, 0], [9000.0, 0, 0], True, 0),
    ([9000.0, 0, 0], [7000.0, 0, 0], True, 2),
    ([7000.0, 0, 0], [9000.0, 0, 0], False, 1),
    (list(7000 * SKEW), list(9000 * SKEW), True, 0),  # directions equal to rounding
    ([7000.0, 0, 0], [7000.0 + 1e-9, 0, 0], True, 3),  # nearly coincident
    ([7000.0, 0, 0], [7000.0, 1e-11, 0], True, 3),
])
def test_same_direction_long_way_or_revolutions_is_refused(integrators, r0, rf, long_way, revs):
    tof = 20000.0 * (revs + 1)
    with pytest.raises(ValueError) as e:
        integrators.lambert_izzo_py(r0, rf, tof, MU_EARTH, long_way, revs)
    assert str(e.value) == SAME_WAY_TEXT
    assert integrators.lambert_batch_py([r0 + rf], [tof], MU_EARTH, long_way, revs) == [None]
    dv1, dv2 = integrators.porkchop_grid_states_py(
        r0 + [0.0] * 3, rf + [0.0] * 3, [tof], MU_EARTH, long_way, revs)
    assert math.isnan(dv1[0]) and math.isnan(dv2[0])


def test_antiparallel_plane_normal_is_z(integrators):
    r0, rf = [7000.0, 0, 0], [-9000.0, 0, 0]
    out = integrators.lambert_izzo_py(r0, rf, 5000.0, MU_EARTH, False, 0)
    assert out["v0"][2] == 0.0
    assert out["v0"][1] > 0  # about +z
    r, _ = kepler_propagate(r0, out["v0"], 5000.0, MU_EARTH)
    np.testing.assert_allclose(r, rf, atol=1e-7 * 9000)


def test_multi_revolution_minimum_time(integrators):
    r0, rf = [7000.0, 0, 0], [0.0, 8000.0, 0]
    period = 2 * math.pi * math.sqrt(7500.0**3 / MU_EARTH)
    with pytest.raises(ValueError) as e:
        integrators.lambert_izzo_py(r0, rf, 0.5 * period, MU_EARTH, False, 1)
    assert str(e.value) == "lambert_izzo: tof 低于 1 圈转移的最小时间，无解"
    out = integrators.lambert_izzo_py(r0, rf, 1.6 * period, MU_EARTH, False, 1)
    r, _ = kepler_propagate(r0, out["v0"], 1.6 * period, MU_EARTH)
    np.testing.assert_allclose(r, rf, atol=1e-7 * 8000)


def lagrange_minimum_tof(r0, rf, revs, mu, long_way):
    """Minimum time of flight of `revs` revolutions from Lagrange's equation
    in the semi-major axis a >= s/2 (Battin, An Introduction to the
    Mathematics and Methods of Astrodynamics, sect. 6.2), both branches."""
    r0, rf = np.asarray(r0, float), np.asarray(rf, float)
    c = np.linalg.norm(rf - r0)
    s = 0.5 * (np.linalg.norm(r0) + np.linalg.norm(rf) + c)

    def t(log_a, upper):
        a = 0.5 * s * math.exp(log_a)
        alpha = 2 * math.asin(math.sqrt(s / (2 * a)))
        beta = 2 * math.asin(math.sqrt((s - c) / (2 * a)))
        if upper:
            alpha = 2 * math.pi - alpha
        if long_way:  # transfer angle above pi
            beta = -beta
        return math.sqrt(a**3 / mu) * (2 * math.pi * revs + alpha - math.sin(alpha)
                                       - (beta - math.sin(beta)))

    return min(minimize_scalar(t, bounds=(0.0, 6.0), args=(upper,), method="bounded",
                               options=dict(xatol=1e-12)).fun for upper in (False, True))


@pytest.mark.parametrize("angle_deg, radius, revs, long_way", [
    (359.0, 1.0, 1, True),  # near a full turn: lambda close to -1
    (359.9, 1.3, 2, True),
    (90.0, 1.3, 1, False),
    (200.0, 1.3, 3, True),
])
def test_minimum_time_threshold(integrators, angle_deg, radius, revs, long_way):
    r0 = [1.0, 0.0, 0.0]
    a = math.radians(angle_deg)
    rf = [radius * math.cos(a), radius * math.sin(a), 0.0]
    t_min = lagrange_minimum_tof(r0, rf, revs, 1.0, long_way)
    # The bounded search finds the minimum to ~1e-9 relative; the threshold
    # is probed 1e-6 either side of it.
    with pytest.raises(ValueError) as e:
        integrators.lambert_izzo_py(r0, rf, t_min * (1 - 1e-6), 1.0, long_way, revs)
    assert str(e.value) == f"lambert_izzo: tof 低于 {revs} 圈转移的最小时间，无解"
    tof = t_min * (1 + 1e-6)
    out = integrators.lambert_izzo_py(r0, rf, tof, 1.0, long_way, revs)
    r, v = two_body_flight(r0, out["v0"], tof, 1.0)
    np.testing.assert_allclose(r, rf, atol=1e-7)


def test_revolutions_return_the_right_branch_as_documented(integrators):
    # Both one-revolution arcs from Lagrange's equation in a (Battin, sect.
    # 6.2): the solve returns one of them, the one of larger semi-major axis
    # here, and its docstring must not call that branch the low-energy one.
    r0, rf, tof, mu = [1.0, 0.0, 0.0], [0.0, 1.5, 0.0], 12.0, 1.0
    c = math.dist(r0, rf)
    s = 0.5 * (1.0 + 1.5 + c)

    def miss(a, upper):
        alpha = 2 * math.asin(math.sqrt(s / (2 * a)))
        beta = 2 * math.asin(math.sqrt((s - c) / (2 * a)))
        if upper:
            alpha = 2 * math.pi - alpha
        return math.sqrt(a**3 / mu) * (2 * math.pi + alpha - math.sin(alpha)
                                       - (beta - math.sin(beta))) - tof

    grid = 0.5 * s * np.exp(np.linspace(0.0, 3.0, 3001))
    roots = sorted(brentq(miss, lo, hi, args=(upper,), xtol=1e-14)
                   for upper in (False, True) for lo, hi in zip(grid[:-1], grid[1:])
                   if miss(lo, upper) * miss(hi, upper) < 0)
    assert len(roots) == 2  # 1.1198 and 1.3548
    out = integrators.lambert_izzo_py(r0, rf, tof, mu, False, 1)
    a = 1.0 / (2.0 / 1.0 - np.dot(out["v0"], out["v0"]) / mu)  # vis-viva
    assert a == pytest.approx(roots[1], rel=1e-9)
    doc = integrators.lambert_izzo_py.__doc__
    assert "右支" in doc and "低能" not in doc


@pytest.mark.parametrize(
    "r0, rf, tof, mu, text",
    [
        ([7000.0, 0, 0], [0, 7000.0, 0], 0.0, MU_EARTH, "lambert_izzo: tof/mu 必须为正，r0/rf 必须非零"),
        ([7000.0, 0, 0], [0, 7000.0, 0], -5.0, MU_EARTH, "lambert_izzo: tof/mu 必须为正，r0/rf 必须非零"),
        ([7000.0, 0, 0], [0, 7000.0, 0], 100.0, 0.0, "lambert_izzo: tof/mu 必须为正，r0/rf 必须非零"),
        ([0.0, 0, 0], [0, 7000.0, 0], 100.0, MU_EARTH, "lambert_izzo: tof/mu 必须为正，r0/rf 必须非零"),
        ([7000.0, 1, 2], [7000.0, 1, 2], 100.0, MU_EARTH, "lambert_izzo: r0 与 rf 重合，弦长为零"),
        # NaN and infinite numbers are refused by name before the solve.
        ([7000.0, 0, 0], [0, 7000.0, 0], math.nan, MU_EARTH, "tof must be finite, got NaN"),
        ([7000.0, 0, 0], [0, 7000.0, 0], 100.0, math.inf, "mu must be finite, got inf"),
        ([7000.0, 0, math.nan], [0, 7000.0, 0], 100.0, MU_EARTH, "r0[2] must be finite, got NaN"),
    ],
)
def test_failures(integrators, r0, rf, tof, mu, text):
    with pytest.raises(ValueError) as e:
        integrators.lambert_izzo_py(r0, rf, tof, mu, False, 0)
    assert str(e.value) == text


# Short flights, down to T* = tof sqrt(2 mu / s^3) rounding to 0 (a tof or
# a mu of 5e-324), below the time of every arc: a direct arc is returned only
# where it reaches rf. Arcs this fast are nearly straight lines, so that
# rounding moves the arrival by a few ulps of |rf| (long-way ones that pass
# through the central body are left out: there no double of v0 need reach
# rf, see README).
@pytest.mark.parametrize("tof, mu, long_way", [
    (1e-5, MU_EARTH, False), (1e-7, MU_EARTH, False),
    (5e-324, MU_EARTH, False), (5e-324, MU_EARTH, True), (100.0, 5e-324, True)])
def test_short_flights_reach_rf_or_are_refused(integrators, tof, mu, long_way):
    r0, rf = [7000.0, 0.0, 0.0], [-3000.0, 8000.0, 100.0]
    try:
        out = integrators.lambert_izzo_py(r0, rf, tof, mu, long_way, 0)
    except ValueError as e:
        assert str(e) == "lambert_izzo: Householder 迭代不收敛"
        assert integrators.lambert_batch_py([r0 + rf], [tof], mu, long_way, 0) == [None]
        return
    r = np.array(kepler_propagate_mp(r0, out["v0"], tof, mu), dtype=float)
    assert np.linalg.norm(r - rf) <= 1e-13 * np.linalg.norm(rf), out


def test_argument_checks(integrators):
    with pytest.raises(ValueError, match=r"^r0/rf must have length 3, got 2 and 3$"):
        integrators.lambert_izzo_py([1.0, 2.0], [1.0, 2.0, 3.0], 1.0, 1.0, False, 0)
    with pytest.raises(OverflowError):
        integrators.lambert_izzo_py([1.0, 0, 0], [0, 1.0, 0], 1.0, 1.0, False, 2**32)
    with pytest.raises(TypeError, match="revs"):
        integrators.lambert_izzo_py([1.0, 0, 0], [0, 1.0, 0], 1.0, 1.0, False, 1.5)


def test_batch_order_and_failures(integrators):
    g1 = [7000.0, 0, 0, 0, 7000.0, 0]
    g2 = [7000.0, 0, 0, -8000.0, 1000.0, 0]
    tofs = [1500.0, -1.0, 4000.0]
    out = integrators.lambert_batch_py([g1, g2], tofs, MU_EARTH, False, 0)
    assert len(out) == 6
    assert out[1] is None and out[4] is None
    for g, geom in enumerate([g1, g2]):
        for j, tof in enumerate(tofs):
            if tof < 0:
                continue
            item = out[g * 3 + j]
            assert item == integrators.lambert_izzo_py(geom[:3], geom[3:], tof, MU_EARTH, False, 0)
            r, _ = kepler_propagate(geom[:3], item["v0"], tof, MU_EARTH)
            np.testing.assert_allclose(r, geom[3:], atol=1e-7 * 8100)
    assert integrators.lambert_batch_py([], tofs, MU_EARTH, False, 0) == []
    assert integrators.lambert_batch_py([g1], [], MU_EARTH, False, 0) == []
    with pytest.raises(ValueError, match=r"^each geometry must have length 6 \[r0, rf\], got 5$"):
        integrators.lambert_batch_py([g1, g1[:5], [1.0] * 7], tofs, MU_EARTH, False, 0)
