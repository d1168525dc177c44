"""Transfer searches against their peers; ratio = ours / peer, lower is better.

1. Lambert, per solve, on batches of 1e4 and 1e6 problems (1e3 and 1e5
   geometries x 10 times of flight): `lambert_batch_py` (one call for the
   whole batch, its geometry list built from the same numpy arrays inside the
   timing) against
   - pykep's `lambert_problem` (C++ behind pybind11; it cannot be called from
     compiled code, so it runs in a Python loop over the problems expanded
     from the grid, one object per problem, its departure velocity of our
     branch read back), and
   - lamberthub's `izzo2015`, numba-compiled, driven by a numba loop over the
     same arrays (its fastest form; compiled before timing). Its other
     solvers are plain Python functions that numba cannot call, and slower.
   At 1e6 a peer whose 1e4 rate says its runs would take more than a minute
   is left out (the line says so), except the fastest peer. Every side solves
   the same problems in the same sense of motion (our short way; pykep's `cw`
   and lamberthub's `prograde` set from the sign of the normal's z
   component). Accuracy, printed per side: the largest miss of the two-body
   flight of its v0 after tof, relative to |rf|, on a fixed sample of 300
   of the problems, the flight in 40 digits (universal variables, so that
   the hyperbolic direct transfers fly too: two_body.kepler_position_mp;
   the miss taken before rounding; a flight in doubles errs by about
   3e-12 |rf| itself, more than the misses compared),
   and the largest v0 difference from ours on a fixed sample of 1e4. For one revolution pykep solves every
   branch up to that count (three solutions): it cannot be asked for one; the
   line says so.
   A line per case gives our cost per solve at 1e3, 1e4, 1e5 and 1e6 solves,
   with the cyclic garbage collector on and off, each answer dropped at once
   or the previous batch's answer held: each solve returns a dict and two
   lists, and that cost grows with the batch.
   A last line per case times single calls: `lambert_izzo_py` once per
   problem from a Python loop, with 3-vectors as lists and as numpy arrays
   (what most callers hold), against pykep's `lambert_problem` in the same
   loop.
2. Porkchop grid (`porkchop_grid_states_py`, 400 x 400 cells): the parallel
   form against the serial form of the same entry point, at OMP_NUM_THREADS
   1, 2 and 4, each thread count in its own subprocess; cells that fail at
   once (negative times of flight), cheap cells (direct transfers) and
   expensive cells (one revolution plus nearly a full turn, each running the
   minimum-time search before its Householder steps). The
   peer is our own serial form; the two must return identical bits, which is
   printed.

3. Transfer geometry on a million trajectory states against one orbit state
   (`compute_min_distance_py`, lists and numpy arrays; `check_collision_py`):
   what the refusal of non-finite states costs, against a build from before
   it (bench/baseline.py; skipped without one). Both must return the same
   answer, which is printed.

Timings are the median of three interleaved rounds, the sides in
alternating order (common.py), with the cyclic garbage collector on, as a
user runs.
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import CPU_NOTE, ROUNDS, Timing, interleaved_best, report, skipped, with_clock
import gc
import glob
import importlib.machinery
import importlib.util
import json
import math
import os
import subprocess
import sys

import numpy as np

import tavex._integrators as m
from baseline import ENV as BASELINE_ENV, load_baseline
from two_body import kepler_position_mp

MU = 398600.4418  # km^3/s^2


# ---------------------------------------------------------------------------
# Lambert per solve.


def load_pykep_core():
    # NOTE: pykep 3.0.1's package __init__ fails on a data file its wheel does
    # not ship (trajopt/gym); the compiled core that holds lambert_problem
    # loads on its own.
    spec = importlib.util.find_spec("pykep")
    if spec is None:
        raise ImportError("pykep")
    so = glob.glob(os.path.join(spec.submodule_search_locations[0], "core*.so"))[0]
    loader = importlib.machinery.ExtensionFileLoader("pykep.core", so)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("pykep.core", loader))
    loader.exec_module(module)
    return module


def flight_miss(r0, v0, tof, rf):
    """Largest |r(tof) - rf| / |rf| of the flights of v0 from r0, each flown
    in 40 digits and compared before rounding."""
    import mpmath
    worst = 0.0
    for a, v, t, b in zip(r0, v0, tof, rf):
        with mpmath.workdps(40):
            r = kepler_position_mp(list(a) + list(v), MU, float(t))
            b = [mpmath.mpf(float(x)) for x in b]
            miss = mpmath.sqrt(sum((r[i] - b[i]) ** 2 for i in range(3)))
            worst = max(worst, float(miss / mpmath.sqrt(sum(x * x for x in b))))
    return worst


def lambert_problems(n_geom, revs, seed, chunk=10_000):
    """Geometries (rows r0, rf) and shared times of flight for the batch grid:
    radii 7000 to 20000 km, times that suit them, every pair solvable (drawn
    a chunk at a time, each chunk checked by one batch call)."""
    rng = np.random.default_rng(seed)

    def directions(k):
        d = rng.normal(size=(k, 3))
        return d / np.linalg.norm(d, axis=1)[:, None]
    period = 2 * math.pi * math.sqrt(13500.0**3 / MU)
    fractions = np.linspace(0.15, 0.9, 10) if revs == 0 else np.linspace(1.7, 2.6, 10)
    tofs = list(period * fractions * max(revs, 1))
    kept, found = [], 0
    while found < n_geom:
        r0 = directions(chunk) * rng.uniform(7000, 20000, size=(chunk, 1))
        rf = directions(chunk) * rng.uniform(7000, 20000, size=(chunk, 1))
        geoms = np.hstack([r0, rf])
        out = m.lambert_batch_py(geoms.tolist(), tofs, MU, False, revs)
        solvable = np.array([x is not None for x in out]).reshape(chunk, len(tofs)).all(axis=1)
        kept.append(geoms[solvable])
        found += int(solvable.sum())
    return np.vstack(kept)[:n_geom], np.array(tofs)


# Batch sizes timed against the peers, the sizes of the per-solve growth
# line, and the time a peer side may take at the largest size before it is
# left out there (its 1e4 rate says how long it would take).
BATCHES = (10_000, 1_000_000)
GROWTH = (1_000, 10_000, 100_000, 1_000_000)
SIDE_BUDGET_S = 60.0
ACCURACY_SAMPLE = 10_000
MISS_SAMPLE = 300  # of the accuracy sample, flown in 40 digits


def lambert_case(name, revs, pk, hub_loops):
    geoms, tofs = lambert_problems(max(max(BATCHES), max(GROWTH)) // 10, revs,
                                   seed=20260 + revs)
    rates = {}
    for n in BATCHES:
        rates = lambert_batch(name, revs, pk, hub_loops, geoms[:n // len(tofs)], tofs, rates)
    lambert_growth(name, revs, geoms, tofs)
    r0, rf, tof, up = batch_problems(geoms[:1000], tofs)
    lambert_single_calls(name, revs, pk, r0, rf, tof, (~up).tolist(), 2 * revs)


def batch_problems(geoms, tofs):
    """The problems in batch order (geometry outer, time of flight inner):
    r0, rf, tof, and whether our short way is counter-clockwise about +z."""
    r0 = np.repeat(geoms[:, :3], len(tofs), axis=0)
    rf = np.repeat(geoms[:, 3:], len(tofs), axis=0)
    tof = np.tile(tofs, len(geoms))
    # Our short way is the angle below pi about r0 x rf; in the peers' terms
    # it is counter-clockwise about +z when that normal points up.
    up = np.cross(r0, rf)[:, 2] >= 0
    return r0, rf, tof, up


def lambert_batch(name, revs, pk, hub_loops, geoms, tofs, rates):
    """Times every side on the whole batch; returns each side's seconds per
    solve. A peer whose rate at the smaller batch says it would take more
    than SIDE_BUDGET_S here is left out, unless it is the fastest peer."""
    r0, rf, tof, up = batch_problems(geoms, tofs)
    n = len(tof)
    cw = (~up).tolist()
    repeat = 2 if n <= 10_000 else 1
    # The accuracy columns read a fixed sample of the answers, kept from a
    # warm-up run; timed runs drop their answers, so no side's answers are
    # alive while another side runs.
    sample = np.arange(0, n, max(1, n // ACCURACY_SAMPLE))
    results = {}

    def ours(keep=False):
        out = [d["v0"] for d in m.lambert_batch_py(geoms.tolist(), tofs.tolist(), MU, False, revs)]
        if keep:
            results["ours"] = np.array([out[i] for i in sample])

    # pykep returns branch 0 (direct) first, then two per revolution count;
    # the second of each pair is the one we return (checked below).
    branch = 2 * revs

    def pykep(keep=False):
        r0l, rfl, tofl = r0.tolist(), rf.tolist(), tof.tolist()
        lp = pk.lambert_problem
        out = [lp(r0l[i], rfl[i], tofl[i], MU, cw[i], revs).v0[branch] for i in range(n)]
        if keep:
            results["pykep"] = np.array([out[i] for i in sample])

    def hub(key, loop):
        def run(keep=False):
            out = np.empty((n, 3))
            loop(MU, r0, rf, tof, revs, up, out)
            if keep:
                results[key] = out[sample]
        return run

    sides = dict([("ours", ours)] + ([("pykep", pykep)] if pk else [])
                 + [(k, hub(k, f)) for k, f in hub_loops.items()])
    peers = [k for k in sides if k != "ours"]
    if rates and peers:
        fastest = min(peers, key=lambda k: rates[k])
        for k in peers:
            runs = ROUNDS * repeat + 2  # and a warm-up and a calibration run
            expected = rates[k] * n * runs
            if k != fastest and expected > SIDE_BUDGET_S:
                skipped(f"lambert {name} {n:.0e}", k,
                        f"{n} solves x {runs} runs would take ~{expected:.0f} s")
                del sides[k]
    for fn in sides.values():
        fn(keep=True)  # warm up (numba compiles here)
    per_solve = {k: t / n for k, t in interleaved_best(sides, repeat=repeat, cpu=True).items()}
    flown = sample[::max(1, len(sample) // MISS_SAMPLE)][:MISS_SAMPLE]
    at = np.searchsorted(sample, flown)

    def accuracy(k):
        miss = flight_miss(r0[flown], results[k][at], tof[flown], rf[flown])
        return (f"flight miss {miss:.1e} |rf|, max |v0 - ours| "
                f"{np.max(np.abs(results[k] - results['ours'])):.1e} km/s")
    print(f"Lambert {name}: {n} solves ({len(geoms)} geometries x {len(tofs)} tofs), per solve;"
          f" flight miss (40-digit flight) on {len(flown)} of them, v0 difference on "
          f"{len(sample)}; ours: {accuracy('ours')}")
    for k in sides:
        if k != "ours":
            note = ", solving all 3 branches (it cannot be asked for one)" if k == "pykep" and revs else ""
            report(f"lambert {name} {n:.0e}", per_solve["ours"], k, per_solve[k],
                   with_clock(accuracy(k) + note, True))
    return per_solve


def lambert_growth(name, revs, geoms, tofs):
    """Our cost per solve as the batch grows, with the cyclic garbage
    collector on (as a user runs) and off: each solve's result objects (a
    dict and two lists) are what the collector walks, and a full collection
    walks every live object besides, so it is measured twice: with each
    answer dropped at once, and with the previous batch's answer held while
    the next is computed (as a caller that keeps its last result)."""
    held = []

    def run(g, keep):
        def call():
            out = m.lambert_batch_py(g.tolist(), tofs.tolist(), MU, False, revs)
            if keep:
                held[:] = [out]
        return call

    def collector_off(fn):
        def call():
            gc.disable()
            try:
                fn()
            finally:
                gc.enable()
        return call
    cells = []
    for n in GROWTH:
        g = geoms[:n // len(tofs)]
        cell = []
        for keep in (False, True):
            held.clear()
            if keep:
                run(g, True)()
            best = interleaved_best({"on": run(g, keep), "off": collector_off(run(g, keep))},
                                    repeat=2 if n <= 100_000 else 1, cpu=True)
            cell.append(f"{best['on'] / n * 1e6:.2f} / {best['off'] / n * 1e6:.2f}")
        held.clear()
        cells.append(f"{n:.0e} " + " | ".join(cell))
    print(f"lambert {name}, ours per solve by batch size (us, {CPU_NOTE}), collector on / off, "
          f"answer dropped | previous answer held: " + ", ".join(cells), flush=True)


def lambert_single_calls(name, revs, pk, r0, rf, tof, cw, branch, n=400):
    """One call per problem from a Python loop, lists and numpy 3-vectors."""
    r0_np, rf_np, tof_l = list(r0[:n]), list(rf[:n]), tof[:n].tolist()
    r0_l, rf_l = r0[:n].tolist(), rf[:n].tolist()
    solve = m.lambert_izzo_py

    def ours_lists():
        for i in range(n):
            solve(r0_l[i], rf_l[i], tof_l[i], MU, False, revs)

    def ours_numpy():
        for i in range(n):
            solve(r0_np[i], rf_np[i], tof_l[i], MU, False, revs)

    v_lists = np.array([solve(r0_l[i], rf_l[i], tof_l[i], MU, False, revs)["v0"] for i in range(n)])
    v_numpy = np.array([solve(r0_np[i], rf_np[i], tof_l[i], MU, False, revs)["v0"]
                        for i in range(n)])
    same = f"numpy and list answers identical: {bool(np.array_equal(v_lists, v_numpy))}"
    if pk is None:
        best = interleaved_best({"lists": ours_lists, "numpy": ours_numpy}, cpu=True)
        report(f"lambert {name}, single call, numpy", best["numpy"] / n, "ours, lists",
               best["lists"] / n, with_clock(same, True))
        return
    lp, cw_l = pk.lambert_problem, cw[:n]

    def pykep():
        for i in range(n):
            lp(r0_l[i], rf_l[i], tof_l[i], MU, cw_l[i], revs).v0[branch]

    v_pk = np.array([lp(r0_l[i], rf_l[i], tof_l[i], MU, cw_l[i], revs).v0[branch] for i in range(n)])
    agree = f"max |v0 - ours| {np.max(np.abs(v_pk - v_lists)):.1e} km/s"
    best = interleaved_best({"lists": ours_lists, "numpy": ours_numpy, "pykep": pykep}, cpu=True)
    report(f"lambert {name}, single call, lists", best["lists"] / n, "pykep", best["pykep"] / n,
           with_clock(agree, True))
    report(f"lambert {name}, single call, numpy", best["numpy"] / n, "pykep", best["pykep"] / n,
           with_clock(agree + "; " + same, True))


def hub_loops():
    """numba loop over lamberthub's compiled solver."""
    try:
        from lamberthub import izzo2015
        from numba import njit
    except ImportError:
        skipped("lambert", "lamberthub", "lamberthub or numba not installed")
        return {}

    def make(solver):
        @njit
        def loop(mu, r0, rf, tof, revs, prograde, out):
            for i in range(r0.shape[0]):
                # Positional: M, prograde, low_path (the branch we return).
                v1, _ = solver(mu, r0[i], rf[i], tof[i], revs, prograde[i], True)
                out[i, :] = v1
        return loop
    return {"lamberthub": make(izzo2015)}


