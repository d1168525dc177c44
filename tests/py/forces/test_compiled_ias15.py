"""propagate_compiled_ias15_py: two-body accuracy against Kepler's equation
and the Runge-Kutta propagator, output times, result keys and failure texts."""
import math
import re

import numpy as np
import pytest

from flow_truth import kepler_stm_mp
from forces_truth import ET0, MU_EARTH, kepler_state
from truth.two_body import kepler_flow

GRAVITY = [("point_mass", MU_EARTH)]
Y0 = list(kepler_state(8000.0, 0.7, MU_EARTH, 0.0, 0.5))
PERIOD = 2 * math.pi * math.sqrt(8000.0**3 / MU_EARTH)
SCHWARZSCHILD = ("relativistic", "EARTH", None, MU_EARTH, None, True, False, False, None, None,
                 1.0)


def run(integrators, forces=GRAVITY, t_span=(0.0, 3000.0), t_eval=(0.0, 1000.0, 3000.0), y0=Y0,
        tol=1e-9, **kw):
    return integrators.propagate_compiled_ias15_py("EARTH", forces, t_span, list(t_eval), y0, tol,
                                                   **kw)


@pytest.mark.parametrize("sign", [1.0, -1.0])
def test_ten_eccentric_orbits_follow_keplers_equation(integrators, sign):
    # e = 0.7: perigee at 2400 km from the centre, so steps span a factor of
    # ~30 in size; thirty output times on and between the apsides.
    times = [sign * PERIOD * k / 3 for k in range(1, 31)]
    out = run(integrators, t_span=(0.0, times[-1]), t_eval=times)
    assert out["time"] == times  # the requested values, landed on exactly
    # IAS15 at this tolerance is limited by round-off: ~3e-9 km after ~800
    # steps; 1e-7 km leaves room and still fails any truncation error.
    for t, state in zip(times, out["states"]):
        np.testing.assert_allclose(state, kepler_flow(Y0, MU_EARTH, t), rtol=0, atol=1e-7)


def test_a_highly_eccentric_orbit_is_accurate_at_every_tolerance(integrators):
    # e = 0.9, a = 70000 km: periapsis at 7000 km, where a step of a tenth of
    # the orbit (the first one tried) is far too long for the error estimate
    # to fall as the step shrinks. Ten revolutions, one output at the end.
    a, e = 70000.0, 0.9
    period = 2 * math.pi * math.sqrt(a**3 / MU_EARTH)
    end = 10 * period
    y0 = list(kepler_state(a, e, MU_EARTH, 0.0))
    truth = kepler_state(a, e, MU_EARTH, end)
    errors = {}
    for tol in (1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9):
        out = run(integrators, t_span=(0.0, end), t_eval=[end], y0=y0, tol=tol)
        errors[tol] = np.abs(np.array(out["states"][0]) - truth)[:3].max()
    # Down to 1e-6 the truncation error dominates and falls steeply with tol;
    # from there on the end error sits at the round-off floor of ~1000 steps
    # on a 1.3e5 km orbit (~1e-7 km), where it no longer falls steadily. A
    # step accepted at a raised working tolerance costs 1e7 km.
    assert errors[1e-4] > 10 * errors[1e-5] > 100 * errors[1e-6], errors
    assert max(errors[tol] for tol in (1e-6, 1e-7, 1e-8, 1e-9)) < 1e-5, errors


def test_a_thousand_circular_orbits_keep_their_energy(integrators):
    # GM = 1, a = 5.2 (Jupiter's orbit in its own units): the energy is
    # -1/(2a) throughout. IAS15's error is round-off, which does not drift when
    # the step's weights are the nearest doubles to their exact values; a few
    # ulps off in them drift the energy linearly, to ~1e-12 over this span.
    a = 5.2
    end = 1000 * 2 * math.pi * a**1.5
    out = integrators.propagate_compiled_ias15_py("SUN", [("point_mass", 1.0)], (0.0, end), [end],
                                                  [a, 0.0, 0.0, 0.0, 1 / math.sqrt(a), 0.0], 1e-9)
    r, v = np.array(out["states"][0][:3]), np.array(out["states"][0][3:])
    energy = v @ v / 2 - 1 / math.sqrt(r @ r)
    assert abs(energy * 2 * a + 1) < 1e-14


def orbital_energy(state, mu):
    """v²/2 − mu/r of a double state, in 30 digits (at e = 0.99 the two terms
    cancel to 1/200 of their size)."""
    import mpmath
    with mpmath.workdps(30):
        r = mpmath.sqrt(sum(mpmath.mpf(x) ** 2 for x in state[:3]))
        return sum(mpmath.mpf(x) ** 2 for x in state[3:]) / 2 - mu / r


