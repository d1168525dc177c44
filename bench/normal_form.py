"""Polynomial Hamiltonian algebra, center-manifold reduction and Lie-series
coordinate changes, side by side with reference implementations.

ratio = ours / peer (lower is better), the median of three interleaved
rounds with its spread, the sides in alternating order (common.py); every
time includes the conversions each side needs from the same Python input.

1. Poisson bracket of two polynomials of 150 terms (exponents 0..3, complex
   coefficients), poly_poisson_py from the exchange lists:
   - peer: sympy's sparse polynomial ring over QQ_I, the Gaussian rationals
     (each double is an exact rational), with gmpy2 or python-flint behind
     it: the fastest of its domains for complex coefficients (CC, RR in four
     real brackets, QQ in four real brackets, QQ_I); {f, g} from ring
     derivatives and products, series_len 1 only;
   - floor: a plain compiled hash-merge (numba typed dict over packed keys,
     unsorted, left in numpy arrays): not a library, the cost of the bare
     pairing and merging, stated as the floor.
   Equal results are checked (largest coefficient difference printed).
2. Center-manifold reduction ("center" step) of the Earth-Moon L2
   Hamiltonian, degrees 6 to 16, with constant coefficients (one sample) and
   with periodic ones (8 samples of a coefficient modulated by
   1 + 0.1·cos(Ωt)): center_manifold_reduce_py against the same algorithm in
   numpy and numba (same real-complex change, same generators per degree,
   same truncated Lie series exp(L_W)H with the ∂W/∂t brackets of a
   time-dependent W, the same periodic FFT solve), from
   the same rows. Equal results are checked: the largest difference of the
   reduced Hamiltonians' coefficients is printed.
3. One CM -> QF change through the degree-3..5 generators of that reduction:
   cm_to_qf_py (Prince-Dormand 8(7)) against scipy's DOP853 on a numpy vector
   field, both at rtol 1e-11, end states compared.

Run: python bench/normal_form.py   (about a minute)
"""
# common first: it holds BLAS to one thread before numpy loads it.
from common import interleaved_best, loosest_reliable, report
import sys
from pathlib import Path

import numpy as np
import numba
from numba import njit, types
from numba.typed import Dict
from scipy.integrate import solve_ivp
from sympy import QQ, QQ_I
from sympy.polys.rings import ring

import tavex._integrators as m

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "py" / "normal_form"))
from l2model import l2_hamiltonian  # noqa: E402  (the test-side L2 model)

S = 0.7071067811865475
BITS = 10  # packed exponent width (degrees here stay below 2^10)
MASK = (1 << BITS) - 1


def best_interleaved(fns, repeat=2, budget_s=0.05):
    """Best times of the shared interleaved race, and each callable's last
    result (for the accuracy check)."""
    results = [None] * len(fns)

    def keeping(i, fn):
        def run():
            results[i] = fn()
        return run

    best = interleaved_best({i: keeping(i, fn) for i, fn in enumerate(fns)}, repeat, budget_s)
    return [best[i] for i in range(len(fns))], results


# ---------------------------------------------------------------- packing --
def pack(keys):
    keys = np.asarray(keys, dtype=np.int64).reshape(-1, 6)
    out = np.zeros(len(keys), np.int64)
    for j in range(6):
        out = (out << BITS) | keys[:, j]
    return out


def unpack(packed):
    return np.stack([(packed >> (BITS * (5 - j))) & MASK for j in range(6)], axis=1)


@njit(cache=True)
def _exp(key, j):
    return (key >> (BITS * (5 - j))) & MASK


@njit(cache=True)
def bracket_kernel(ka, ca, kb, cb):
    """{A, B} by pairs, merged in a typed dict; keys packed, rows (K, N)."""
    index = Dict.empty(key_type=types.int64, value_type=types.int64)
    n = ca.shape[1]
    cap = max(16, 2 * (len(ka) + len(kb)))
    keys = np.empty(cap, np.int64)
    coefs = np.zeros((cap, n), np.complex128)
    count = 0
    for a in range(len(ka)):
        for b in range(len(kb)):
            for i in range(3):
                al, be = _exp(ka[a], i), _exp(ka[a], i + 3)
                ga, de = _exp(kb[b], i), _exp(kb[b], i + 3)
                fac = al * de - be * ga
                if fac == 0 or al + ga == 0 or be + de == 0:
                    continue
                tgt = ka[a] + kb[b] - (1 << (BITS * (5 - i))) - (1 << (BITS * (2 - i)))
                slot = -1
                if tgt in index:
                    slot = index[tgt]
                else:
                    if count == cap:
                        cap *= 2
                        keys2 = np.empty(cap, np.int64)
                        keys2[:count] = keys[:count]
                        coefs2 = np.zeros((cap, n), np.complex128)
                        coefs2[:count] = coefs[:count]
                        keys, coefs = keys2, coefs2
                    slot = count
                    index[tgt] = slot
                    keys[slot] = tgt
                    count += 1
                for s in range(n):
                    coefs[slot, s] += fac * ca[a, s] * cb[b, s]
    return keys[:count], coefs[:count]


