"""Periodic-orbit correction and family walks against heyoka (and scipy).

No reference library generates CR3BP orbit families, so the peer runs the
same numerical work on its own integrator: the same Newton loops with the
same constraints, free variables, tolerances and propagations, written in
numpy around heyoka's Taylor integrator of the CR3BP with its 36
variational equations (the strongest double-precision integrator at hand;
its JIT compilation is done once, before timing), at the loosest decade of
tolerance at which it and every tighter one (down to 1e-15) match or beat our
accuracy on the halo correction and the F/dF evaluation. scipy's DOP853 on the same equations in numpy,
at our rtol, is a second, slower peer for the single correction.

Cases, all in the DE421 Earth-Moon problem:
- halo correction: an L2 halo (z0 = 0.03) by single shooting from a nearby
  guess (y, vx, vz at the half period; free x0, vy0, half period);
- symmetric F/dF: one residual, Jacobian and tangent evaluation of the
  pseudo-arclength step over half a period of that halo;
- NRHO L2 walk: generate_cr3bp_family_py("nrho", point 2) from its seed down
  to the 500 km perilune floor; the peer corrects every step with x0 held
  fixed, checks the one-period closure, samples the perilune at 1000 points
  and applies the same acceptance rule (shorter period, lower perilune, the
  step halved on a rejection).

Accuracy is measured, not assumed: the corrected orbits of every side are
re-propagated with heyoka in long double (64-bit mantissa, its default
tolerance ~1e-19; in doubles at 1e-15 it carries errors of the size of those
compared) and the largest residual (symmetry conditions at half period, or
one-period closure) is printed next to the times (the walk's fixed seed,
shared by both sides, is left out); for the F/dF evaluation, the largest
deviation from the same evaluation in long double.
Run: python bench/families.py
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import interleaved_best, loosest_reliable, report, skipped, with_clock
import math

import numpy as np
from scipy.integrate import solve_ivp

import tavex._integrators as m

MU = 0.012150585350562453  # Earth-Moon, DE421
LENGTH_KM, MOON_KM = 384400.0, 1737.4
EM = (MU, LENGTH_KM, MOON_KM)
GUESS = [1.125682165444885, 0.0, 0.03, 0.0, 0.15081773096031162, 0.0]
T_HALF = 1.7020783542744233
RTOL = 1e-12
PEER_TOLS = [10.0**-k for k in range(8, 16)]
# NRHO L2 seed and walk rule of the generator.
NRHO_SEED = [1.128103754424342, 0.0, 0.17883236940616654, 0.0, -0.22553424464298827, 0.0]
NRHO_PERIOD = 2.9899387540796956
NRHO_FLOOR = (MOON_KM + 500.0) / LENGTH_KM


def field(s):
    x, y, z, vx, vy, vz = s
    r1 = np.sqrt((x + MU) ** 2 + y**2 + z**2)
    r2 = np.sqrt((x - 1 + MU) ** 2 + y**2 + z**2)
    return np.array([vx, vy, vz,
                     x + 2 * vy - (1 - MU) * (x + MU) / r1**3 - MU * (x - 1 + MU) / r2**3,
                     y - 2 * vx - (1 - MU) * y / r1**3 - MU * y / r2**3,
                     -(1 - MU) * z / r1**3 - MU * z / r2**3])


def variational(_t, y):
    s = y[:6]
    x, yy, z = s[:3]
    d1, d2 = np.array([x + MU, yy, z]), np.array([x - 1 + MU, yy, z])
    r1, r2 = np.linalg.norm(d1), np.linalg.norm(d2)
    hess = np.diag([1.0, 1.0, 0.0])
    for mass, d, r in ((1 - MU, d1, r1), (MU, d2, r2)):
        hess -= mass * (np.eye(3) / r**3 - 3 * np.outer(d, d) / r**5)
    a = np.zeros((6, 6))
    a[:3, 3:] = np.eye(3)
    a[3:, :3] = hess
    a[3, 4], a[4, 3] = 2.0, -2.0
    phi = y[6:].reshape(6, 6)
    return np.concatenate([field(s), (a @ phi).ravel()])


class Heyoka:
    """The CR3BP state and state-transition-matrix flows at one tolerance, in
    doubles, or in long double at its default tolerance (tol None)."""

    def __init__(self, tol, fp_type=float):
        import heyoka as hy
        x, y, z, vx, vy, vz = hy.make_vars("x", "y", "z", "vx", "vy", "vz")
        r1 = ((x + MU) ** 2 + y**2 + z**2) ** -1.5
        r2 = ((x - 1 + MU) ** 2 + y**2 + z**2) ** -1.5
        system = [(x, vx), (y, vy), (z, vz),
                  (vx, x + 2 * vy - (1 - MU) * (x + MU) * r1 - MU * (x - 1 + MU) * r2),
                  (vy, y - 2 * vx - (1 - MU) * y * r1 - MU * y * r2),
                  (vz, -(1 - MU) * z * r1 - MU * z * r2)]
        self.fp = fp_type
        kw = {"fp_type": fp_type} if tol is None else {"tol": tol}
        self.state = hy.taylor_adaptive(system, np.zeros(6, fp_type), **kw)
        self.stm = hy.taylor_adaptive(hy.var_ode_sys(system, hy.var_args.vars),
                                      np.zeros(6, fp_type), **kw)

    def flow(self, s, t):
        ta = self.state
        ta.time = self.fp(0.0)
        ta.state[:] = s
        ta.propagate_until(self.fp(t))
        return ta.state.copy()

    def grid(self, s, times):
        ta = self.state
        ta.time = self.fp(0.0)
        ta.state[:] = s
        return ta.propagate_grid(np.asarray(times, self.fp))[-1]

    def flow_with_stm(self, s, t):
        ta = self.stm
        ta.time = self.fp(0.0)
        ta.state[:6] = s
        ta.state[6:] = np.eye(6).ravel()
        ta.propagate_until(self.fp(t))
        return ta.state[:6].copy(), ta.state[6:].reshape(6, 6).copy()


def scipy_flow_with_stm(s, t):
    sol = solve_ivp(variational, (0, t), np.concatenate([s, np.eye(6).ravel()]),
                    method="DOP853", rtol=RTOL, atol=RTOL)
    end = sol.y[:, -1]
    return end[:6], end[6:].reshape(6, 6)


def newton_half_period(flow_with_stm, s, t, free):
    """Single shooting on (y, vx, vz) at the half period; `free` names the two
    state components corrected besides the half period."""
    s = np.array(s, dtype=float)
    for _ in range(50):
        xf, phi = flow_with_stm(s, t)
        r = xf[[1, 3, 5]]
        if np.max(np.abs(r)) < 1e-12:
            return s, t
        f = field(xf)
        jac = np.column_stack([phi[[1, 3, 5], free[0]], phi[[1, 3, 5], free[1]], f[[1, 3, 5]]])
        dx = np.linalg.solve(jac, r)
        s[free[0]] -= dx[0]
        s[free[1]] -= dx[1]
        t -= dx[2]
    return None


def symmetry_residual(truth, s, t_half):
    return float(np.max(np.abs(truth.flow(s, t_half)[[1, 3, 5]])))


def halo_ours():
    return m.differential_correction_cr3bp_py(MU, GUESS, T_HALF, [1, 3, 5], [0, 0, 0],
                                              [0, 4, 6], False, True, 50, 1e-12, 1e-14,
                                              1e10, RTOL, RTOL, None, 2)


def halo_peer(peer):
    return newton_half_period(peer.flow_with_stm, GUESS, T_HALF, (0, 4))


def halo_correction(truth, peer):
    ours = halo_ours

    def heyoka():
        return halo_peer(peer)

    def scipy():
        return newton_half_period(scipy_flow_with_stm, GUESS, T_HALF, (0, 4))

    r = ours()
    err_ours = symmetry_residual(truth, r["solution_state"], r["solution_time"])
    err_hy = symmetry_residual(truth, *heyoka())
    err_sp = symmetry_residual(truth, *scipy())
    best = interleaved_best({"ours": ours, "heyoka": heyoka}, cpu=True)
    report("halo correction", best["ours"], "heyoka", best["heyoka"],
           with_clock(f"half-period residual: ours {err_ours:.1e}, heyoka {err_hy:.1e}", True))
    best = interleaved_best({"ours": ours, "scipy": scipy}, repeat=1, budget_s=0.0, cpu=True)
    report("halo correction", best["ours"], "scipy DOP853", best["scipy"],
           with_clock(f"half-period residual: ours {err_ours:.1e}, scipy {err_sp:.1e}", True))


def f_df_ours():
    x = [GUESS[0], GUESS[2], GUESS[4], T_HALF]
    return m.pal_f_df_tangent_py(MU, x, GUESS, RTOL, RTOL, 10.0)


def f_df_evaluation(flow_with_stm):
    xf, phi = flow_with_stm(np.array(GUESS), T_HALF)
    f = field(xf)
    df = np.column_stack([phi[[3, 5, 1]][:, [0, 2, 4]], [f[3], f[5], xf[4]]])
    return xf[[3, 5, 1]], df


def f_df_error(truth, f, df):
    f_t, df_t = f_df_evaluation(truth.flow_with_stm)
    return float(max(np.max(np.abs(np.asarray(f) - f_t)), np.max(np.abs(np.asarray(df) - df_t))))


def symmetric_f_df(truth, peer):
    ours = f_df_ours

    def heyoka():
        return f_df_evaluation(peer.flow_with_stm)

    r = ours()
    err_ours = f_df_error(truth, r["f"], r["df"])
    err_hy = f_df_error(truth, *heyoka())
    best = interleaved_best({"ours": ours, "heyoka": heyoka}, cpu=True)
    report("symmetric F/dF evaluation", best["ours"], "heyoka", best["heyoka"],
           with_clock(f"max |d(f, df)|: ours {err_ours:.1e}, heyoka {err_hy:.1e}", True))


def peer_nrho_walk(peer):
    """The generator's L2 walk on the peer's flows: (state, period) of every
    orbit from the seed down to the first perilune below the floor."""
    def perilune(s, period):
        y = peer.grid(s, np.linspace(0.0, period, 1000))
        return float(np.min(np.linalg.norm(y[:, :3] - [1 - MU, 0.0, 0.0], axis=1)))

    s, period = np.array(NRHO_SEED), NRHO_PERIOD
    peer.flow(s, period)  # the seed's closure check
    r_p = perilune(s, period)
    orbits, step = [(s, period)], -0.005
    while r_p > NRHO_FLOOR:
        guess = s.copy()
        guess[0] += step
        out = newton_half_period(peer.flow_with_stm, guess, period / 2, (2, 4))
        ok = out is not None
        if ok:
            s_new, p_new = out[0], 2 * out[1]
            peer.flow(s_new, p_new)  # one-period closure
            ok = p_new < period and p_new * 1.2 > period
            if ok:
                r_new = perilune(s_new, p_new)
                ok = r_new < r_p
        if not ok:
            step /= 2
            if abs(step) < 1e-4:
                raise RuntimeError("peer walk stagnated")
            continue
        s, period, r_p = s_new, p_new, r_new
        orbits.append((s, period))
    return orbits


def nrho_walk(truth, peer):
    def ours():
        return m.generate_cr3bp_family_py("nrho", *EM, 2, 100, north_south=1,
                                          perilune_height_max_km=1e5)

    def heyoka():
        return peer_nrho_walk(peer)

    def worst_closure(orbits):
        return max(float(np.max(np.abs(truth.flow(s, p) - s))) for s, p in orbits)

    members = ours()["members"]
    err_ours = worst_closure([(np.array(mb["states"][0]), mb["period"]) for mb in members[1:]])
    peer_orbits = heyoka()
    err_hy = worst_closure(peer_orbits[1:])
    best = interleaved_best({"ours": ours, "heyoka": heyoka}, repeat=1, budget_s=0.0, cpu=True)
    report(f"NRHO L2 walk ({len(members)}/{len(peer_orbits)} orbits)", best["ours"], "heyoka",
           best["heyoka"], with_clock(f"worst closure: ours {err_ours:.1e}, heyoka {err_hy:.1e}", True))


def choose_peer(truth):
    """heyoka at the loosest of PEER_TOLS at which it and every tighter one
    match or beat our halo residual and F/dF error."""
    r, f_df = halo_ours(), f_df_ours()
    target = (symmetry_residual(truth, r["solution_state"], r["solution_time"]),
              f_df_error(truth, f_df["f"], f_df["df"]))

    def meets(tol):
        peer = Heyoka(tol)
        solved = halo_peer(peer)
        errors = (symmetry_residual(truth, *solved) if solved else math.inf,
                  f_df_error(truth, *f_df_evaluation(peer.flow_with_stm)))
        return errors[0] <= target[0] and errors[1] <= target[1], peer
    pick = loosest_reliable(PEER_TOLS, meets)
    if pick is None:
        print("heyoka misses our accuracy at 1e-15: the peer runs there")
        return Heyoka(PEER_TOLS[-1])
    print(f"heyoka's tolerance: {pick[0]:.0e} (the loosest at which it and every tighter one "
          f"match our accuracy)")
    return pick[1]


def main():
    try:
        import heyoka  # noqa: F401
    except ImportError:
        skipped("families", "heyoka", "not installed")
        return
    truth = Heyoka(None, np.longdouble)
    peer = choose_peer(truth)
    halo_correction(truth, peer)
    symmetric_f_df(truth, peer)
    nrho_walk(truth, peer)


if __name__ == "__main__":
    main()
