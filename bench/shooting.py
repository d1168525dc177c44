"""Multiple and segmented shooting against the same correction on heyoka.

Problem: patch points of a perturbed two-body ellipse (e = 0.1, a = 8000 km,
nodes moved by up to 1 km and 1 m/s), every node free, corrected until the
largest defect is below 1e-8.

Peer: the same damped Gauss-Newton iteration run in Python with numpy, its
segments flown by heyoka's Taylor integrator (compiled by LLVM, the
strongest propagator available from pip): defects of all node states, the
Jacobian from the segments' state-transition matrices (heyoka's 42
variational equations), the normal equations JᵀJ + λ·I solved by LAPACK
(numpy.linalg.solve), the halving line search on the largest defect with
the plain 6 equations, and our damping schedule (1e-6, ×10 per failed
solve, ÷2 per accepted step). Segmented shooting is the same grouping and
pairwise merging around that correction. heyoka's tolerance is the loosest
of its grid at which it and every tighter one fly the patch's segments at
least as accurately as our segment propagation does (the same propagator at
rtol 1e-10, atol 1e-11, PD78), against the 40-digit Kepler flow; its
compilation happens once, before timing; the peer runs on one thread (heyoka's ensembles copy an
integrator per task, which costs more than these short segments).

Per case (common.race): both times (the median of three interleaved
rounds, the sides in alternating order, each side converting the same
Python lists), ours / peer (below 1: we are faster) with its spread, then
the iterations of each side (the same algorithm should take the same
number) and the accuracy of each result (largest junction defect of the
corrected nodes against the Kepler flow in 40 digits, in km).
Run: python bench/shooting.py   (pip install heyoka)
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import loosest_reliable, race
import math
import os

import heyoka as hy
import numpy as np

import tavex._integrators as m
from two_body import kepler_flow, kepler_flow_exact

MU = 398600.4418
FORCES = [("point_mass", MU)]
TOL = 1e-8
# Our segment propagation's settings, and heyoka's tolerance grid.
SEGMENT_RTOL, SEGMENT_ATOL = 1e-10, 1e-11
PEER_TOLS = [10.0 ** (-k / 2) for k in range(18, 31)]  # 1e-9 .. 1e-15
CASES = ((9, 1.0), (13, 2.0))


def patch(n_nodes, revs, seed=1):
    a, e, inc = 8000.0, 0.1, 0.5
    rp = a * (1 - e)
    vp = math.sqrt(MU * (1 + e) / rp)
    x0 = np.array([rp, 0, 0, 0, vp * math.cos(inc), vp * math.sin(inc)])
    period = 2 * math.pi * math.sqrt(a**3 / MU)
    times = [k * revs * period / (n_nodes - 1) for k in range(n_nodes)]
    rng = np.random.default_rng(seed)
    states = [kepler_flow(x0, MU, t) for t in times]
    for s in states[1:]:
        s += np.concatenate([rng.uniform(-1, 1, 3), rng.uniform(-1e-3, 1e-3, 3)])
    return times, [list(map(float, s)) for s in states]


class PeerShooting:
    """Our correction's iteration on heyoka segments and numpy algebra."""

    def __init__(self, tol):
        x, y, z, vx, vy, vz = hy.make_vars("x", "y", "z", "vx", "vy", "vz")
        r3 = (x * x + y * y + z * z) ** -1.5
        sys = [(x, vx), (y, vy), (z, vz), (vx, -MU * x * r3), (vy, -MU * y * r3),
               (vz, -MU * z * r3)]
        start = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.0]
        self.var = hy.taylor_adaptive(hy.var_ode_sys(sys, hy.var_args.vars, order=1), start,
                                      tol=tol)
        self.plain = hy.taylor_adaptive(sys, start, tol=tol)
        self.eye = np.eye(6).ravel()

    def with_stm(self, t0, t1, x0):
        ta = self.var
        ta.time = t0
        ta.state[:6] = x0
        ta.state[6:] = self.eye
        ta.propagate_until(t1)
        return ta.state[:6].copy(), ta.state[6:].reshape(6, 6).copy()

    def end(self, t0, t1, x0):
        ta = self.plain
        ta.time = t0
        ta.state[:] = x0
        ta.propagate_until(t1)
        return ta.state.copy()

    def max_defect(self, t, x):
        return max(np.abs(self.end(t[i], t[i + 1], x[i]) - x[i + 1]).max()
                   for i in range(len(t) - 1))

    def correct(self, times, states, tol=TOL, max_iter=50):
        t, x = list(times), np.array(states, dtype=float)
        n = len(t)
        damping = 1e-6
        for k in range(1, max_iter + 1):
            segs = [self.with_stm(t[i], t[i + 1], x[i]) for i in range(n - 1)]
            r = np.concatenate([segs[i][0] - x[i + 1] for i in range(n - 1)])
            worst = np.abs(r).max()
            if worst < tol:
                return x, k, True
            jac = np.zeros((6 * (n - 1), 6 * n))
            for i, (_, phi) in enumerate(segs):
                jac[6 * i:6 * i + 6, 6 * i:6 * i + 6] = phi
                jac[6 * i:6 * i + 6, 6 * i + 6:6 * i + 12] = -np.eye(6)
            jtj, rhs = jac.T @ jac, -(jac.T @ r)
            accepted = None
            for solve in range(8):
                dx = np.linalg.solve(jtj + damping * np.eye(6 * n), rhs).reshape(n, 6)
                alpha = 1.0
                for _ in range(16):
                    trial = x + alpha * dx
                    if self.max_defect(t, trial) < worst:
                        accepted = trial
                        break
                    alpha *= 0.5
                if accepted is not None:
                    break
                if solve < 7:
                    damping *= 10.0
            if accepted is None:
                return x, k, False
            x = accepted
            damping = max(damping / 2, 1e-10)
        return x, max_iter, False

    def segmented(self, times, states, revs_per_group, per_rev):
        """Our grouping (a group starts at the previous one's last node) and
        pairwise merging, every correction by `correct`."""
        n_revs = len(times) // per_rev
        bounds = list(range(0, n_revs * per_rev, revs_per_group * per_rev))
        segments, iterations = [], 0
        for b in bounds:
            end = min(b + revs_per_group * per_rev, n_revs * per_rev, len(times) - 1)
            x, k, ok = self.correct(times[b:end + 1], states[b:end + 1])
            iterations += k
            segments.append((list(times[b:end + 1]), x))
        while len(segments) > 1:
            joined = []
            for j in range(0, len(segments) - 1, 2):
                (ta, xa), (tb, xb) = segments[j], segments[j + 1]
                t, x0 = ta + tb[1:], np.vstack([xa, xb[1:]])
                x, k, ok = self.correct(t, x0)
                iterations += k
                joined.append((t, x))
            if len(segments) % 2:
                joined.append(segments[-1])
            segments = joined
        return segments[0][1], iterations


