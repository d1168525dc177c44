"""Frame overhead: the cost of entering an entry point and of converting list
arguments, each against a CPython reference measured in the same run; numpy
arrays against the same values as lists, through the same call; and a
lock-free call on a background thread while the main thread runs Python,
against the same call with the main thread idle.

Run: python bench/frame.py
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import (ROUNDS, Timing, interleaved_best, median_round_index, report as print_ratio,
                    with_clock)
import sys
import threading
import time
from array import array

import numpy as np
import tavex._integrators as m

PD45 = m.RkMethod.PD45


def rejected_step(y):
    # Reads and converts every argument, then refuses h <= 0 before any
    # work (f is never called): what remains is the call, the conversion of
    # y, the check that f is callable and the raise.
    try:
        m.rk_step(PD45, 0.0, y, -1.0, 1.0, abs)
    except ValueError:
        pass


def python_twin(method, t, y, h, tol, f, state_error_dim=None):
    values = array("d", y)  # CPython's own list-to-double conversion
    if not callable(f):
        raise TypeError("f must be callable")
    if h <= 0:
        raise ValueError("step size h must be positive")
    return values


def rejected_twin(y):
    try:
        python_twin(PD45, 0.0, y, -1.0, 1.0, abs)
    except ValueError:
        pass


def report(name, ours, reference, ref_name):
    print_ratio(name, ours, ref_name, reference, with_clock("same work: call, conversion, raise", True))


def main():
    best = interleaved_best({"ours": m._py_abi_version, "peer": int}, cpu=True)
    report("no-argument call", best["ours"], best["peer"], "int()")
    # NOTE: 1e7 floats, a long trajectory flattened: the reading itself,
    # with its polls for Ctrl-C, rather than the call around it.
    for n in (6, 6000, 10**7):
        y = [float(i) for i in range(n)]
        best = interleaved_best({"ours": lambda: rejected_step(y), "peer": lambda: rejected_twin(y)},
                                cpu=True)
        report(f"convert {n}-float list", best["ours"], best["peer"], "Python twin + array")
    # What users pass most: numpy arrays, read through the array interface.
    for n in (3, 5041):
        y = [float(i) for i in range(n)]
        a = np.array(y)
        best = interleaved_best({"ours": lambda: rejected_step(a),
                                 "peer": lambda: rejected_step(y)}, cpu=True)
        print_ratio(f"convert {n}-float numpy array", best["ours"], "ours with a list",
                    best["peer"], with_clock("same call and values", True))
    r0, rf = [7000.0, 0.0, 0.0], [0.0, 8000.0, 100.0]
    a0, af = np.array(r0), np.array(rf)
    best = interleaved_best({
        "ours": lambda: m.lambert_izzo_py(a0, af, 3600.0, 398600.4418, False, 0),
        "peer": lambda: m.lambert_izzo_py(r0, rf, 3600.0, 398600.4418, False, 0),
    }, cpu=True)
    print_ratio("lambert_izzo_py, numpy 3-vectors", best["ours"], "ours with lists", best["peer"],
                with_clock("same call and values", True))


def background_call_s(busy):
    """Seconds of a lock-free propagation of about a second on a background
    thread, the main thread spinning in Python meanwhile or waiting, and the
    seconds that thread spent on a processor."""
    done, took = threading.Event(), []

    def run():
        start, start_cpu = time.perf_counter(), time.thread_time()
        m.propagate_cr3bp_py(0.012150585609624, (0.0, 4300.0), [4300.0],
                             [0.8369, 0, 0, 0, 0, 0], 1e-13, 1e-13, max_step=1e-3,
                             max_steps=10**9)
        took.append((time.perf_counter() - start, time.thread_time() - start_cpu))
        done.set()

    thread = threading.Thread(target=run)
    thread.start()
    spins = 0
    while busy and not done.is_set():
        spins += 1
    thread.join()
    return took[0]


def background_calls():
    for interval in (0.005, 0.02):
        sys.setswitchinterval(interval)
        # One call of each a round, in alternating order, as interleaved_best.
        took = {False: [], True: []}
        for k in range(ROUNDS):
            for busy in ((False, True) if k % 2 == 0 else (True, False)):
                took[busy].append(background_call_s(busy))
        elapsed = {busy: Timing(t for t, _ in runs) for busy, runs in took.items()}
        # NOTE: time off the processor is the lock's and a loaded machine's;
        # the processor times are those of the median round, the round whose
        # elapsed times the line prints.
        k = median_round_index(elapsed[True], elapsed[False])
        print_ratio(f"1 s call on a thread, busy main, {interval * 1e3:.0f} ms", elapsed[True],
                    "idle main thread", elapsed[False],
                    f"same call; on a processor {took[True][k][1]:.2f} s / "
                    f"{took[False][k][1]:.2f} s")
    sys.setswitchinterval(0.005)


if __name__ == "__main__":
    main()
    background_calls()
