"""What the normal-form entry points refuse, and exponents far beyond any
degree handled exactly rather than wrapped."""
import math

import pytest

BIG = 2 ** 62
Z6 = [0, 0, 0, 0, 0, 0]


def b_rows(*entries):
    """One B sample with the given (row, column, value) entries."""
    b = [0.0] * 36
    for i, j, v in entries:
        b[6 * i + j] = v
    return [b]


def reduce_args(**kw):
    args = dict(tlist=[0.0], lam=1.0, wp=1.3, wv=0.7, max_order=4, steps=["invariant"],
                higher_pows=[], higher_coefs=[])
    args.update(kw)
    return args


@pytest.mark.parametrize(
    "name, kwargs, message",
    [
        # λ = 0: q1²(q2² + p2²) = 2i·q1²Q2P2 has the divisor d = 0
        ("center_manifold_reduce_py",
         reduce_args(lam=0.0, higher_pows=[[2, 2, 0, 0, 0, 0], [2, 0, 0, 0, 2, 0]],
                     higher_coefs=[[1.0], [1.0]]),
         "同调方程共振：单项式 [2, 1, 0, 0, 1, 0] 的除数 iω−d 在 ω=0 处为零或低于舍入误差（d=(0, 0)）"),
        # 4 samples over 2π have the lines ω = 0, ±1, ±2; ω_p = 1 makes the
        # divisors ±i of q1p1·(iQ2 + P2)/√2 resonant (either is met first)
        ("center_manifold_reduce_py",
         reduce_args(tlist=[0.0, math.pi / 2, math.pi, 3 * math.pi / 2], wp=1.0, max_order=3,
                     steps=["center"], higher_pows=[[1, 0, 0, 1, 1, 0]],
                     higher_coefs=[[1.0, 2.0, 1.0, 0.5]]),
         ("同调方程共振：单项式 [1, 1, 0, 1, 0, 0] 的除数 iω−d 在 ω=-1 处为零或低于舍入误差（d=(0, -1)）",
          "同调方程共振：单项式 [1, 0, 0, 1, 1, 0] 的除数 iω−d 在 ω=1 处为零或低于舍入误差（d=(0, 1)）")),
        # two finite coefficients of one key sum to inf
        ("center_manifold_reduce_py",
         reduce_args(tlist=[0.0, 0.1], higher_pows=[[2, 0, 0, 1, 0, 0]] * 2,
                     higher_coefs=[[1e308, 1.0], [1e308, 1.0]]),
         "单项式 [2, 0, 0, 1, 0, 0] 的系数含非有限值"),
        # a step visits every degree: 2^62 of them would never end
        ("center_manifold_reduce_py",
         reduce_args(max_order=2 ** 62, steps=[], higher_pows=[[2 ** 61, 0, 0, 0, 0, 0]],
                     higher_coefs=[[1.0]]),
         f"max_order 过大：至多 1024，得到 {2 ** 62}"),
        ("center_manifold_reduce_py", reduce_args(tlist=[0.0, 0.1, 0.3]),
         "tlist 须为等距递增的一个周期采样：第 1 个间隔为 0.19999999999999998，首个间隔为 0.1"),
        ("center_manifold_reduce_py", reduce_args(tlist=[1.0, 1.0]),
         "tlist 须为等距递增的一个周期采样：第 0 个间隔为 0，首个间隔为 0"),
        # a NaN divisor passes every resonance test and would give NaN generators
        ("center_manifold_reduce_py",
         reduce_args(lam=math.nan, higher_pows=[[3, 0, 0, 0, 0, 0]], higher_coefs=[[1.0]]),
         "lam 必须为有限值，得到 NaN"),
        ("center_manifold_reduce_py", reduce_args(wv=-math.inf), "wv 必须为有限值，得到 -inf"),
        ("cm_to_qf_py", dict(x_cm=[0.0] * 6, w_series=[(3, [[1, -1, 0, 0, 0, 3]], [1.0], [0.0])]),
         "W 幂次不能为负，order=3 得到 [1, -1, 0, 0, 0, 3]"),
        ("qf_to_cm_py", dict(x_qf=[0.0] * 7, w_series=[(3, [Z6, [0, 0, -2, 0, 5, 0]], [1.0] * 2, [0.0] * 2)]),
         "W 幂次不能为负，order=3 得到 [0, 0, -2, 0, 5, 0]"),
        # {q1^a p1, q1^(a+1) p1} = −q1^(2a) with 2a = 2^63
        ("poly_poisson_py",
         dict(pows1=[[BIG, 0, 0, 1, 0, 0]], coefs1_flat=[1.0, 0.0], pows2=[[BIG + 1, 0, 0, 1, 0, 0]],
              coefs2_flat=[1.0, 0.0], series_len=1),
         f"Poisson 括号的幂次溢出：[{BIG}, 0, 0, 1, 0, 0] 与 [{BIG + 1}, 0, 0, 1, 0, 0]"),
        # a NaN threshold passes no test: it dropped the coefficient 3
        ("poly_simplify_py", dict(pows=[Z6], coefs_flat=[3.0, 0.0], series_len=1, eps=math.nan),
         "eps 必须为有限值，得到 NaN"),
        ("polylist_simplify_py", dict(pows=[Z6], coefs_flat=[3.0, 0.0], series_len=1, eps=math.inf),
         "eps 必须为有限值，得到 inf"),
        # Non-finite numbers, each of which came back as a clean-looking
        # answer or as a failure named after its consequence.
        # (a NaN coefficient was dropped, so an all-NaN polynomial came back as zero)
        ("poly_simplify_py", dict(pows=[Z6], coefs_flat=[math.nan, math.nan], series_len=1, eps=0.5),
         "coefs_flat[0] 必须为有限值，得到 NaN"),
        # (the time series' NaN sample was merged away with its like term)
        ("polylist_simplify_py",
         dict(pows=[Z6, Z6], coefs_flat=[1.0, 0.0, 2.0, 0.0, 1.0, 0.0, 2.0, -math.inf], series_len=2,
              eps=0.5),
         "coefs_flat[7] 必须为有限值，得到 -inf"),
        # (a NaN entry of B counted as zero: an empty Hamiltonian)
        ("project_hamiltonian_qf_py",
         dict(pows=[[1, 0, 0, 0, 0, 0]], coefs=[1.0], b_seq=b_rows((0, 0, 1.0)) + b_rows((0, 0, math.nan))),
         "b_seq[1][0] 必须为有限值，得到 NaN"),
        ("project_hamiltonian_qf_py",
         dict(pows=[[0, 1, 0, 0, 0, 0]], coefs=[math.inf], b_seq=b_rows((0, 0, 1.0))),
         "coefs[0] 必须为有限值，得到 inf"),
        # (taken as evenly spaced)
        ("center_manifold_reduce_py", reduce_args(tlist=[0.0, 0.1, math.inf]),
         "tlist[2] 必须为有限值，得到 inf"),
        ("center_manifold_reduce_py",
         reduce_args(tlist=[0.0, 0.1], steps=[], higher_pows=[[2, 0, 0, 1, 0, 0], [0, 1, 1, 0, 0, 1]],
                     higher_coefs=[[1.0], [0.2, math.nan]]),
         "higher_coefs[1][1] 必须为有限值，得到 NaN"),
        # (reported as a step collapse after the flow had run)
        ("cm_to_qf_py", dict(x_cm=[0.1, math.nan, 0.0, 0.0, 0.0, 0.0],
                             w_series=[(3, [[1, 0, 0, 2, 0, 0]], [0.1], [0.0])]),
         "x_cm[1] 必须为有限值，得到 NaN"),
        ("qf_to_cm_py", dict(x_qf=[0.1, 0.0, 0.0, 0.0, 0.0, math.inf],
                             w_series=[(3, [[1, 0, 0, 2, 0, 0]], [0.1], [0.0])]),
         "x_qf[5] 必须为有限值，得到 inf"),
        ("qf_to_cm_py", dict(x_qf=[0.1, 0.0, 0.0, 0.0, 0.0, 0.0],
                             w_series=[(3, [Z6], [0.0], [0.0]), (4, [[1, 0, 0, 3, 0, 0]], [0.1], [math.nan])]),
         "w_series[1].coefs_im[0] 必须为有限值，得到 NaN"),
        ("keys_by_order_py", dict(pows=[[1, 0, 0, 0, 0, 0], [BIG, BIG, 0, 0, 0, 0]]),
         f"幂次之和超出 64 位整数范围：[{BIG}, {BIG}, 0, 0, 0, 0]"),
        # (y1 + y2)^70: C(70, 35) > 2^64
        ("project_hamiltonian_qf_py",
         dict(pows=[[70, 0, 0, 0, 0, 0]], coefs=[1.0], b_seq=b_rows((0, 0, 1.0), (0, 1, 1.0))),
         "pows 幂次展开溢出 64 位整数：[70, 0, 0, 0, 0, 0]"),
        # q1 = q2 = y1: the power of y1 would be 2^63
        ("project_hamiltonian_qf_py",
         dict(pows=[Z6, [BIG, BIG, 0, 0, 0, 0]], coefs=[1.0, 1.0], b_seq=b_rows((0, 0, 1.0), (1, 0, 1.0))),
         f"pows 幂次展开溢出 64 位整数：[{BIG}, {BIG}, 0, 0, 0, 0]"),
    ],
)
def test_refusals(integrators, name, kwargs, message):
    with pytest.raises(ValueError) as err:
        getattr(integrators, name)(**kwargs)
    assert str(err.value) in ((message,) if isinstance(message, str) else message)


