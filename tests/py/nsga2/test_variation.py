"""Bounded simulated-binary crossover and polynomial mutation."""
import math
import random

import numpy as np
import pytest

deap_tools = pytest.importorskip("deap.tools")

NAN = math.nan


def call(m, parents, lo, hi, cp=0.9, eta_c=15.0, mp=0.5, eta_m=20.0, **draws):
    # By default nothing is selected (a draw of 1 exceeds every threshold
    # below 1) and the lists that are then never read hold NaN.
    n_pairs, n_genes = len(parents) // 2, len(lo)
    lists = {
        "crossover_draws": [1.0] * n_pairs,
        "gene_draws": [NAN] * (n_pairs * n_genes),
        "beta_draws": [NAN] * (n_pairs * n_genes),
        "swap_draws": [NAN] * (n_pairs * n_genes),
        "mutation_draws": [1.0] * (len(parents) * n_genes),
        "mutation_value_draws": [NAN] * (len(parents) * n_genes),
    }
    lists.update(draws)
    return m.nsga2_variation_py(parents, lo, hi, cp, eta_c, mp, eta_m, **lists)


class Replay:
    """Stands in for DEAP's `random` module, returning prepared draws in order."""

    def __init__(self):
        self.queue = []

    def random(self):
        return self.queue.pop(0)


def test_crossover_and_mutation_bit_identical_to_deap(integrators, monkeypatch):
    replay = Replay()
    monkeypatch.setattr(deap_tools.crossover, "random", replay)
    monkeypatch.setattr(deap_tools.mutation, "random", replay)
    rng = np.random.default_rng(42)
    n_par, n = 9, 6  # odd: the last parent is only mutated
    lo = rng.uniform(-5.0, 0.0, n)
    hi = lo + rng.uniform(0.5, 4.0, n)
    parents = lo + (hi - lo) * rng.random((n_par, n))
    parents[2, 3] = parents[3, 3]  # equal genes are never crossed
    lo, hi, parents = lo.tolist(), hi.tolist(), parents.tolist()
    cp, eta_c, mp, eta_m = 0.8, 7.5, 0.4, 12.0
    pairs = n_par // 2
    draws = {
        "crossover_draws": rng.random(pairs).tolist(),
        "gene_draws": rng.random(pairs * n).tolist(),
        "beta_draws": rng.random(pairs * n).tolist(),
        "swap_draws": rng.random(pairs * n).tolist(),
        "mutation_draws": rng.random(n_par * n).tolist(),
        "mutation_value_draws": rng.random(n_par * n).tolist(),
    }
    children = call(integrators, parents, lo, hi, cp, eta_c, mp, eta_m, **draws)

    # DEAP reads its draws in call order: per gene the gene test, then (for
    # distinct parents) the spread draw and the swap draw.
    expected = [list(p) for p in parents]
    for f in range(pairs):
        if draws["crossover_draws"][f] > cp:
            continue
        for j in range(n):
            k = f * n + j
            replay.queue.append(draws["gene_draws"][k])
            if draws["gene_draws"][k] <= 0.5 and abs(parents[2 * f][j] - parents[2 * f + 1][j]) > 1e-14:
                replay.queue += [draws["beta_draws"][k], draws["swap_draws"][k]]
        deap_tools.cxSimulatedBinaryBounded(expected[2 * f], expected[2 * f + 1], eta_c, lo, hi)
        assert replay.queue == []
    for i in range(n_par):
        for j in range(n):
            k = i * n + j
            replay.queue.append(draws["mutation_draws"][k])
            if draws["mutation_draws"][k] <= mp:
                replay.queue.append(draws["mutation_value_draws"][k])
        deap_tools.mutPolynomialBounded(expected[i], eta_m, lo, hi, mp)
        assert replay.queue == []
    assert children == expected  # bit for bit: same operations in the same order
    assert children != parents


def test_uniform_draws_of_0_and_1_are_accepted(integrators):
    # Both ends of [0, 1], in closed form: u = 0 gives both children the
    # parents' mean, u = 1 the bounds (the spread factor of each side is then
    # the one that reaches its bound); r = 0 and r = 1 mutate to lo and hi.
    parents, lo, hi = [[0.2, 0.3], [0.6, 0.5]], [0.0, -1.0], [1.0, 2.0]
    children = call(integrators, parents, lo, hi, 0.5, 15.0, 0.5, 20.0,
                    crossover_draws=[0.0], gene_draws=[0.0, 0.0], beta_draws=[0.0, 1.0],
                    swap_draws=[1.0, 0.0], mutation_draws=[1.0, 1.0, 0.0, 0.0],
                    mutation_value_draws=[NAN, NAN, 0.0, 1.0])
    np.testing.assert_allclose(children, [[0.4, 2.0], [0.0, 2.0]], rtol=0, atol=1e-15)