# ---------------------------------------------------------------------------
# Porkchop grid, serial against parallel.

GRID = 400


def porkchop_inputs(kind):
    """Departure states on a circle of radius 1 (mu = 1), GRID departures x
    GRID times of flight:
    - fail at once: negative times of flight, refused before any iteration;
    - cheap: direct transfers to a circle of radius 1.52;
    - expensive: one revolution plus nearly a full turn (359 to 358.5
      degrees, the long way) at times between the minimum and T(x = 0), so
      that every cell runs the bracketed minimum-time search before its
      Householder steps, about three times the work of a direct cell."""
    th = np.linspace(0, 2 * math.pi, GRID, endpoint=False)
    dep = np.stack([np.cos(th), np.sin(th), 0 * th, -np.sin(th), np.cos(th), 0 * th], axis=1)
    ra, revs, long_way = 1.52, 0, False
    if kind == "fail at once":
        tof = -np.linspace(1, 2, GRID)
        ang = th[:, None] + 0.7 + 0 * tof[None, :]
    elif kind == "cheap":
        tof = np.linspace(1.0, 6.0, GRID)
        ang = th[:, None] + 0.7 + ra**-1.5 * tof[None, :]
    else:
        tof, ra, revs, long_way = np.linspace(4.15, 4.3, GRID), 1.0, 1, True
        ang = th[:, None] - np.radians(np.linspace(1.0, 1.5, GRID))[None, :]
    w = ra**-1.5
    arr = np.stack([ra * np.cos(ang), ra * np.sin(ang), 0 * ang,
                    -ra * w * np.sin(ang), ra * w * np.cos(ang), 0 * ang], axis=2)
    return dep.ravel().tolist(), arr.reshape(-1).tolist(), tof.tolist(), revs, long_way