def test_large_exponents_keep_their_value(integrators):
    # degree 2^63 is above 5, not a wrapped negative number
    assert integrators.trim_degree_py([[BIG, BIG, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0]],
                                      [1.0, 0.0, 2.0, 0.0], 1, 5) == ([[1, 0, 0, 0, 0, 0]], [2.0, 0.0], 1)
    # 0.5^(2^32 + 3) underflows to 0; a 32-bit exponent would give 0.125
    assert integrators.project_hamiltonian_qf_py([[2 ** 32 + 3, 0, 0, 0, 0, 0]], [1.0],
                                                 b_rows((0, 0, 0.5))) == ([[2 ** 32 + 3, 0, 0, 0, 0, 0]], [[0.0]])
    # (y1 + y2)^67: every binomial C(67, k) < 2^64 is formed exactly
    pows, coefs = integrators.project_hamiltonian_qf_py([[67, 0, 0, 0, 0, 0]], [1.0],
                                                        b_rows((0, 0, 1.0), (0, 1, 1.0)))
    assert coefs[0] == [float(math.comb(67, k[0])) for k in pows]


PI = "3.141592653589793"


@pytest.mark.not_under_sanitizer("an address-space limit and the sanitizer's shadow memory exclude each other")
@pytest.mark.parametrize("call,name,count,estimate", [
    # every monomial of degree ≤ 1024 in six variables: about 1.7e15 of them,
    # an estimate the text names as such
    (f"m.center_manifold_reduce_py([0.0, {PI}], 1.5, 1.3, 0.7, 1024, ['center'], "
     "[[2, 0, 0, 1, 0, 0], [1, 0, 0, 2, 0, 0], [0, 1, 1, 0, 0, 1]], [[0.3, 0.2], [-0.7, 0.1], [0.2, 0.2]])",
     "max_order", 1024, "按 max_order 次以内全部单项式估计"),
    # q1^30·…·p3^30 under a full B: every monomial of degree 180 in six variables
    ("m.project_hamiltonian_qf_py([[30] * 6], [1.0], [[1.0 + i for i in range(36)]])", "展开单项式数",
     math.comb(185, 5), None),
    # q1²·…·p3² under a full B at 50000 samples: 6188 monomials each, whose
    # map nodes, buckets and result rows need about 30 GB
    ("m.project_hamiltonian_qf_py([[2] * 6], [1.0], [[1.0 + i for i in range(36)]] * 50000)",
     "展开单项式数", math.comb(17, 5) * 50000, None),
    # no terms: the answer is the zero polynomial of 2^40 samples
    ("m.trim_degree_py([], [], 2 ** 40, 3)", "series_len", 2 ** 40, None),
    ("m.poly_poisson_py([], [], [], [], 2 ** 62)", "series_len", 2 ** 62, None),
    ("m.poly_simplify_py([], [], 2 ** 40, 0.0)", "series_len", 2 ** 40, None),
])
def test_orders_beyond_memory_are_refused_at_once(count_refused_for_memory, call, name, count,
                                                 estimate):
    count_refused_for_memory(call, name, count, estimate=estimate)