@pytest.mark.parametrize(
    "draws, expected",
    [
        # A crossover draw equal to the threshold and a gene draw of 0.5
        # select. With u = 0.5 and far bounds betaq = 1, so c1 and c2 are
        # the lower and upper parent values; a swap draw <= 0.5 gives the
        # first child c2, and a larger one gives it c1.
        ({"crossover_draws": [0.9], "gene_draws": [0.5], "beta_draws": [0.5], "swap_draws": [0.5]},
         [[0.75], [0.25], [0.5]]),
        ({"crossover_draws": [0.9], "gene_draws": [0.5], "beta_draws": [0.5], "swap_draws": [0.6]},
         [[0.25], [0.75], [0.5]]),
        # Mutation draw equal to the threshold with r = 0.5 gives dq = 0.
        ({"mutation_draws": [0.5, 0.5, 0.5], "mutation_value_draws": [0.5, 0.5, 0.5]},
         [[0.75], [0.25], [0.5]]),
        # NaN draws that are never read leave the children as they are.
        ({"mutation_draws": [1.0, 1.0, 0.5], "mutation_value_draws": [NAN, NAN, 0.5]},
         [[0.75], [0.25], [0.5]]),
    ],
)
def test_variation_table(integrators, draws, expected):
    # Bounds far away: beta -> huge, alpha -> 2, betaq(0.5) = (0.5 * 2) ** (1/16) = 1 exactly.
    children = call(integrators, [[0.75], [0.25], [0.5]], [-1e300], [1e300], 0.9, 15.0, 0.5, 20.0, **draws)
    np.testing.assert_array_equal(children, expected)


def test_unselected_draws_are_never_read(integrators):
    parents = [[0.1, 0.2], [0.3, 0.4], [0.5, 0.6]]
    # Everything above the thresholds: the children are copies whatever the
    # other lists hold, and unused bounds may even be invalid.
    children = call(integrators, parents, [0.0, 1.0], [1.0, NAN], 0.5, 15.0, 0.5, 20.0,
                    crossover_draws=[0.6], mutation_draws=[0.7] * 6)
    assert children == parents
    # Genes closer than 1e-14 are skipped without reading their draws.
    near = [[0.5, 0.2], [0.5 + 1e-15, 0.2]]
    children = call(integrators, near, [0.0, 0.0], [1.0, 1.0], 1.0, 15.0, 0.0, 20.0,
                    crossover_draws=[0.0], gene_draws=[0.0, 0.7], mutation_draws=[1.0] * 4)
    assert children == near


def test_children_stay_within_bounds(integrators):
    rng = np.random.default_rng(5)
    n_par, n = 40, 5
    lo, hi = np.zeros(n), np.array([1.0, 2.0, 1e-3, 10.0, 3.0])
    parents = (lo + (hi - lo) * rng.random((n_par, n))).tolist()
    u = lambda size: rng.random(size).tolist()  # noqa: E731
    children = call(integrators, parents, lo.tolist(), hi.tolist(), 1.0, 2.0, 1.0, 1.0,
                    crossover_draws=u(20), gene_draws=u(100), beta_draws=u(100), swap_draws=u(100),
                    mutation_draws=u(200), mutation_value_draws=u(200))
    c = np.array(children)
    assert np.all((c >= lo) & (c <= hi)) and not np.array_equal(c, parents)


