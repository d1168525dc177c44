"""Interpreter exit while parallel searches with progress callbacks run in
daemon threads: once the interpreter exits, the progress threads must not
call into Python any more, so every exit is clean and silent, and a callback
that blocks does not hold the exit up."""
import subprocess
import sys

# Four daemon threads run short searches back to back, so that progress
# threads start, call back and end at every moment of the exit.
CHILD = """
import math, sys, threading, time
import tavex._integrators as m

DEP = [0.5, 0.0, 0.0, 0.0, math.sqrt(2.0) - 0.5, 0.0]
calls = []


def searches():
    while True:
        m.transfer_grid_search_py(DEP * 64, [0.0] * 64, [1.0], [0.8, 0, 0, 0, 0, 0], 0.0, 1.0,
                                  0.1, 0.01, 0.02, 0.01, 0.01, 1e-9, 1e-9, 1e-3,
                                  parallel=True, progress_callback=calls.append)


for _ in range(4):
    threading.Thread(target=searches, daemon=True).start()
time.sleep(float(sys.argv[1]))
"""

# NOTE: before the progress threads checked for the exit, 3 of 100 such exits
# ended in SIGSEGV; 40 exits catch that three times in four.
EXIT_DELAYS_S = [0.02 + 0.005 * (k % 20) for k in range(40)]


def test_exits_with_progress_threads_running_are_clean():
    failures = []
    for delay in EXIT_DELAYS_S:
        out = subprocess.run([sys.executable, "-c", CHILD, str(delay)], capture_output=True,
                             text=True, timeout=60)
        if out.returncode != 0 or out.stderr:
            failures.append((delay, out.returncode, out.stderr[-500:]))
    assert failures == []


# A daemon thread's search whose progress callback never returns: the exit
# waits a bounded time for it, then goes on.
BLOCKED_CALLBACK = """
import math, threading
import tavex._integrators as m

DEP = [0.5, 0.0, 0.0, 0.0, math.sqrt(2.0) - 0.5, 0.0]
called, never = threading.Event(), threading.Event()


def blocked(n):
    called.set()
    never.wait()


def search():
    m.transfer_grid_search_py(DEP * 8, [0.0] * 8, [1.0], [0.8, 0, 0, 0, 0, 0], 0.0, 1.0, 0.1,
                              0.01, 0.02, 0.01, 0.01, 1e-9, 1e-9, 1e-3, parallel=True,
                              progress_callback=blocked)


threading.Thread(target=search, daemon=True).start()
called.wait()
"""


def test_exit_with_a_blocked_progress_callback_goes_on():
    # NOTE: the bound is the subprocess timeout, generous for a loaded
    # machine; before the exit waited a bounded time, it waited for ever.
    out = subprocess.run([sys.executable, "-c", BLOCKED_CALLBACK], capture_output=True, text=True,
                         timeout=60)
    assert (out.returncode, out.stderr) == (0, "")