# ------------------------------------------------------------ 1. brackets --
def bench_bracket():
    rng = np.random.default_rng(7)
    n = 150
    print("1. Poisson bracket, 150 x 150 terms, exponents 0..3")
    sym_ring, *_ = ring("q1,q2,q3,p1,p2,p3", QQ_I)
    gens = sym_ring.gens
    for s in (1, 8):
        ka, kb = rng.integers(0, 4, size=(n, 6)), rng.integers(0, 4, size=(n, 6))
        ca = rng.normal(size=(n, s)) + 1j * rng.normal(size=(n, s))
        cb = rng.normal(size=(n, s)) + 1j * rng.normal(size=(n, s))

        def flat(c):
            return list(np.column_stack([c.real.ravel(), c.imag.ravel()]).ravel())

        args = (ka.tolist(), flat(ca), kb.tolist(), flat(cb), s)  # the common Python input

        def ours():
            return m.poly_poisson_py(*args)

        def floor():
            pa, fa = np.asarray(args[0], np.int64), np.asarray(args[1]).view(complex).reshape(n, s)
            pb, fb = np.asarray(args[2], np.int64), np.asarray(args[3]).view(complex).reshape(n, s)
            return bracket_kernel(pack(pa), fa, pack(pb), fb)

        def exact(c):
            re, im = float(c.real), float(c.imag)
            return QQ_I(QQ(*re.as_integer_ratio()), QQ(*im.as_integer_ratio()))

        def sympy_poly(pows, flat_coefs):
            terms = {}
            for k, c in zip(pows, np.asarray(flat_coefs).view(complex).reshape(n, s)):
                k = tuple(k)  # repeated keys add up
                terms[k] = terms[k] + exact(c[0]) if k in terms else exact(c[0])
            return sym_ring.from_dict(terms)

        def sympy_bracket():
            f, g = sympy_poly(args[0], args[1]), sympy_poly(args[2], args[3])
            out = sum((f.diff(gens[i]) * g.diff(gens[i + 3]) - f.diff(gens[i + 3]) * g.diff(gens[i])
                       for i in range(3)), sym_ring.zero)
            return dict(out.items())

        fns = [ours, floor] + ([sympy_bracket] if s == 1 else [])
        floor()  # compile outside the timing
        (t_ours, t_floor, *t_sym), (r_ours, r_floor, *r_sym) = best_interleaved(fns)
        ours_coefs = np.asarray(r_ours[1]).view(complex).reshape(-1, s)
        got = {tuple(k): c for k, c in zip(r_ours[0], ours_coefs)}
        ref = {tuple(k): c for k, c in zip(unpack(r_floor[0]), r_floor[1])}
        diff = max(np.max(np.abs(got.get(k, 0) - ref.get(k, 0))) for k in set(got) | set(ref))
        if t_sym:
            sym = {k: complex(float(v.x), float(v.y)) for k, v in r_sym[0].items()}
            diff = max(diff, max(abs(got.get(k, [0])[0] - sym.get(k, 0)) for k in set(got) | set(sym)))
            report(f"bracket 150x150, series_len {s}", t_ours, "sympy ring", t_sym[0],
                   f"max |diff| {diff:.1e}")
        report(f"bracket 150x150, series_len {s}", t_ours, "floor (numba merge)", t_floor,
               f"max |diff| {diff:.1e}")


# ------------------------------------------------------- 2. reduction peer --
@njit(cache=True)
def _comb(a, k):
    c = 1.0
    for i in range(k):
        c = c * (a - i) / (i + 1)
    return c


