"""State-transition-matrix propagation of one low-Earth day (e = 0.01,
point-mass gravity): propagate_compiled_stm_py (PD78) and
propagate_compiled_ias15_py (with_stm=True) against heyoka's Taylor
integrator on its first-order variational system and scipy's DOP853 on the
same 42 equations (numpy right-hand side).

Truth: the closed-form Kepler flow in 40 digits and its STM by central
differences of that flow in 40 digits, both exact to the doubles they are
rounded to (the flow in doubles and its differences carried 6e-8 in the STM,
the size of the errors compared). Each side runs at the loosest tolerance of
its grid at which it and every tighter one bring the end position and the STM
within the target; the errors are printed; pairs are timed interleaved.
Run: python bench/forces_stm.py
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import heyoka_runner, loosest_reliable, race, skipped
import math

import numpy as np
from scipy.integrate import solve_ivp

import tavex._integrators as m
from two_body import kepler_flow_exact, kepler_stm_exact, variational_rhs

MU = 398600.4418
DAY = 86400.0
A, E = 6878.0, 0.01
# (end-position error km, STM error relative to 1 + |entry|).
TARGETS = [(1e-3, 1e-6), (1e-6, 2e-7)]
TOLERANCES = [10.0 ** (-k / 2) for k in range(6, 29)]


def initial_state():
    rp = A * (1 - E)
    vp = math.sqrt(MU * (1 + E) / rp)
    return np.array([rp, 0.0, 0.0, 0.0, vp * math.cos(0.9), vp * math.sin(0.9)])


Y0 = initial_state()
TRUTH = kepler_flow_exact(Y0, MU, DAY)
TRUTH_STM = kepler_stm_exact(Y0, MU, DAY)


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


def loosest(make, target, grid=TOLERANCES):
    """(tol, position error, STM error), or None."""
    def meets(tol):
        err, stm_err = errors(make(tol))
        return err <= target[0] and stm_err <= target[1], (err, stm_err)
    pick = loosest_reliable(grid, meets)
    return None if pick is None else (pick[0], *pick[1])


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
                # scipy clips rtol below 2.2e-14.
                theirs = loosest(make, target, TOLERANCES[:-1] if peer == "scipy DOP853" else TOLERANCES)
                if ours is None or theirs is None:
                    skipped(case, peer, "target not reached")
                    continue
                race(case, ours_make(ours[0]), peer, make(theirs[0]),
                     f"|dr| ours {ours[1]:.1e} km, {peer} {theirs[1]:.1e} km; STM rel err "
                     f"ours {ours[2]:.0e}, {peer} {theirs[2]:.0e}", slow_peer=peer == "scipy DOP853",
                     cpu=True)


if __name__ == "__main__":
    main()
