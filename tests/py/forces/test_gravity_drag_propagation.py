"""Gravity-field and drag force tuples propagated by propagate_compiled
against scipy's DOP853 integrating the same physics written here: the J2
closed form, and drag in an Earth-fixed frame given by a binary PCK that the
test writes, with the exponential table and with the NRLMSISE-00 reference
code of the `nrlmsise00` package; an orbit decaying into the Earth ends in
failure at scipy's impact in every propagator."""
import math
import re

import numpy as np
import pytest
import spiceypy
from scipy.integrate import solve_ivp

from forces_truth import ET0, POLE_DEC, POLE_RA, W0, W_RATE

MU = 398600.4418
R_EARTH = 6378.1363
J2 = 1.08262668e-3
# Published 14-layer exponential table: base altitude (km), density (kg/m³).
LAYERS = [(0, 1.225), (25, 4.048e-2), (50, 1.057e-3), (75, 3.313e-5), (100, 5.604e-7),
          (150, 2.384e-9), (200, 2.541e-10), (300, 1.916e-11), (400, 2.803e-12),
          (500, 5.215e-13), (600, 1.189e-13), (700, 3.381e-14), (800, 1.137e-14),
          (900, 4.39e-15)]


def run(m, forces, y0, t_eval, tol=1e-12):
    return m.propagate_compiled(m.RkMethod.PD78, ET0, list(y0), 30.0, tol, list(t_eval),
                                "EARTH", forces, 1000000)


def reference(rhs, y0, t_eval):
    sol = solve_ivp(rhs, (ET0, t_eval[-1]), y0, method="DOP853", rtol=1e-13, atol=1e-12,
                    t_eval=t_eval)
    return sol.y.T


def test_j2_field_tuple(integrators, kernels):
    c = [0.0] * 9
    c[0] = 1.0
    c[6] = -J2 / math.sqrt(5.0)
    field = ("gravity", c, [0.0] * 9, MU, R_EARTH, 2, 2, "J2000", "J2000", "EARTH", "EARTH",
             0, [0.0] * 25, None)

    def rhs(t, y):
        x, yy, z = y[:3]
        r = math.sqrt(x * x + yy * yy + z * z)
        k = -1.5 * J2 * MU * R_EARTH**2 / r**5
        w = 5.0 * z * z / (r * r)
        a = -MU * y[:3] / r**3 + k * np.array([x * (1 - w), yy * (1 - w), z * (3 - w)])
        return np.concatenate([y[3:], a])

    y0 = [7000.0, 0.0, 0.0, 0.0, 5.3, 5.3]
    t_eval = [ET0, ET0 + 3000.0, ET0 + 6000.0]
    out = run(integrators, [field], y0, t_eval)
    ref = reference(rhs, np.array(y0), t_eval)
    # Both integrators run at ~1e-12 relative per step over ~100 steps.
    for ours, truth in zip(out["states"], ref):
        assert np.max(np.abs(np.array(ours[:3]) - truth[:3])) < 1e-6


def exponential_density(alt, f107, ap):
    h = max(alt, 0.0)
    if h >= 1000.0:
        return 0.0
    i = max(k for k, (base, _) in enumerate(LAYERS) if base <= h)
    base, rho = LAYERS[i]
    if i + 1 < len(LAYERS):
        scale = (LAYERS[i + 1][0] - base) / math.log(rho / LAYERS[i + 1][1])
    else:
        scale = 117.8426073097403
    return rho * math.exp((base - h) / scale) * (1 + 0.5 * (f107 - 150) / 150) * (1 + 0.1 * (ap - 15) / 15)


def geodetic(r):
    """Geodetic latitude (deg), longitude (deg), height (km) on WGS-84 by
    iterating to convergence."""
    a, e2 = 6378.137, 0.0066943799901413165
    x, y, z = r
    p = math.hypot(x, y)
    lat = math.atan2(z, p * (1 - e2))
    for _ in range(10):
        n = a / math.sqrt(1 - e2 * math.sin(lat) ** 2)
        h = p / math.cos(lat) - n
        lat = math.atan2(z, p * (1 - e2 * n / (n + h)))
    n = a / math.sqrt(1 - e2 * math.sin(lat) ** 2)
    return math.degrees(lat), math.degrees(math.atan2(y, x)), p / math.cos(lat) - n