def accuracy(times, states):
    """Largest junction defect against the exact flow, km or km/s."""
    x = np.asarray(states)
    return max(np.abs(kepler_flow_exact(x[i], MU, times[i + 1] - times[i]) - x[i + 1]).max()
               for i in range(len(times) - 1))


def choose_peer():
    """heyoka at the loosest of PEER_TOLS at which it and every tighter one
    fly every segment of the patches (as given) at least as accurately as our
    segment propagation."""
    segments = [(t[i], t[i + 1], x[i]) for t, x in (patch(*c) for c in CASES)
                for i in range(len(t) - 1)]
    exact = [kepler_flow_exact(x0, MU, t1 - t0) for t0, t1, x0 in segments]

    def worst(fly):
        return max(np.abs(np.asarray(fly(*seg)) - end).max() for seg, end in zip(segments, exact))

    ours = worst(lambda t0, t1, x0: m.propagate_compiled_stm_py(
        "EARTH", FORCES, (t0, t1), [t1], x0, SEGMENT_RTOL, SEGMENT_ATOL)["states"][-1])
    peers = {}

    def meets(tol):
        peers[tol] = PeerShooting(tol)
        err = worst(peers[tol].end)
        return err <= ours, err
    tol, err = loosest_reliable(PEER_TOLS, meets) or (PEER_TOLS[-1], meets(PEER_TOLS[-1])[1])
    print(f"heyoka tol {tol:.0e}: largest segment error {err:.1e} km (ours {ours:.1e} km)")
    return peers[tol]


def compare(case, ours, peer, serial):
    """Runs both sides once for their results, then times them alike (by
    processor time when ours runs serially: the peer always does).
    `ours` returns (iterations, t_patch, state_patch); `peer` returns
    (iterations, corrected states) on the input times."""
    it_ours, t_ours, x_ours = ours()
    it_peer, x_peer, times = peer()
    race(case, ours, "heyoka", peer,
         f"iterations {it_ours} / {it_peer}, defect {accuracy(t_ours, x_ours):.1e} / "
         f"{accuracy(times, x_peer):.1e} km", cpu=serial)


def main():
    peer = choose_peer()
    for n_nodes, revs in CASES:
        times, states = patch(n_nodes, revs)

        def ours():
            res = m.multiple_shooting_correct_py(FORCES, "EARTH", times, states, tolerance=TOL)
            assert res.status == "converged"
            return res.iterations, res.t_patch, res.state_patch

        def theirs():
            x, k, ok = peer.correct(times, states)
            assert ok
            return k, x, times

        for mode in ("0", "1"):
            os.environ["TAVEX_MS_PARALLEL"] = mode
            label = "parallel" if mode == "1" else "serial"
            compare(f"multiple shooting, {n_nodes} nodes, {label}", ours, theirs, mode == "0")
        if revs == 2.0:
            def ours_segmented():
                res = m.segmented_shooting_correct_py(FORCES, "EARTH", times, states,
                                                      revs_per_group=1, per_rev=6,
                                                      tolerance=TOL)
                assert res.status == "converged"
                return res.total_iterations, res.t_patch, res.state_patch

            def theirs_segmented():
                x, k = peer.segmented(times, states, 1, 6)
                return k, x, times[:len(x)]

            compare(f"segmented shooting, {n_nodes} nodes, parallel", ours_segmented,
                    theirs_segmented, False)


if __name__ == "__main__":
    main()
