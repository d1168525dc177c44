"""Timing shared by the benchmarks: both sides timed alike, interleaved."""
import math
import time


def interleaved_best(ours, peer, repeats=5):
    """Best wall time of each side over interleaved runs (ours, then the
    peer, `repeats` times), and the output of each side's last run."""
    best_ours = best_peer = math.inf
    out_ours = out_peer = None
    for _ in range(repeats):
        start = time.perf_counter()
        out_ours = ours()
        best_ours = min(best_ours, time.perf_counter() - start)
        start = time.perf_counter()
        out_peer = peer()
        best_peer = min(best_peer, time.perf_counter() - start)
    return best_ours, out_ours, best_peer, out_peer
