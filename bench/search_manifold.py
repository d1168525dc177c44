"""Invariant-manifold arcs and the WSB grid's propagations against heyoka's
Taylor integrator (and scipy's DOP853) on the same bicircular equations.

Each peer propagates exactly the arcs our call propagates (the manifold
seeds of an L1 Lyapunov orbit; the WSB candidates' departure states and Sun
phases) to the same output times. Accuracy is measured, not assumed: every
side's arcs are compared with heyoka in long double (64-bit mantissa, its
default tolerance ~1e-19) and the largest state error printed. We run at
rtol = atol = 1e-10; each peer at the loosest tolerance of its grid at which
it and every tighter one are at least as accurate as we are (or at the
grid's tightest when none is, which the line shows). Our time is the whole
entry point (seeding and ranking included for WSB); the peers' time is their
propagation alone.
Run: python bench/search_manifold.py
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import interleaved_best, loosest_reliable, report, skipped, with_clock
import math

import numpy as np
from scipy.integrate import solve_ivp

import tavex._integrators as m

MU = 0.012150585609624
LYAPUNOV = [0.82, 0.0, 0.0, 0.0, 0.1624822130687035, 0.0]  # planar L1 Lyapunov orbit
PERIOD = 2.7801415650661396
SUN = (328900.54, 388.81, -0.925195985)  # mu_sun, distance, synodic rate
RTOL = 1e-10
HEYOKA_TOLS = [10.0 ** (-k / 2) for k in range(16, 31)]  # 1e-8 .. 1e-15
SCIPY_TOLS = [10.0 ** (-k / 2) for k in range(16, 27)]  # 1e-8 .. 1e-13


def bcr4bp(t, s, mu_sun, a, w, phase0):
    x, y, z, vx, vy, vz = s
    r1 = math.sqrt((x + MU) ** 2 + y * y + z * z) ** 3
    r2 = math.sqrt((x - 1 + MU) ** 2 + y * y + z * z) ** 3
    th = w * t + phase0
    xs, ys = a * math.cos(th), a * math.sin(th)
    dx, dy = x - xs, y - ys
    d3 = math.sqrt(dx * dx + dy * dy + z * z) ** 3
    return [vx, vy, vz,
            2 * vy + x - (1 - MU) * (x + MU) / r1 - MU * (x - 1 + MU) / r2
            - mu_sun * (dx / d3 + xs / a**3),
            -2 * vx + y - (1 - MU) * y / r1 - MU * y / r2 - mu_sun * (dy / d3 + ys / a**3),
            -(1 - MU) * z / r1 - MU * z / r2 - mu_sun * z / d3]


def scipy_arcs(seeds, times, suns, tol=RTOL):
    return [solve_ivp(bcr4bp, (0.0, times[-1]), s, method="DOP853", t_eval=times, rtol=tol,
                      atol=tol, args=sun).y.T for s, sun in zip(seeds, suns)]


def heyoka_integrator(tol, fp_type=float):
    """One Taylor integrator of the bicircular equations; the Sun's
    (mu_sun, distance, rate, phase) are runtime parameters. tol None: its
    default for fp_type."""
    import heyoka as hy
    x, y, z, vx, vy, vz = hy.make_vars("x", "y", "z", "vx", "vy", "vz")
    mu_sun, a, w, phase0 = hy.par[0], hy.par[1], hy.par[2], hy.par[3]
    r1 = ((x + MU) ** 2 + y**2 + z**2) ** 1.5
    r2 = ((x - 1 + MU) ** 2 + y**2 + z**2) ** 1.5
    th = w * hy.time + phase0
    xs, ys = a * hy.cos(th), a * hy.sin(th)
    d3 = ((x - xs) ** 2 + (y - ys) ** 2 + z**2) ** 1.5
    system = [(x, vx), (y, vy), (z, vz),
              (vx, 2 * vy + x - (1 - MU) * (x + MU) / r1 - MU * (x - 1 + MU) / r2
               - mu_sun * ((x - xs) / d3 + xs / a**3)),
              (vy, -2 * vx + y - (1 - MU) * y / r1 - MU * y / r2
               - mu_sun * ((y - ys) / d3 + ys / a**3)),
              (vz, -(1 - MU) * z / r1 - MU * z / r2 - mu_sun * z / d3)]
    kw = {"fp_type": fp_type} if tol is None else {"tol": tol}
    return hy.taylor_adaptive(system, np.zeros(6, fp_type), pars=np.array([0.0, 1.0, 0.0, 0.0], fp_type),
                              **kw)


def heyoka_arcs(ta, seeds, times, suns):
    out = []
    fp = ta.state.dtype.type
    grid = np.asarray(times, fp)
    for s, sun in zip(seeds, suns):
        ta.time = fp(0.0)
        ta.state[:] = s
        ta.pars[:] = sun
        out.append(ta.propagate_grid(grid)[-1])
    return out


def max_error(arcs, truth):
    return max(np.max(np.abs(np.asarray(a) - t)) for a, t in zip(arcs, truth))


class Peers:
    """The truth and each peer's chosen tolerance for one set of arcs."""

    def __init__(self, seeds, times, suns, our_arcs):
        self.arcs = (seeds, times, suns)
        self.truth = [a.astype(float) for a in
                      heyoka_arcs(heyoka_integrator(None, np.longdouble), *self.arcs)]
        self.ours = max_error(our_arcs, self.truth)
        self.heyoka = self.choose(HEYOKA_TOLS,
                                  lambda tol: heyoka_arcs(heyoka_integrator(tol), *self.arcs))
        self.scipy = self.choose(SCIPY_TOLS, lambda tol: scipy_arcs(*self.arcs, tol))

    def choose(self, tols, fly):
        """(tol, error): the loosest at which it and every tighter one are as
        accurate as we are, else the tightest."""
        errors = {}

        def meets(tol):
            errors[tol] = max_error(fly(tol), self.truth)
            return errors[tol] <= self.ours, errors[tol]
        return loosest_reliable(tols, meets) or (tols[-1], errors[tols[-1]])


