"""Ranking speed: nsga2_sort_py (fronts plus crowding distance) against pymoo
and pygmo doing the same two things, every side starting from the same numpy
array of objectives.

Peers: pymoo's compiled non-dominated sort (NonDominatedSorting, default
method) plus its crowding distance per front; pygmo's fast_non_dominated_sorting
plus crowding_distance per front. Ours twice: handed the numpy arrays
themselves, and handed lists (the time of `tolist()` included). Equal results are checked, not assumed:
the fronts of every side must be the same sets, and the crowding distances
the same numbers at one convention. Ours and pygmo's are Deb's: the sum over
the objectives of each neighbour gap divided by that objective's range in
the front, the front's extremes infinite. pymoo (calc_crowding_distance) and
DEAP (assignCrowdingDist, compared when installed, not timed) divide that
sum by the number of objectives; their distances are multiplied by it before
the comparison. Fronts of more than two members are compared (pygmo refuses
smaller ones, and pymoo's own survival sets them infinite before calling
calc_crowding_distance, which gives a lone member 0); in the smaller ones
ours must be infinite. The line prints the largest relative difference of
the finite distances from each peer's and whether the infinite ones fall on
the same members.
Variation (`nsga2_variation_py`, 200 parents of 30 genes, lists): what the
refusal of unusable genes, bounds and draws costs, against a build from
before it (bench/baseline.py; skipped without one); the children of both
must be equal, which is printed.
Run: python bench/nsga2.py
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import interleaved_best, report, skipped, with_clock
import numpy as np
import pygmo
from pymoo.operators.survival.rank_and_crowding.metrics import calc_crowding_distance
from pymoo.util.nds.non_dominated_sorting import NonDominatedSorting

import tavex._integrators as m
from baseline import ENV as BASELINE_ENV, load_baseline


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


def deap_crowding(front_fit):
    """DEAP's crowding distances of one front, in the front's order."""
    from types import SimpleNamespace

    from deap.tools.emo import assignCrowdingDist
    members = [SimpleNamespace(fitness=SimpleNamespace(values=tuple(row))) for row in front_fit]
    assignCrowdingDist(members)
    return np.array([x.fitness.crowding_dist for x in members])


def crowding_agreement(fit, ours_result, pymoo_result, pygmo_result):
    """Largest relative difference of our finite crowding distances from each
    peer's on Deb's convention, and whether the infinite ones coincide."""
    n_obj = fit.shape[1]
    ours_cd = np.asarray(ours_result[1], dtype=float)
    small = [np.asarray(f) for f in pymoo_result[0] if len(f) <= 2]
    same_inf = all(np.isinf(ours_cd[f]).all() for f in small)
    peers = {"pymoo": [(np.asarray(f), np.asarray(cd) * n_obj)
                       for f, cd in zip(*pymoo_result) if len(f) > 2],
             "pygmo": [(np.asarray(f), np.asarray(cd)) for f, cd in zip(*pygmo_result)
                       if len(f) > 2]}
    try:
        peers["DEAP"] = [(np.asarray(f), deap_crowding(fit[f]) * n_obj) for f, _ in peers["pymoo"]]
    except ImportError:
        pass
    worst = {}
    for name, fronts in peers.items():
        worst[name] = 0.0
        for members, cd in fronts:
            mine = ours_cd[members]
            finite = np.isfinite(cd)
            same_inf &= bool(np.array_equal(finite, np.isfinite(mine)))
            if finite.any():
                rel = np.abs(mine[finite] - cd[finite]) / np.maximum(np.abs(cd[finite]), 1e-300)
                worst[name] = max(worst[name], float(rel.max()))
    differences = ", ".join(f"{name} {w:.1e}" for name, w in worst.items())
    missing = "" if "DEAP" in worst else " (DEAP not installed)"
    return (f"crowding (Deb's sum; pymoo's and DEAP's times {n_obj}) max rel difference "
            f"{differences}{missing}, infinite on the same members: {same_inf}")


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
            crowding = crowding_agreement(fit, ours(fit), pymoo_rank_and_crowd(fit),
                                          pygmo_rank_and_crowd(fit))
            accuracy = with_clock(f"same fronts on all sides: {same_fronts}; {crowding}", True)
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
