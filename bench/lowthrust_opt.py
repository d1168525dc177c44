"""Low-thrust optimisation kernels against peers on the same models.

Shooting evaluation (ten arcs about the Earth, plain and with the terminal
Jacobian): peer is the same transcription flown by heyoka's Taylor
integrator (compiled by LLVM, the strongest propagator available from pip):
one constant-control arc after another, the controls as runtime parameters;
with the Jacobian, heyoka's variational equations in the 7 states and the 3
controls, chained arc by arc over the full 7-state with numpy as ours are.
heyoka's compilation happens once, before timing; its tolerance is the
loosest of its grid at which it and every tighter one are at least as
accurate as we are. The accuracy of each side (largest error of the final
position in km, and of the Jacobian relative to its largest entry, against
heyoka in long double at its default tolerance ~1e-19) is printed beside the
times.

Collocation defects (200 intervals): peer is the same Hermite-Simpson defects
vectorised in numpy (exact to rounding on both sides).

Q-law flight: peer is scipy's DOP853 on the same dynamics, with the Q-law
direction taken from our single-point entry (the one implementation of this
exact law), at the loosest tolerance of its grid at which it and every
tighter one end as close to the truth as we do. Truth: DOP853 at rtol 3e-14
(the tightest it takes); its distance from the run at 1e-13 is printed as its
own uncertainty, three decades below the errors compared.

Times are the median of three interleaved rounds, the sides in alternating
order (common.py), each side converting the same Python lists; ours/peer
below 1: we are faster, its spread over the rounds in brackets.
Run: python bench/lowthrust_opt.py   (pip install heyoka)
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import loosest_reliable, race
import math

import heyoka as hy
import numpy as np
from scipy.integrate import solve_ivp

import tavex._integrators as m

MU = 398600.4418
G0 = 9.81
T_MAX, ISP = 2.0, 1500.0
Y0 = [7000.0, 0.0, 0.0, 0.0, 7.546, 0.3, 500.0]
PEER_TOLS = [10.0 ** (-k / 2) for k in range(18, 31)]  # heyoka: 1e-9 .. 1e-15
QLAW_TOLS = [10.0 ** (-k / 2) for k in range(16, 27)]  # scipy: 1e-8 .. 1e-13


class PeerArcs:
    """The shooting transcription on heyoka: point-mass gravity plus thrust
    along (cos β cos α, cos β sin α, sin β), the control as parameters; in
    doubles at `tol`, or in long double at its default tolerance (tol None)."""

    def __init__(self, tol, fp_type=float):
        x, y, z, vx, vy, vz, mass = hy.make_vars("x", "y", "z", "vx", "vy", "vz", "m")
        throttle, alpha, beta = hy.par[0], hy.par[1], hy.par[2]
        r3 = (x * x + y * y + z * z) ** -1.5
        k = T_MAX * throttle / mass / 1000.0
        d = (hy.cos(beta) * hy.cos(alpha), hy.cos(beta) * hy.sin(alpha), hy.sin(beta))
        sys = [(x, vx), (y, vy), (z, vz), (vx, -MU * x * r3 + k * d[0]),
               (vy, -MU * y * r3 + k * d[1]), (vz, -MU * z * r3 + k * d[2]),
               (mass, -T_MAX * throttle / (ISP * G0))]
        self.fp = fp_type
        kw = {"fp_type": fp_type} if tol is None else {"tol": tol}
        y0, pars = np.array(Y0, fp_type), np.array([0.5, 0.0, 0.0], fp_type)
        args = [x, y, z, vx, vy, vz, mass, throttle, alpha, beta]
        # Each integrator is compiled on first use.
        self.make = {False: lambda: hy.taylor_adaptive(sys, y0, pars=pars, **kw),
                     True: lambda: hy.taylor_adaptive(hy.var_ode_sys(sys, args, order=1), y0,
                                                      pars=pars, **kw)}
        self.compiled = {}
        self.var_start = np.hstack([np.eye(7), np.zeros((7, 3))]).ravel()

    def evaluate(self, controls, t0, tf, y0, with_jacobian):
        # NOTE: written for heyoka's speed: the arcs chain in the integrator's
        # own state (no per-arc arrays), each node state and block is written
        # into storage made once per evaluation.
        n = len(controls)
        dt = (tf - t0) / n
        if with_jacobian not in self.compiled:
            self.compiled[with_jacobian] = self.make[with_jacobian]()
        ta = self.compiled[with_jacobian]
        u = np.asarray(controls, dtype=float)
        states = np.empty((n + 1, 7))
        states[0] = y0
        blocks = np.empty((n, 7, 10)) if with_jacobian else None
        ta.state[:7] = states[0]
        for k in range(n):
            ta.time = self.fp(k * dt + t0)
            ta.pars[:] = u[k]
            if with_jacobian:
                ta.state[7:] = self.var_start
            ta.propagate_until(ta.time + dt)
            states[k + 1] = ta.state[:7]
            if with_jacobian:
                blocks[k] = ta.state[7:].reshape(7, 10)
        if not with_jacobian:
            return states, None
        jac = np.zeros((6, 3 * n))
        p = np.eye(7)
        for k in range(n - 1, -1, -1):
            jac[:, 3 * k:3 * k + 3] = (p @ blocks[k][:, 7:])[:6]
            p = p @ blocks[k][:, :7]
        return states, jac


def bench_shooting():
    controls = [[0.5 + 0.05 * k, 0.1 * k, -0.05 * k] for k in range(10)]
    forces = [("point_mass", MU)]
    truth = PeerArcs(None, np.longdouble)
    peers = {}
    for with_jacobian in (False, True):
        x_true, j_true = truth.evaluate(controls, 0.0, 6000.0, Y0, with_jacobian)

        def ours():
            out = m.lowthrust_shooting_evaluate_py(controls, 0.0, 6000.0, Y0, "EARTH", forces,
                                                   T_MAX, ISP, with_jacobian)
            return out["states"], out.get("terminal_jacobian")

        def errors(x, j):
            """(final position error km, Jacobian error relative to its largest entry)."""
            pos = float(np.abs(np.array(x[-1][:3]) - x_true[-1][:3]).max())
            if not with_jacobian:
                return pos, 0.0
            return pos, float(np.abs(np.array(j) - j_true).max() / np.abs(j_true).max())

        target = errors(*ours())

        def meets(tol):
            if tol not in peers:
                peers[tol] = PeerArcs(tol)
            e = errors(*peers[tol].evaluate(controls, 0.0, 6000.0, Y0, with_jacobian))
            return e[0] <= target[0] and e[1] <= target[1], e
        tol, err_peer = loosest_reliable(PEER_TOLS, meets) or (PEER_TOLS[-1], meets(PEER_TOLS[-1])[1])
        peer = peers[tol]

        def theirs():
            return peer.evaluate(controls, 0.0, 6000.0, Y0, with_jacobian)

        accuracy = f"position error {target[0]:.1e} / {err_peer[0]:.1e} km"
        if with_jacobian:
            accuracy += f", Jacobian {target[1]:.1e} / {err_peer[1]:.1e}"
        accuracy += f" (heyoka tol {tol:.0e})"
        name = "shooting evaluation, 10 arcs" + (", Jacobian" if with_jacobian else "")
        race(name, ours, "heyoka", theirs, accuracy, cpu=True)


def bench_collocation():
    n = 200
    t = np.linspace(0.0, 6000.0, n + 1)
    states = np.array([Y0] * (n + 1)) + 1e-3 * np.arange(n + 1)[:, None]
    controls = np.column_stack([np.full(n + 1, 0.7), np.linspace(0, 1, n + 1),
                                np.linspace(0, 0.2, n + 1)])
    st, ct = states.tolist(), controls.tolist()
    forces = [("point_mass", MU)]

    def f(x, u):
        r = x[:, :3]
        d = np.column_stack([np.cos(u[:, 2]) * np.cos(u[:, 1]), np.cos(u[:, 2]) * np.sin(u[:, 1]),
                             np.sin(u[:, 2])])
        a = -MU * r / np.linalg.norm(r, axis=1)[:, None] ** 3 + (
            T_MAX * u[:, 0] / x[:, 6] / 1000.0)[:, None] * d
        return np.column_stack([x[:, 3:6], a, -T_MAX * u[:, 0] / (ISP * G0)])

    def ours():
        return m.lowthrust_collocation_defects_py(st, ct, 0.0, 6000.0, "EARTH", forces, T_MAX,
                                                  ISP)

    def ref():
        x, u = np.array(st), np.array(ct)
        h = t[1] - t[0]
        fk, fk1 = f(x[:-1], u[:-1]), f(x[1:], u[1:])
        xm = (x[:-1] + x[1:]) * 0.5 + (fk - fk1) * (0.125 * h)
        fm = f(xm, (u[:-1] + u[1:]) * 0.5)
        return (x[1:] - x[:-1] - (fk + 4 * fm + fk1) * (h / 6)).ravel().tolist()

    diff = np.abs(np.array(ours()) - np.array(ref())).max()
    race("collocation defects, 200 intervals", ours, "numpy", ref, f"difference {diff:.1e}",
         cpu=True)


def bench_qlaw():
    target = [7300.0, 0.01, 0.35]
    v = math.sqrt(MU / 7000.0)
    y0 = [7000.0, 0.0, 0.0, 0.0, v * math.cos(0.3), v * math.sin(0.3), 500.0]

    def ours():
        return m.qlaw_propagate_py(0.0, 6000.0, y0, target, MU, T_MAX, ISP, 60.0, 1e-9,
                                   100000)["states"][-1]

    def rhs(t, y):
        u = np.array(m.qlaw_segment_direction_py(list(y), target, MU, T_MAX)["u_inertial"])
        r = y[:3]
        a = -MU * r / np.linalg.norm(r) ** 3 + T_MAX / y[6] / 1000.0 * u
        return np.concatenate([y[3:6], a, [-T_MAX / (ISP * G0)]])

    def ref(rtol):
        return solve_ivp(rhs, (0.0, 6000.0), y0, method="DOP853", rtol=rtol,
                         atol=rtol).y[:, -1]

    truth = ref(3e-14)
    uncertainty = np.abs(ref(1e-13)[:3] - truth[:3]).max()

    def error(x):
        return float(np.abs(np.array(x[:3]) - truth[:3]).max())
    our_error = error(ours())

    def meets(tol):
        e = error(ref(tol))
        return e <= our_error, e
    rtol, err_peer = loosest_reliable(QLAW_TOLS, meets) or (QLAW_TOLS[-1], meets(QLAW_TOLS[-1])[1])
    race("Q-law flight, 6000 s", ours, "scipy DOP853", lambda: ref(rtol),
         f"position error {our_error:.1e} / {err_peer:.1e} km (scipy rtol {rtol:.0e}; "
         f"truth uncertain by {uncertainty:.0e} km)", slow_peer=True, cpu=True)


def main():
    bench_shooting()
    bench_collocation()
    bench_qlaw()


if __name__ == "__main__":
    main()