@pytest.mark.parametrize("crossed, mutated", [(True, False), (False, True), (True, True)])
@pytest.mark.parametrize("r", [0.3, 0.8])
def test_gene_with_equal_bounds_stays_fixed(integrators, crossed, mutated, r):
    # Gene 1 is pinned to 2 by lo == hi; the second parent lies outside that
    # bound, as after the caller tightened it. With eta_c = 2.5 the SBX
    # spread factor of such a gene is a fractional power of a negative
    # number, and the mutation divides by a zero width: both gave NaN.
    parents = [[0.2, 2.0], [0.7, 2.5], [0.4, 2.0]]
    children = call(integrators, parents, [0.0, 2.0], [1.0, 2.0], 0.9, 2.5, 0.5, 20.0,
                    crossover_draws=[0.0 if crossed else 1.0], gene_draws=[0.0, 0.0],
                    beta_draws=[0.7, 0.7], swap_draws=[0.2, 0.2],
                    mutation_draws=[0.0 if mutated else 1.0] * 6,
                    mutation_value_draws=[r] * 6)
    c = np.array(children)
    assert c[:, 1].tolist() == [2.0, 2.0 if crossed or mutated else 2.5, 2.0]
    assert np.all((c[:, 0] >= 0.0) & (c[:, 0] <= 1.0))
    assert not np.array_equal(c[:, 0], np.array(parents)[:, 0])