@njit(cache=True)
def complexify_kernel(keys, coefs, backward):
    """Each monomial under q = s(Q + iP), p = s(iQ + P) for the pairs 2 and 3
    (backward: the inverse, i → −i), expanded by the binomial theorem."""
    n = coefs.shape[1]
    total = 0
    for t in range(len(keys)):
        total += ((_exp(keys[t], 1) + 1) * (_exp(keys[t], 4) + 1) *
                  (_exp(keys[t], 2) + 1) * (_exp(keys[t], 5) + 1))
    out_k = np.empty(total, np.int64)
    out_c = np.empty((total, n), np.complex128)
    unit = -1j if backward else 1j
    centre = (MASK << (BITS * 4)) | (MASK << (BITS * 3)) | (MASK << BITS) | MASK
    at = 0
    for t in range(len(keys)):
        k = keys[t]
        base = k & ~centre
        a2, b2, a3, b3 = _exp(k, 1), _exp(k, 4), _exp(k, 2), _exp(k, 5)
        scale = S ** (a2 + b2 + a3 + b3)
        for i2 in range(a2 + 1):
            for j2 in range(b2 + 1):
                f2 = _comb(a2, i2) * _comb(b2, j2) * unit ** (i2 + b2 - j2)
                k2 = base + ((a2 - i2 + b2 - j2) << (BITS * 4)) + ((i2 + j2) << BITS)
                for i3 in range(a3 + 1):
                    for j3 in range(b3 + 1):
                        f3 = _comb(a3, i3) * _comb(b3, j3) * unit ** (i3 + b3 - j3)
                        out_k[at] = k2 + ((a3 - i3 + b3 - j3) << (BITS * 3)) + (i3 + j3)
                        out_c[at, :] = coefs[t, :] * (scale * f2 * f3)
                        at += 1
    return out_k, out_c


def merge(keys, coefs):
    uniq, inv = np.unique(keys, return_inverse=True)
    out = np.zeros((len(uniq), coefs.shape[1]), complex)
    np.add.at(out, inv.ravel(), coefs)
    return uniq, out


def degrees(keys):
    return unpack(keys).sum(axis=1)


