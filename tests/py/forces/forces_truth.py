"""Two-body truth for the force tests: Kepler's equation solved by Newton."""
import math

import numpy as np

MU_EARTH = 398600.4418  # km^3/s^2, EGM96/WGS-84 value

# The test PCK of the `itrf93` fixture (conftest.py): an Earth-fixed frame for
# ITRF93 over ET0 ± 1 day, right ascension and declination of the pole fixed,
# prime meridian turning at the sidereal rate (rad, rad/s).
ET0 = 4.0e8
POLE_RA, POLE_DEC, W0, W_RATE = 0.01, 1.55, 1.3, 7.2921158553e-5


def kepler_state(a, e, mu, t, inclination=0.0):
    """State at time t (s) after periapsis of an ellipse in the x-y plane,
    tilted about x by `inclination` (rad)."""
    n = math.sqrt(mu / a**3)
    m = n * t
    ecc_anomaly = m
    for _ in range(50):
        delta = (ecc_anomaly - e * math.sin(ecc_anomaly) - m) / (1 - e * math.cos(ecc_anomaly))
        ecc_anomaly -= delta
        if abs(delta) < 1e-16:
            break
    cos_e, sin_e = math.cos(ecc_anomaly), math.sin(ecc_anomaly)
    b = a * math.sqrt(1 - e * e)
    x, y = a * (cos_e - e), b * sin_e
    edot = n / (1 - e * cos_e)
    vx, vy = -a * sin_e * edot, b * cos_e * edot
    ci, si = math.cos(inclination), math.sin(inclination)
    return np.array([x, y * ci, y * si, vx, vy * ci, vy * si])