@pytest.mark.parametrize(
    "parents, lo, hi, draws, text",
    [
        ([], [0.0], [1.0], {}, "invalid parents or bounds"),
        ([[0.5]], [], [], {}, "invalid parents or bounds"),
        ([[0.5]], [0.0], [1.0, 2.0], {}, "invalid parents or bounds"),
        ([[0.5, 0.5], [0.5]], [0.0, 0.0], [1.0, 1.0], {}, "parents must match bounds dimensions"),
        ([[0.5]] * 3, [0.0], [1.0], {"crossover_draws": []},
         "crossover_draws must contain 1 values, got 0"),
        ([[0.1, 0.2]] * 3, [0.0, 0.0], [1.0, 1.0], {"gene_draws": [0.1] * 3},
         "gene_draws must contain 2 values, got 3"),
        ([[0.5]] * 2, [0.0], [1.0], {"beta_draws": [0.1] * 2}, "beta_draws must contain 1 values, got 2"),
        ([[0.5]] * 2, [0.0], [1.0], {"swap_draws": []}, "swap_draws must contain 1 values, got 0"),
        ([[0.5]], [0.0], [1.0], {"crossover_draws": [0.1]},
         "crossover_draws must contain 0 values, got 1"),
        ([[0.5]], [0.0], [1.0], {"mutation_draws": [0.1] * 2}, "mutation_draws must contain 1 values, got 2"),
        ([[0.5]], [0.0], [1.0], {"mutation_value_draws": []}, "mutation_value_draws must contain 1 values, got 0"),
        # A NaN probability selects every pair, reading draws left as NaN.
        ([[0.5]] * 2, [0.0], [1.0], {"cp": NAN}, "crossover_prob must be finite, got NaN"),
        ([[0.5]], [0.0], [1.0], {"eta_c": math.inf}, "eta_c must be finite, got inf"),
        ([[0.5]], [0.0], [1.0], {"mp": -math.inf}, "mutation_prob must be finite, got -inf"),
        ([[0.5]], [0.0], [1.0], {"eta_m": NAN}, "eta_m must be finite, got NaN"),
        # Non-finite numbers that would become NaN children: parent genes
        # (even one only copied) and the draws of crossed or mutated genes.
        ([[0.5], [NAN]], [0.0], [1.0], {}, "parents\\[1\\]\\[0\\] must be finite, got NaN"),
        ([[math.inf]], [0.0], [1.0], {}, "parents\\[0\\]\\[0\\] must be finite, got inf"),
        ([[0.25], [0.75]], [0.0], [1.0],
         {"crossover_draws": [0.0], "gene_draws": [0.0], "beta_draws": [NAN]},
         "beta_draws\\[0\\] must be finite, got NaN"),
        ([[0.2, 0.25], [0.2, 0.75]], [0.0, 0.0], [1.0, 1.0],
         {"crossover_draws": [0.0], "gene_draws": [0.0, 0.0], "beta_draws": [NAN, -math.inf]},
         "beta_draws\\[1\\] must be finite, got -inf"),
        ([[0.75], [0.25], [0.5]], [0.0], [1.0],
         {"mutation_draws": [1.0, 1.0, 0.1], "mutation_value_draws": [NAN, NAN, NAN]},
         "mutation_value_draws\\[2\\] must be finite, got NaN"),
        # Uniform draws outside [0, 1] that are read gave NaN children: the
        # spread factor's power of a negative number, the mutation's too.
        ([[0.25], [0.75]], [0.0], [1.0],
         {"crossover_draws": [0.0], "gene_draws": [0.0], "beta_draws": [1.5]},
         "beta_draws\\[0\\] must be in \\[0, 1\\], got 1.5"),
        ([[0.2, 0.25], [0.2, 0.75]], [0.0, 0.0], [1.0, 1.0],
         {"crossover_draws": [0.0], "gene_draws": [0.0, 0.0], "beta_draws": [7.0, -0.5]},
         "beta_draws\\[1\\] must be in \\[0, 1\\], got -0.5"),
        ([[0.75], [0.25], [0.5]], [0.0], [1.0],
         {"mutation_draws": [1.0, 0.1, 0.1], "mutation_value_draws": [-3.0, 0.5, 1.5]},
         "mutation_value_draws\\[2\\] must be in \\[0, 1\\], got 1.5"),
        # Every draw read is a uniform number on [0, 1]: a selection or swap
        # draw outside it chose as its comparison fell (NaN selected, 5
        # skipped), as if a draw had been read. The first one read names
        # the refusal (the pair's draws come before the mutation's).
        ([[0.25], [0.75]], [0.0], [1.0], {"crossover_draws": [NAN]},
         "crossover_draws\\[0\\] must be finite, got NaN"),
        ([[0.25], [0.75]], [0.0], [1.0], {"crossover_draws": [5.0]},
         "crossover_draws\\[0\\] must be in \\[0, 1\\], got 5"),
        ([[0.25], [0.75]], [0.0], [1.0], {"crossover_draws": [0.0], "gene_draws": [-0.5]},
         "gene_draws\\[0\\] must be in \\[0, 1\\], got -0.5"),
        ([[0.25], [0.75]], [0.0], [1.0],
         {"crossover_draws": [0.0], "gene_draws": [0.2], "beta_draws": [0.5], "swap_draws": [NAN]},
         "swap_draws\\[0\\] must be finite, got NaN"),
        ([[0.25], [0.75]], [0.0], [1.0],
         {"crossover_draws": [0.0], "gene_draws": [0.2], "beta_draws": [0.5], "swap_draws": [2.0],
          "mutation_draws": [NAN, 1.0]},
         "swap_draws\\[0\\] must be in \\[0, 1\\], got 2"),
        ([[0.75], [0.25], [0.5]], [0.0], [1.0], {"mutation_draws": [1.0, math.inf, 0.1]},
         "mutation_draws\\[1\\] must be finite, got inf"),
        # A crossed or mutated parent gene outside its bounds takes powers of
        # negative numbers (NaN children); so does a distribution index at or
        # below -1, where the SBX and mutation densities do not integrate to 1.
        ([[5.0], [0.5]], [0.0], [1.0], {"mutation_draws": [0.0, 0.0], "mutation_value_draws": [0.3, 0.3]},
         "parents\\[0\\]\\[0\\] must be in \\[lo\\[0\\], hi\\[0\\]\\] = \\[0, 1\\], got 5"),
        ([[0.5], [-5.0]], [0.0], [1.0],
         {"crossover_draws": [0.0], "gene_draws": [0.0], "beta_draws": [0.5], "swap_draws": [0.5]},
         "parents\\[1\\]\\[0\\] must be in \\[lo\\[0\\], hi\\[0\\]\\] = \\[0, 1\\], got -5"),
        # Finite bounds whose width overflows: the mutation scales by inf.
        ([[0.0], [0.5]], [-1.5e308], [1.5e308], {"mutation_draws": [1.0, 0.0], "mutation_value_draws": [NAN, 0.3]},
         "hi\\[0\\] - lo\\[0\\] must be finite, got inf"),
        # Within such bounds, crossed parents whose difference overflows:
        # 2 * (hi - y2) / spread is inf / inf.
        ([[3.5e307], [-1.7e308]], [-1.7e308], [1.5e308],
         {"crossover_draws": [0.0], "gene_draws": [0.0], "beta_draws": [0.4], "swap_draws": [0.6]},
         "parents\\[1\\]\\[0\\] - parents\\[0\\]\\[0\\] must be finite, got -inf"),
        ([[0.5]], [0.0], [1.0], {"eta_m": -2.0}, "eta_m must be greater than -1, got -2"),
        ([[0.5]], [0.0], [1.0], {"eta_c": -1.0}, "eta_c must be greater than -1, got -1"),
        ([[0.5]], [0.0], [1.0], {"eta_c": -2.5}, "eta_c must be greater than -1, got -2.5"),
    ],
)
def test_variation_errors(integrators, parents, lo, hi, draws, text):
    with pytest.raises(ValueError, match=f"^{text}$"):
        call(integrators, parents, lo, hi, **draws)


