"""Large results are built with the cyclic collector paused, and the
collector's state is the caller's again afterwards, also after a failure."""
import gc
import math
import subprocess
import sys
import textwrap

import pytest

# 10^5 Lambert problems: a list of 10^5 dicts holding 2 lists each.
GEOMETRIES = [[7000.0, 0.0, 0.0, 0.0, 8000.0, 100.0]] * 1000
TOFS = [3600.0 * (1.0 + i / 100.0) for i in range(100)]
MU_EARTH = 398600.4418  # km^3/s^2


@pytest.fixture
def collections():
    """Counts the collections that start while the test runs."""
    started = []

    def count(phase, info):
        if phase == "start":
            started.append(info["generation"])

    gc.callbacks.append(count)
    yield started
    gc.callbacks.remove(count)


def test_large_result_runs_no_collection(integrators, collections):
    assert gc.isenabled()
    # NOTE: counted from the call on: the test runner's own hooks, between
    # the fixture and this line, may collect, as the session's earlier tests
    # left the collector's counts.
    before = len(collections)
    result = integrators.lambert_batch_py(GEOMETRIES, TOFS, MU_EARTH, False, 0)
    during = len(collections) - before
    assert len(result) == 10**5 and all(r is not None for r in result)
    assert during == 0
    assert gc.isenabled()


def oscillator(mark):
    """y'' = -y, marking each call once its own list is made."""
    def f(t, y):
        derivative = [y[1], -y[0]]
        mark()
        return derivative

    return f


def samples_and_times(m, mark):
    """Two periods sampled 5000 times: the states and the times, two values
    of one dict."""
    t_eval = [4.0 * math.pi * i / 4999 for i in range(5000)]
    return (lambda: m.solve_ivp_py((0.0, 4.0 * math.pi), [1.0, 0.0], t_eval, 1e-8, 1e-8,
                                   oscillator(mark)),
            lambda run: [run["states"]])


def states_of_two_events(m, mark):
    """500 periods crossing y = 0 1000 times, watched by two event functions:
    two lists of event states, then the dict that holds them."""
    def g(t, y):
        mark()
        return y[0]

    t_end = 1000.5 * math.pi
    return (lambda: m.solve_ivp_events_py((0.0, t_end), [0.0, 1.0], [t_end], 1e-6, 1e-6,
                                          oscillator(mark), [(g, False, 0.0), (g, False, 0.0)]),
            lambda run: run["y_events"])


@pytest.mark.parametrize("build", [samples_and_times, states_of_two_events],
                         ids=["samples and times", "states of two events"])
def test_result_of_several_large_values_runs_no_collection(integrators, collections, build):
    # The callbacks may collect until the last of them; collections from
    # then until the call returns are the build's. Nothing may allocate
    # between the return and the count.
    at_last_call = [None]

    def mark():
        at_last_call[0] = len(collections)

    call, large_values = build(integrators, mark)
    run = call()
    after = len(collections)
    # Each value holds more new containers than the 700 that start a collection.
    assert min(len(v) for v in large_values(run)) >= 1000
    assert after == at_last_call[0]


@pytest.mark.parametrize("enabled", [True, False])
def test_collector_state_is_the_callers_after_a_build(integrators, enabled):
    (gc.enable if enabled else gc.disable)()
    try:
        integrators.lambert_batch_py(GEOMETRIES[:10], TOFS, MU_EARTH, False, 0)
        assert gc.isenabled() is enabled
    finally:
        gc.enable()


@pytest.mark.not_under_sanitizer(
    "an address-space limit and the sanitizer's shadow memory exclude each other")
def test_collector_is_enabled_again_after_a_failed_build():
    # The address space is limited to what the solutions need, not the 2*10^4
    # dicts that would hold them (12 MB, too few bytes for a check up front):
    # the build runs out of memory part-way, and says in which call.
    script = textwrap.dedent("""
        import gc, resource
        import tavex._integrators as m
        geometries = [[7000.0, 0.0, 0.0, 0.0, 8000.0, 100.0]] * 200
        tofs = [3600.0 * (1.0 + i / 100.0) for i in range(100)]
        with open("/proc/self/statm") as statm:
            size = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + 4 * 2**20, resource.RLIM_INFINITY))
        try:
            m.lambert_batch_py(geometries, tofs, 398600.4418, False, 0)
            print("built", gc.isenabled())
        except MemoryError as e:
            print(gc.isenabled(), e)
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert run.stdout == ("True lambert_batch_py: out of memory, an allocation of this call "
                          "failed\n"), run.stderr
