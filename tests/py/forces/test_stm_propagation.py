"""State-transition matrices and sensitivity columns of the Runge-Kutta and
IAS15 force-model propagators against closed forms, central differences and
the identities every flow satisfies."""
import numpy as np
import pytest

from flow_truth import burn_motion, kepler_stm
from forces_truth import ET0, MU_EARTH, kepler_state
from truth.two_body import kepler_flow

PROPAGATORS = ["rk", "ias15"]


def propagate(integrators, kind, forces, t_span, t_eval, y0, tol, sens=None, **kw):
    """The result dict with "stm" reshaped into 6x6 arrays."""
    if kind == "rk":
        out = integrators.propagate_compiled_stm_py(
            "EARTH", forces, t_span, t_eval, list(y0), tol, 0.0, sens_params=sens, **kw)
    else:
        out = integrators.propagate_compiled_ias15_py(
            "EARTH", forces, t_span, t_eval, list(y0), tol, with_stm=True, sens_params=sens, **kw)
    out["stm"] = [np.array(p).reshape(6, 6) for p in out["stm"]]
    return out


# Tolerances given to the propagators: the Runge-Kutta bound is on the
# absolute error norm of one step in km; IAS15's is relative.
TOL = {"rk": 1e-10, "ias15": 1e-9}
GRAVITY = [("point_mass", MU_EARTH)]
Y0 = kepler_state(9000.0, 0.3, MU_EARTH, 0.0, 0.5)


@pytest.mark.parametrize("kind", PROPAGATORS)
@pytest.mark.parametrize("backward", [False, True])
def test_stm_matches_differences_of_the_kepler_flow(integrators, kind, backward):
    sign = -1.0 if backward else 1.0
    times = [0.0, sign * 2500.0, sign * 6000.0]
    out = propagate(integrators, kind, GRAVITY, (0.0, times[-1]), times, Y0, TOL[kind])
    for t, state, phi in zip(times, out["states"], out["stm"]):
        truth = kepler_stm(Y0, MU_EARTH, t)
        # The differences carry ~1e-10 of max|Φ| (rounding of steps 1e-2 km,
        # 1e-5 km/s); the integration adds less at these tolerances.
        np.testing.assert_allclose(phi, truth, rtol=0, atol=1e-9 * np.abs(truth).max())
        np.testing.assert_allclose(state, kepler_flow(Y0, MU_EARTH, t), rtol=0, atol=1e-8)


@pytest.mark.parametrize("kind,method", [("rk", "PD45"), ("rk", "PD78"), ("rk", "RK89"),
                                         ("ias15", None)])
def test_point_mass_flow_preserves_volume(integrators, kind, method):
    # The point-mass field is Hamiltonian: trace A = 0, so det Φ = 1 (Liouville).
    extra = {"method": getattr(integrators.RkMethod, method)} if method else {}
    y0 = kepler_state(8000.0, 0.6, MU_EARTH, 0.0, 1.1)
    times = [3000.0, 9000.0, 20000.0]
    out = propagate(integrators, kind, GRAVITY, (0.0, 20000.0), times, y0, TOL[kind], **extra)
    for phi in out["stm"]:
        # Integration error of Φ relative to its size, ~1e-10 here.
        assert abs(np.linalg.det(phi) - 1.0) < 1e-9


@pytest.mark.parametrize("kind", PROPAGATORS)
def test_stm_composition(integrators, kind):
    forces = GRAVITY + [("uniform_accel", [1e-7, -2e-7, 5e-8], "RTN")]  # also ∂a/∂v ≠ 0
    t0, t1, t2 = 0.0, 2000.0, 5000.0
    whole = propagate(integrators, kind, forces, (t0, t2), [t1, t2], Y0, TOL[kind])
    second = propagate(integrators, kind, forces, (t1, t2), [t2], whole["states"][0], TOL[kind])
    composed = second["stm"][0] @ whole["stm"][0]
    # Both sides carry the integration error, ~1e-10 of max|Φ|.
    np.testing.assert_allclose(whole["stm"][1], composed, rtol=0,
                               atol=1e-8 * np.abs(composed).max())


ET = 7.0e8


@pytest.mark.parametrize("kind", PROPAGATORS)
def test_cr_column_matches_differences_of_the_state(integrators, kernels, kind):
    y0 = kepler_state(7500.0, 0.05, MU_EARTH, 0.0, 0.9)
    times = [ET, ET + 3000.0, ET + 6000.0]

    def forces(cr):
        return GRAVITY + [("srp", 20.0, 100.0, cr, [])]

    def states(cr):
        # Independent truth: the state-only propagator on fixed 20 s steps
        # (every step capped and accepted, so both runs share their steps);
        # the 8th-order error at 20 s is far below 1e-12 km.
        out = integrators.propagate_compiled(integrators.RkMethod.PD78, ET, list(y0), 20.0, 1.0,
                                             times, "EARTH", forces(cr), 100000)
        return np.array(out["states"])

    # The state is linear in Cr up to terms of second order in the small
    # pressure, which central differences cancel.
    differences = (states(1.8) - states(0.8)) / 1.0
    out = propagate(integrators, kind, forces(1.3), (ET, ET + 6000.0), times, y0, TOL[kind],
                    sens=[(1, "cr"), (1, "cr")])
    columns = np.array(out["sensitivity"])
    assert columns.shape == (3, 12)
    np.testing.assert_array_equal(columns[:, :6], columns[:, 6:])
    # The columns are not under step control; they follow the state's
    # integration accuracy, ~1e-9 relative here.
    np.testing.assert_allclose(columns[:, :6], differences, rtol=0,
                               atol=1e-7 * np.abs(differences).max())


