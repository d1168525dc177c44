"""Two-body references shared by the benchmarks: the closed-form Kepler flow
of the test suites' truth helpers (in doubles, and in mpmath to 40 digits for
the end states errors are measured against), its state-transition matrix in
40 digits, the position after a flight on any conic in 40 digits (universal
variables, Curtis, Orbital Mechanics for Engineering Students, Algorithms
3.3 and 3.4), and the right-hand side of the 42 variational equations for
scipy (Montenbruck & Gill, Satellite Orbits, sec. 7.2)."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "py"))
from truth.two_body import kepler_flow, kepler_flow_mp  # noqa: E402

__all__ = ["kepler_flow", "kepler_flow_exact", "kepler_position_mp", "kepler_stm_exact",
           "variational_rhs"]


def kepler_flow_exact(state, mu, dt):
    """The flow in 40 digits, rounded once to doubles at the end: exact to
    half an ulp of each component."""
    return np.array([float(x) for x in kepler_flow_mp(state, mu, dt)])


def kepler_stm_exact(state, mu, dt):
    """∂x(dt)/∂x(0) by central differences of the 40-digit flow, steps 1e-12
    km and 1e-15 km/s: truncation O((h/r)²) ~ 1e-32 and rounding ~ 1e-40/h,
    both far below a double's ulp, so exact to rounding."""
    import mpmath
    with mpmath.workdps(40):
        x0 = [mpmath.mpf(float(v)) for v in state]
        cols = []
        for j in range(6):
            h = mpmath.mpf("1e-12") if j < 3 else mpmath.mpf("1e-15")
            up, down = list(x0), list(x0)
            up[j] += h
            down[j] -= h
            f_up, f_down = kepler_flow_mp(up, mu, dt), kepler_flow_mp(down, mu, dt)
            cols.append([float((a - b) / (2 * h)) for a, b in zip(f_up, f_down)])
    return np.array(cols).T


def kepler_position_mp(state, mu, dt, digits=40):
    """Position dt after `state` on its conic, ellipse or hyperbola, as mpmath
    numbers of `digits` digits: the universal-variable time equation, which
    rises monotonically in chi from -sqrt(mu)·dt at chi = 0, bracketed by
    doubling and solved by a bracketing root finder."""
    import mpmath
    with mpmath.workdps(digits):
        r0 = [mpmath.mpf(float(x)) for x in state[:3]]
        v0 = [mpmath.mpf(float(x)) for x in state[3:]]
        mu, dt = mpmath.mpf(mu), mpmath.mpf(dt)
        r0n = mpmath.sqrt(sum(x * x for x in r0))
        alpha = 2 / r0n - sum(x * x for x in v0) / mu
        sigma = sum(a * b for a, b in zip(r0, v0)) / mpmath.sqrt(mu)

        def stumpff(z):
            if z > 0:
                q = mpmath.sqrt(z)
                return (1 - mpmath.cos(q)) / z, (q - mpmath.sin(q)) / q**3
            if z < 0:
                q = mpmath.sqrt(-z)
                return (mpmath.cosh(q) - 1) / -z, (mpmath.sinh(q) - q) / q**3
            return mpmath.mpf(1) / 2, mpmath.mpf(1) / 6

        def time_eq(chi):
            c, s = stumpff(alpha * chi * chi)
            return (sigma * chi * chi * c + (1 - alpha * r0n) * chi**3 * s + r0n * chi
                    - mpmath.sqrt(mu) * dt)

        hi = mpmath.sqrt(mu) * dt / r0n
        while time_eq(hi) <= 0:
            hi *= 2
        chi = mpmath.findroot(time_eq, (0, hi), solver="anderson")
        c, s = stumpff(alpha * chi * chi)
        f = 1 - chi * chi / r0n * c
        g = dt - chi**3 / mpmath.sqrt(mu) * s
        return [f * r0[i] + g * v0[i] for i in range(3)]


def variational_rhs(mu):
    """f(t, y) of the state and its row-major 6x6 transition matrix under
    point-mass gravity mu."""

    def rhs(t, y):
        r = y[:3]
        rn = np.linalg.norm(r)
        jr = -mu * (np.eye(3) / rn**3 - 3.0 * np.outer(r, r) / rn**5)
        phi = y[6:].reshape(6, 6)
        dphi = np.vstack([phi[3:], jr @ phi[:3]])
        return np.concatenate([y[3:6], -mu * r / rn**3, dphi.ravel()])

    return rhs
