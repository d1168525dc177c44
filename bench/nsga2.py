"""Ranking speed: nsga2_sort_py (fronts plus crowding distance) against pymoo
and pygmo doing the same two things, every side starting from the same numpy
array of objectives.

Peers: pymoo's compiled non-dominated sort (NonDominatedSorting, default
method) plus its crowding distance per front; pygmo's fast_non_dominated_sorting
plus crowding_distance per front. Ours twice: handed the numpy arrays
themselves, and handed lists (the time of `tolist()` included). Equal results are checked, not assumed:
the fronts of every side must be the same sets.
Variation (`nsga2_variation_py`, 200 parents of 30 genes, lists): what the
refusal of unusable genes, bounds and draws costs, against a build from
before it (bench/baseline.py; skipped without one); the children of both
must be equal, which is printed.
Run: python bench/nsga2.py
"""
import numpy as np
import pygmo
from pymoo.operators.survival.rank_and_crowding.metrics import calc_crowding_distance
from pymoo.util.nds.non_dominated_sorting import NonDominatedSorting

import tavex._integrators as m
from baseline import ENV as BASELINE_ENV, load_baseline
from common import interleaved_best, report, skipped, with_clock


def ours(fit):
    return m.nsga2_sort_py(fit.tolist(), [0.0] * len(fit))


def ours_numpy(fit, violations):
    return m.nsga2_sort_py(fit, violations)


def pymoo_rank_and_crowd(fit, nds=NonDominatedSorting()):
    fronts = nds.do(fit)
    crowding = [calc_crowding_distance(fit[front]) for front in fronts]
    return fronts, crowding


def pygmo_rank_and_crowd(fit):
    fronts = pygmo.fast_non_dominated_sorting(fit)[0]
    crowding = [pygmo.crowding_distance(fit[f]) if len(f) > 2 else None for f in fronts]
    return fronts, crowding


def rank_of(fronts, n):
    rank = np.empty(n, dtype=int)
    for k, front in enumerate(fronts):
        rank[np.asarray(front)] = k
    return rank


def our_ranks(result, n):
    # The entry point returns (ranks, crowding distances).
    ranks = result[0]
    return np.asarray(ranks[:n], dtype=int)


def main():
    rng = np.random.default_rng(1)
    for n in (1_000, 10_000):
        for n_obj in (2, 3):
            fit = rng.random((n, n_obj))
            zero = np.zeros(n)
            same_fronts = (np.array_equal(our_ranks(ours(fit), n), rank_of(pymoo_rank_and_crowd(fit)[0], n))
                           and ours(fit) == ours_numpy(fit, zero)
                           and np.array_equal(rank_of(pymoo_rank_and_crowd(fit)[0], n),
                                              rank_of(pygmo_rank_and_crowd(fit)[0], n)))
            best = interleaved_best({"ours": lambda: ours(fit),
                                     "numpy": lambda: ours_numpy(fit, zero),
                                     "pymoo": lambda: pymoo_rank_and_crowd(fit),
                                     "pygmo": lambda: pygmo_rank_and_crowd(fit)},
                                    repeat=2, budget_s=0.1, cpu=True)
            accuracy = with_clock(f"same fronts on all sides: {same_fronts}", True)
            for peer in ("pymoo", "pygmo"):
                report(f"sort+crowding n={n} m={n_obj}", best["ours"], peer, best[peer], accuracy)
                report("  same, numpy arguments", best["numpy"], peer, best[peer], accuracy)
    variation_against_baseline()


def variation_against_baseline(n=200, genes=30):
    base = load_baseline()
    if base is None:
        skipped("variation", "baseline build", f"{BASELINE_ENV} not set")
        return
    rng = np.random.default_rng(2)
    pairs = n // 2
    args = (rng.random((n, genes)).tolist(), [0.0] * genes, [1.0] * genes, 0.9, 15.0, 1.0 / genes,
            20.0, *(rng.random(k).tolist() for k in (pairs, pairs * genes, pairs * genes,
                                                      pairs * genes, n * genes, n * genes)))
    same = m.nsga2_variation_py(*args) == base.nsga2_variation_py(*args)
    best = interleaved_best({"ours": lambda: m.nsga2_variation_py(*args),
                             "base": lambda: base.nsga2_variation_py(*args)},
                            repeat=3, budget_s=0.3, cpu=True)
    report(f"variation {n} x {genes} genes", best["ours"], "baseline build", best["base"],
           with_clock(f"same children: {same}", True))


if __name__ == "__main__":
    main()