# Relative energy error at the end of the run over eight starting phases of
# the same orbit (periapsis rotated in the plane), at tol 1e-9. The mean shows
# a drift repeated step after step, the root mean square the round-off's
# random walk as well. REBOUND 5.2.2's IAS15 measured on the same starts:
# circular 1000 orbits mean -5e-16, rms 2.1e-15; GEO -7e-16, 3.3e-15;
# e = 0.99 over 100 orbits -5e-14, 9.4e-14. Rounded step-end increments drift
# upwards: mean +2.0e-14, +8.9e-15 and rms 1.8e-13 at e = 0.99.
ENERGY_CASES = {
    # name: (mu, a, e, orbits, observer, |mean| bound, rms bound)
    "circular": (1.0, 5.2, 0.0, 1000, "SUN", 8e-15, 1.2e-14),
    "geostationary": (MU_EARTH, 42164.0, 0.0, 1000, "EARTH", 6e-15, 1.2e-14),
    "e=0.99": (1.0, 1.0, 0.99, 100, "SUN", 1e-13, 1.3e-13),
}


@pytest.mark.parametrize("case", ENERGY_CASES)
def test_energy_does_not_drift_over_many_orbits(integrators, case):
    mu, a, e, orbits, observer, mean_bound, rms_bound = ENERGY_CASES[case]
    end = orbits * 2 * math.pi * math.sqrt(a**3 / mu)
    rp, vp = a * (1 - e), math.sqrt(mu * (1 + e) / (a * (1 - e)))
    errors = []
    for k in range(8):
        c, s = math.cos(math.pi * k / 4), math.sin(math.pi * k / 4)
        y0 = [rp * c, rp * s, 0.0, -vp * s, vp * c, 0.0]
        out = integrators.propagate_compiled_ias15_py(observer, [("point_mass", mu)], (0.0, end),
                                                      [end], y0, 1e-9)
        e0 = orbital_energy(y0, mu)
        errors.append(float((orbital_energy(out["states"][0], mu) - e0) / abs(e0)))
    errors = np.array(errors)
    assert abs(errors.mean()) < mean_bound, errors
    assert np.sqrt(np.mean(errors**2)) < rms_bound, errors


def test_an_unattainable_tolerance_still_ends(integrators):
    # 1e-18 lies below what double precision can resolve: the steps shrink
    # to the round-off floor, are taken there, and the run ends accurately.
    out = run(integrators, t_span=(0.0, PERIOD), t_eval=[PERIOD], tol=1e-18)
    np.testing.assert_allclose(out["states"][0], kepler_flow(Y0, MU_EARTH, PERIOD), rtol=0,
                               atol=1e-7)


def test_agrees_with_the_runge_kutta_propagator(integrators):
    forces = GRAVITY + [("uniform_accel", [2e-8, 1e-8, -1e-8], "RTN")]
    times = [PERIOD * k / 4 for k in range(1, 13)]
    ias15 = run(integrators, forces=forces, t_span=(0.0, times[-1]), t_eval=times, tol=1e-10)
    rk = integrators.propagate_compiled(integrators.RkMethod.RK89, 0.0, Y0, 60.0, 1e-13, times,
                                        "EARTH", forces, 10**6)
    assert ias15["time"] == rk["time"]
    # Each run is within a few 1e-9 km of the exact flow (see the Kepler test).
    np.testing.assert_allclose(ias15["states"], rk["states"], rtol=0, atol=1e-7)


LEO = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.5]
ECCENTRIC = list(kepler_state(70000.0, 0.9, MU_EARTH, 0.0))
TILTED = [6800.0, 1200.0, -900.0, -1.1, 7.2, 1.9]


