"""Adaptive integration of a Python right-hand side: solve_ivp_py against
scipy's solve_ivp (DOP853), as time to reach the same end-point accuracy.

Problem: planar Kepler orbit, e = 0.5, mu = 1, five periods from periapsis;
the truth at the end is the start state (exact but for the rounding of five
periods to a double, ~2e-15). Both integrators get the same Python
right-hand side (returning a list) and the same rtol = atol, swept over a
range; for each target accuracy each side runs at the loosest tolerance at
which it and every tighter one on the range meet it, and the pair is timed
interleaved.
Run: python bench/integrate.py
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import interleaved_best, loosest_reliable, report, skipped, with_clock
import math
from scipy.integrate import solve_ivp

import tavex._integrators as m

N_ORBITS = 5
T_END = N_ORBITS * 2 * math.pi
Y0 = [0.5, 0.0, 0.0, math.sqrt(3.0)]  # periapsis of a = 1, e = 0.5
TOLERANCES = [10.0 ** -k for k in range(5, 14)]
TARGETS = [1e-4, 1e-6, 1e-8, 1e-10]


def rhs(t, s):
    x, y, vx, vy = s
    r3 = (x * x + y * y) ** 1.5
    return [vx, vy, -x / r3, -y / r3]


def end_error(state):
    return math.dist(state[:2], Y0[:2])


def ours(tol):
    return lambda: m.solve_ivp_py((0.0, T_END), Y0, [T_END], tol, tol, rhs)["states"][-1]


def scipy_dop853(tol):
    return lambda: list(solve_ivp(rhs, (0.0, T_END), Y0, method="DOP853", rtol=tol, atol=tol).y[:, -1])


def loosest_within(make, target):
    def meets(tol):
        err = end_error(make(tol)())
        return err <= target, err
    return loosest_reliable(TOLERANCES, meets)


def main():
    print(f"Kepler e=0.5, {N_ORBITS} orbits, Python rhs; time to reach end-point error")
    for target in TARGETS:
        case = f"Kepler e=0.5 x{N_ORBITS} err <= {target:.0e}"
        a, b = loosest_within(ours, target), loosest_within(scipy_dop853, target)
        if a is None or b is None:
            skipped(case, "scipy DOP853", f"target not reached by {'ours' if a is None else 'scipy'}")
            continue
        best = interleaved_best({"ours": ours(a[0]), "peer": scipy_dop853(b[0])}, repeat=1, budget_s=0.0,
                                cpu=True)
        report(case, best["ours"], "scipy DOP853", best["peer"],
               with_clock(f"ours tol {a[0]:.0e} err {a[1]:.1e}; scipy tol {b[0]:.0e} err {b[1]:.1e}",
                          True))


if __name__ == "__main__":
    main()
