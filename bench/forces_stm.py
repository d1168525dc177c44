"""State-transition-matrix propagation of one low-Earth day (e = 0.01,
point-mass gravity): propagate_compiled_stm_py (PD78) and
propagate_compiled_ias15_py (with_stm=True) against heyoka's Taylor
integrator on its first-order variational system and scipy's DOP853 on the
same 42 equations (numpy right-hand side).

Truth: the closed-form Kepler flow, its STM by central differences of that
flow (step 1e-3 km and 1e-6 km/s). Each side runs at the loosest tolerance
whose end position and STM are both within the target; the errors are
printed; pairs are timed interleaved.
Run: python bench/forces_stm.py
"""
import math

import numpy as np
from scipy.integrate import solve_ivp

import tavex._integrators as m
from common import heyoka_runner, race, skipped
from two_body import kepler_flow, variational_rhs

MU = 398600.4418
DAY = 86400.0
A, E = 6878.0, 0.01
# (end-position error km, STM error relative to 1 + |entry|); the STM truth
# itself carries ~6e-8 from its differences.
TARGETS = [(1e-3, 1e-6), (1e-6, 2e-7)]
TOLERANCES = [10.0 ** (-k / 2) for k in range(6, 29)]


def initial_state():
    rp = A * (1 - E)
    vp = math.sqrt(MU * (1 + E) / rp)
    return np.array([rp, 0.0, 0.0, 0.0, vp * math.cos(0.9), vp * math.sin(0.9)])


Y0 = initial_state()
TRUTH = kepler_flow(Y0, MU, DAY)


def kepler_stm():
    steps = [1e-3] * 3 + [1e-6] * 3
    cols = []
    for k, h in enumerate(steps):
        dy = np.zeros(6)
        dy[k] = h
        cols.append((kepler_flow(Y0 + dy, MU, DAY) - kepler_flow(Y0 - dy, MU, DAY)) / (2 * h))
    return np.array(cols).T


TRUTH_STM = kepler_stm()


def scipy_runner(tol):
    y0 = np.concatenate([Y0, np.eye(6).ravel()])
    rhs = variational_rhs(MU)

    def run():
        y = solve_ivp(rhs, (0.0, DAY), y0, method="DOP853", rtol=tol, atol=tol * 1e-3).y[:, -1]
        return y[:6], y[6:].reshape(6, 6)

    return run


def pd78_runner(tol):
    def run():
        out = m.propagate_compiled_stm_py("EARTH", [("point_mass", MU)], (0.0, DAY), [DAY],
                                          list(Y0), tol, 0.0)
        return np.array(out["states"][-1]), np.array(out["stm"][-1]).reshape(6, 6)

    return run


def ias15_runner(tol):
    def run():
        out = m.propagate_compiled_ias15_py("EARTH", [("point_mass", MU)], (0.0, DAY), [DAY],
                                            list(Y0), tol, with_stm=True)
        return np.array(out["states"][-1]), np.array(out["stm"][-1]).reshape(6, 6)

    return run


def heyoka_factory():
    import heyoka as hy
    x, y, z, vx, vy, vz = hy.make_vars("x", "y", "z", "vx", "vy", "vz")
    r3 = (x * x + y * y + z * z) ** 1.5
    system = [(x, vx), (y, vy), (z, vz), (vx, -MU * x / r3), (vy, -MU * y / r3),
              (vz, -MU * z / r3)]
    variational = hy.var_ode_sys(system, hy.var_args.vars, order=1)

    def make(tol):
        fly = heyoka_runner(variational, Y0, DAY, tol)

        def run():
            end = fly()
            return end[:6], end[6:42].reshape(6, 6)

        return run

    return make


def errors(run):
    end, stm = run()
    return np.linalg.norm(end[:3] - TRUTH[:3]), np.max(np.abs(stm - TRUTH_STM) / (1 + np.abs(TRUTH_STM)))


def loosest(make, target):
    for tol in TOLERANCES:
        err, stm_err = errors(make(tol))
        if err <= target[0] and stm_err <= target[1]:
            return tol, err, stm_err
    return None


def main():
    peers = [("scipy DOP853", scipy_runner)]
    try:
        peers.insert(0, ("heyoka", heyoka_factory()))
    except ImportError:
        skipped("STM", "heyoka", "not installed")
    for target in TARGETS:
        for name, ours_make in (("stm PD78", pd78_runner), ("stm IAS15", ias15_runner)):
            ours = loosest(ours_make, target)
            for peer, make in peers:
                case = f"{name} LEO day <= {target[0] * 1e3:g} m"
                theirs = loosest(make, target)
                if ours is None or theirs is None:
                    skipped(case, peer, "target not reached")
                    continue
                race(case, ours_make(ours[0]), peer, make(theirs[0]),
                     f"|dr| ours {ours[1]:.1e} km, {peer} {theirs[1]:.1e} km; STM rel err "
                     f"ours {ours[2]:.0e}, {peer} {theirs[2]:.0e}", slow_peer=peer == "scipy DOP853")


if __name__ == "__main__":
    main()