@pytest.mark.parametrize("model", ["exponential", "nrlmsise00"])
def test_drag_tuple(integrators, itrf93, model):
    area, mass, cd = 20.0, 400.0, 2.2
    if model == "exponential":
        drag = ("drag", area, mass, cd, "J2000", 180.0, 25.0)
    else:
        ref_model = pytest.importorskip("nrlmsise00._nrlmsise00")
        ap = [15.0, 30.0, 20.0, 10.0, 8.0, 12.0, 9.0]
        drag = ("drag_nrlmsise00", area, mass, cd, "J2000", 160.0, 150.0, ap)

    def density(t, r_fixed):
        if model == "exponential":
            return exponential_density(np.linalg.norm(r_fixed) - R_EARTH, 180.0, 25.0)
        lat, lon, h = geodetic(r_fixed)
        text = spiceypy.et2utc(t, "ISOD", 3)
        hh, mm, ss = text[9:].split(":")
        sec = int(hh) * 3600 + int(mm) * 60 + float(ss)
        flags = [0] + [1] * 23
        flags[9] = -1
        d, _ = ref_model.gtd7d(int(text[:4]), int(text[5:8]), sec, h, lat, lon,
                               sec / 3600 + lon / 15, 150.0, 160.0, ap[0], ap, flags)
        return d[5] * 1000.0

    def rhs(t, y):
        rot = np.array(spiceypy.pxform("ITRF93", "J2000", t))
        r_f, v_f = rot.T @ y[:3], rot.T @ y[3:]
        rho = density(t, r_f)
        a_drag = rot @ (-0.5 * rho * cd * area / mass * 1000.0 * np.linalg.norm(v_f) * v_f)
        a = -MU * y[:3] / np.linalg.norm(y[:3]) ** 3 + a_drag
        return np.concatenate([y[3:], a])

    y0 = [6650.0, 0.0, 0.0, 0.0, 6.2, 4.5]  # about 270 km up
    t_eval = [ET0, ET0 + 600.0]
    out = run(integrators, [("point_mass", MU), drag], y0, t_eval)
    with_drag = reference(rhs, np.array(y0), t_eval)
    no_drag = reference(lambda t, y: np.concatenate([y[3:], -MU * y[:3] / np.linalg.norm(y[:3]) ** 3]),
                        np.array(y0), t_eval)
    effect = np.linalg.norm(with_drag[-1][:3] - no_drag[-1][:3])
    miss = np.linalg.norm(np.array(out["states"][-1][:3]) - with_drag[-1][:3])
    # Drag moves the spacecraft by metres in 10 minutes; the two runs agree
    # to the integrators' accuracy (the one-step geodetic height of the
    # module differs from the iterated one by < 1e-5 km: 2e-7 of the
    # density at this scale height).
    assert effect > 1e-3
    assert miss < 1e-6


# The decaying orbit: 200 km up with A/m = 0.05 m²/kg, into the Earth within
# five hours.
DECAY_DRAG = ("drag", 20.0, 400.0, 2.2, "J2000", 180.0, 25.0)
DECAY_FORCES = [("point_mass", MU), DECAY_DRAG]


def decay_rhs(t, y):
    """Point mass and exponential drag in the test's ITRF93, as the module
    defines them (inertial air, spherical altitude)."""
    rot = np.array(spiceypy.pxform("ITRF93", "J2000", t))
    r_f, v_f = rot.T @ y[:3], rot.T @ y[3:]
    rho = exponential_density(np.linalg.norm(r_f) - R_EARTH, 180.0, 25.0)
    a_drag = rot @ (-0.5 * rho * 2.2 * 20.0 / 400.0 * 1000.0 * np.linalg.norm(v_f) * v_f)
    return np.concatenate([y[3:], -MU * y[:3] / np.linalg.norm(y[:3]) ** 3 + a_drag])


