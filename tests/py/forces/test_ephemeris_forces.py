"""Third-body, indirect and radiation-pressure accelerations against their
formulas evaluated on spiceypy's positions from the same kernels."""
import math

import numpy as np
import pytest

from forces_truth import MU_EARTH

MU_MOON = 4902.800066  # km^3/s^2, DE440 header value (GM of body 301)
MU_SUN = 132712440041.93938  # km^3/s^2, DE440
P0 = 1367.0 / 299792458.0  # N/m^2 at 1 AU
AU = 149597870.7
R_EARTH = 6378.1363
R_SUN = 696000.0
ET = 7.0e8  # 2022-03-08

# Both SPICE instances read the same kernel, so positions agree to rounding;
# the formulas then carry a few ulps: 1e-13 relative covers it.
RTOL = 1e-13


def pos(spice, target, et, observer="EARTH"):
    return np.array(spice.spkpos(target, et, "J2000", "NONE", observer)[0])


@pytest.mark.parametrize("target,mu", [("MOON", MU_MOON), ("SUN", MU_SUN), ("301", MU_MOON)])
def test_third_body_and_indirect(integrators, kernels, target, mu):
    sc = np.array([7000.0, -2500.0, 1200.0])
    rb = pos(kernels, target, ET)
    direct = mu * (rb - sc) / np.linalg.norm(rb - sc) ** 3
    indirect = -mu * rb / np.linalg.norm(rb) ** 3
    got = integrators.third_body_acceleration(ET, target, "EARTH", list(sc), mu)
    np.testing.assert_allclose(got, direct + indirect, rtol=1e-9,
                               atol=RTOL * np.linalg.norm(direct))
    got = integrators.indirect_term_acceleration(ET, target, "EARTH", mu)
    np.testing.assert_allclose(got, indirect, rtol=RTOL)


def test_third_body_at_the_observer(integrators):
    # No cache and no SPICE query needed to be right: rb = 0 is floored.
    assert integrators.third_body_acceleration(0.0, "EARTH", "EARTH", [0, 0, 0], 1.0) == [0, 0, 0]


def test_third_body_failures(integrators, kernels):
    with pytest.raises(ValueError, match=r"^sc_pos must have length 3, got 2$"):
        integrators.third_body_acceleration(ET, "MOON", "EARTH", [1.0, 2.0], 1.0)
    with pytest.raises(RuntimeError) as info:
        integrators.third_body_acceleration(ET, "PLUTO_X", "EARTH", [1.0, 2.0, 3.0], 1.0)
    assert str(info.value).startswith('third_body_acceleration cspice failed: Error { short_message: "SPICE(')
    with pytest.raises(RuntimeError) as info:
        integrators.indirect_term_acceleration(ET, "PLUTO_X", "EARTH", 1.0)
    assert str(info.value).startswith('indirect_term_acceleration cspice failed: Error { ')


def cannonball(spice, sc, area, mass, cr, et=ET):
    d = sc - pos(spice, "SUN", et)
    dn = np.linalg.norm(d)
    return cr * area * P0 * (AU / dn) ** 2 / mass / 1000.0 * d / dn


def lens_area(a, b, d):
    """Overlap of two circles (radii a, b, centre distance d), symmetric form."""
    k = math.sqrt((-d + a + b) * (d + a - b) * (d - a + b) * (d + a + b))
    return (a * a * math.acos((d * d + a * a - b * b) / (2 * d * a))
            + b * b * math.acos((d * d + b * b - a * a) / (2 * d * b)) - 0.5 * k)


def shadow_position(spice, along, offset_km):
    """A point `along` km behind the Earth on the anti-Sun line, moved
    sideways by `offset_km`."""
    s_hat = pos(spice, "SUN", ET)
    s_hat /= np.linalg.norm(s_hat)
    side = np.cross(s_hat, [0.0, 0.0, 1.0])
    side /= np.linalg.norm(side)
    return -along * s_hat + offset_km * side


