"""Timing and reporting shared by every benchmark in this folder.

Convention: each case prints our time, the peer's time measured in the same
run, ratio = ours / peer (lower is better) with its spread, and the accuracy
both sides reached, so that a ratio is never read without the accuracy
behind it. Both sides are timed alike: three rounds, each the best of a few
repeats, each repeat a loop long enough to dwarf the clock's resolution.
The repeats alternate the order of the sides (ours-peer, peer-ours, ...), so
that neither always runs first, after the other has warmed or cooled the
caches. The ratio printed is the median of the three rounds' ratios, the
spread their smallest and largest ("1.64 [1.60-1.69]"); the times printed
are the two sides' times in that median round, so that they give its ratio. Where both sides run on one thread, the clock
is the process's processor time (cpu=True), which waiting for a processor
on a loaded machine does not inflate; the line says so. Parallel cases keep
the wall clock: their gain is elapsed time.
"""
import statistics
import time


CPU_NOTE = "processor time"
ROUNDS = 3


class Timing:
    """Seconds per call of one side in each round; its value is the median.

    Arithmetic acts round by round (a time per point, the difference of two
    sides), so a derived time keeps each round paired with the same round of
    the side it is compared with."""

    __slots__ = ("rounds",)

    def __init__(self, rounds):
        self.rounds = tuple(float(r) for r in rounds)

    def __float__(self):
        return statistics.median(self.rounds)

    def _apply(self, other, op):
        if isinstance(other, Timing):
            return Timing(op(a, b) for a, b in zip(self.rounds, other.rounds, strict=True))
        return Timing(op(a, other) for a in self.rounds)

    def __add__(self, other):
        return self._apply(other, lambda a, b: a + b)

    def __sub__(self, other):
        return self._apply(other, lambda a, b: a - b)

    def __mul__(self, other):
        return self._apply(other, lambda a, b: a * b)

    def __truediv__(self, other):
        return self._apply(other, lambda a, b: a / b)

    def __lt__(self, other):
        return float(self) < float(other)

    def __gt__(self, other):
        return float(self) > float(other)

    def __format__(self, spec):
        return format(float(self), spec)

    def __repr__(self):
        return f"Timing({', '.join(f'{r:.3g}' for r in self.rounds)})"


def as_timing(value):
    """A Timing of a plain number of seconds too (one round)."""
    return value if isinstance(value, Timing) else Timing([value])


def paired_rounds(ours, peer):
    """The rounds of the two sides, paired; a one-round side is paired with
    every round of the other."""
    ours, peer = as_timing(ours), as_timing(peer)
    n = max(len(ours.rounds), len(peer.rounds))
    o = ours.rounds * n if len(ours.rounds) == 1 else ours.rounds
    p = peer.rounds * n if len(peer.rounds) == 1 else peer.rounds
    return list(zip(o, p, strict=True))


def median_round(ours, peer):
    """(our time, the peer's) in the round whose ratio is the median."""
    pairs = sorted(paired_rounds(ours, peer), key=lambda pair: pair[0] / pair[1])
    return pairs[len(pairs) // 2]


def ratio_spread(ours, peer):
    """(median, smallest, largest) of ours / peer over the paired rounds."""
    ratios = [a / b for a, b in paired_rounds(ours, peer)]
    return statistics.median(ratios), min(ratios), max(ratios)


def _loops_for(run, budget_s, clock):
    t = clock()
    run()
    elapsed = clock() - t
    return max(1, int(budget_s / max(elapsed, 1e-9)))


def interleaved_best(runs, repeat=3, budget_s=0.05, cpu=False, rounds=ROUNDS):
    """Time per call of each callable in `runs` (name -> callable) as a
    Timing: in each of `rounds` rounds the best of `repeat` repeats, by the
    wall clock, or by the process's processor time when cpu is set (only
    where every callable runs on one thread).

    The repeats alternate between the callables, in forward and reversed
    order by turns, so a slow moment of the machine falls on all of them
    rather than on one, and none always runs first.
    """
    clock = time.process_time if cpu else time.perf_counter
    loops = {name: _loops_for(run, budget_s, clock) for name, run in runs.items()}
    forward = list(runs)
    per_round = {name: [] for name in runs}
    turn = 0
    for _ in range(rounds):
        best = {name: float("inf") for name in runs}
        for _ in range(repeat):
            for name in (forward if turn % 2 == 0 else forward[::-1]):
                n, run = loops[name], runs[name]
                t = clock()
                for _ in range(n):
                    run()
                best[name] = min(best[name], (clock() - t) / n)
            turn += 1
        for name in runs:
            per_round[name].append(best[name])
    return {name: Timing(times) for name, times in per_round.items()}


def format_time(seconds):
    seconds = float(seconds)
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:8.3f} {unit:<2}"
    return f"{seconds / 1e-9:8.1f} ns"


def format_ratio(ours, peer):
    """"1.640 [1.600-1.690]": the median ratio and its spread over the rounds."""
    mid, lo, hi = ratio_spread(ours, peer)
    return f"{mid:7.3f} [{lo:.3f}-{hi:.3f}]"


def report(case, ours_s, peer_name, peer_s, accuracy=""):
    """One line: case, our time and the peer's in the median round, the
    median of the rounds' ours / peer with its spread, and the accuracy."""
    ours_t, peer_t = median_round(ours_s, peer_s)
    line = (f"{case:<38} ours {format_time(ours_t)}  {peer_name:<18} {format_time(peer_t)}"
            f"  ours/peer {format_ratio(ours_s, peer_s)}")
    if accuracy:
        line += f"  | {accuracy}"
    print(line, flush=True)


def skipped(case, peer_name, why):
    print(f"{case:<38} {peer_name}: skipped ({why})", flush=True)


def race(case, ours, peer_name, peer, accuracy="", slow_peer=False, cpu=False):
    """Times `ours` against `peer` interleaved and reports the line. A slow
    peer (a pure-Python right-hand side) gets single-call repeats, one a
    round; cpu: see interleaved_best."""
    repeat, budget = (1, 0.0) if slow_peer else (3, 0.05)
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