@pytest.fixture(scope="module")
def decay(itrf93):
    """scipy's impact time of the decaying orbit and its state 1000 s before."""
    def altitude(t, y):
        return np.linalg.norm(y[:3]) - R_EARTH
    altitude.terminal = True
    sol = solve_ivp(decay_rhs, (ET0, ET0 + 20000.0), [6578.0, 0, 0, 0, 7.78, 0.3],
                    method="DOP853", rtol=1e-12, atol=1e-9, events=altitude, dense_output=True)
    impact = sol.t_events[0][0]
    return impact, impact - 1000.0, list(sol.sol(impact - 1000.0))


def _segments(m, t0, t1, y0):
    return m.propagate_segments_py("EARTH", DECAY_FORCES, [t0], [t1], [y0], [[t1]], 1e-9)


DECAY_RUNS = {
    "compiled": lambda m, t0, t1, y0: m.propagate_compiled(
        m.RkMethod.PD78, t0, y0, 30.0, 1e-9, [t1], "EARTH", DECAY_FORCES, 1000000),
    "stm": lambda m, t0, t1, y0: m.propagate_compiled_stm_py(
        "EARTH", DECAY_FORCES, (t0, t1), [t1], y0, 1e-9, 1e-9),
    "ias15": lambda m, t0, t1, y0: m.propagate_compiled_ias15_py(
        "EARTH", DECAY_FORCES, (t0, t1), [t1], y0, 1e-9),
    "segments": _segments,
    "lowthrust": lambda m, t0, t1, y0: m.propagate_compiled_lowthrust(
        m.RkMethod.PD78, t0, y0 + [400.0], 30.0, 1e-9, [t1], "EARTH", DECAY_FORCES,
        (1.0, 300.0, 0.0, 1.0, 0.0, 0.0), 1000000),
    "lowthrust_sensitivity": lambda m, t0, t1, y0: m.propagate_compiled_lowthrust_sensitivity(
        m.RkMethod.PD78, t0, y0 + [400.0], 30.0, 1e-9, [t1], "EARTH", DECAY_FORCES,
        (1.0, 300.0, 0.0, 0.0, 0.0), 1000000),
    "lowthrust_shooting": lambda m, t0, t1, y0: m.lowthrust_shooting_evaluate_py(
        [[0.0, 0.0, 0.0]] * 4, t0, t1, y0 + [400.0], "EARTH", DECAY_FORCES, 1.0, 300.0, True),
}


@pytest.mark.parametrize("name", DECAY_RUNS)
def test_an_orbit_decaying_into_the_earth_ends_in_failure(integrators, decay, monkeypatch,
                                                         name):
    monkeypatch.setenv("TAVEX_MS_PARALLEL", "0")  # no cache: SPICE on this thread only
    impact, t0, y0 = decay
    with pytest.raises(RuntimeError) as caught:
        DECAY_RUNS[name](integrators, t0, ET0 + 20000.0, y0)
    found = re.search(r"drag evaluated below the Earth's surface: altitude (\S+) km at t=(\S+)$",
                      str(caught.value))
    assert found, str(caught.value)
    altitude, t = float(found.group(1)), float(found.group(2))
    # The failing evaluation lies on the orbit at scipy's impact: a step whose
    # stages stray below the surface is retried shorter, so the runs close in
    # on it by ever shorter steps (the orbit sinks by ~1e-2 km in 0.1 s there).
    assert -0.01 < altitude < 0.0
    assert abs(t - impact) < 0.1


def test_a_trial_step_straying_below_the_surface_is_retried_shorter(integrators, itrf93):
    # The STM driver's first trial step is the whole span: its stages land
    # thousands of km inside the Earth while the orbit stays 400 km up.
    y0 = [6778.0, 0.0, 0.0, 0.0, 7.67, 0.0]
    t1 = ET0 + 10000.0
    out = integrators.propagate_compiled_stm_py("EARTH", DECAY_FORCES, (ET0, t1), [t1], y0,
                                                1e-10, 1e-10)
    truth = reference(decay_rhs, np.array(y0), [ET0, t1])[-1]
    # PD78 at 1e-10 per step against DOP853 at 1e-13 over ~100 steps.
    np.testing.assert_allclose(out["states"][0][:3], truth[:3], rtol=0, atol=1e-6)
