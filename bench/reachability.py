"""HJB solve speed: solve_hjb_py against hj-reachability and numpy, same scheme.

Peers (both solve the same problem the same way):
- hj-reachability (JAX, compiled with jax.jit, float64): `hj.step` with the
  "medium" settings, i.e. ENO2 one-sided differences over ghost cells that
  extrapolate away from zero, global Lax-Friedrichs dissipation and the
  two-stage TVD Runge-Kutta march with CFL steps, on a custom `hj.Dynamics`
  holding the planar double integrator's minimum-fuel Hamiltonian and its
  partial bounds. Timed after its compilation.
- numpy: the same scheme written with whole-array operations.

Problem: the minimum-fuel planar double integrator with drift, terminal cost
x(tf) on a box where the value stays negative, so that the closed form
V = x + vx·τ + drift·τ²/2 − max(0, a·τ − w)²/(2a) holds (coast, then full
thrust towards −x). "4-D 21^4" has 21 nodes on every axis; "4-D
151x3x151x3" resolves x and vx, with y and vy held on 3 nodes. "2-D
151x151" is the (x, vx) double integrator itself: hj-reachability solves it
on a genuine two-dimensional grid, while ours, whose models are all planar
(four state dimensions), must solve it on the 151x3x151x3 grid, nine times
the nodes; numpy does as ours. Its ratio is what a user of the
two-dimensional problem pays.

Each configuration runs in its own process pinned to 1 or 4 processors
(OMP_NUM_THREADS set alike, XLA restricted to those processors), one process
per round: three rounds, the 1- and 4-processor processes in alternating
order (1, 4; 4, 1; 1, 4), and in each the sides in alternating order too
(ours, hj, numpy; numpy, hj, ours; ...), each side timed once per case.
The ratio is the median of the rounds' ratios, with their spread (common.py);
the times include the conversions each side needs from the same numpy input.
Printed per case: steps, times, ratio = ours / peer (lower is better), and
equal accuracy, measured in the run the line times (1 or 4 processors): each
side's largest error against the closed form away from the upper edges
(where the extrapolated ghost cells continue the value along the wrong slope
in every scheme alike), and the largest difference between ours and
hj-reachability. Our 4-thread run is also compared with our 1-thread run,
every returned snapshot and time bit for bit, and the line says what that
comparison found.

Our entry point returns every kept snapshot (here about 40) as one Python
list of floats; building it is part of our time, while hj.step returns only
the final array.

Run: python3 bench/reachability.py   (needs requirements-bench.txt)
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import ROUNDS, Timing, report
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np


DRIFT, MAX_ACCEL, FUEL_WEIGHT, CFL = (-0.05, 0.0), 1.0, 0.2, 0.5
CASES = {
    # name: (our shape, tf, the peer's axes: all four, or x and vx alone)
    "4-D 21^4": ([21, 21, 21, 21], 0.5, (0, 1, 2, 3)),
    "4-D 151x3x151x3": ([151, 3, 151, 3], 0.1, (0, 1, 2, 3)),
    "2-D 151x151": ([151, 3, 151, 3], 0.1, (0, 2)),
}
MINIMUM, MAXIMUM = [-3.0, -1.0, -0.5, -1.0], [-1.0, 1.0, -0.1, 1.0]


def node_axes(shape, dims=(0, 1, 2, 3)):
    return [np.array([(i + 0.5) * ((MAXIMUM[d] - MINIMUM[d]) / n) + MINIMUM[d] for i in range(n)])
            for d, n in zip(dims, shape)]


def on_x_vx(v):
    """The (x, vx) plane of a 4-D grid function (the middle y, vy nodes)."""
    return v if v.ndim == 2 else v[:, v.shape[1] // 2, :, v.shape[3] // 2]


def exact_value(shape, tau):
    x, vx = np.meshgrid(*node_axes([shape[0], shape[2]], (0, 2)), indexing="ij")
    return (x + vx * tau + DRIFT[0] * tau ** 2 / 2
            - max(0.0, MAX_ACCEL * tau - FUEL_WEIGHT) ** 2 / (2 * MAX_ACCEL))


def interior_error(v, shape, tau):
    """Largest error against the closed form over the (x, vx) interior; the
    value does not depend on y or vy, so one plane of a 4-D grid stands for all."""
    err = np.abs(on_x_vx(v) - exact_value(shape, tau))
    return float(err[2:-2, 2:-2].max())


# ----------------------------------------------------------------- ours

def run_ours(terminal, shape, tf):
    """The value at t = 0, the step count, and everything the call returned
    (steps, snapshot times, snapshots) as one float array."""
    import tavex._integrators as m
    out = m.solve_planar_lowthrust_hjb_py(terminal.ravel().tolist(), MINIMUM, MAXIMUM, shape, 0.0, tf,
                                          DRIFT, MAX_ACCEL, FUEL_WEIGHT, CFL, 1e300)
    returned = np.array([float(out["steps"])] + list(out["times"]) + list(out["values"]))
    return np.array(out["values"][:terminal.size]).reshape(shape), out["steps"], returned


def compare_runs(one, four):
    """What the 4-thread run returned against the 1-thread run."""
    if one.shape != four.shape:
        return f"4 threads returned {four.size} numbers, 1 thread {one.size}"
    differ = one.view(np.uint64) != four.view(np.uint64)
    if not differ.any():
        return "same results bit for bit"
    return (f"results differ in {np.count_nonzero(differ)} of {one.size} numbers, "
            f"by up to {np.nanmax(np.abs(one - four)):.1e}")


# ---------------------------------------------------------------- numpy

def pad_extrapolate(u):
    """Two ghost cells on each side of the last axis, extrapolated away from zero."""
    lo0, lo1, hi0, hi1 = u[..., :1], u[..., 1:2], u[..., -1:], u[..., -2:-1]
    slope_lo = np.abs(lo0 - lo1) * np.sign(lo0)
    slope_hi = np.abs(hi0 - hi1) * np.sign(hi0)
    return np.concatenate([2 * slope_lo + lo0, slope_lo + lo0, u, slope_hi + hi0, 2 * slope_hi + hi0],
                          axis=-1)


def eno2(u, axis, dx):
    p = pad_extrapolate(np.moveaxis(u, axis, -1))
    d1 = (p[..., 1:] - p[..., :-1]) / dx
    d2 = (d1[..., 1:] - d1[..., :-1]) * (0.5 / dx)
    a, b, c = d2[..., :-2], d2[..., 1:-1], d2[..., 2:]
    left = dx * np.where(np.abs(a) < np.abs(b), a, b) + d1[..., 1:-2]
    right = d1[..., 2:-1] - dx * np.where(np.abs(b) < np.abs(c), b, c)
    return np.moveaxis(left, -1, axis), np.moveaxis(right, -1, axis)


def run_numpy(terminal, shape, tf):
    axes = node_axes(shape)
    dx = [(hi - lo) / n for lo, hi, n in zip(MINIMUM, MAXIMUM, shape)]
    _, _, vx, vy = np.meshgrid(*axes, indexing="ij")
    alphas = [np.abs(vx), np.abs(vy), abs(DRIFT[0]) + MAX_ACCEL, abs(DRIFT[1]) + MAX_ACCEL]
    stable = 1.0 / sum(np.max(a) / h for a, h in zip(alphas, dx))

    def rhs(u):
        sides = [eno2(u, d, dx[d]) for d in range(4)]
        p = [(l + r) * 0.5 for l, r in sides]
        c = FUEL_WEIGHT - MAX_ACCEL * np.hypot(p[2], p[3])
        h = p[0] * vx + p[1] * vy + p[2] * DRIFT[0] + p[3] * DRIFT[1] + np.minimum(c, 0.0)
        diss = sum((a * 0.5) * (r - l) for a, (l, r) in zip(alphas, sides))
        return h + diss

    u, t, steps = terminal, 0.0, 0
    while tf - t >= abs(tf) * 2.220446049250313e-14:
        dt = min(CFL * stable, tf - t)
        u1 = dt * rhs(u) + u
        u2 = dt * rhs(u1) + u1
        u = (u2 + u) * 0.5
        t += dt
        steps += 1
    return u, steps


# ------------------------------------------------------- hj-reachability

def make_hj(shape, dims):
    """hj-reachability on the axes `dims` of our grid: all four, or (x, vx)."""
    import jax
    jax.config.update("jax_enable_x64", True)
    import jax.numpy as jnp
    import hj_reachability as hj

    planar = len(dims) == 4
    n_ctrl = 2 if planar else 1
    drift = jnp.array(DRIFT[:n_ctrl])

    class DoubleIntegrator(hj.Dynamics):
        """H = p·f + min(w − a·|p_v|, 0): minimum fuel under a thrust bound a;
        state (x, y, vx, vy), or (x, vx) on one axis."""

        def __init__(self):
            ball = hj.sets.Ball(jnp.zeros(n_ctrl), MAX_ACCEL)
            super().__init__("min", "max", ball, hj.sets.Ball(jnp.zeros(n_ctrl), 0.0))

        def __call__(self, state, control, disturbance, time):
            return jnp.concatenate([state[n_ctrl:], drift + control])

        def optimal_control_and_disturbance(self, state, time, grad_value):
            p_v = grad_value[n_ctrl:]
            norm = jnp.linalg.norm(p_v)
            on = FUEL_WEIGHT - MAX_ACCEL * norm < 0
            control = jnp.where(on, -MAX_ACCEL * p_v / jnp.where(norm > 0, norm, 1.0), 0.0)
            return control, jnp.zeros(n_ctrl)

        def hamiltonian(self, state, time, value, grad_value):
            p_r, p_v = grad_value[:n_ctrl], grad_value[n_ctrl:]
            c = FUEL_WEIGHT - MAX_ACCEL * jnp.linalg.norm(p_v)
            return p_r @ state[n_ctrl:] + p_v @ drift + jnp.minimum(c, 0.0)

        def partial_max_magnitudes(self, state, time, value, grad_value_box):
            return jnp.concatenate([jnp.abs(state[n_ctrl:]), jnp.abs(drift) + MAX_ACCEL])

    # hj's nodes include the box's ends: our cell centres are its box.
    axes = node_axes([shape[d] for d in dims], dims)
    grid = hj.Grid.from_lattice_parameters_and_boundary_conditions(
        hj.sets.Box(np.array([a[0] for a in axes]), np.array([a[-1] for a in axes])),
        tuple(len(a) for a in axes))
    settings = hj.SolverSettings.with_accuracy("medium", CFL_number=CFL)
    dynamics = DoubleIntegrator()

    def run(terminal, tf):
        values = hj.step(settings, dynamics, grid, 0.0, jnp.asarray(terminal), -tf, progress_bar=False)
        return np.asarray(values.block_until_ready())

    return run


# ---------------------------------------------------------------- driver

def measure(threads, keep_dir, round_index):
    """One process, one round: every case, each side timed once, the sides
    in forward order on even rounds and reversed on odd ones; what our side
    returned in the first round is kept in keep_dir for the comparison of
    runs."""
    results = {}
    for k, (name, (shape, tf, hj_dims)) in enumerate(CASES.items()):
        x = np.meshgrid(*node_axes(shape), indexing="ij")[0]
        terminal = x.copy()
        hj_terminal = on_x_vx(terminal).copy() if len(hj_dims) == 2 else terminal
        hj_run = make_hj(shape, hj_dims)
        hj_run(hj_terminal, tf)  # compilation
        times, out = {}, {}
        sides = {"ours": lambda: run_ours(terminal, shape, tf),
                 "hj": lambda: (hj_run(hj_terminal, tf), None)}
        if threads == 1:  # numpy's elementwise work is single-threaded
            sides["numpy"] = lambda: run_numpy(terminal, shape, tf)
        order = list(sides) if round_index % 2 == 0 else list(sides)[::-1]
        for side in order:
            t0 = time.perf_counter()
            out[side] = sides[side]()
            times[side] = time.perf_counter() - t0
        ours, steps, returned = out["ours"]
        if round_index == 0:
            np.save(os.path.join(keep_dir, f"{threads}-{k}.npy"), returned)
        results[name] = {
            "steps": steps, "time": times,
            "err": {side: interior_error(v[0], shape, tf) for side, v in out.items()},
            "ours_vs_hj": float(np.abs((on_x_vx(ours) if len(hj_dims) == 2 else ours)
                                       - out["hj"][0]).max()),
        }
    return results


def child(threads, keep_dir, round_index):
    os.sched_setaffinity(0, list(sorted(os.sched_getaffinity(0)))[:threads])
    print(json.dumps(measure(threads, keep_dir, round_index), default=float))


def accuracy_of(r):
    """The accuracy a line prints, from the run it times."""
    errors = ", ".join(f"{side} {e:.1e}" for side, e in r["err"].items())
    return (f"error vs closed form {errors}; max |ours - hj| {r['ours_vs_hj']:.1e}; "
            f"{r['steps']} steps")


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
        return
    runs = {1: [], 4: []}
    with tempfile.TemporaryDirectory() as keep_dir:
        for round_index in range(ROUNDS):
            for threads in ((1, 4) if round_index % 2 == 0 else (4, 1)):
                # XLA sizes its thread pool from the processors the process may
                # use; OpenBLAS (loaded with numpy, unused here) is kept from
                # spinning.
                env = {**os.environ, "OMP_NUM_THREADS": str(threads), "OPENBLAS_NUM_THREADS": "1"}
                proc = subprocess.run([sys.executable, __file__, "--child", str(threads), keep_dir,
                                       str(round_index)],
                                      env=env, capture_output=True, text=True, check=True)
                runs[threads].append(json.loads(proc.stdout.strip().splitlines()[-1]))
        found = [compare_runs(*(np.load(os.path.join(keep_dir, f"{threads}-{k}.npy"))
                                for threads in (1, 4)))
                 for k in range(len(CASES))]
    for name, runs_compared in zip(CASES, found):
        timing = {threads: {side: Timing(r[name]["time"][side] for r in runs[threads])
                            for side in runs[threads][0][name]["time"]}
                  for threads in (1, 4)}
        for threads in (1, 4):
            t, accuracy = timing[threads], accuracy_of(runs[threads][0][name])
            case = f"{name}, {threads} thread{'s' if threads > 1 else ''}"
            report(case, t["ours"], "hj-reachability", t["hj"], accuracy)
            if threads == 1:
                report(case, t["ours"], "numpy", t["numpy"], accuracy)
        report(f"{name}, 4 threads", timing[4]["ours"], "ours on 1 thread", timing[1]["ours"],
               runs_compared)


if __name__ == "__main__":
    main()
