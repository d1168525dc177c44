"""Earth-Moon L2 Hamiltonian in the coordinates that diagonalise its linear
part, built test-side: the expansion of the module is checked against the
exact potential elsewhere; here numpy's eigenvectors give the symplectic
change B with H2(B·y) = λ q1 p1 + ω_p/2 (q2² + p2²) + ω_v/2 (q3² + p3²)."""
import numpy as np

MU = 0.012150585609624  # Earth-Moon mass parameter
J = np.block([[np.zeros((3, 3)), np.eye(3)], [-np.eye(3), np.zeros((3, 3))]])


def gamma_l2(mu=MU):
    """Root of γ⁵ + (3 − μ)γ⁴ + (3 − 2μ)γ³ − μγ² − 2μγ − μ = 0 (Szebehely)."""
    roots = np.roots([1, 3 - mu, 3 - 2 * mu, -mu, -2 * mu, -mu])
    return float(min(r.real for r in roots if abs(r.imag) < 1e-12 and r.real > 0))


def hessian(pows, coefs):
    s = np.zeros((6, 6))
    for k, c in zip(pows, coefs):
        if sum(k) != 2:
            continue
        idx = [i for i in range(6) for _ in range(k[i])]
        a, b = idx
        s[a, b] += c if a != b else 2 * c
        if a != b:
            s[b, a] += c
    return s


def symplectic_basis(s):
    """Columns y = (q1, q2, q3, p1, p2, p3) ↦ x; returns B, λ, ω_p, ω_v."""
    a = J @ s
    vals, vecs = np.linalg.eig(a)
    b = np.zeros((6, 6))
    real = [i for i in range(6) if abs(vals[i].imag) < 1e-9]
    lam = max(vals[i].real for i in real)
    up = vecs[:, [i for i in real if vals[i].real > 0][0]].real
    um = vecs[:, [i for i in real if vals[i].real < 0][0]].real
    um = um / (up @ J @ um)
    b[:, 0], b[:, 3] = up, um
    centre = sorted((vals[i].imag, i) for i in range(6) if vals[i].imag > 1e-9)
    freqs = []
    # the vertical mode has no planar component
    planar = [(w, i) for w, i in centre if np.linalg.norm(vecs[[2, 5], i]) < 1e-9]
    vertical = [(w, i) for w, i in centre if np.linalg.norm(vecs[[2, 5], i]) >= 1e-9]
    for (w, i), (qcol, pcol) in ((planar[0], (1, 4)), (vertical[0], (2, 5))):
        v = vecs[:, i]
        re, im = v.real, v.imag
        scale = re @ J @ im
        re, im = re / np.sqrt(abs(scale)), im / np.sqrt(abs(scale))
        if scale < 0:
            im = -im
        b[:, qcol], b[:, pcol] = re, im
        freqs.append(w)
    assert np.allclose(b.T @ J @ b, J, atol=1e-12)
    return b, lam, freqs[0], freqs[1]


def l2_hamiltonian(integrators, max_degree):
    """(pows, coefs, B, λ, ω_p, ω_v): the expansion projected by B, real
    coefficients, keys of every degree up to max_degree."""
    gamma = gamma_l2()
    r = gamma / (1 + gamma)
    pows, coefs = integrators.build_cr3bp_hamiltonian_py(MU, gamma, r, max_degree)
    b, lam, wp, wv = symplectic_basis(hessian(pows, coefs))
    out_pows, out_coefs = integrators.project_hamiltonian_qf_py(pows, coefs, [list(b.ravel())])
    return out_pows, out_coefs[0], b, lam, wp, wv


def poly_value(pows, coefs, x):
    return sum(c * np.prod([x[i] ** k[i] for i in range(6)]) for k, c in zip(pows, coefs))
