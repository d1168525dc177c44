"""CR3BP expansion about a collinear point and the quasi-Floquet projection."""
import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

MU = 0.012150585609624  # Earth-Moon mass parameter
GAMMA = 0.1678
R = GAMMA / (1 + GAMMA)  # L2: larger primary at (1 + γ)/γ in units of γ
SEED = 20260103


def c_n(n, mu=MU, gamma=GAMMA, r=R):
    """Jorba & Masdemont (1999), eq. (7) with the caller's ratio r."""
    return (-1) ** n / gamma ** 3 * (mu + (1 - mu) * r ** (n + 1))


def poly_value(pows, coefs, x):
    return sum(c * np.prod([x[i] ** k[i] for i in range(6)]) for k, c in zip(pows, coefs))


def exact_hamiltonian(x):
    """Kinetic + Coriolis − (potential minus its constant and linear terms);
    the potential in units of γ has sources at −x̂ (μ) and −x̂/r (1 − μ), whose
    Legendre generating functions give Σ c_n ρⁿ P_n(x/ρ)."""
    q, p = np.asarray(x[:3]), np.asarray(x[3:])
    kin = 0.5 * p @ p + q[1] * p[0] - q[0] * p[1]
    v = (MU / np.linalg.norm(q + [1, 0, 0]) + (1 - MU) / np.linalg.norm(q + [1 / R, 0, 0])) / GAMMA ** 3
    return kin - (v - c_n(0) - c_n(1) * q[0])


def test_degree_two_rows(integrators):
    pows, coefs = integrators.build_cr3bp_hamiltonian_py(MU, GAMMA, R, 2)
    got = dict(zip(map(tuple, pows), coefs))
    c2 = c_n(2)
    expected = {(0, 0, 0, 2, 0, 0): 0.5, (0, 0, 0, 0, 2, 0): 0.5, (0, 0, 0, 0, 0, 2): 0.5,
                (0, 1, 0, 1, 0, 0): 1.0, (1, 0, 0, 0, 1, 0): -1.0,
                (2, 0, 0, 0, 0, 0): -c2, (0, 2, 0, 0, 0, 0): 0.5 * c2, (0, 0, 2, 0, 0, 0): 0.5 * c2}
    assert got.keys() == expected.keys()
    for k, v in expected.items():
        assert got[k] == pytest.approx(v, rel=4e-16, abs=0)


def test_degree_three_adds_three_rows(integrators):
    pows, coefs = integrators.build_cr3bp_hamiltonian_py(MU, GAMMA, R, 3)
    got = dict(zip(map(tuple, pows), coefs))
    assert len(got) == 11
    c3 = c_n(3)
    for k, v in {(3, 0, 0, 0, 0, 0): -c3, (1, 2, 0, 0, 0, 0): 1.5 * c3, (1, 0, 2, 0, 0, 0): 1.5 * c3}.items():
        assert got[k] == pytest.approx(v, rel=1e-15)


def test_expansion_matches_exact_hamiltonian(integrators):
    """Truncation at degree N leaves an error O(ρ^(N+1)): halving the point
    divides it by about 2^(N+1)."""
    n = 6
    pows, coefs = integrators.build_cr3bp_hamiltonian_py(MU, GAMMA, R, n)
    rng = np.random.default_rng(SEED)
    for direction in rng.normal(size=(4, 6)):
        direction /= np.linalg.norm(direction[:3])
        errs = []
        for scale in (0.08, 0.04):
            x = direction * scale
            errs.append(abs(poly_value(pows, coefs, x) - exact_hamiltonian(x)))
        assert errs[1] < errs[0] / 2 ** (n + 1) * 1.6, errs
        assert errs[0] < 10 * abs(c_n(n + 1)) * 0.08 ** (n + 1)


def test_zero_mass_and_ratio_leave_kinetic_rows(integrators):
    pows, coefs = integrators.build_cr3bp_hamiltonian_py(0.0, GAMMA, 0.0, 5)
    assert sorted(pows) == [[0, 0, 0, 0, 0, 2], [0, 0, 0, 0, 2, 0], [0, 0, 0, 2, 0, 0],
                            [0, 1, 0, 1, 0, 0], [1, 0, 0, 0, 1, 0]]


@pytest.mark.parametrize(
    "args, message",
    [
        ((MU, GAMMA, R, 1), "max_degree 必须 ≥ 2，得到 1"),
        ((MU, 0.0, R, 4), "gamma 必须为正的有限值，得到 0"),
        ((MU, -GAMMA, R, 4), "gamma 必须为正的有限值，得到 -0.1678"),
        ((MU, math.inf, R, 4), "gamma 必须为正的有限值，得到 inf"),
        ((math.nan, GAMMA, R, 4), "mu 必须为 [0, 1] 内的有限值，得到 NaN"),
        ((1.5, GAMMA, R, 4), "mu 必须为 [0, 1] 内的有限值，得到 1.5"),
        ((MU, GAMMA, -R, 4), f"rho_e_ratio 必须为非负有限值，得到 {-R!r}"),
        ((MU, GAMMA, math.nan, 4), "rho_e_ratio 必须为非负有限值，得到 NaN"),
        # γ³ underflows to 0: c_2 is infinite
        ((MU, 1e-110, R, 4), "展开系数在 2 次超出双精度范围（非有限值）"),
    ],
)
def test_expansion_refusals(integrators, args, message):
    with pytest.raises(ValueError) as exc:
        integrators.build_cr3bp_hamiltonian_py(*args)
    assert str(exc.value) == message


