"""Independent truths for the search tests: a universal-variable Kepler
propagator (Curtis, Orbital Mechanics for Engineering Students, Algorithms
3.3 and 3.4) in doubles and in mpmath, a universal-variable Lambert solve in
mpmath (Curtis, Algorithm 5.2), a scipy integration of the two-body
equations, and a brute-force nearest-sample search in numpy."""
import math

import mpmath as mp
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


def _stumpff_mp(z):
    """Stumpff functions C(z), S(z) in the working precision of mpmath."""
    if z == 0:
        return mp.mpf(1) / 2, mp.mpf(1) / 6
    if z > 0:
        q = mp.sqrt(z)
        return (1 - mp.cos(q)) / z, (q - mp.sin(q)) / q**3
    q = mp.sqrt(-z)
    return (mp.cosh(q) - 1) / -z, (mp.sinh(q) - q) / q**3


def lambert_universal_mp(r0, rf, tof, mu, dps=50):
    """(v0, vf) of the direct, short-way Lambert arc in `dps` digits: the
    universal variable z found by bisection on F(z) = 0 over the elliptic and
    hyperbolic range below 4 pi^2 (Curtis, Algorithm 5.2)."""
    with mp.workdps(dps):
        p1, p2 = [mp.mpf(c) for c in r0], [mp.mpf(c) for c in rf]
        r1, r2 = mp.norm(p1), mp.norm(p2)
        dtheta = mp.acos(mp.fsum(a * b for a, b in zip(p1, p2)) / (r1 * r2))
        big_a = mp.sin(dtheta) * mp.sqrt(r1 * r2 / (1 - mp.cos(dtheta)))

        def y(z):
            c, s = _stumpff_mp(z)
            return r1 + r2 + big_a * (z * s - 1) / mp.sqrt(c)

        def miss(z):  # increasing in z; -inf where y < 0 (no arc)
            c, s = _stumpff_mp(z)
            yz = y(z)
            if yz < 0:
                return -mp.inf
            return (yz / c) ** mp.mpf(1.5) * s + big_a * mp.sqrt(yz) - mp.sqrt(mu) * tof

        lo, gap = mp.mpf(-1), mp.mpf(1)
        while miss(lo) > 0:
            lo *= 2
        while miss(4 * mp.pi**2 - gap) < 0:
            gap /= 4
        hi = 4 * mp.pi**2 - gap
        for _ in range(4 * dps):  # 2^-200 of the bracket
            mid = (lo + hi) / 2
            lo, hi = (mid, hi) if miss(mid) < 0 else (lo, mid)
        yz = y((lo + hi) / 2)
        f, g, gdot = 1 - yz / r1, big_a * mp.sqrt(yz / mu), 1 - yz / r2
        v0 = [float((b - f * a) / g) for a, b in zip(p1, p2)]
        vf = [float((gdot * b - a) / g) for a, b in zip(p1, p2)]
        return np.array(v0), np.array(vf)


def kepler_propagate_mp(r0, v0, dt, mu, dps=40):
    """Position after dt on the two-body orbit through (r0, v0), in `dps`
    digits: the universal-variable Kepler equation (Curtis, Algorithm 3.3)
    solved by Newton steps kept inside a bracket, since F rises with chi
    (dF/dchi = |r| > 0); then the Lagrange coefficients f and g."""
    with mp.workdps(dps):
        p0, w0 = [mp.mpf(c) for c in r0], [mp.mpf(c) for c in v0]
        mu, dt = mp.mpf(mu), mp.mpf(dt)
        rn = mp.sqrt(mp.fsum(c * c for c in p0))
        vr = mp.fsum(a * b for a, b in zip(p0, w0)) / rn
        alpha = 2 / rn - mp.fsum(c * c for c in w0) / mu
        sqmu = mp.sqrt(mu)

        def f_and_r(chi):
            c, s = _stumpff_mp(alpha * chi * chi)
            k = rn * vr / sqmu
            f = k * chi * chi * c + (1 - alpha * rn) * chi**3 * s + rn * chi - sqmu * dt
            r = k * chi * (1 - alpha * chi * chi * s) + (1 - alpha * rn) * chi * chi * c + rn
            return f, r

        lo, hi = mp.mpf(0), sqmu * dt / rn
        while f_and_r(hi)[0] < 0:
            lo, hi = hi, 2 * hi
        chi = (lo + hi) / 2
        for _ in range(20 * dps):
            f, r = f_and_r(chi)
            lo, hi = (chi, hi) if f < 0 else (lo, chi)
            step = f / r
            nxt = chi - step
            if not lo < nxt < hi:
                nxt = (lo + hi) / 2
            if abs(nxt - chi) <= mp.mpf(10) ** (5 - dps) * abs(chi):
                chi = nxt
                break
            chi = nxt
        c, s = _stumpff_mp(alpha * chi * chi)
        f = 1 - chi * chi / rn * c
        g = dt - chi**3 / sqmu * s
        return np.array([float(f * a + g * b) for a, b in zip(p0, w0)])
