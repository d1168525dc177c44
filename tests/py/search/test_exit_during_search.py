"""Interpreter exit while a parallel search with a progress callback runs in
a daemon thread: the progress thread must stop calling into Python once the
interpreter exits, so every exit is clean and silent."""
import subprocess
import sys

CHILD = """
import math, sys, threading, time
import tavex._integrators as m

DEP = [0.5, 0.0, 0.0, 0.0, math.sqrt(2.0) - 0.5, 0.0]
calls = []


def search():
    # 20000 departures of a few milliseconds each: callbacks keep coming
    # for far longer than the main thread lives.
    m.transfer_grid_search_py(DEP * 20000, [0.0] * 20000, [1.0], [0.8, 0, 0, 0, 0, 0], 0.0, 1.0,
                              0.1, 0.01, 0.02, 0.01, 0.01, 1e-9, 1e-9, float(sys.argv[2]),
                              parallel=True, progress_callback=calls.append)


threading.Thread(target=search, daemon=True).start()
time.sleep(float(sys.argv[1]))
assert calls, "no progress before exit"
"""

# Exit delays (s) and maximal steps (callback every few ms or more often).
RUNS = [(0.15 + 0.01 * (k % 10), 1e-3 if k % 2 else 1e-4) for k in range(24)]


def test_exits_with_progress_thread_running_are_clean():
    failures = []
    for delay, max_step in RUNS:
        out = subprocess.run([sys.executable, "-c", CHILD, str(delay), str(max_step)],
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0 or out.stderr:
            failures.append((delay, max_step, out.returncode, out.stderr[-500:]))
    assert failures == []
