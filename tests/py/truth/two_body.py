"""Closed-form two-body flow shared by the test suites and the benchmarks:
the state of any elliptic Cartesian state dt seconds later, from the
Lagrange f and g coefficients in the change of eccentric anomaly (Vallado,
Fundamentals of Astrodynamics and Applications, 4th ed., sec. 2.3), in
doubles and in mpmath to any number of digits."""
import math

import numpy as np


def kepler_flow(state, mu, dt):
    """State of an elliptic two-body orbit dt seconds after `state`."""
    r0, v0 = np.asarray(state[:3], float), np.asarray(state[3:], float)
    r0n = np.linalg.norm(r0)
    a = 1.0 / (2.0 / r0n - v0 @ v0 / mu)
    sigma = (r0 @ v0) / math.sqrt(mu)
    n = math.sqrt(mu / a**3)
    m = n * dt
    # Kepler's equation in the change of eccentric anomaly, by Newton.
    de = m
    for _ in range(100):
        f = de - (1 - r0n / a) * math.sin(de) + sigma / math.sqrt(a) * (1 - math.cos(de)) - m
        fp = 1 - (1 - r0n / a) * math.cos(de) + sigma / math.sqrt(a) * math.sin(de)
        step = f / fp
        de -= step
        if abs(step) < 1e-15 * max(1.0, abs(de)):
            break
    s, c = math.sin(de), math.cos(de)
    r = a + (r0n - a) * c + sigma * math.sqrt(a) * s
    f = 1 - a / r0n * (1 - c)
    g = dt - (de - s) / n
    fdot = -math.sqrt(mu * a) / (r * r0n) * s
    gdot = 1 - a / r * (1 - c)
    return np.concatenate([f * r0 + g * v0, fdot * r0 + gdot * v0])


def kepler_flow_mp(state, mu, dt, digits=40):
    """The two-body flow of kepler_flow in `digits` decimal digits (mpmath),
    Kepler's equation in the change of eccentric anomaly solved by mpmath's
    root finder (the equation is monotonic in it, so its one root)."""
    import mpmath
    with mpmath.workdps(digits):
        r0 = mpmath.matrix([mpmath.mpf(x) for x in state[:3]])
        v0 = mpmath.matrix([mpmath.mpf(x) for x in state[3:]])
        mu, dt = mpmath.mpf(mu), mpmath.mpf(dt)
        r0n = mpmath.norm(r0)
        a = 1 / (2 / r0n - (v0.T * v0)[0] / mu)
        sigma = (r0.T * v0)[0] / mpmath.sqrt(mu)
        n = mpmath.sqrt(mu / a**3)
        m = n * dt
        de = mpmath.findroot(lambda x: x - (1 - r0n / a) * mpmath.sin(x)
                             + sigma / mpmath.sqrt(a) * (1 - mpmath.cos(x)) - m, m)
        s, c = mpmath.sin(de), mpmath.cos(de)
        r = a + (r0n - a) * c + sigma * mpmath.sqrt(a) * s
        f, g = 1 - a / r0n * (1 - c), dt - (de - s) / n
        fdot, gdot = -mpmath.sqrt(mu * a) / (r * r0n) * s, 1 - a / r * (1 - c)
        return [f * r0[i] + g * v0[i] for i in range(3)] + [fdot * r0[i] + gdot * v0[i]
                                                           for i in range(3)]
