"""Invariant-manifold seeds and arcs against scipy DOP853 propagation of the
orbit with its variational equations and numpy's eigen-decomposition of the
monodromy matrix."""
import math

import numpy as np
import pytest

from cr3bp_truth import LYAPUNOV_PERIOD, LYAPUNOV_STATE, MU_EM, propagate

# Our propagator and scipy both run at 1e-12..1e-13 over one period; the
# monodromy entries are O(1e3), so directions agree to ~1e-9. 1e-7 leaves
# two orders of margin.
DIRECTION_TOL = 1e-7


@pytest.fixture(scope="module")
def sweep():
    n = 4
    times = [(i / n) * LYAPUNOV_PERIOD for i in range(n + 1)]
    states, stms = propagate(LYAPUNOV_STATE, times, MU_EM, with_stm=True)
    w, vecs = np.linalg.eig(stms[-1])
    return n, states, stms, w, vecs


@pytest.mark.parametrize("kind,branch", [("unstable", 1.0), ("stable", -1.0)])
def test_seeds_follow_the_hyperbolic_eigenvector(integrators, sweep, kind, branch):
    n, states, stms, w, vecs = sweep
    eps = 1e-6
    out = integrators.manifold_seeds_py(MU_EM, LYAPUNOV_STATE, LYAPUNOV_PERIOD, kind, branch, eps,
                                        n, 1e-12, 1e-12)
    assert list(out) == ["seeds", "phase_states", "eigvec0"]
    k = np.argmax(abs(w)) if kind == "unstable" else np.argmin(abs(w))
    # A real reciprocal pair λ, 1/λ (det Φ = 1, symplectic flow).
    lam_max, lam_min = w[np.argmax(abs(w))], w[np.argmin(abs(w))]
    assert w[k].imag == 0.0 and lam_max.real * lam_min.real == pytest.approx(1.0, abs=1e-6)
    ref = vecs[:, k].real / np.linalg.norm(vecs[:, k].real)
    v = np.array(out["eigvec0"])
    assert np.linalg.norm(v) == pytest.approx(1.0, abs=4e-16 * 6)
    assert abs(abs(v @ ref) - 1.0) < DIRECTION_TOL
    ref = ref * np.sign(v @ ref)
    assert len(out["seeds"]) == len(out["phase_states"]) == n
    for i in range(n):
        x = np.array(out["phase_states"][i])
        assert np.allclose(x, states[i], rtol=0, atol=1e-10)
        transported = stms[i] @ ref
        expect = branch * eps * transported / np.linalg.norm(transported[:3])
        seed = np.array(out["seeds"][i])
        # The displacement is O(eps); its direction carries the 1e-7 error.
        assert np.allclose(seed - x, expect, rtol=0, atol=eps * DIRECTION_TOL * 10)
        # Position offset exactly eps up to rounding of x (|x| ~ 1).
        assert np.linalg.norm(seed[:3] - x[:3]) == pytest.approx(eps, abs=8 * 2.2e-16)


def test_stable_and_unstable_differ_and_one_point(integrators):
    args = (MU_EM, LYAPUNOV_STATE, LYAPUNOV_PERIOD)
    u = integrators.manifold_seeds_py(*args, "unstable", 1.0, 1e-5, 1, 1e-12, 1e-12)
    s = integrators.manifold_seeds_py(*args, "stable", 1.0, 1e-5, 1, 1e-12, 1e-12)
    assert abs(np.dot(u["eigvec0"], s["eigvec0"])) < 0.99
    for out in (u, s):
        assert out["phase_states"] == [LYAPUNOV_STATE]
        v = np.array(out["eigvec0"])
        expect = np.array(LYAPUNOV_STATE) + 1e-5 * v / np.linalg.norm(v[:3])
        assert np.allclose(out["seeds"][0], expect, rtol=0, atol=4e-16)
    m = integrators.manifold_seeds_py(*args, "unstable", -1.0, 1e-5, 1, 1e-12, 1e-12)
    mirrored = 2 * np.array(LYAPUNOV_STATE) - np.array(u["seeds"][0])
    assert np.allclose(m["seeds"][0], mirrored, rtol=0, atol=4e-16)


BAD_SEEDS = [
    (dict(initial_state=[0.0] * 7, kind="Stable"), "initial_state 须含 6 个分量，得到 7"),
    (dict(kind="Stable"), "kind 必须为 'stable' 或 'unstable'，当前为 \"Stable\""),
    (dict(kind='a"b\n'), "kind 必须为 'stable' 或 'unstable'，当前为 \"a\\\"b\\n\""),
    (dict(n_points=0, period=-1.0), "n_points 必须大于等于 1，当前为 0"),
    (dict(period=0.0), "period 必须为正，当前为 0"),
    (dict(epsilon=-0.5), "epsilon 必须为正数，当前为 -0.5"),
    (dict(branch_sign=0.5), "branch_sign 必须为 ±1，当前为 0.5"),
    (dict(max_step=0.0), "max_step 必须为正数，得到 0"),
]


@pytest.mark.parametrize("change,text", BAD_SEEDS)
def test_seed_argument_errors(integrators, change, text):
    kw = dict(mu=MU_EM, initial_state=LYAPUNOV_STATE, period=LYAPUNOV_PERIOD, kind="unstable",
              branch_sign=1.0, epsilon=1e-6, n_points=3, rtol=1e-10, atol=1e-10)
    kw.update(change)
    with pytest.raises(ValueError) as e:
        integrators.manifold_seeds_py(**kw)
    assert e.value.args == (text,)