@pytest.mark.parametrize("shadow", [[], ["PHOBOS"], ["MOON"]])
def test_srp_in_sunlight(integrators, kernels, shadow):
    sc = np.array([42164.0, 100.0, -50.0])
    got = integrators.srp_acceleration(ET, list(sc), 12.0, 1500.0, 1.3, shadow, "EARTH")
    np.testing.assert_allclose(got, cannonball(kernels, sc, 12.0, 1500.0, 1.3), rtol=RTOL)


@pytest.mark.parametrize("offset,observer", [(0.0, "EARTH"), (6400.0, "EARTH"), (6420.0, "EARTH"),
                                             (6420.0, "earth"), (6440.0, "EARTH"),
                                             (7000.0, "EARTH")])
def test_srp_conical_shadow(integrators, kernels, offset, observer):
    sc = shadow_position(kernels, 10000.0, offset)
    s = pos(kernels, "SUN", ET) - sc
    u = -sc  # Earth as seen from the spacecraft
    alpha = math.asin(R_SUN / np.linalg.norm(s))
    beta = math.asin(R_EARTH / np.linalg.norm(u))
    gamma = math.acos(np.dot(s, u) / (np.linalg.norm(s) * np.linalg.norm(u)))
    if gamma >= alpha + beta:
        nu = 1.0
    elif gamma <= abs(alpha - beta):
        nu = 0.0 if alpha <= beta else 1 - (beta / alpha) ** 2
    else:
        nu = 1 - lens_area(alpha, beta, gamma) / (math.pi * alpha**2)
    expect = nu * cannonball(kernels, sc, 10.0, 1000.0, 1.5)
    # The shadow body is the observer (in any letter case): taken at the origin.
    got = integrators.srp_acceleration(ET, list(sc), 10.0, 1000.0, 1.5, ["EARTH"], observer)
    # The lens area in chord and symmetric forms agrees to ~1e-9 of the disk.
    np.testing.assert_allclose(got, expect, rtol=1e-8,
                               atol=1e-9 * np.linalg.norm(cannonball(kernels, sc, 10.0, 1000.0, 1.5)))
    assert (nu == 0.0) == (offset == 0.0)
    if offset == 6420.0:
        assert 0.0 < nu < 1.0  # this case really is in the penumbra


def test_srp_failures(integrators):
    with pytest.raises(ValueError, match=r"^sc_pos must have length 3, got 4$"):
        integrators.srp_acceleration(ET, [1.0] * 4, 1.0, 1.0, 1.0, [], "EARTH")


def test_ecom_with_first_coefficient_only_is_cannonball(integrators, kernels):
    area, mass, cr = 20.0, 800.0, 1.4
    y0 = [7000.0, 0.0, 0.0, 0.0, 7.5, 0.0]
    ecom = [area * cr / mass] + [0.0] * 8

    def run(force):
        out = integrators.propagate_compiled(integrators.RkMethod.PD78, ET, y0, 30.0, 1e-12,
                                             [ET, ET + 600.0], "EARTH",
                                             [("point_mass", MU_EARTH), force], 1000)
        return np.array(out["states"][-1])

    free = run(("point_mass", 0.0))
    cannon = run(("srp", area, mass, cr, ["EARTH"]))
    empirical = run(("ecom_srp", ecom, ["EARTH"]))
    # SRP moves the state by ~1e-4 km over 600 s; the two models differ
    # only in the rounding of their scale factors.
    assert np.linalg.norm(cannon - free) > 1e-5
    np.testing.assert_allclose(empirical, cannon, rtol=0, atol=1e-12 * np.linalg.norm(cannon)
                               + 1e-9 * np.linalg.norm(cannon - free))


@pytest.fixture
def moon_sun_cache(integrators, kernels):
    integrators.enable_ephem_cache([("MOON", "EARTH"), ("SUN", "EARTH")], [], ET - 86400.0,
                                   ET + 3 * 86400.0, 600.0)
    yield
    integrators.disable_ephem_cache()


