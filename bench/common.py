"""Timing and reporting shared by every benchmark in this folder.

Convention: each case prints our time, the peer's time measured in the same
run, ratio = ours / peer (lower is better) with its spread, and the accuracy
both sides reached, so that a ratio is never read without the accuracy
behind it. Both sides are timed alike: three rounds, each the best of a few
repeats, each repeat a loop long enough to dwarf the clock's resolution.
The repeats alternate the order of the sides (ours-peer, peer-ours, ...), so
that neither always runs first, after the other has warmed or cooled the
caches. The ratio printed is the median of the three rounds' ratios, the
spread their smallest and largest ("1.64 [1.60, 1.69]"); the times printed
are the two sides' times in that median round, so that they give its ratio. Where both sides run on one thread, the clock
is the process's processor time (cpu=True), which waiting for a processor
on a loaded machine does not inflate; the line says so. Parallel cases keep
the wall clock: their gain is elapsed time.

Processor time still grows when another thread shares the core: on a
virtual machine that happens for moments to minutes, unseen by the guest,
and slows code that keeps the core's units busy (ours) more than code bound
by chains of dependent operations (heyoka's Taylor steps), so a ratio would
follow the share of such moments in its run. Under processor time two
probes of the core (quiet_probe.c) therefore run before each repeat, and a
repeat whose second probe was slow (more than 10 % above a low percentile
of the process's probes) is redone; a line says when the machine gave no quiet
moment in time. Beside that quiet ratio each such line gives the ungated
one: each round the median of its repeats as they first came, which is what
a caller sees on the machine as it was.
"""
import bisect
import ctypes
import os
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

# One BLAS thread: the processor time of a call counts every thread of the
# process, a spinning pool thread too.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")


CPU_NOTE = "processor time"
ROUNDS = 3
# A repeat counts as quiet when the probe just before it is within this
# factor of the probe's floor, the QUIET_FLOOR_PERCENTILE-th percentile of
# the process's probes; a call's repeats are redone for at most
# QUIET_PATIENCE_S.
QUIET_TOLERANCE = 1.1
QUIET_FLOOR_PERCENTILE = 5
QUIET_PATIENCE_S = 10.0
# Repeats longer than this are not judged: a shared moment can begin and
# end within them, and redoing them would cost more than the race itself.
QUIET_LONGEST_REPEAT_S = 0.2


def build_library(compiler, sources, flags=(), include=()):
    """The C or C++ `sources` built with `compiler` into a shared library,
    loaded with ctypes (None without the compiler or when the build fails)."""
    folder = Path(tempfile.mkdtemp(prefix="tavex-bench-"))
    library = folder / f"{Path(sources[0]).stem}.so"
    command = [compiler, *flags, "-shared", "-fPIC", *(f"-I{path}" for path in include),
               "-o", str(library), *(str(path) for path in sources)]
    try:
        built = subprocess.run(command, capture_output=True)
    except OSError:
        return None
    return ctypes.CDLL(str(library)) if built.returncode == 0 else None


def build_probes():
    """quiet_probe.c built with the system compiler, as a ctypes library
    (None without a compiler)."""
    lib = build_library("cc", [Path(__file__).with_name("quiet_probe.c")],
                        ["-O2", "-fno-tree-vectorize"])
    if lib is None:
        return None
    for name in ("throughput_chains", "latency_chain"):
        getattr(lib, name).restype = ctypes.c_double
        getattr(lib, name).argtypes = [ctypes.c_long]
    return lib


def probe_floor(sorted_probes):
    """The probe's quiet level: a low percentile of its times (sorted). NOTE:
    not the minimum, which one lucky probe sets below every other moment of
    the run, so that no moment counts as quiet any more."""
    k = len(sorted_probes) * QUIET_FLOOR_PERCENTILE // 100
    return sorted_probes[min(k, len(sorted_probes) - 1)]


class QuietGate:
    """Tells a quiet moment of the core from a shared one: the processor time
    of a throughput-bound probe (about 80 us) against its floor.

    NOTE: only a probe before a repeat is judged, and only the second of two.
    A probe straight after a timed loop is slowed by that loop, whether it
    follows its own repeat or precedes the next one (1.24-1.30 times after
    ours; over 10 % half of the time after ours or scipy's at load 20), so
    judging it redid our repeats far more often than the peer's; a probe
    after another probe runs as after an idle moment."""

    def __init__(self, probes):
        self.probe = lambda: probes.throughput_chains(25_000)
        self.times = sorted(self.time_probe() for _ in range(50))

    def time_probe(self):
        t = time.process_time()
        self.probe()
        return time.process_time() - t

    def quiet_now(self):
        """Whether the core is quiet, by a probe run now after a first one."""
        self.time_probe()
        seconds = self.time_probe()
        bisect.insort(self.times, seconds)
        return seconds <= QUIET_TOLERANCE * probe_floor(self.times)


_gate = None


def quiet_gate():
    """The process's gate, built on first use (None without a compiler)."""
    global _gate
    if _gate is None:
        probes = build_probes()
        if probes is None:
            print("note: no C compiler (cc); processor-time repeats are not checked for a "
                  "shared core", flush=True)
            _gate = False
        else:
            _gate = QuietGate(probes)
    return _gate or None


