"""Closed-form flows for the propagation tests: the state-transition matrix
of the two-body flow by central differences, and the piecewise-quadratic
motion under a burn of constant acceleration."""
import numpy as np

from truth.two_body import kepler_flow, kepler_flow_mp


def kepler_stm(state, mu, dt, dr=1e-2, dv=1e-5):
    """∂x(dt)/∂x(0) by central differences of the closed-form flow, steps dr
    (km) and dv (km/s). Truncation is O((dr/r)²) relative; rounding about
    1e-16·|x|/dr."""
    state = np.asarray(state, float)
    phi = np.empty((6, 6))
    for j in range(6):
        d = dr if j < 3 else dv
        up, down = state.copy(), state.copy()
        up[j] += d
        down[j] -= d
        phi[:, j] = (kepler_flow(up, mu, dt) - kepler_flow(down, mu, dt)) / (2 * d)
    return phi


def kepler_stm_mp(state, mu, dt, rel=1e-15, digits=40):
    """∂x(dt)/∂x(0) by central differences of the 40-digit flow, steps of
    `rel` times the largest position or velocity component: truncation
    O(rel²) and rounding ~1e-40/rel, both far below double precision."""
    import mpmath
    with mpmath.workdps(digits):
        base = [mpmath.mpf(x) for x in state]
        phi = np.empty((6, 6))
        for j in range(6):
            d = mpmath.mpf(rel) * max(abs(x) for x in (base[:3] if j < 3 else base[3:]))
            up, down = list(base), list(base)
            up[j] += d
            down[j] -= d
            plus, minus = kepler_flow_mp(up, mu, dt, digits), kepler_flow_mp(down, mu, dt, digits)
            phi[:, j] = [float((a - b) / (2 * d)) for a, b in zip(plus, minus)]
    return phi


def burn_motion(state, t0, t, accel, t_start, t_end):
    """Force-free motion from (t0, state) to t under the constant
    acceleration `accel` (km/s²) switched on over [t_start, t_end)."""
    r, v = np.asarray(state[:3], float), np.asarray(state[3:], float)
    accel = np.asarray(accel, float)
    lo, hi = min(t0, t), max(t0, t)
    on0, on1 = max(lo, t_start), min(hi, t_end)
    sign = 1.0 if t >= t0 else -1.0
    dv = accel * max(on1 - on0, 0.0) * sign
    # Displacement of the burn: a·τ²/2 over the burn, then coasting with the
    # gained velocity until t, each measured from the side of t0.
    if on1 > on0:
        if sign > 0:
            dr = 0.5 * accel * (on1 - on0) ** 2 + accel * (on1 - on0) * (hi - on1)
        else:
            dr = 0.5 * accel * (on1 - on0) ** 2 + accel * (on1 - on0) * (on0 - lo)
    else:
        dr = np.zeros(3)
    return np.concatenate([r + v * (t - t0) + dr, v + dv])
