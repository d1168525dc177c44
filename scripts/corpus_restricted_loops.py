"""Old-against-new corpus of the restricted propagators, the fate map and the
Q-law flight at users' extremes: late starts, spans from 1e-9 to 1e300,
outputs microseconds apart, one-item and repeated output lists, lists and
numpy arrays, step limits that bind or not, small budgets.

    python corpus_restricted_loops.py run OUT.pkl       # with one build on PYTHONPATH
    python corpus_restricted_loops.py compare OLD NEW   # every call whose answer differs

Answers are compared to the bit (floats as hex); a failure's answer is its
exception class and text."""
import math
import pickle
import sys

import numpy as np

MU = 0.012150585609624
SUN = (328900.54, 388.81114, -0.925195985520347, 0.3)
STATES = [[0.3 - MU, 0.0, 0.05, 0.0, 1.5, 0.1], [0.85, 0.02, 0.01, 0.0, 0.3, 0.0]]
GE, GM_MOON, GM_SUN = 398600.4418, 4902.800066, 132712440041.9394
MOON = [384400.0, 0.0549, 0.0898, 0.3, 1.1, 2.0]
SUN_EL = [149597870.7, 0.0167086342, 0.4091, 0.0, 1.7965, 0.5]
QLAW_Y0 = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5, 500.0]


def restricted_calls():
    names = [("propagate_cr3bp_py", (MU,), False), ("propagate_cr3bp_stm_py", (MU,), False),
             ("propagate_cr3bp_megno_py", (MU,), True), ("propagate_bcr4bp_py", (MU, *SUN), False),
             ("propagate_bcr4bp_stm_py", (MU, *SUN), False),
             ("propagate_bcr4bp_megno_py", (MU, *SUN), True)]
    for t0 in (0.0, 5e8, 1e9, 1e15):
        tk = math.ulp(t0) if t0 else 0.0
        spans = [
            ((t0, t0 + 3.0), [t0, t0 + 1.0, t0 + 2.0, t0 + 3.0]),
            ((t0, t0 + 3.0), np.array([t0 + 0.5, t0 + 3.0])),
            ((t0, t0 - 2.0), [t0, t0 - 0.7, t0 - 2.0]),
            ((t0, t0 + 1e300), [t0 + 1.5]),
            ((t0, t0 + 1e-9), [t0 + 1e-9]),
            ((t0, t0 + 1e-3), [t0 + 1e-3, t0 + 1e-3]),
            ((t0, t0 + 2.0), [t0 + 1.0 + k * 1e-6 for k in range(5)]),
            ((t0, t0 + 2.0), [t0 + 1.0 + k * max(tk, 1e-12) for k in range(4)]),
            ((t0, t0 + 5.0), [t0 + 5.0]),
            ((t0, t0), [t0]),
            ((t0, t0 + 1.0), [t0, t0, t0 + 1.0]),
        ]
        for name, model, megno in names:
            for (t_span, t_eval) in spans:
                for y0 in STATES[:1] if t0 else STATES:
                    for max_step, max_steps in ((None, None), (0.05, None), (1e-3, 40), (None, 3)):
                        kw = dict(max_step=max_step, max_steps=max_steps)
                        yield (name, (*model, t_span, t_eval, y0, 1e-11, 1e-11), kw)
    # Output times that steps capped at a dyadic max_step hit exactly.
    for name, model, _ in names:
        for y0 in STATES:
            for ms in (0.25, 0.125, 1.0 / 64):
                yield (name, (*model, (0.0, 3.0), [0.5 * k for k in range(7)], y0, 1e-11, 1e-11),
                       dict(max_step=ms))
    # Equal outputs and late epochs in the CR3BP with a step limit a few ticks off.
    for t0 in (1e9, 1e15):
        tk = math.ulp(t0)
        for ms in (20 * tk, 50 * tk, 0.3):
            yield ("propagate_cr3bp_stm_py",
                   (MU, (t0, t0 + 53 * tk), [t0 + 8 * tk, t0 + 53 * tk], STATES[0], 1e-9, 1e-9),
                   dict(max_step=ms))