def porkchop_worker():
    """Runs in a subprocess whose OMP_NUM_THREADS is set; prints JSON."""
    out = {}
    for kind in ("fail at once", "cheap", "expensive"):
        dep, arr, tof, revs, long_way = porkchop_inputs(kind)
        grids = {}

        def run(parallel):
            def call():
                grids[parallel] = m.porkchop_grid_states_py(dep, arr, tof, 1.0, long_way, revs,
                                                            parallel=parallel)
            return call
        runs = {"serial": run(False), "parallel": run(True)}
        for call in runs.values():
            call()
        best = interleaved_best(runs, repeat=2)
        same = all(np.array(grids[False][k]).tobytes() == np.array(grids[True][k]).tobytes()
                   for k in (0, 1))
        n_nan = int(np.isnan(np.array(grids[False][0])).sum())
        out[kind] = dict({side: t.rounds for side, t in best.items()}, same=same, nan=n_nan)
    print(json.dumps(out))


def porkchop_section():
    print(f"Porkchop grid {GRID} x {GRID} (porkchop_grid_states_py): ours = parallel form, "
          "peer = serial form of the same entry point")
    for threads in (1, 2, 4):
        env = dict(os.environ, OMP_NUM_THREADS=str(threads))
        env.pop("TAVEX_PORKCHOP_PARALLEL", None)
        done = subprocess.run([sys.executable, __file__, "--porkchop-worker"], env=env,
                              capture_output=True, text=True, check=True)
        rows = json.loads(done.stdout.strip().splitlines()[-1])
        for kind, r in rows.items():
            report(f"porkchop {kind}, {threads} thread(s)", Timing(r["parallel"]), "serial",
                   Timing(r["serial"]),
                   f"bit-identical {r['same']}, NaN cells {r['nan']}, ideal {1 / threads:.2f}")


