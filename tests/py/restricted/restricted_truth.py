"""Independent numpy forms of the restricted problems: Jacobi constant,
collinear points, the linearised matrix, right-hand sides for scipy."""
import numpy as np
from scipy.optimize import brentq

# Earth-Moon mass parameter (JPL DE405 value, as in many CR3BP texts).
MU_EM = 0.012150585609624


def jacobi_constant(mu, s):
    x, y, z, vx, vy, vz = s
    r1 = np.sqrt((x + mu) ** 2 + y**2 + z**2)
    r2 = np.sqrt((x - 1 + mu) ** 2 + y**2 + z**2)
    return x**2 + y**2 + 2 * (1 - mu) / r1 + 2 * mu / r2 - (vx**2 + vy**2 + vz**2)


def l1_x(mu):
    """Root of dΩ/dx = 0 on the axis between the primaries."""

    def dudx(x):
        return x - (1 - mu) * (x + mu) / abs(x + mu) ** 3 - mu * (x - 1 + mu) / abs(x - 1 + mu) ** 3

    return brentq(dudx, -mu + 1e-3, 1 - mu - 1e-3, xtol=1e-16, rtol=4 * np.finfo(float).eps)


def linear_matrix(mu, s):
    """∂f/∂s of the CR3BP field at s (Szebehely's second derivatives of Ω)."""
    x, y, z = s[:3]
    r1 = np.sqrt((x + mu) ** 2 + y**2 + z**2)
    r2 = np.sqrt((x - 1 + mu) ** 2 + y**2 + z**2)
    d1 = np.array([x + mu, y, z])
    d2 = np.array([x - 1 + mu, y, z])
    hess = np.diag([1.0, 1.0, 0.0])
    for m, d, r in ((1 - mu, d1, r1), (mu, d2, r2)):
        hess -= m * (np.eye(3) / r**3 - 3 * np.outer(d, d) / r**5)
    a = np.zeros((6, 6))
    a[:3, 3:] = np.eye(3)
    a[3:, :3] = hess
    a[3, 4], a[4, 3] = 2.0, -2.0
    return a


def sun_position(sun, t):
    mu_sun, a_s, w_s, th0 = sun
    th = w_s * t + th0
    return np.array([a_s * np.cos(th), a_s * np.sin(th), 0.0])


def bcr4bp_rhs(mu, sun):
    """The BCR4BP field for scipy: CR3BP plus the Sun's direct and indirect pull."""

    def f(t, s):
        x, y, z, vx, vy, vz = s
        r1 = np.sqrt((x + mu) ** 2 + y**2 + z**2)
        r2 = np.sqrt((x - 1 + mu) ** 2 + y**2 + z**2)
        rs = sun_position(sun, t)
        d = np.array([x, y, z]) - rs
        acc = np.array([x + 2 * vy, y - 2 * vx, 0.0])
        acc -= (1 - mu) * np.array([x + mu, y, z]) / r1**3
        acc -= mu * np.array([x - 1 + mu, y, z]) / r2**3
        acc -= sun[0] * (d / np.linalg.norm(d) ** 3 + rs / sun[1] ** 3)
        return np.concatenate([[vx, vy, vz], acc])

    return f


# Earth-Moon-Sun bicircular values (Simó, Gómez, Jorba & Masdemont 1995):
# m_s = 328900.54, a_s = 388.81114, w_s = 0.925195985520347 − 1 (retrograde in the rotating frame).
SUN_EM = (328900.54, 388.81114, -0.925195985520347, 0.3)


def cr3bp_rhs(mu):
    """The CR3BP field for scipy (Szebehely, Theory of Orbits, ch. 10)."""

    def f(t, s):
        x, y, z, vx, vy, vz = s
        r1 = np.sqrt((x + mu) ** 2 + y**2 + z**2)
        r2 = np.sqrt((x - 1 + mu) ** 2 + y**2 + z**2)
        acc = np.array([x + 2 * vy, y - 2 * vx, 0.0])
        acc -= (1 - mu) * np.array([x + mu, y, z]) / r1**3
        acc -= mu * np.array([x - 1 + mu, y, z]) / r2**3
        return np.concatenate([[vx, vy, vz], acc])

    return f