class Timing:
    """Seconds per call of one side in each round; its value is the median.
    `ungated`, where the quiet gate ran, holds each round's median repeat as
    it first came, whatever the gate said.

    Arithmetic acts round by round (a time per point, a batch's time over its
    size), so a time derived that way keeps each round paired with the same
    round of the side it is compared with."""

    __slots__ = ("rounds", "ungated")

    def __init__(self, rounds, ungated=None):
        self.rounds = tuple(float(r) for r in rounds)
        self.ungated = None if ungated is None else tuple(float(r) for r in ungated)

    def __float__(self):
        return statistics.median(self.rounds)

    def _apply(self, other, op):
        def rounds_of(a, b):
            return tuple(op(x, y) for x, y in zip(a, b, strict=True))
        if isinstance(other, Timing):
            ungated = (rounds_of(self.ungated, other.ungated)
                       if self.ungated is not None and other.ungated is not None else None)
            return Timing(rounds_of(self.rounds, other.rounds), ungated)
        return Timing((op(a, other) for a in self.rounds),
                      None if self.ungated is None else (op(a, other) for a in self.ungated))

    def __add__(self, other):
        return self._apply(other, lambda a, b: a + b)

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


def median_round_index(ours, peer):
    """The index of the round whose ratio ours / peer is the median."""
    pairs = paired_rounds(ours, peer)
    order = sorted(range(len(pairs)), key=lambda k: pairs[k][0] / pairs[k][1])
    return order[len(order) // 2]


def median_round(ours, peer):
    """(our time, the peer's) in the round whose ratio is the median."""
    return paired_rounds(ours, peer)[median_round_index(ours, peer)]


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
    where every callable runs on one thread). Under processor time each
    Timing also holds the ungated rounds (see Timing).

    The repeats alternate between the callables, in forward and reversed
    order by turns, so a slow moment of the machine falls on all of them
    rather than on one, and none always runs first.
    """
    clock = time.process_time if cpu else time.perf_counter
    loops = {name: _loops_for(run, budget_s, clock) for name, run in runs.items()}
    gate = quiet_gate() if cpu else None
    deadline = time.monotonic() + QUIET_PATIENCE_S
    unquiet = 0
    forward = list(runs)
    per_round = {name: [] for name in runs}
    ungated = {name: [] for name in runs}
    turn = 0
    for _ in range(rounds):
        best = {name: float("inf") for name in runs}
        first = {name: [] for name in runs}
        for _ in range(repeat):
            for name in (forward if turn % 2 == 0 else forward[::-1]):
                n, run = loops[name], runs[name]

                def timed():
                    t = clock()
                    for _ in range(n):
                        run()
                    return (clock() - t) / n
                seconds, quiet, first_seconds = _quiet_repeat(timed, gate, n, deadline)
                unquiet += not quiet
                best[name] = min(best[name], seconds)
                first[name].append(first_seconds)
            turn += 1
        for name in runs:
            per_round[name].append(best[name])
            ungated[name].append(statistics.median(first[name]))
    if unquiet:
        print(f"note: {unquiet} repeats of the next line ran on a shared core (no quiet "
              f"moment within {QUIET_PATIENCE_S:.0f} s)", flush=True)
    return {name: Timing(per_round[name], ungated[name] if gate else None) for name in runs}


def _quiet_repeat(timed, gate, n, deadline):
    """(seconds per call, whether the repeat ran on a quiet core, the seconds
    of its first run): `timed` redone while the probe before it says the
    core is shared, until the deadline. Unchecked (taken as quiet) without a
    gate or for repeats too long to judge by one probe."""
    first = None
    while True:
        quiet = gate is None or gate.quiet_now()
        seconds = timed()
        if first is None:
            first = seconds
        if quiet or seconds * n > QUIET_LONGEST_REPEAT_S:
            return seconds, True, first
        if time.monotonic() > deadline:
            return seconds, False, first


def format_time(seconds):
    """Seconds in the unit that suits them."""
    seconds = float(seconds)
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if abs(seconds) >= scale:
            return f"{seconds / scale:8.3f} {unit:<2}"
    return f"{seconds / 1e-9:8.1f} ns"


def format_ratio(ours, peer):
    """"1.640 [1.600, 1.690]": the median ratio and its spread over the
    rounds, with the ungated ones beside it where both sides have them
    ("... ungated 1.910 [1.700, 2.300]")."""
    mid, lo, hi = ratio_spread(ours, peer)
    text = f"{mid:7.3f} [{lo:.3f}, {hi:.3f}]"
    ours, peer = as_timing(ours), as_timing(peer)
    if ours.ungated is not None and peer.ungated is not None:
        mid, lo, hi = ratio_spread(Timing(ours.ungated), Timing(peer.ungated))
        text += f"  ungated {mid:.3f} [{lo:.3f}, {hi:.3f}]"
    return text


def report(case, ours_s, peer_name, peer_s, accuracy=""):
    """One line: case, our time and the peer's in the median round, the
    median of the rounds' ours / peer with its spread (and the ungated
    ratio with its own), and the accuracy."""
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