@pytest.mark.parametrize("y0, t0, span, tol", [
    # A 97-minute orbit for a day: at 1e-3 the steps span 0.6 of an orbit.
    (LEO, 0.0, 86400.0, 1e-3), (LEO, 0.0, 86400.0, 1e-5), (LEO, 0.0, 86400.0, 1e-7),
    (LEO, 0.0, 86400.0, 1e-9),
    # e = 0.9 for two revolutions: long steps at apoapsis, short at periapsis.
    (ECCENTRIC, 0.0, 2 * 2 * math.pi * math.sqrt(70000.0**3 / MU_EARTH), 1e-3),
    # Backward from a late epoch, on an orbit with no mirror symmetry.
    (TILTED, 1e9, -86400.0, 1e-5),
], ids=["leo-1e-3", "leo-1e-5", "leo-1e-7", "leo-1e-9", "e0.9-1e-3", "back-late-1e-5"])
def test_the_matrix_is_as_accurate_as_the_tolerance(integrators, y0, t0, span, tol):
    out = run(integrators, t_span=(t0, t0 + span), t_eval=[t0 + span], y0=y0, tol=tol,
              with_stm=True)
    phi = np.array(out["stm"][0]).reshape(6, 6)
    truth = kepler_stm_mp(y0, MU_EARTH, span)
    # Relative to the largest entry (along-track growth, 2.5e5 and 1e6 here):
    # within tol, and near the state's own relative error (1e-12 at 1e-7 on
    # the low orbit, 1e-4 at 1e-3).
    error = np.abs(phi - truth).max() / np.abs(truth).max()
    assert error < tol, (error, out["n_steps"])
    # Kepler's flow preserves volume in phase space.
    assert abs(np.linalg.det(phi) - 1.0) < 100 * tol


@pytest.mark.parametrize("tol", [1e-3, 1e-7])
def test_the_cr_column_is_as_accurate_as_the_tolerance(integrators, kernels, tol):
    # Half a day of the low orbit under radiation pressure, shadow crossings
    # included. Truth: central differences in Cr of state-only runs at 1e-12
    # (the state is linear in Cr up to second-order terms, which cancel).
    span = 43200.0
    t_span, t_eval = (ET0, ET0 + span), [ET0 + span]

    def forces(cr):
        return GRAVITY + [("srp", 20.0, 100.0, cr, [])]

    def state(cr):
        return np.array(run(integrators, forces(cr), t_span, t_eval, LEO, 1e-12)["states"][0])

    truth = state(1.8) - state(0.8)
    out = run(integrators, forces(1.3), t_span, t_eval, LEO, tol, sens_params=[(1, "cr")])
    error = np.abs(np.array(out["sensitivity"][0]) - truth).max() / np.abs(truth).max()
    # The kinks at the shadow edges cost the column more than the state: 5e-3
    # at 1e-3; at 1e-7 the error is the differences' own, ~7e-9.
    assert error < 10 * tol, error


def test_result_keys(integrators):
    plain = run(integrators)
    assert list(plain) == ["states", "time", "n_steps", "n_rejected"]
    assert run(integrators, with_stm=False, sens_params=[]) == plain
    out = run(integrators, with_stm=True)
    assert list(out) == ["states", "time", "n_steps", "n_rejected", "stm"]
    assert all(len(p) == 36 for p in out["stm"])


def test_columns_without_the_matrix_start_at_entry_six(integrators, kernels):
    # The same columns with and without the matrix, to integration accuracy
    # (the matrix rows join the error estimate, so the steps differ).
    forces = GRAVITY + [("srp", 20.0, 100.0, 1.3, [])]
    kw = dict(forces=forces, t_span=(7e8, 7e8 + 3000.0), t_eval=[7e8 + 3000.0],
              sens_params=[(1, "cr")])
    alone = run(integrators, **kw)
    assert list(alone) == ["states", "time", "n_steps", "n_rejected", "sensitivity"]
    both = run(integrators, with_stm=True, **kw)
    assert list(both) == ["states", "time", "n_steps", "n_rejected", "stm", "sensitivity"]
    column = np.array(both["sensitivity"][0])
    np.testing.assert_allclose(alone["sensitivity"][0], column, rtol=0,
                               atol=1e-8 * np.abs(column).max())


@pytest.mark.parametrize("t_span,t_eval,expected_times", [
    ((0.0, 0.0), [0.0], [0.0]),
    # Within the clock's rounding: two units in the last place of 500 and 1000.
    ((0.0, 1000.0), [0.0, 500.0, 500.0, 500.0 + 2**-43], [0.0, 500.0, 500.0, 500.0 + 2**-43]),
    ((0.0, 1000.0), [1000.0 + 2**-42], [1000.0 + 2**-42]),
])
def test_output_times(integrators, t_span, t_eval, expected_times):
    out = run(integrators, t_span=t_span, t_eval=t_eval, with_stm=True)
    assert out["time"] == expected_times
    if t_eval[0] < 1e-9:
        assert out["states"][0] == Y0 and out["stm"][0] == list(np.eye(6).ravel())
    for t, state in zip(expected_times, out["states"]):
        np.testing.assert_allclose(state, kepler_flow(Y0, MU_EARTH, t), rtol=0, atol=1e-7)
    if t_span[0] == t_span[1]:
        assert out["n_steps"] == 0