def test_cache_answers_before_spice(integrators, kernels, moon_sun_cache):
    sc = [7000.0, 100.0, -300.0]
    rb = pos(kernels, "MOON", ET + 1234.5)
    d = rb - np.array(sc)
    expect = MU_MOON * (d / np.linalg.norm(d) ** 3 - rb / np.linalg.norm(rb) ** 3)
    got = integrators.third_body_acceleration(ET + 1234.5, "MOON", "EARTH", sc, MU_MOON)
    # A cubic spline through 600 s samples of the Moon's orbit errs by
    # (5/384)·dt⁴·|r⁗| ≈ 3e-8 km of 4e5 km; the acceleration inherits that
    # relative error amplified by the cancellation between the two terms.
    np.testing.assert_allclose(got, expect, rtol=1e-6, atol=1e-9 * np.linalg.norm(expect))
    with pytest.raises(RuntimeError) as info:
        integrators.third_body_acceleration(ET, "MARS", "EARTH", sc, 1.0)
    assert str(info.value) == (
        'third_body_acceleration cspice failed: Error { short_message: "EPHEM_CACHE_MISS", '
        'explanation: "ephem cache key not registered: (MARS, EARTH)", long_message: "", '
        'traceback: "" }')
    with pytest.raises(RuntimeError) as info:
        integrators.srp_acceleration(ET + 1e9, sc, 1.0, 1.0, 1.0, [], "EARTH")
    assert str(info.value).startswith(
        'srp_acceleration failed: Failed("ephem cache et 1700000000 out of range [')


def test_parallel_segments_with_third_bodies_from_the_cache(integrators, kernels,
                                                             moon_sun_cache, monkeypatch):
    forces = [("point_mass", MU_EARTH), ("third_body", "MOON", MU_MOON),
              ("third_body", "SUN", MU_SUN)]
    n = 24
    t0 = [ET + 3600.0 * i for i in range(n)]
    states = [[6800.0 + 10 * i, 0.0, 0.0, 0.0, 7.6, 1.0] for i in range(n)]
    t_eval = [[t, t + 1800.0, t + 3600.0] for t in t0]
    runs = {}
    for flag in ("0", "1"):
        monkeypatch.setenv("TAVEX_MS_PARALLEL", flag)
        runs[flag] = integrators.propagate_segments_py("EARTH", forces, t0, [t + 3600.0 for t in t0],
                                                       states, t_eval, 1e-10)
    assert runs["0"] == runs["1"]
    # Each segment equals the same arc through propagate_compiled.
    h_init = 2 * math.pi * math.hypot(*states[3][:3]) / math.hypot(*states[3][3:]) / 100
    alone = integrators.propagate_compiled(integrators.RkMethod.PD45, t0[3], states[3], h_init,
                                           1e-10, t_eval[3], "EARTH", forces, 500000)
    assert alone["states"] == runs["0"][3]


def _three_body_day_truth(spice, y0, t0, t1):
    """scipy DOP853 over point-mass Earth with Moon and Sun third bodies at
    spiceypy's positions."""
    from scipy.integrate import solve_ivp

    def rhs(t, y):
        r = y[:3]
        a = -MU_EARTH * r / np.dot(r, r) ** 1.5
        for body, mu in (("MOON", MU_MOON), ("SUN", MU_SUN)):
            rb = pos(spice, body, t)
            d = rb - r
            a += mu * (d / np.dot(d, d) ** 1.5 - rb / np.dot(rb, rb) ** 1.5)
        return np.concatenate([y[3:], a])

    return solve_ivp(rhs, (t0, t1), y0, method="DOP853", rtol=1e-12, atol=1e-12).y[:, -1]