@pytest.mark.not_under_sanitizer("an address-space limit and the sanitizer's shadow memory exclude each other")
@pytest.mark.parametrize("call,name,count", [
    # 2^31 phases of a state, an STM and a seed each, beyond the machine's memory.
    (f"m.manifold_seeds_py({MU_EM}, {LYAPUNOV_STATE}, {LYAPUNOV_PERIOD}, 'unstable', 1.0, 1e-6, "
     "2 ** 31, 1e-10, 1e-10)", "n_points", 2 ** 31),
    # 3 / 1e-10 samples of a time and a state for one arc: about 2e12 bytes.
    (f"m.manifold_propagate_py({MU_EM}, {LYAPUNOV_STATE}, 'unstable', 3.0, 1e-10, 1e-10, 1e-10)",
     "每弧样本数", 30000000001),
])
def test_counts_beyond_memory_are_refused_at_once(count_refused_for_memory, call, name, count):
    count_refused_for_memory(call, name, count)


def sample_times(span, dt):
    n = max(math.ceil(abs(span) / dt) + 1, 2)
    return [(i / (n - 1)) * span for i in range(n)]


@pytest.mark.parametrize("kind,t_span,dt", [("unstable", -1.5, 0.4), ("stable", 1.5, 0.5),
                                            ("unstable", 0.3, 5.0)])
def test_arcs_match_scipy(integrators, kind, t_span, dt):
    rng = np.random.default_rng(5)
    seeds = np.array(LYAPUNOV_STATE) + 1e-4 * rng.normal(size=(3, 6))
    out = integrators.manifold_propagate_py(MU_EM, list(seeds.ravel()), kind, t_span, dt,
                                            1e-12, 1e-12)
    assert list(out) == ["arcs", "seed_indices", "n_failures"]
    assert out["seed_indices"] == [0, 1, 2] and out["n_failures"] == 0
    span = abs(t_span) if kind == "unstable" else -abs(t_span)
    times = sample_times(span, dt)
    for seed, arc in zip(seeds, out["arcs"]):
        assert list(arc) == ["times", "states"]
        assert arc["times"] == times
        ref = propagate(seed, times, MU_EM)
        # Both integrators at ~1e-12 over |t| ≤ 1.5 on an orbit near L1:
        # local errors grow by at most e^(λ t) ≈ 20; 1e-9 is the budget.
        assert np.allclose(arc["states"], ref, rtol=0, atol=1e-9)


def test_failed_seed_is_skipped_and_edges(integrators):
    good = list(LYAPUNOV_STATE)
    out = integrators.manifold_propagate_py(MU_EM, good + [math.nan] * 6 + good, "unstable", 0.5,
                                            0.25, 1e-10, 1e-10)
    assert out["seed_indices"] == [0, 2] and out["n_failures"] == 1
    assert out["arcs"][0] == out["arcs"][1]
    empty = integrators.manifold_propagate_py(MU_EM, [], "stable", 1.0, 0.1, 1e-10, 1e-10)
    assert empty == {"arcs": [], "seed_indices": [], "n_failures": 0}
    # A sample count no list can hold is a memory failure, not a crash.
    with pytest.raises(MemoryError):
        integrators.manifold_propagate_py(MU_EM, good, "unstable", 1.0, 1e-300, 1e-10, 1e-10)


@pytest.mark.parametrize("change,text", [
    (dict(seeds=[0.0] * 7, sample_dt=-1.0), "seeds 展平长度必须是 6 的倍数"),
    (dict(sample_dt=-1.0, t_span=0.0), "sample_dt 必须为正，当前为 -1"),
    (dict(t_span=0.0, kind="x"), "t_span 必须非零，当前为 0"),
    (dict(kind="UNSTABLE"), "kind 必须为 'stable' 或 'unstable'，当前为 \"UNSTABLE\""),
    # A span that is not finite: every arc failed (NaN), or no list could hold
    # its samples (inf).
    (dict(t_span=math.nan), "t_span 必须为有限值，得到 NaN"),
    (dict(t_span=-math.inf), "t_span 必须为有限值，得到 -inf"),
])
def test_propagate_argument_errors(integrators, change, text):
    kw = dict(mu=MU_EM, seeds=LYAPUNOV_STATE, kind="unstable", t_span=1.0, sample_dt=0.5,
              rtol=1e-10, atol=1e-10)
    kw.update(change)
    with pytest.raises(ValueError) as e:
        integrators.manifold_propagate_py(**kw)
    assert e.value.args == (text,)


def test_serial_equals_parallel(integrators, monkeypatch):
    rng = np.random.default_rng(9)
    seeds = list((np.array(LYAPUNOV_STATE) + 1e-3 * rng.normal(size=(12, 6))).ravel())
    seeds[6 * 4] = math.inf  # one failing seed in the middle

    def run(**kw):
        return integrators.manifold_propagate_py(MU_EM, seeds, "unstable", 0.6, 0.2, 1e-10, 1e-10,
                                                 **kw)
    monkeypatch.delenv("TAVEX_MANIFOLD_PARALLEL", raising=False)
    ref = run(parallel=False, n_workers=8)
    assert ref["n_failures"] == 1 and 4 not in ref["seed_indices"]
    for kw in (dict(parallel=True), dict(n_workers=4), dict(n_workers=0, parallel=True), dict()):
        assert run(**kw) == ref
    monkeypatch.setenv("TAVEX_MANIFOLD_PARALLEL", "yes")
    assert run() == ref and run(n_workers=1) == ref
