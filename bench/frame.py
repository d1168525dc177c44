"""Frame overhead: the cost of entering an entry point and of converting list
arguments, each against a CPython reference measured in the same run.

Run: python bench/frame.py
"""
from array import array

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


if __name__ == "__main__":
    main()