def numba_reduce(tlist, lam, wp, wv, max_order, pows, rows):
    """The "center" step of the module's reduction, in numpy and numba."""
    n = len(tlist)
    quad = [([1, 0, 0, 1, 0, 0], lam), ([0, 2, 0, 0, 0, 0], wp / 2), ([0, 0, 0, 0, 2, 0], wp / 2),
            ([0, 0, 2, 0, 0, 0], wv / 2), ([0, 0, 0, 0, 0, 2], wv / 2)]
    keys = pack([k for k, _ in quad] + list(pows))
    coefs = np.vstack([np.array([[c] * n for _, c in quad], dtype=complex),
                       np.array([r * n if len(r) == 1 else r for r in rows], dtype=complex)])
    keep = (degrees(keys) >= 2) & (degrees(keys) <= max_order)
    keys, coefs = merge(*complexify_kernel(keys[keep], coefs[keep], False))
    period = n * (tlist[1] - tlist[0]) if n > 1 else 1.0
    omega = 2 * np.pi * np.fft.fftfreq(n, d=period / n) if n > 1 else np.zeros(1)
    for deg in range(3, max_order + 1):
        e = unpack(keys)
        d_all = degrees(keys)
        removed = (d_all == deg) & ~np.all(e[:, :3] == e[:, 3:], axis=1)
        dv = (e[removed, 3] - e[removed, 0]) * lam + 1j * ((e[removed, 4] - e[removed, 1]) * wp
                                                        + (e[removed, 5] - e[removed, 2]) * wv)
        c = coefs[removed]
        if n == 1:
            w = -c / dv[:, None]
        else:
            gain = 1 / (1j * omega[None, :] - dv[:, None])
            if n % 2 == 0:  # the Nyquist line shared by ±ω, as the module does
                gain[:, n // 2] = 0.5 * (gain[:, n // 2] + 1 / (-1j * omega[n // 2] - dv))
            w = np.fft.ifft(np.fft.fft(c, axis=1) * gain, axis=1)
        wk = keys[removed]
        add_k, add_c = [], []

        def chain(bk, bc, target, sign, shift):
            """sign·L_W^k(B)/(k + shift)! at degree target + k·(deg − 2), k ≥ 1."""
            fact = 1.0
            for k in range(1, max_order):
                target += deg - 2
                if target > max_order or len(bk) == 0:
                    break
                bk, bc = bracket_kernel(bk, bc, wk, w)
                fact *= k + shift
                add_k.append(bk)
                add_c.append(sign * bc / fact)

        for m_deg in range(2, max_order - (deg - 2) + 1):
            sel = d_all == m_deg
            chain(keys[sel], coefs[sel], m_deg, 1.0, 0)
        if n > 1:  # −Σ_k L_W^k(∂W/∂t)/(k + 1)! of a time-dependent W, k ≥ 1
            line = 1j * omega
            if n % 2 == 0:
                line[n // 2] = 0.0  # the Nyquist line, as the module does
            chain(wk, np.fft.ifft(np.fft.fft(w, axis=1) * line[None, :], axis=1), deg, -1.0, 1)
        keys, coefs = merge(np.concatenate([keys] + add_k), np.vstack([coefs] + add_c))
        e = unpack(keys)
        gone = (degrees(keys) == deg) & ~np.all(e[:, :3] == e[:, 3:], axis=1)
        keys, coefs = keys[~gone], coefs[~gone]
    keys, coefs = merge(*complexify_kernel(keys, coefs, True))
    return keys, coefs.real


def modulated_rows(coefs, pows, n, amp=0.1):
    t = np.arange(n) / n
    return [list(c * (1 + amp * np.cos(2 * np.pi * t))) if sum(k) >= 3 else [c] for k, c in zip(pows, coefs)]


def bench_reduction():
    print("2. Center-manifold reduction of the Earth-Moon L2 Hamiltonian (one \"center\" step)")
    numba_reduce([0.0], 2.0, 1.8, 1.7, 4, [[2, 0, 0, 1, 0, 0]], [[0.1]])  # compile outside timing
    numba_reduce([0.0, 0.5], 2.0, 1.8, 1.7, 4, [[2, 0, 0, 1, 0, 0]], [[0.1, 0.2]])
    for label, n, degs in (("constant (1 sample)", 1, (6, 8, 10, 12, 14, 16)),
                           ("periodic (8 samples)", 8, (6, 8, 10, 12))):
        for deg in degs:
            pows, coefs, _, lam, wp, wv = l2_hamiltonian(m, deg)
            higher = [(k, c) for k, c in zip(pows, coefs) if sum(k) >= 3]
            hp = [k for k, _ in higher]
            # period 2π/Ω with Ω = 0.37: no line meets a divisor
            tlist = [2 * np.pi / 0.37 * i / n for i in range(n)]
            rows = modulated_rows([c for _, c in higher], hp, n) if n > 1 else [[c] for _, c in higher]

            def ours():
                return m.center_manifold_reduce_py(tlist, lam, wp, wv, deg, ["center"], hp, rows)

            def peer():
                return numba_reduce(tlist, lam, wp, wv, deg, hp, rows)

            repeat = 1
            (t_ours, t_peer), (r_ours, r_peer) = best_interleaved([ours, peer], repeat)
            got = {tuple(k): np.asarray(c) for k, c in zip(r_ours[1], r_ours[2])}
            ref = {tuple(k): c for k, c in zip(unpack(r_peer[0]), r_peer[1]) if np.max(np.abs(c)) > 1e-15}
            scale = max(np.max(np.abs(c)) for c in ref.values())
            diff = max(np.max(np.abs(got.get(k, 0) - ref.get(k, 0))) for k in set(got) | set(ref))
            report(f"{label}, degree {deg:2d}", t_ours, "numpy+numba", t_peer,
                   f"max |diff| / max |c| {diff / scale:.1e}")


# ------------------------------------------------------------- 3. flows --
def bench_flow():
    pows, coefs, _, lam, wp, wv = l2_hamiltonian(m, 5)
    higher = [(k, [c]) for k, c in zip(pows, coefs) if sum(k) >= 3]
    w, _, _, _, _ = m.center_manifold_reduce_py([0.0], lam, wp, wv, 5, ["center"],
                                                [k for k, _ in higher], [c for _, c in higher])
    w_series = []
    for order in (3, 4, 5):
        e = [x for x in w if x[1] == order]
        w_series.append((order, [x[2] for x in e], [x[3][0] for x in e], [x[4][0] for x in e]))
    x = [0.03, -0.02, 0.01, 0.02, 0.025, -0.01]

    def field(exps, coefs):
        exps = np.asarray(exps)
        coefs = np.asarray(coefs)
        lower = [np.maximum(exps - np.eye(6, dtype=int)[j], 0) for j in range(6)]

        def rhs(_, y):
            z = y[:6] + 1j * y[6:]
            grad = np.array([np.sum(coefs * exps[:, j] * np.prod(z ** lower[j], axis=1))
                             for j in range(6)])
            out = np.concatenate([grad[3:], -grad[:3]])
            return np.concatenate([out.real, out.imag])
        return rhs

    mat = np.eye(6, dtype=complex)
    for i in (1, 2):
        mat[i, i], mat[i, i + 3], mat[i + 3, i], mat[i + 3, i + 3] = S, -1j * S, -1j * S, S
    back = np.linalg.inv(mat)

    def scipy_change(rtol=1e-11, atol=1e-13):
        z = mat @ np.asarray(x, complex)
        y = np.concatenate([z.real, z.imag])
        for _, exps, re, im in sorted(w_series, key=lambda t: -t[0]):
            y = solve_ivp(field(exps, np.asarray(re) + 1j * np.asarray(im)), (0, 1), y,
                          method="DOP853", rtol=rtol, atol=atol).y[:, -1]
        return (back @ (y[:6] + 1j * y[6:])).real

    def exact_change(steps):
        """The same change in long double (complex, 64-bit mantissa), the
        rotation by 1/sqrt(2) and its inverse exact to that precision, each
        generator's flow over unit time by classical RK4 in `steps` steps."""
        s = 1 / np.sqrt(np.longdouble(2))
        to_z, from_z = np.eye(6, dtype=np.clongdouble), np.eye(6, dtype=np.clongdouble)
        for i in (1, 2):
            to_z[i, i], to_z[i, i + 3], to_z[i + 3, i], to_z[i + 3, i + 3] = s, -1j * s, -1j * s, s
            from_z[i, i], from_z[i, i + 3], from_z[i + 3, i], from_z[i + 3, i + 3] = s, 1j * s, 1j * s, s
        z = to_z @ np.asarray(x, np.longdouble)
        h = np.longdouble(1) / steps
        for _, exps, re, im in sorted(w_series, key=lambda t: -t[0]):
            exps = np.asarray(exps)
            coefs = np.asarray(re, np.longdouble) + 1j * np.asarray(im, np.longdouble)
            lower = [np.maximum(exps - np.eye(6, dtype=int)[j], 0) for j in range(6)]

            def f(z):
                grad = np.array([np.sum(coefs * exps[:, j] * np.prod(z ** lower[j], axis=1))
                                 for j in range(6)])
                return np.concatenate([grad[3:], -grad[:3]])
            for _ in range(steps):
                k1 = f(z)
                k2 = f(z + h / 2 * k1)
                k3 = f(z + h / 2 * k2)
                k4 = f(z + h * k3)
                z = z + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
        return (from_z @ z).real

    # Richardson: RK4's error falls 16-fold as the steps double.
    coarse, fine = exact_change(200), exact_change(400)
    truth = (fine + (fine - coarse) / 15).astype(float)
    uncertainty = float(np.max(np.abs(fine - coarse)) / 15)
    def error(r):
        return float(np.max(np.abs(np.asarray(r) - truth)))
    # scipy at the loosest rtol (atol a hundredth of it) at which it and every
    # tighter one are as accurate as we are, else at the tightest.
    ours_error = error(m.cm_to_qf_py(x, w_series))
    rtols = [10.0 ** (-k / 2) for k in range(12, 27)]  # 1e-6 .. 1e-13

    def meets(rtol):
        e = error(scipy_change(rtol, rtol * 1e-2))
        return e <= ours_error, e
    rtol, _ = loosest_reliable(rtols, meets) or (rtols[-1], meets(rtols[-1])[1])
    (t_ours, t_ref), (r_ours, r_ref) = best_interleaved(
        [lambda: m.cm_to_qf_py(x, w_series), lambda: scipy_change(rtol, rtol * 1e-2)])
    print("3. cm_to_qf, L2 generators of degrees 3..5")
    report("cm_to_qf, degrees 3..5", t_ours, "scipy DOP853", t_ref,
           f"end error ours {error(r_ours):.1e}, scipy {error(r_ref):.1e} at rtol {rtol:.0e} "
           f"(truth in long double, RK4 extrapolated, its error below {uncertainty:.0e})")


if __name__ == "__main__":
    print(f"numba {numba.__version__}; ratio = ours / peer, lower is better")
    bench_bracket()
    bench_reduction()
    bench_flow()
