"""Large results are built with the cyclic collector paused, and the
collector's state is the caller's again afterwards, also after a failure."""
import gc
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
    result = integrators.lambert_batch_py(GEOMETRIES, TOFS, MU_EARTH, False, 0)
    during = len(collections)
    assert len(result) == 10**5 and all(r is not None for r in result)
    assert during == 0
    assert gc.isenabled()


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
    # The address space is limited to what the solutions need, not the 2*10^5
    # dicts that would hold them: the build runs out of memory part-way.
    script = textwrap.dedent("""
        import gc, resource
        import tavex._integrators as m
        geometries = [[7000.0, 0.0, 0.0, 0.0, 8000.0, 100.0]] * 2000
        tofs = [3600.0 * (1.0 + i / 100.0) for i in range(100)]
        with open("/proc/self/statm") as statm:
            size = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + 64 * 2**20, resource.RLIM_INFINITY))
        try:
            m.lambert_batch_py(geometries, tofs, 398600.4418, False, 0)
            print("built", gc.isenabled())
        except MemoryError:
            print("MemoryError", gc.isenabled())
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120)
    assert run.stdout.split() == ["MemoryError", "True"], run.stderr
