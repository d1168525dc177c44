"""CR3BP propagation: an Earth-Moon L2 9:2 NRHO flown for ten periods with
propagate_cr3bp_py, against heyoka's Taylor integrator on its CR3BP model and
scipy's DOP853 on a numpy right-hand side.

The NRHO is nearly stable, so every integrator follows the same orbit to the
end and end-state errors are comparable. Truth is heyoka in long double
(64-bit mantissa) at its default tolerance, ~1e-19: it moves by 6e-16 when
run at 1e-17, while heyoka in doubles at 1e-16 is 4e-12 off it, too close to
the smallest target. For each end-position error target each side runs at the
loosest tolerance of its grid at which it and every tighter one reach the
target (a tolerance that meets it by luck, with a tighter one missing, is not
chosen); the chosen pair is then timed interleaved (heyoka's compilation
excluded).
Run: python bench/restricted.py
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import loosest_reliable, race, skipped
import numpy as np
from scipy.integrate import solve_ivp

import tavex._integrators as m

MU = 0.012150585609624  # Earth-Moon (JPL DE405)
PERIODS = 10
TARGETS = [1e-6, 1e-8, 1e-10]  # end-position error, Earth-Moon distances


def jacobi(s):
    x, y, z, vx, vy, vz = s
    r1 = np.sqrt((x + MU) ** 2 + y**2 + z**2)
    r2 = np.sqrt((x - 1 + MU) ** 2 + y**2 + z**2)
    return x**2 + y**2 + 2 * (1 - MU) / r1 + 2 * MU / r2 - (vx**2 + vy**2 + vz**2)


def nrho(x0=1.0221, z0=-0.1821, vy0=-0.1033):
    """The southern L2 NRHO through (x0, 0, z0): x0 and vy0 corrected so that
    the orbit crosses y = 0 perpendicularly half a period later, z0 held."""
    stm0 = list(np.eye(6).ravel())
    for _ in range(40):
        s0 = [x0, 0.0, z0, 0.0, vy0, 0.0]
        # Before t = 0.3 the event reads -1 so the start on y = 0 is no crossing.
        r = m.solve_ivp_events_kernel_py(
            (0.0, 10.0), s0 + stm0, [10.0], 1e-13, 1e-13, "cr3bp-with-stm", {"mu": MU},
            [(lambda t, y: y[1] if t > 0.3 else -1.0, True, 1.0)], state_error_dim=6)
        s = np.array(r["y_events"][0][0])
        half = r["t_events"][0][0]
        phi = s[6:].reshape(6, 6)
        x, y, z, vx, vy, vz = s[:6]
        r1 = np.sqrt((x + MU) ** 2 + y**2 + z**2)
        r2 = np.sqrt((x - 1 + MU) ** 2 + y**2 + z**2)
        f = np.zeros(6)
        f[3] = x + 2 * vy - (1 - MU) * (x + MU) / r1**3 - MU * (x - 1 + MU) / r2**3
        f[5] = -(1 - MU) * z / r1**3 - MU * z / r2**3
        # Residual (vx, vz) at y = 0; unknowns (x0, vy0); the crossing time
        # moves with them (dt = −Φ_y·dX / vy).
        jac = np.array([[phi[i, j] - f[i] * phi[1, j] / vy for j in (0, 4)] for i in (3, 5)])
        residual = np.array([vx, vz])
        if np.max(np.abs(residual)) < 1e-12:
            return np.array(s0), 2 * half
        dx = np.linalg.solve(jac, -residual)
        x0, vy0 = x0 + dx[0], vy0 + dx[1]
    raise RuntimeError("NRHO correction did not converge")


def rhs_numpy(t, s):
    x, y, z, vx, vy, vz = s
    r1 = ((x + MU) ** 2 + y * y + z * z) ** 1.5
    r2 = ((x - 1 + MU) ** 2 + y * y + z * z) ** 1.5
    return np.array([
        vx, vy, vz,
        x + 2 * vy - (1 - MU) * (x + MU) / r1 - MU * (x - 1 + MU) / r2,
        y - 2 * vx - (1 - MU) * y / r1 - MU * y / r2,
        -(1 - MU) * z / r1 - MU * z / r2,
    ])


def ours_runner(s0, t_end, tol):
    y0 = list(s0)
    return lambda: np.array(m.propagate_cr3bp_py(MU, (0.0, t_end), [t_end], y0, tol, tol)["states"][-1])


def scipy_runner(s0, t_end, tol):
    return lambda: solve_ivp(rhs_numpy, (0.0, t_end), s0, method="DOP853", rtol=tol, atol=tol).y[:, -1]


def heyoka_runner(s0, t_end, tol):
    import heyoka as hy
    # heyoka's frame is ours turned by 180 degrees about z (primaries at +mu
    # and mu - 1) with momenta px = vx - y, py = vy + x.
    x, y, z, vx, vy, vz = s0
    hs0 = np.array([-x, -y, z, -vx + y, -vy - x, vz])
    ta = hy.taylor_adaptive(hy.model.cr3bp(mu=MU), hs0, tol=tol)

    def run():
        ta.time = 0.0
        ta.state[:] = hs0
        ta.propagate_until(t_end)
        X, Y, Z, PX, PY, PZ = ta.state
        return np.array([-X, -Y, Z, -(PX + Y), -(PY - X), PZ])

    return run


def heyoka_truth(s0, t_end):
    """The end state in long double, heyoka's default tolerance for it."""
    import heyoka as hy
    x, y, z, vx, vy, vz = (np.longdouble(v) for v in s0)
    hs0 = np.array([-x, -y, z, -vx + y, -vy - x, vz], dtype=np.longdouble)
    ta = hy.taylor_adaptive(hy.model.cr3bp(mu=MU), hs0, fp_type=np.longdouble)
    ta.propagate_until(np.longdouble(t_end))
    X, Y, Z, PX, PY, PZ = ta.state
    return np.array([-X, -Y, Z, -(PX + Y), -(PY - X), PZ]).astype(float)