def compare(case, ours, peers, serial):
    """Times ours against each peer; by processor time when ours runs
    serially (the peers always do)."""
    seeds, times, suns = peers.arcs
    accuracy = f"max |dx|: ours {peers.ours:.1e}"
    tol, err_hy = peers.heyoka
    ta = heyoka_integrator(tol)
    best = interleaved_best({"ours": ours, "heyoka": lambda: heyoka_arcs(ta, seeds, times, suns)},
                            repeat=2, cpu=serial)
    report(case, best["ours"], "heyoka", best["heyoka"],
           with_clock(f"{accuracy}, heyoka {err_hy:.1e} (tol {tol:.0e})", serial))
    tol, err_sp = peers.scipy
    best = interleaved_best({"ours": ours, "scipy": lambda: scipy_arcs(seeds, times, suns, tol)},
                            repeat=1, budget_s=0.0, cpu=serial)
    report(case, best["ours"], "scipy DOP853", best["scipy"],
           with_clock(f"{accuracy}, scipy {err_sp:.1e} (tol {tol:.0e})", serial))


def have_heyoka():
    try:
        import heyoka  # noqa: F401
    except ImportError:
        skipped("manifold and WSB arcs", "heyoka (and the truth)", "not installed")
        return False
    return True


def manifold_lines():
    seeds = m.manifold_seeds_py(MU, LYAPUNOV, PERIOD, "unstable", 1.0, 1e-6, 16, RTOL, RTOL)
    flat = [v for s in seeds["seeds"] for v in s]
    peers = None
    for label, parallel in (("serial", False), ("parallel", True)):
        def ours():
            return m.manifold_propagate_py(MU, flat, "unstable", 3.0, 0.05, RTOL, RTOL,
                                           parallel=parallel)
        if peers is None:  # serial and parallel return the same arcs
            tube = ours()
            peers = Peers(seeds["seeds"], tube["arcs"][0]["times"],
                          [(0.0, 1.0, 0.0, 0.0)] * len(seeds["seeds"]),
                          [a["states"] for a in tube["arcs"]])
        compare(f"manifold arcs x16 {label}", ours, peers, not parallel)


def wsb_lines():
    dep = [-MU - 6578.137 / 384400.0, 0.0, 0.0, 0.0, -1.0, 0.0]
    kw = dict(departure_state=dep, target_state=[0.15, 0.05, 0, 0.02, 0.1, 0], mu=MU,
              mu_sun=SUN[0], sun_distance=SUN[1], sun_angular_rate=SUN[2], sun_phase_min=0.0,
              sun_phase_max=2 * math.pi, n_sun_phase=4, departure_phase_min=-0.3,
              departure_phase_max=0.3, n_departure_phase=4, tof_min_sec=2 * 86400.0,
              tof_max_sec=2 * 86400.0, n_tof=1, perilune_alt_min=-1e9, perilune_alt_max=1e9,
              max_total_dv=1e9, h2_energy_threshold=1e9, tli_speed_factor=1.3,
              n_propagation_samples=100, rtol=RTOL, atol=RTOL, max_step=0.05, max_steps=100000,
              secondary_radius_km=1737.4, characteristic_length_km=384400.0,
              characteristic_time_sec=375190.25)
    tof = 2 * 86400.0 / 375190.25
    times = [i * tof / 99 for i in range(100)]
    peers = None
    for label, parallel in (("serial", False), ("parallel", True)):
        def ours():
            return m.wsb_search_py(**kw, parallel=parallel)
        cands = ours()[0]
        if peers is None:
            # The candidates carry no arcs: our accuracy is that of the same
            # propagations through the restricted-problem propagator at RTOL.
            our_arcs = [m.propagate_bcr4bp_py(MU, SUN[0], SUN[1], SUN[2], c.sun_phase0,
                                              (0.0, tof), times, list(c.departure_state), RTOL,
                                              RTOL)["states"] for c in cands]
            peers = Peers([c.departure_state for c in cands], times,
                          [(*SUN, c.sun_phase0) for c in cands], our_arcs)
        compare(f"wsb grid 4x1x4 ({len(cands)} arcs) {label}", ours, peers, not parallel)


if __name__ == "__main__":
    if have_heyoka():
        manifold_lines()
        wsb_lines()