# ---------------------------------------------------------------------------
# Transfer geometry: the cost of refusing non-finite states.


def geometry_section():
    base = load_baseline()
    if base is None:
        skipped("geometry refusals", "baseline build", f"{BASELINE_ENV} not set")
        return
    rng = np.random.default_rng(3)
    traj = rng.random(6 * 1_000_000)
    orbit = rng.random(6)
    cases = {
        "min distance 1e6 states, lists": ("compute_min_distance_py", (traj.tolist(), orbit.tolist())),
        "min distance 1e6 states, numpy": ("compute_min_distance_py", (traj, orbit)),
        "collision 1e6 states, numpy": ("check_collision_py", (traj, 0.0121505856, 0.01, 0.005)),
    }
    for case, (name, args) in cases.items():
        ours, theirs = getattr(m, name), getattr(base, name)
        same = ours(*args) == theirs(*args)
        best = interleaved_best({"ours": lambda: ours(*args), "base": lambda: theirs(*args)},
                                repeat=3, budget_s=0.3, cpu=True)
        report(case, best["ours"], "baseline build", best["base"],
               with_clock(f"same answer: {same}", True))


def main():
    try:
        pk = load_pykep_core()
    except ImportError:
        pk = None
        skipped("lambert", "pykep", "not installed")
    loops = hub_loops()
    for name, revs in (("direct", 0), ("one revolution", 1)):
        lambert_case(name, revs, pk, loops)
    porkchop_section()
    geometry_section()


if __name__ == "__main__":
    if sys.argv[1:] == ["--porkchop-worker"]:
        porkchop_worker()
    else:
        main()
