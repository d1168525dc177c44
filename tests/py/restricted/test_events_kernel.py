"""solve_ivp_events_kernel_py: the built-in kernels on the event driver."""
import numpy as np
import pytest
from scipy.integrate import solve_ivp
from scipy.linalg import expm

from restricted_truth import MU_EM, SUN_EM, bcr4bp_rhs, cr3bp_rhs, l1_x, linear_matrix

# A warning where none is due (a run whose callbacks all succeed) fails the test.
pytestmark = pytest.mark.filterwarnings("error")

ARENSTORF_MU = 0.012277471
ARENSTORF_Y0 = [0.994, 0.0, 0.0, 0.0, -2.00158510637908252240537862224, 0.0]
ARENSTORF_T = 17.0652165601579625588917206249
SUN_PARAMS = dict(zip(["mu_sun", "sun_distance", "sun_angular_rate", "sun_phase0"], SUN_EM))
IDENTITY = list(np.eye(6).ravel())


@pytest.mark.parametrize(
    "y0, kernel, params, message",
    [
        ([], "cr3bp", {"mu": 0.01}, "y0 must not be empty"),
        ([0.0] * 6, "CR3BP", {"mu": 0.01},
         "unknown EOM kernel `CR3BP` (supported: cr3bp, cr3bp-with-stm, bcr4bp, bcr4bp-with-stm)"),
        ([0.0] * 6, "bcr4bp", {"mu": 0.01215}, "kernel bcr4bp missing required param `mu_sun`"),
        ([0.0] * 6, "bcr4bp", {"mu_sun": 1.0}, "kernel bcr4bp missing required param `mu`"),
        ([0.0] * 6, "cr3bp-with-stm", {"mu": 0.01}, "y0 must have length 42 for kernel `cr3bp-with-stm`, got 6"),
    ],
)
def test_argument_checks(integrators, y0, kernel, params, message):
    with pytest.raises(ValueError) as info:
        integrators.solve_ivp_events_kernel_py((0.0, 1.0), y0, [1.0], 1e-9, 1e-9, kernel, params, [])
    assert str(info.value) == message