def tolerances(loosest, tightest):
    """Half-decade steps from 10**-loosest to 10**-tightest."""
    return [10.0 ** (-k / 2) for k in range(round(2 * loosest), round(2 * tightest) + 1)]


def sweep(make, s0, t_end, truth, tols):
    """tol -> (end-position error, Jacobi drift)."""
    c0 = jacobi(s0)
    rows = {}
    for tol in tols:
        end = make(s0, t_end, tol)()
        rows[tol] = (np.linalg.norm(end[:3] - truth[:3]), abs(jacobi(end) - c0))
    return rows


def chosen(rows, target):
    """(tol, error, drift) of the loosest tolerance at which it and every
    tighter one reach the target, or None."""
    pick = loosest_reliable(list(rows), lambda tol: (rows[tol][0] <= target, rows[tol]))
    return None if pick is None else (pick[0], *pick[1])


def main():
    s0, period = nrho()
    t_end = PERIODS * period
    print(f"L2 NRHO x0={s0[0]:.10f} z0={s0[2]:.4f} vy0={s0[4]:.10f} period={period:.10f}; "
          f"{PERIODS} periods, t={t_end:.6f}")
    try:
        import heyoka  # noqa: F401
        have_heyoka = True
        truth = heyoka_truth(s0, t_end)
    except ImportError:
        have_heyoka = False
        truth = scipy_runner(s0, t_end, 3e-14)()
        print("truth: scipy DOP853 at 3e-14 (heyoka missing): the 1e-10 row is not exact")
    ours = sweep(ours_runner, s0, t_end, truth, tolerances(7, 14))
    # scipy clips rtol below 2.2e-14.
    peers = [("scipy DOP853", scipy_runner, tolerances(7, 13.5))]
    if have_heyoka:
        peers.insert(0, ("heyoka", heyoka_runner, tolerances(6, 16)))
    else:
        skipped("NRHO", "heyoka", "not installed")
    for name, make, tols in peers:
        rows = sweep(make, s0, t_end, truth, tols)
        for target in TARGETS:
            a, b = chosen(ours, target), chosen(rows, target)
            case = f"NRHO x{PERIODS} |dr| <= {target:.0e}"
            if a is None or b is None:
                skipped(case, name, f"target not reached by {'ours' if a is None else name}")
                continue
            race(case, ours_runner(s0, t_end, a[0]), name, make(s0, t_end, b[0]),
                 f"ours tol {a[0]:.0e} |dr| {a[1]:.1e} dC {a[2]:.1e}; "
                 f"{name} tol {b[0]:.0e} |dr| {b[1]:.1e} dC {b[2]:.1e}", slow_peer=name == "scipy DOP853",
                 cpu=True)


if __name__ == "__main__":
    main()
