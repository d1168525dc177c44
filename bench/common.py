"""Timing and reporting shared by every benchmark in this folder.

Convention: each case prints our time, the peer's time measured in the same
run, ratio = ours / peer (lower is better), and the accuracy both sides
reached, so that a ratio is never read without the accuracy behind it.
Both sides are timed alike: best of several interleaved repeats, each repeat
a loop long enough to dwarf the clock's resolution. Where both sides run on
one thread, the clock is the process's processor time (cpu=True), which
waiting for a processor on a loaded machine does not inflate; the line says
so. Parallel cases keep the wall clock: their gain is elapsed time.
"""
import time


CPU_NOTE = "processor time"


def _loops_for(run, budget_s, clock):
    t = clock()
    run()
    elapsed = clock() - t
    return max(1, int(budget_s / max(elapsed, 1e-9)))


def interleaved_best(runs, repeat=7, budget_s=0.05, cpu=False):
    """Best time per call of each callable in `runs` (name -> callable), by
    the wall clock, or by the process's processor time when cpu is set (only
    where every callable runs on one thread).

    The repeats alternate between the callables, so a slow moment of the
    machine falls on all of them rather than on one.
    """
    clock = time.process_time if cpu else time.perf_counter
    loops = {name: _loops_for(run, budget_s, clock) for name, run in runs.items()}
    best = {name: float("inf") for name in runs}
    for _ in range(repeat):
        for name, run in runs.items():
            n = loops[name]
            t = clock()
            for _ in range(n):
                run()
            best[name] = min(best[name], (clock() - t) / n)
    return best


def format_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:8.3f} {unit:<2}"
    return f"{seconds / 1e-9:8.1f} ns"


def report(case, ours_s, peer_name, peer_s, accuracy=""):
    """One line: case, our time, the peer's, ours / peer, and the accuracy."""
    line = (f"{case:<38} ours {format_time(ours_s)}  {peer_name:<18} {format_time(peer_s)}"
            f"  ours/peer {ours_s / peer_s:7.3f}")
    if accuracy:
        line += f"  | {accuracy}"
    print(line, flush=True)


def skipped(case, peer_name, why):
    print(f"{case:<38} {peer_name}: skipped ({why})", flush=True)


def race(case, ours, peer_name, peer, accuracy="", slow_peer=False, cpu=False):
    """Times `ours` against `peer` interleaved and reports the line. A slow
    peer (a pure-Python right-hand side) gets fewer, single-call repeats;
    cpu: see interleaved_best."""
    repeat, budget = (2, 0.0) if slow_peer else (5, 0.05)
    best = interleaved_best({"ours": ours, "peer": peer}, repeat=repeat, budget_s=budget, cpu=cpu)
    report(case, best["ours"], peer_name, best["peer"], with_clock(accuracy, cpu))


def with_clock(accuracy, cpu):
    """The accuracy text, with the clock named when it is processor time."""
    return f"{accuracy}; {CPU_NOTE}" if cpu else accuracy


def loosest_reliable(tolerances, meets):
    """The loosest of `tolerances` (listed loose to tight) at which the run
    meets its target and so does the run at every tighter one on the list:
    (tol, detail), detail being what meets(tol) returned beside its verdict;
    None when the tightest misses. meets(tol) returns (ok, detail).

    NOTE: the first tolerance that meets a target scanning from the loose end
    can do so by a lucky cancellation that a tighter one loses; a user who
    tightens the tolerance must not get a worse answer than the row claims,
    so the scan starts at the tight end and stops at the first miss."""
    chosen = None
    for tol in reversed(list(tolerances)):
        ok, detail = meets(tol)
        if not ok:
            break
        chosen = (tol, detail)
    return chosen


def heyoka_runner(system, y0, t_end, tol):
    """A callable that flies heyoka's Taylor integrator of `system` from
    y0 at t = 0 to t_end and returns the end state (compiled once here)."""
    import heyoka as hy
    ta = hy.taylor_adaptive(system, [float(v) for v in y0], tol=tol)
    start = ta.state.copy()

    def run():
        ta.time = 0.0
        ta.state[:] = start
        ta.propagate_until(t_end)
        return ta.state.copy()

    return run