@pytest.mark.parametrize("propagator", ["rk", "stm", "ias15"])
def test_runs_read_every_body_of_the_cache_right(integrators, kernels, moon_sun_cache,
                                                 propagator):
    # Moon and Sun are read at the same times from one cache grid within each
    # right-hand side: a run that mixed them up would miss by thousands of km.
    forces = [("point_mass", MU_EARTH), ("third_body", "MOON", MU_MOON),
              ("third_body", "SUN", MU_SUN)]
    y0 = [6778.0, 0.0, 0.0, 0.0, 7.6686, 0.15]
    t1 = ET + 21600.0
    if propagator == "rk":
        end = integrators.propagate_compiled(integrators.RkMethod.PD78, ET, y0, 300.0, 1e-12,
                                             [t1], "EARTH", forces, 10**6)["states"][-1]
    elif propagator == "stm":
        end = integrators.propagate_compiled_stm_py("EARTH", forces, (ET, t1), [t1], y0, 1e-12,
                                                    1e-12)["states"][-1]
    else:
        end = integrators.propagate_compiled_ias15_py("EARTH", forces, (ET, t1), [t1], y0,
                                                      1e-9)["states"][-1]
    truth = _three_body_day_truth(kernels, y0, ET, t1)
    # Both integrators are at ~1e-7 km after four LEO revolutions; the 600 s
    # spline moves the perturbation by far less than that.
    assert np.linalg.norm(np.array(end[:3]) - truth[:3]) < 1e-5


MONTH = 2592000.0
# The orbit at the Moon's distance over thirty days, with the Moon
# cached over exactly the run's span (its default grid step of 3600 s).
MOON_RUN_Y0 = [3e5, 0.0, 0.0, 0.0, math.sqrt(MU_EARTH / 3e5), 0.0]
MOON_RUN_FORCES = [("point_mass", MU_EARTH), ("third_body", "MOON", MU_MOON)]


def moon_run(m, propagator, method, t0, t1, h_first):
    """The end state of one run from t0 to t1 at tolerance 1e-6."""
    if propagator == "rk":
        out = m.propagate_compiled(method, t0, MOON_RUN_Y0, h_first, 1e-6, [t1], "EARTH",
                                   MOON_RUN_FORCES, 100000)
    elif propagator == "segments":
        out = {"states": m.propagate_segments_py("EARTH", MOON_RUN_FORCES, [t0], [t1],
                                                  [MOON_RUN_Y0], [[t1]], 1e-6,
                                                  method=method)[0]}
    elif propagator == "stm":
        out = m.propagate_compiled_stm_py("EARTH", MOON_RUN_FORCES, (t0, t1), [t1], MOON_RUN_Y0,
                                          1e-6, 1e-6, max_step=h_first, method=method)
    else:
        out = m.propagate_compiled_lowthrust(method, t0, MOON_RUN_Y0 + [1000.0], h_first, 1e-6,
                                             [t1], "EARTH", MOON_RUN_FORCES,
                                             (0.0, 300.0, 0.0, 1.0, 0.0, 0.0), 100000)
    return np.array(out["states"][-1][:6])


@pytest.mark.parametrize("propagator", ["rk", "segments", "stm", "lowthrust"])
@pytest.mark.parametrize("t0, t1", [(0.0, MONTH), (MONTH, 0.0)], ids=["forward", "backward"])
@pytest.mark.parametrize("h_first", [259200.0, MONTH], ids=["3 days", "whole span"])
def test_rk89_run_over_the_whole_cache_window(integrators, kernels, propagator, t0, t1, h_first):
    # RK89's stage at c = 4/3 lies a third of a step beyond every step's end,
    # past the cache's window on the last step; the padded grid answers it,
    # and a step whose stage would pass the padding is taken shorter.
    if propagator == "lowthrust" and t1 < t0:
        pytest.skip("the low-thrust propagator runs forwards only")
    rk89, pd78 = integrators.RkMethod.RK89, integrators.RkMethod.PD78
    uncached = moon_run(integrators, propagator, rk89, t0, t1, h_first)
    integrators.enable_ephem_cache([("MOON", "EARTH")], [], 0.0, MONTH)
    try:
        cached = moon_run(integrators, propagator, rk89, t0, t1, h_first)
        reference = moon_run(integrators, propagator, pd78, t0, t1, h_first)
    finally:
        integrators.disable_ephem_cache()
    # Two pairs each within 1e-6 km a step over some hundred steps of 1.6
    # revolutions: their ends agree to 100 steps of the tolerance.
    assert np.linalg.norm(cached[:3] - reference[:3]) < 1e-4
    # The Moon off by the spline's (5/384)·dt⁴·|r''''| ≈ 5e-5 km moves the
    # spacecraft ~1e5 km from it by μ·ε/d³·T²/2 ≈ 7e-4 km over the month.
    assert np.linalg.norm(cached[:3] - uncached[:3]) < 1e-3