ACCEL = [2e-6, -1e-6, 5e-7]  # km/s², inertial axes
# 1000 kg; thrust/mass/1000 = |ACCEL|.
BURN = ("low_thrust", 1000.0, np.linalg.norm(ACCEL) * 1e6, 300.0, 700.0,
        list(np.array(ACCEL) / np.linalg.norm(ACCEL)), None)


@pytest.mark.parametrize("kind", PROPAGATORS)
@pytest.mark.parametrize("backward", [False, True])
def test_burn_edges_are_landed_on(integrators, kind, backward):
    # Force-free motion under a burn: piecewise quadratic in time, which both
    # integrators reproduce to rounding only when no step straddles an edge
    # (a straddling step would carry an error of order 1e-6 km here).
    y0 = np.array([7000.0, -300.0, 100.0, 1.0, 7.0, -0.5])
    t0, t1 = (1000.0, 0.0) if backward else (0.0, 1000.0)
    times = [t0 + (t1 - t0) * f for f in (0.2, 0.5, 1.0)]
    out = propagate(integrators, kind, [BURN], (t0, t1), times, y0, TOL[kind])
    accel = np.array(BURN[5]) * BURN[2] / BURN[1] / 1000.0
    for t, state, phi in zip(out["time"], out["states"], out["stm"]):
        truth = burn_motion(y0, t0, t, accel, 300.0, 700.0)
        np.testing.assert_allclose(state, truth, rtol=1e-13, atol=1e-12)
        # No field: Φ = [[I, (t − t0)·I], [0, I]].
        free = np.eye(6)
        free[:3, 3:] = (t - t0) * np.eye(3)
        np.testing.assert_allclose(phi, free, rtol=0, atol=1e-12)


def circular(altitude_km, inclination):
    r = 6378.1363 + altitude_km
    v = np.sqrt(MU_EARTH / r)
    return [r, 0.0, 0.0, 0.0, v * np.cos(inclination), v * np.sin(inclination)]


def burn(frame):
    return ("low_thrust", 500.0, 2.0, ET0 + 1000.0, ET0 + 4000.0, [0.3, 1.0, 0.2], frame)


GEO_KM = 42164.17
# Forces whose Jacobians are finite differences across kinks: the layered
# exponential atmosphere at 250 km, the conical shadow of a geostationary
# orbit at the March equinox (one eclipse a day), and burns along the
# velocity and orbit frames, whose Jacobians are taken by differences too.
KINKED = {
    "drag": (GRAVITY + [("drag", 20.0, 400.0, 2.2, "J2000", 180.0, 25.0)], circular(250.0, 0.9),
             None, 20000.0),
    "srp-shadow": (GRAVITY + [("srp", 20.0, 400.0, 1.5, ["EARTH"])],
                   [GEO_KM, 0.0, 0.0, 0.0, np.sqrt(MU_EARTH / GEO_KM), 0.0],
                   "2020-03-20T00:00:00", 86400.0),
    "vnb-burn": (GRAVITY + [burn("VNB")], circular(500.0, 0.9), None, 8000.0),
    "lvlh-burn": (GRAVITY + [burn("LVLH")], circular(500.0, 0.9), None, 8000.0),
}


@pytest.mark.parametrize("case", KINKED)
def test_ias15_matrix_across_kinked_forces(integrators, itrf93, kernels, case):
    forces, y0, epoch, span = KINKED[case]
    t0 = ET0 if epoch is None else kernels.str2et(epoch)
    t_span, t_eval = (t0, t0 + span), [t0 + span]

    def ias15(y, tol, with_stm=False):
        return integrators.propagate_compiled_ias15_py("EARTH", forces, t_span, t_eval, list(y),
                                                       tol, with_stm=with_stm)

    plain = ias15(y0, 1e-9)
    out = ias15(y0, 1e-9, with_stm=True)
    # The motion alone sizes the steps: the matrix costs no attempts.
    assert out["n_steps"] <= plain["n_steps"] + 2
    phi = np.array(out["stm"][0]).reshape(6, 6)
    rk = propagate(integrators, "rk", forces, t_span, t_eval, y0, 1e-10)["stm"][0]
    # Central differences of state-only runs at a tighter tolerance: steps of
    # 0.1 km and 1e-4 km/s keep their integration noise (1e-12 of 4e4 km over
    # 2e-1 km) and the flow's third-order terms below 1e-6 of max|Φ|.
    differences = np.zeros((6, 6))
    for j in range(6):
        step = 0.1 if j < 3 else 1e-4
        plus, minus = np.array(y0), np.array(y0)
        plus[j] += step
        minus[j] -= step
        differences[:, j] = (np.array(ias15(plus, 1e-12)["states"][0]) -
                             np.array(ias15(minus, 1e-12)["states"][0])) / (2 * step)
    scale = np.abs(differences).max()
    np.testing.assert_allclose(phi, differences, rtol=0, atol=5e-6 * scale)
    np.testing.assert_allclose(phi, rk, rtol=0, atol=5e-6 * scale)