def test_integration_continues_to_t1(integrators):
    short = run(integrators, t_span=(0.0, 500.0), t_eval=[500.0])
    long = run(integrators, t_span=(0.0, 5000.0), t_eval=[500.0])
    assert long["n_steps"] > short["n_steps"]
    np.testing.assert_allclose(long["states"], short["states"], rtol=0, atol=1e-9)


def prefixed(text):
    return "^IAS15 propagation failed: " + text + "$"


@pytest.mark.parametrize("kw,text", [
    (dict(forces=[SCHWARZSCHILD], with_stm=True), "Jacobian not supported for this force type"),
    (dict(forces=[("srp_variable_mass", 1.0, 1.0, [])]),
     "SRPVariableMass requires acceleration_with_mass"),
    (dict(forces=[("srp_variable_mass", 1.0, 1.0, [])], sens_params=[(0, "cr")]),
     "SRPVariableMass requires acceleration_and_jacobian_with_mass"),
    (dict(sens_params=[(0, "cr")]), "force does not support sensitivity parameter Cr"),
    (dict(max_steps=1),
     r"ias15: output length mismatch: got 1 time points, expected 3 \(max_steps=1, reached t=\S+\)"),
    (dict(t_span=(0.0, 1e300)), r"ias15: step size collapsed below minimum after \d+ steps"),
])
def test_failure_texts(integrators, kw, text):
    with pytest.raises(RuntimeError, match=prefixed(text)):
        run(integrators, **kw)


@pytest.mark.parametrize("t_span,t_eval,text", [
    ((0.0, 3000.0), [0.0, 3000.0 + 1e-6], "t_eval[1] = 3000.000001 lies beyond t_span[1] = 3000"),
    ((0.0, 0.0), [0.0, 1.0], "t_eval[1] = 1 lies beyond t_span[1] = 0"),
    ((3000.0, 0.0), [-0.5], "t_eval[0] = -0.5 lies beyond t_span[1] = 0"),
])
def test_outputs_past_t1_are_refused(integrators, t_span, t_eval, text):
    # The driver stops at t1 (the Runge-Kutta forms run on to the last
    # output), so an output past it is refused before any work.
    with pytest.raises(ValueError, match="^" + re.escape(text) + "$"):
        run(integrators, t_span=t_span, t_eval=t_eval)


def test_relativistic_force_propagates_without_the_matrix(integrators):
    out = run(integrators, forces=GRAVITY + [SCHWARZSCHILD])
    # The correction is ~1e-9 of the point-mass field: the orbit moves by
    # far less than a metre over 3000 s, but it moves.
    kepler = kepler_flow(Y0, MU_EARTH, 3000.0)
    offset = np.abs(np.array(out["states"][-1]) - kepler).max()
    assert 1e-7 < offset < 1e-3


@pytest.mark.parametrize("kw,exc,text", [
    (dict(y0=Y0 + [0.0]), ValueError, r"^initial_state must have length 6, got 7$"),
    (dict(t_eval=[]), ValueError, r"^t_eval must not be empty$"),
    (dict(sens_params=[(3, "cd")]), ValueError,
     r"^sens_params force index 3 out of range \(1 forces\)$"),
    (dict(with_stm=1), TypeError, r"^argument 'with_stm'"),
    (dict(max_steps=-1), OverflowError, None),
    (dict(forces=(("point_mass", 1.0),)), TypeError, r"^argument 'forces_py'"),
])
def test_argument_errors(integrators, kw, exc, text):
    with pytest.raises(exc, match=text):
        run(integrators, **kw)


def test_a_late_epoch_costs_no_accuracy(integrators):
    # Near 7e8 s the clock's spacing is 1.2e-7 s; a state advanced by other
    # than the steps the clock takes drifts by up to 6e-8 s of flight
    # (~4e-7 km at perigee speed) per step. Over this arc IAS15 itself is good
    # to round-off, ~1e-10 km (see the Kepler test).
    epoch = 7.0e8
    for dt in (PERIOD / 3, 2000.3, 5001.7):  # three different step sequences
        out = run(integrators, t_span=(epoch, epoch + dt), t_eval=[epoch + dt])
        # The flight time is the difference of the two epochs as stored.
        truth = kepler_flow(Y0, MU_EARTH, (epoch + dt) - epoch)
        assert np.abs(np.array(out["states"][-1]) - truth)[:3].max() < 1e-8, dt
