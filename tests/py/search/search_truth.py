"""Independent truths for the search tests: a universal-variable Kepler
propagator (Curtis, Orbital Mechanics for Engineering Students, Algorithms
3.3 and 3.4), a scipy integration of the two-body equations, and a
brute-force nearest-sample search in numpy."""
import math

import numpy as np
from scipy.integrate import solve_ivp


def _stumpff(z):
    if z > 1e-8:
        s = math.sqrt(z)
        return (1.0 - math.cos(s)) / z, (s - math.sin(s)) / s**3
    if z < -1e-8:
        s = math.sqrt(-z)
        return (math.cosh(s) - 1.0) / -z, (math.sinh(s) - s) / s**3
    # Series about z = 0: C = 1/2 - z/24, S = 1/6 - z/120.
    return 0.5 - z / 24.0, 1.0 / 6.0 - z / 120.0


def kepler_propagate(r0, v0, dt, mu):
    """State after dt on the two-body orbit through (r0, v0)."""
    r0 = np.asarray(r0, float)
    v0 = np.asarray(v0, float)
    rn = np.linalg.norm(r0)
    vr = r0 @ v0 / rn
    alpha = 2.0 / rn - v0 @ v0 / mu
    sqmu = math.sqrt(mu)
    chi = sqmu * abs(alpha) * dt if alpha > 0 else sqmu * dt / rn
    for _ in range(200):
        z = alpha * chi * chi
        c, s = _stumpff(z)
        f = (rn * vr / sqmu) * chi * chi * c + (1 - alpha * rn) * chi**3 * s + rn * chi - sqmu * dt
        df = (rn * vr / sqmu) * chi * (1 - alpha * chi * chi * s) + (1 - alpha * rn) * chi * chi * c + rn
        step = f / df
        chi -= step
        if abs(step) <= 1e-14 * max(1.0, abs(chi)):
            break
    z = alpha * chi * chi
    c, s = _stumpff(z)
    f = 1 - chi * chi / rn * c
    g = dt - chi**3 / sqmu * s
    r = f * r0 + g * v0
    r_norm = np.linalg.norm(r)
    fdot = sqmu / (r_norm * rn) * (alpha * chi**3 * s - chi)
    gdot = 1 - chi * chi / r_norm * c
    return r, fdot * r0 + gdot * v0


def two_body_flight(r0, v0, dt, mu):
    """State after dt from (r0, v0) under r'' = -mu r/|r|^3, integrated by
    scipy's DOP853 at rtol 1e-12 (about 1e-11 relative after a few turns)."""
    def f(t, s):
        r = s[:3]
        return np.concatenate([s[3:], -mu * r / np.linalg.norm(r) ** 3])
    scale = np.linalg.norm(r0)
    y0 = np.concatenate([np.asarray(r0, float), np.asarray(v0, float)])
    sol = solve_ivp(f, (0.0, dt), y0, method="DOP853", rtol=1e-12, atol=1e-14 * scale)
    return sol.y[:3, -1], sol.y[3:, -1]


def nearest_samples(traj, orbit):
    """(distance, orbit index) per trajectory sample by brute force."""
    t = np.asarray(traj, float).reshape(-1, 6)[:, :3]
    o = np.asarray(orbit, float).reshape(-1, 6)[:, :3]
    if len(o) == 0:
        return np.full(len(t), np.inf), np.zeros(len(t), int)
    d = np.linalg.norm(t[:, None, :] - o[None, :, :], axis=2)
    return d.min(axis=1), d.argmin(axis=1)