def fate_map_calls():
    state = [42164.0, 0.0, 0.0, 0.0, 3.0746, 0.0]
    translunar = [-7000.0, 1000.0, 500.0, -1.0, -10.4, 0.6]
    for span in (1e-9, 2e-9, 5e-7, 1e-5, 1e-3, 60.0, 86400.0, 30 * 86400.0, 1e8):
        for n_out in (0, 2, 7, 1000):
            for max_step in (None, 3600.0, 3000.3, 1e12):
                for sun in (False, True):
                    if span >= 1e8 and (n_out == 1000 or sun):
                        continue
                    yield ("propagate_geocentric_fate_map_py",
                           (GE, GM_MOON, MOON, GM_SUN if sun else 0.0, SUN_EL if sun else None,
                            6378.137, 1737.4, 1.5e6, 61500.0, span, False, n_out,
                            translunar if sun else state, 1e-10, max_step, None), {})
    for max_steps in (0, 1, 5, 100):
        yield ("propagate_geocentric_fate_map_py",
               (GE, GM_MOON, MOON, 0.0, None, 6378.137, 1737.4, 1.5e6, 61500.0, 86400.0, True, 50,
                [7000.0, 0.0, 0.0, 0.0, 7.5, 0.0], 1e-9, None, max_steps), {})
    yield ("propagate_geocentric_fate_map_py",
           (GE, GM_MOON, MOON, 0.0, None, 6378.137, 1737.4, 1.5e6, 61500.0, 86400.0, True, 50,
            [7000.0, 0.0, 0.0, 0.0, 1.0, 0.0], 1e-9, None, None), {})


def qlaw_calls():
    for t0 in (0.0, 5e8, 1e9, 1e15):
        for span in (1e-9, 1e-6, 1.0, 100.0, 3000.0, -5.0, 0.0):
            for h_init in (1e-8, 1e-7, 10.0, 60.0):
                for max_steps in (1, 50, 100000):
                    yield ("qlaw_propagate_py",
                           (t0, t0 + span, QLAW_Y0, [8300.0, 0.05, 0.45], GE, 1.0, 1500.0, h_init,
                            1e-9, max_steps), {})


def canonical(x):
    if isinstance(x, float):
        return x.hex()
    if isinstance(x, dict):
        return {k: canonical(v) for k, v in x.items()}
    if isinstance(x, (list, tuple)):
        return [canonical(v) for v in x]
    return x


def run(out_path):
    import tavex._integrators as m
    answers = []
    for name, args, kw in [*restricted_calls(), *fate_map_calls(), *qlaw_calls()]:
        try:
            answer = canonical(getattr(m, name)(*args, **kw))
        except Exception as e:  # noqa: BLE001 - a failure is an answer too
            answer = (type(e).__name__, str(e))
        answers.append((name, repr(args), repr(kw), answer))
    with open(out_path, "wb") as f:
        pickle.dump(answers, f)


def compare(old_path, new_path):
    old = pickle.load(open(old_path, "rb"))
    new = pickle.load(open(new_path, "rb"))
    assert [a[:3] for a in old] == [a[:3] for a in new]
    differ = [(o, n) for o, n in zip(old, new) if o[3] != n[3]]
    print(f"{len(old)} calls, {len(differ)} differ")
    for o, n in differ:
        print("\n", o[0], o[1], o[2])
        show(o[3], n[3])


def show(a, b):
    if isinstance(a, dict) and isinstance(b, dict):
        for k in a:
            if a[k] != b.get(k):
                if k in ("time", "times"):
                    print(f"  {k}: old {[float.fromhex(x) for x in a[k]]}\n"
                          f"       new {[float.fromhex(x) for x in b[k]]}")
                elif k in ("states", "stm", "deltas", "y", "ybar"):
                    oa = np.array(a[k], dtype=object)
                    na = np.array(b[k], dtype=object)
                    if oa.shape != na.shape:
                        print(f"  {k}: shapes {oa.shape} vs {na.shape}")
                        continue
                    f = np.vectorize(float.fromhex)
                    diff = np.abs(f(oa) - f(na))
                    print(f"  {k}: max |old − new| {diff.max():.3e} at {np.unravel_index(diff.argmax(), diff.shape)}")
                else:
                    print(f"  {k}: old {a[k]} new {b.get(k)}")
    else:
        print(f"  old {str(a)[:300]}\n  new {str(b)[:300]}")


if __name__ == "__main__":
    if sys.argv[1] == "run":
        run(sys.argv[2])
    else:
        compare(sys.argv[2], sys.argv[3])