@pytest.mark.parametrize(
    "rtol, t_eval, max_step, message",
    [
        (0.0, [1.0], None, "rtol and atol must be positive"),
        (1e-9, [], None, "t_eval must not be empty"),
        (1e-9, [1.0], -1.0, "max_step must be positive"),
    ],
)
def test_tolerance_and_step_checks(integrators, rtol, t_eval, max_step, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        integrators.solve_ivp_events_kernel_py(
            (0.0, 1.0), [0.9, 0, 0, 0, 0.3, 0], t_eval, rtol, 1e-9, "cr3bp", {"mu": 0.01}, [],
            max_step=max_step)


def test_axis_crossings_of_a_symmetric_orbit(integrators):
    # The Arenstorf orbit is symmetric about the x axis: its crossings of
    # y = 0 come in pairs t and T − t about the half period.
    args = ((0.0, ARENSTORF_T), ARENSTORF_Y0, [ARENSTORF_T], 1e-12, 1e-12, "cr3bp", {"mu": ARENSTORF_MU})
    r = integrators.solve_ivp_events_kernel_py(*args, [(lambda t, y: y[1], False, 0.0)])
    crossings = np.array(r["t_events"][0])
    assert len(crossings) == 5 and r["terminal_event"] is None
    # Crossings are bisected on the integrator's own steps to ~1e-15 in θ; the
    # remainder is the integration error (tolerance 1e-12 per step).
    np.testing.assert_allclose(crossings + crossings[::-1], ARENSTORF_T, rtol=0, atol=1e-8)
    assert np.max(np.abs(np.array(r["y_events"][0])[:, 1])) < 1e-8
    # A terminal event ends the run at its first crossing, recorded last.
    stop = integrators.solve_ivp_events_kernel_py(*args, [(lambda t, y: y[1], True, 0.0)])
    assert stop["terminal_event"] == 0
    assert stop["t_events"][0] == [crossings[0]] and stop["time"] == [crossings[0]]


@pytest.mark.parametrize("kernel, params", [("cr3bp-with-stm", {"mu": MU_EM}),
                                            ("bcr4bp-with-stm", {"mu": MU_EM, **SUN_PARAMS, "mu_sun": 0.0})])
def test_stm_kernel_at_l1_is_the_matrix_exponential(integrators, kernel, params):
    state = [l1_x(MU_EM), 0.0, 0.0, 0.0, 0.0, 0.0]
    a = linear_matrix(MU_EM, np.array(state))
    r = integrators.solve_ivp_events_kernel_py(
        (0.0, 2.0), state + IDENTITY, [1.0, 2.0], 1e-12, 1e-12, kernel, params, [],
        max_step=0.05, state_error_dim=6)
    for t, s in zip([1.0, 2.0], r["states"]):
        exact = expm(a * t)
        # Local error of Φ ~(λ·h)^9/9! per step with h = 0.05, λ ≈ 2.93.
        assert np.max(np.abs(np.reshape(s[6:], (6, 6)) - exact)) < 1e-9 * np.max(np.abs(exact))


def test_bcr4bp_kernel_matches_scipy(integrators):
    y0 = [1.12, 0.0, 0.02, 0.0, 0.18, 0.01]
    t_eval = [11.0, 12.5, 14.0]
    r = integrators.solve_ivp_events_kernel_py(
        (10.0, 14.0), y0, t_eval, 1e-13, 1e-13, "bcr4bp", {"mu": MU_EM, **SUN_PARAMS}, [])
    ref = solve_ivp(bcr4bp_rhs(MU_EM, SUN_EM), (10.0, 14.0), y0, method="DOP853", t_eval=t_eval,
                    rtol=1e-13, atol=1e-15)
    # Both at tolerance ~1e-13 over four time units of a smooth arc.
    assert np.max(np.abs(np.array(r["states"]) - ref.y.T)) < 1e-9


def test_failing_event_ends_the_run_with_a_warning(integrators):
    calls = []

    def event(t, y):
        calls.append(t)
        if len(calls) > 3:
            raise ZeroDivisionError("stop")
        return y[1]

    with pytest.warns(RuntimeWarning) as record:
        r = integrators.solve_ivp_events_kernel_py(
            (0.0, 5.0), [0.85, 0, 0, 0, 0.3, 0], [5.0], 1e-10, 1e-10, "cr3bp", {"mu": MU_EM},
            [(event, False, 0.0)])
    assert r["time"] == [] and r["terminal_event"] is None and len(calls) == 4
    [warning] = record
    assert str(warning.message) == (f"event function 0 raised ZeroDivisionError: stop at "
                                    f"t={calls[-1]!r}; the run, or the crossing search it was in, "
                                    "stopped there")


def test_no_events_and_default_method(integrators):
    args = ((0.0, 2.0), [0.85, 0, 0, 0, 0.3, 0], [1.0, 2.0], 1e-10, 1e-10, "cr3bp", {"mu": MU_EM}, [])
    plain = integrators.solve_ivp_events_kernel_py(*args)
    assert plain["t_events"] == [] and plain["y_events"] == [] and plain["terminal_event"] is None
    assert integrators.solve_ivp_events_kernel_py(*args, method=integrators.RkMethod.PD78) == plain


def test_output_pairs_a_nanosecond_apart_cost_one_landing_each(integrators):
    # Each pair's second time is one more landing; regrown from the short
    # landing step, the pairs took 627 attempts against 82 without them, and
    # with max_steps=300 the run returned 49 of the 101 samples, silently.
    grid = np.linspace(0.0, 3.0, 51)
    paired = sorted(np.r_[grid, grid[1:] + 1e-9])
    y0 = [0.8, 0.0, 0.0, 0.0, 0.5, 0.0]
    args = ((0.0, 3.0), y0)
    runs = [integrators.solve_ivp_events_kernel_py(*args, list(t_eval), 1e-12, 1e-12, "cr3bp",
                                                   {"mu": MU_EM}, [], max_steps=300)
            for t_eval in (grid, paired)]
    assert [r["time"] for r in runs] == [list(grid), paired]
    assert runs[1]["n_steps"] <= runs[0]["n_steps"] + 50 + 3
    ref = solve_ivp(cr3bp_rhs(MU_EM), (0.0, paired[-1]), y0, method="DOP853", t_eval=paired,
                    rtol=1e-13, atol=1e-15)
    # Both at ~1e-12 per step over three time units.
    assert np.max(np.abs(np.array(runs[1]["states"]) - ref.y.T)) < 1e-9


@pytest.mark.parametrize("max_step", [None, 0.05])
def test_the_earliest_terminal_crossing_ends_the_run(integrators, max_step):
    # t − 0.2 (terminal) crosses before t − 0.3; in one step or not, the run
    # ends at 0.2 and the crossing at 0.3 never happens (scipy's semantics).
    events = [(lambda t, y: t - 0.3, False, 0.0), (lambda t, y: t - 0.2, True, 0.0)]
    r = integrators.solve_ivp_events_kernel_py((0.0, 3.0), [0.8, 0, 0, 0, 0.5, 0], [3.0], 1e-6,
                                               1e-6, "cr3bp", {"mu": MU_EM}, events,
                                               max_step=max_step)
    assert r["terminal_event"] == 1
    assert r["t_events"][0] == [] and r["t_events"][1] == [pytest.approx(0.2, abs=1e-15)]
    assert r["time"] == r["t_events"][1]