@pytest.mark.parametrize("propagator", ["rk", "segments", "stm", "lowthrust"])
@pytest.mark.parametrize("t0, t1", [(0.0, MONTH + 18000.0), (MONTH, -18000.0)],
                         ids=["forward", "backward"])
def test_rk89_run_to_the_padded_grid_end_fails_on_its_miss(integrators, kernels, propagator,
                                                          t0, t1):
    # The grid of [0, MONTH] at 3600 s ends five steps beyond each end, at
    # -18000 and MONTH + 18000. A run that ends there leaves no step whose
    # stage at c = 4/3 stays on the grid: the retries shorten it towards the
    # end until the step collapses, and the run fails on the miss itself.
    if propagator == "lowthrust" and t1 < t0:
        pytest.skip("the low-thrust propagator runs forwards only")
    integrators.enable_ephem_cache([("MOON", "EARTH")], [], 0.0, MONTH)
    try:
        with pytest.raises(RuntimeError) as info:
            moon_run(integrators, propagator, integrators.RkMethod.RK89, t0, t1, 259200.0)
    finally:
        integrators.disable_ephem_cache()
    assert "EPHEM_CACHE_MISS" in str(info.value)
    assert f"out of range [-18000, {MONTH + 18000.0:.0f}]" in str(info.value)


def test_a_run_keeps_its_cache_while_another_thread_replaces_it(integrators, kernels,
                                                                 monkeypatch):
    # Runs release the interpreter lock; meanwhile this thread disables and
    # rebuilds the cache again and again. A run that started with a cache
    # answers from it to the end, bit for bit as undisturbed; one that found
    # none reads SPICE, as without a cache. NOTE: a run on SPICE can meet a
    # rebuild's SPICE queries, which the SPICE lock refuses (its documented
    # unrecoverable failure, in either thread; a run's own thread or a pool
    # worker of its batch must hand it to the caller, never end the
    # process). The pause after each disable lets runs start without a
    # cache, so that they meet the rebuild.
    import threading
    import time

    monkeypatch.setenv("TAVEX_MS_PARALLEL", "1")
    forces = [("point_mass", MU_EARTH), ("third_body", "MOON", MU_MOON),
              ("indirect", "SUN", MU_SUN)]
    y0 = [6778.0, 0.0, 0.0, 0.0, 7.6686, 0.15]
    t_eval = [ET + 1800.0 * k for k in range(1, 5)]

    def enable():
        integrators.enable_ephem_cache([("MOON", "EARTH"), ("SUN", "EARTH")], [], ET - 3600.0,
                                       ET + 86400.0, 600.0)

    def runs():
        single = integrators.propagate_compiled(integrators.RkMethod.PD78, ET, y0, 300.0,
                                                1e-10, t_eval, "EARTH", forces, 10**6)["states"]
        batch = integrators.propagate_segments_py("EARTH", forces, [ET] * 8, [t_eval[-1]] * 8,
                                                  [y0] * 8, [t_eval] * 8, 1e-10)
        return single, batch

    def refused(error):
        return (type(error).__name__ == "UnrecoverableFailure"
                and str(error).startswith("SPICE is already in use by another thread"))

    uncached = runs()
    enable()
    cached = runs()
    outcomes, done = [], threading.Event()

    def worker():
        while not done.is_set():
            try:
                outcomes.append(runs())
            except BaseException as error:  # noqa: B036 - classified below
                outcomes.append(error)

    thread = threading.Thread(target=worker)
    thread.start()
    try:
        for _ in range(40):
            integrators.disable_ephem_cache()
            time.sleep(0.005)
            try:
                enable()
            except BaseException as error:  # noqa: B036
                assert refused(error), error
    finally:
        done.set()
        thread.join()
        integrators.disable_ephem_cache()
    assert outcomes
    for outcome in outcomes:
        assert outcome in (cached, uncached) or refused(outcome), outcome