CROSS_GENE_0 = {"crossover_draws": [0.0], "gene_draws": [0.0, 1.0], "beta_draws": [0.5, NAN],
                "swap_draws": [0.5, NAN], "mutation_draws": [1.0] * 4}


@pytest.mark.parametrize(
    "lo, hi, draws, text",
    [
        # Mutated gene 1 with lo > hi.
        ([0.0, 1.0], [1.0, 0.0], {"mutation_draws": [1.0, 0.0, 1.0, 1.0]}, "bounds"),
        # Crossed gene 0 with a NaN bound (mutation not selected).
        ([NAN, 0.0], [1.0, 1.0], CROSS_GENE_0, "bounds"),
        # An infinite bound makes the mutation width, and the child, NaN.
        ([0.0, 0.0], [1.0, math.inf], {"mutation_draws": [1.0, 0.0, 1.0, 1.0]},
         "^hi\\[1\\] must be finite, got inf$"),
        ([-math.inf, 0.0], [1.0, 1.0], {"mutation_draws": [0.0, 1.0, 1.0, 1.0]},
         "^lo\\[0\\] must be finite, got -inf$"),
    ],
)
def test_invalid_bounds_of_varied_gene_are_refused(integrators, lo, hi, draws, text):
    with pytest.raises(ValueError, match=text):
        call(integrators, [[0.2, 0.3], [0.6, 0.7]], lo, hi, 0.5, 15.0, 0.5, 20.0, **draws)


CROSS_ONE = {"crossover_draws": [0.0], "gene_draws": [0.0], "swap_draws": [0.6]}


@pytest.mark.parametrize(
    "parents, lo, hi, kwargs, expected",
    [
        # eta_c = -0.5 lies in the SBX domain (eta > -1). With bounds far
        # away alpha = 2, and u = 0.75 > 1/alpha gives betaq = (1/(2 - 1.5))**2
        # = 4: c1 = (1 - 4 * 0.5)/2 = -0.5, c2 = (1 + 4 * 0.5)/2 = 1.5.
        ([[0.75], [0.25]], [-1e300], [1e300], dict(eta_c=-0.5, beta_draws=[0.75], **CROSS_ONE),
         [[-0.5], [1.5]]),
        # eta_m = -0.5 (p = 0.5): r = 0 and r = 1 reach lo and hi exactly in
        # closed form, r = 0.25 at the middle of [0, 1] moves by
        # dq = (0.5 + 0.5 * sqrt(0.5))**2 - 1.
        ([[0.5]] * 3, [0.0], [1.0],
         dict(eta_m=-0.5, mutation_draws=[0.0] * 3, mutation_value_draws=[0.0, 1.0, 0.25]),
         [[0.0], [1.0], [0.5 + (0.5 + 0.5 * math.sqrt(0.5)) ** 2 - 1.0]]),
        # Bounds whose width overflows still serve a crossover (the spread
        # is only cut at them): far bounds, u = 0.5 give betaq = 1, so the
        # children are the parents.
        ([[0.0], [0.5]], [-1.5e308], [1.5e308], dict(beta_draws=[0.5], **CROSS_ONE), [[0.0], [0.5]]),
        # Genes near the largest double: u = 0 gives both children the
        # parents' mean, whose sum x1 + x2 overflows (the clamp made it hi).
        ([[1.6e308], [1.7e308]], [0.0], [1.75e308], dict(beta_draws=[0.0], **CROSS_ONE),
         [[1.65e308], [1.65e308]]),
    ],
)
def test_edge_values_that_stay_accepted(integrators, parents, lo, hi, kwargs, expected):
    children = call(integrators, parents, lo, hi, **kwargs)
    # A few rounding steps of the powers: 2 eps relative, 2 eps of the unit width absolute.
    np.testing.assert_allclose(children, expected, rtol=4.5e-16, atol=4.5e-16)


def test_parents_are_not_modified(integrators):
    parents = [[0.2, 0.3], [0.6, 0.7]]
    call(integrators, parents, [0.0, 0.0], [1.0, 1.0], mutation_draws=[0.0] * 4,
         mutation_value_draws=[0.1, 0.9, 0.2, 0.8])
    assert parents == [[0.2, 0.3], [0.6, 0.7]]
