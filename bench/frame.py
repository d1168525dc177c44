"""Frame overhead: the cost of entering an entry point and of converting list
arguments, each against a CPython reference measured in the same run; and
numpy arrays against the same values as lists, through the same call.

Run: python bench/frame.py
"""
from array import array

import numpy as np
import tavex._integrators as m
from common import interleaved_best, report as print_ratio

PD45 = m.RkMethod.PD45


def rejected_step(y):
    # Reads and converts every argument, then refuses h <= 0 before any
    # work: what remains is the call, the conversion of y and the raise.
    try:
        m.rk_step(PD45, 0.0, y, -1.0, 1.0, None)
    except ValueError:
        pass


def python_twin(method, t, y, h, tol, f, state_error_dim=None):
    values = array("d", y)  # CPython's own list-to-double conversion
    if h <= 0:
        raise ValueError("step size h must be positive")
    return values


def rejected_twin(y):
    try:
        python_twin(PD45, 0.0, y, -1.0, 1.0, None)
    except ValueError:
        pass


def report(name, ours, reference, ref_name):
    print_ratio(name, ours, ref_name, reference, "same work: call, conversion, raise")


def main():
    best = interleaved_best({"ours": m._py_abi_version, "peer": int})
    report("no-argument call", best["ours"], best["peer"], "int()")
    for n in (6, 6000):
        y = [float(i) for i in range(n)]
        best = interleaved_best({"ours": lambda: rejected_step(y), "peer": lambda: rejected_twin(y)})
        report(f"convert {n}-float list", best["ours"], best["peer"], "Python twin + array")
    # What users pass most: numpy arrays, read through the array interface.
    for n in (3, 5041):
        y = [float(i) for i in range(n)]
        a = np.array(y)
        best = interleaved_best({"ours": lambda: rejected_step(a),
                                 "peer": lambda: rejected_step(y)})
        print_ratio(f"convert {n}-float numpy array", best["ours"], "ours with a list",
                    best["peer"], "same call and values")
    r0, rf = [7000.0, 0.0, 0.0], [0.0, 8000.0, 100.0]
    a0, af = np.array(r0), np.array(rf)
    best = interleaved_best({
        "ours": lambda: m.lambert_izzo_py(a0, af, 3600.0, 398600.4418, False, 0),
        "peer": lambda: m.lambert_izzo_py(r0, rf, 3600.0, 398600.4418, False, 0),
    })
    print_ratio("lambert_izzo_py, numpy 3-vectors", best["ours"], "ours with lists", best["peer"],
                "same call and values")


if __name__ == "__main__":
    main()