def test_expansion_degree_bound_in_bounded_time():
    """Degrees past 512 are refused before any work (10**5 would take hours
    and end in infinite coefficients); a coefficient that overflows is an
    error, not a pruned row: with γ = 1e-100 and r = 0, |c_n| = μ·1e300, and
    the largest double divided by it is 1.80e10; the largest coefficient of
    Q_n (from ρⁿP_n(x/ρ) = Σ_k a_nk x^(n−2k) (y² + z²)^k) is 1.10e10 at
    n = 32 and 2.54e10 at n = 33."""
    code = textwrap.dedent(
        """
        import math
        import tavex._integrators as m
        for args in [(0.01, 0.15, 0.13, 513), (0.01, 0.15, 0.13, 10**5), (0.01, 0.1, 0.1, 2**62),
                     (0.01, 1e-100, 0.0, 40)]:
            try:
                m.build_cr3bp_hamiltonian_py(*args)
                print("no error")
            except ValueError as e:
                print(e)
        print(all(math.isfinite(c) for c in m.build_cr3bp_hamiltonian_py(0.01, 1e-100, 0.0, 32)[1]))
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.stdout.splitlines() == [
        "max_degree 过大：至多 512，得到 513",
        "max_degree 过大：至多 512，得到 100000",
        f"max_degree 过大：至多 512，得到 {2 ** 62}",
        "展开系数在 33 次超出双精度范围（非有限值）",
        "True",
    ], out.stderr


IDENTITY = [1.0 if i == j else 0.0 for i in range(6) for j in range(6)]


def test_projection_identity_merges_and_sorts(integrators):
    pows = [[0, 0, 0, 2, 0, 0], [1, 0, 0, 0, 0, 0], [0, 0, 0, 2, 0, 0]]
    out = integrators.project_hamiltonian_qf_py(pows, [1.0, 2.0, 0.5], [IDENTITY, IDENTITY])
    assert out == ([[0, 0, 0, 2, 0, 0], [1, 0, 0, 0, 0, 0]], [[1.5, 2.0], [1.5, 2.0]])


def test_projection_binomial_case(integrators):
    b = [2.0, 3.0] + [0.0] * 34
    assert integrators.project_hamiltonian_qf_py([[2, 0, 0, 0, 0, 0]], [1.0], [b]) == (
        [[0, 2, 0, 0, 0, 0], [1, 1, 0, 0, 0, 0], [2, 0, 0, 0, 0, 0]], [[9.0, 12.0, 4.0]])
    # an entry of exactly 1e-14 counts as zero, 2e-14 does not
    out = integrators.project_hamiltonian_qf_py([[1, 0, 0, 0, 0, 0]], [1.0], [[1.0, 1e-14] + [0.0] * 34])
    assert out == ([[1, 0, 0, 0, 0, 0]], [[1.0]])
    out = integrators.project_hamiltonian_qf_py([[1, 0, 0, 0, 0, 0]], [1.0], [[1.0, 2e-14] + [0.0] * 34])
    assert out == ([[0, 1, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0]], [[2e-14, 1.0]])


def test_projection_equals_substitution(integrators):
    """H(B·Y) evaluated directly equals the projected polynomial at Y."""
    rng = np.random.default_rng(SEED + 1)
    pows = [list(map(int, r)) for r in rng.integers(0, 3, size=(6, 6))]
    coefs = list(rng.normal(size=6))
    b_seq = [list(rng.normal(size=36)) for _ in range(2)]
    b_seq[1][6:12] = [0.0] * 6  # q2 row vanishes at the second sample
    out_pows, out_coefs = integrators.project_hamiltonian_qf_py(pows, coefs, b_seq)
    assert out_pows == sorted(out_pows)
    for b, row in zip(b_seq, out_coefs):
        for y in rng.normal(size=(3, 6)) * 0.8:
            x = np.reshape(b, (6, 6)) @ y
            truth = poly_value(pows, coefs, x)
            assert poly_value(out_pows, row, y) == pytest.approx(truth, rel=1e-11, abs=1e-11)


@pytest.mark.parametrize(
    "pows, coefs, b_seq, message",
    [
        ([[0] * 6] * 3, [1.0, 2.0], [], "pows 与 coefs 长度不一致：3 vs 2"),
        ([[0] * 5], [1.0], [], "pows 每行必须 6 列，得到 5"),
        ([[0] * 6], [1.0], [[0.0] * 35], "b_seq 每行必须 36 列，得到 35"),
        ([[1, -1, 0, 0, 0, 0]], [1.0], [IDENTITY], "pows 幂次不能为负，得到 [1, -1, 0, 0, 0, 0]"),
    ],
)
def test_projection_errors(integrators, pows, coefs, b_seq, message):
    with pytest.raises(ValueError) as exc:
        integrators.project_hamiltonian_qf_py(pows, coefs, b_seq)
    assert str(exc.value) == message


def test_projection_empty_inputs(integrators):
    assert integrators.project_hamiltonian_qf_py([[1, 0, 0, 0, 0, 0]], [1.0], []) == ([], [])
    assert integrators.project_hamiltonian_qf_py([], [], [IDENTITY, IDENTITY]) == ([], [[], []])
    # a zero coefficient still lists its keys
    assert integrators.project_hamiltonian_qf_py([[1, 0, 0, 0, 0, 0]], [0.0], [IDENTITY]) == (
        [[1, 0, 0, 0, 0, 0]], [[0.0]])
