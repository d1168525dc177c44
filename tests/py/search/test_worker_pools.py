"""Worker pools under memory pressure: with the address space capped a few
megabytes above what the process uses, no worker thread stack fits. A pool
built for one call (n_workers) then raises RuntimeError before any work; the
shared pool runs the loop on the threads it could start, down to the calling
thread alone, with the serial result. Either way the interpreter lives on.
With small thread stacks many workers do start, and the loop runs out of
memory on them: each worker's first throw must find its thread-local state
in place (the C library ends the process when it cannot allocate it then).
Each case runs in a child process so the cap stays there."""
import os
import resource
import subprocess
import sys

import pytest

CHILD = r"""
import math, os, resource
import tavex._integrators as m

MU_EARTH = 398600.4418  # km³/s²
FORCES = [("point_mass", MU_EARTH)]
A = 8000.0
N = math.sqrt(MU_EARTH / A**3)

def circular(t):
    # Closed-form circular orbit: patch points that are already continuous.
    c, s = math.cos(N * t), math.sin(N * t)
    return [A * c, A * s, 0.0, -A * N * s, A * N * c, 0.0]

def grid(count, scale):
    return [scale * math.sin(1.7 * k + 0.3) for k in range(count)]

def shooting_switch(parallel):
    os.environ["TAVEX_MS_PARALLEL"] = "1" if parallel else "0"

T = [k * 2 * math.pi / N / 4 for k in range(9)]  # two revolutions, four nodes each
SEG_T0 = [k * 600.0 for k in range(6)]

def run(parallel):
    return {call}

serial = run(False)
with open("/proc/self/statm") as f:
    in_use = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
cap = in_use + 16 * 2**20
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
try:
    print("same" if run(True) == serial else "differs")
except RuntimeError as failure:
    print("RuntimeError", failure)
except MemoryError:
    print("MemoryError")
"""

SHARED = "same"
DEDICATED = "RuntimeError 无法建立 64 个线程的工作线程池："


@pytest.mark.parametrize("call, expect", [
    pytest.param("m.porkchop_grid_states_py(grid(60, 1.0), grid(600, 1.5), "
                 "[0.5 + 0.1 * j for j in range(10)], 1.0, False, 0, parallel=parallel)",
                 SHARED, id="porkchop_grid_states_py"),
    pytest.param("m.porkchop_grid_py([0.0, 0.5, 1.0], [1.0, 2.0], 'orbit', [0.8, 0, 0, 0, 0.3, 0],"
                 " 0.0, 3.0, 'state', [-1.2, 0.1, 0, 0, 0, 0], 0.0, 0.0, 0.0121505856, 1e-10,"
                 " 1e-10, 0.05, 1.0, False, 0, parallel=parallel)",
                 SHARED, id="porkchop_grid_py"),
    pytest.param("shooting_switch(parallel) or m.propagate_segments_py('EARTH', FORCES, SEG_T0,"
                 " [t + 600.0 for t in SEG_T0], [circular(t) for t in SEG_T0],"
                 " [[t, t + 600.0] for t in SEG_T0], 1e-10)",
                 SHARED, id="propagate_segments_py"),
    pytest.param("shooting_switch(parallel) or m.multiple_shooting_correct_py(FORCES, 'EARTH', T,"
                 " [circular(t) for t in T]).state_patch",
                 SHARED, id="multiple_shooting_correct_py"),
    pytest.param("shooting_switch(parallel) or m.segmented_shooting_correct_py(FORCES, 'EARTH', T,"
                 " [circular(t) for t in T], revs_per_group=1, per_rev=4).state_patch",
                 SHARED, id="segmented_shooting_correct_py"),
    pytest.param("[c.cost for c in m.low_energy_patch_py(grid(60, 1.0), grid(90, 1.0), 1.0, 0.5,"
                 " parallel=parallel)]",
                 SHARED, id="low_energy_patch_py-shared"),
    pytest.param("[c.cost for c in m.low_energy_patch_py(grid(60, 1.0), grid(90, 1.0), 1.0, 0.5,"
                 " parallel=parallel, n_workers=64)]",
                 DEDICATED, id="low_energy_patch_py-n_workers"),
    pytest.param("m.transfer_grid_search_py([0.5, 0, 0, 0, 0.9, 0], [0.0], [1.0],"
                 " [0.6, 0, 0, 0, 0.7, 0], 0.0, 3.0, 0.05, 0.01, 0.02, 0.01, 0.01, 1e-11, 1e-11,"
                 " 0.1, parallel=parallel, n_workers=64)[0].status",
                 DEDICATED, id="transfer_grid_search_py-n_workers"),
    pytest.param("m.manifold_propagate_py(0.0121505856, [0.84, 0, 0, 0, 0.01, 0], 'unstable', 0.6,"
                 " 0.2, 1e-10, 1e-10, parallel=parallel, n_workers=64)['n_failures']",
                 DEDICATED, id="manifold_propagate_py-n_workers"),
    pytest.param("[c.total_dv for c in m.wsb_search_py([-0.0121505856 - 6578.137 / 384400.0, 0, 0,"
                 " 0, -1.0, 0], [5.0, 0, 0, 0, 0, 0], 0.0121505856, 0.0, 388.8, -0.925, 0.0, 6.28,"
                 " 2, 0.0, 6.28, 8, 0.1, 0.3, 3, -1e9, 1e9, 1e9, 1e9, 0.8, 40, 1e-10, 1e-10, 0.05,"
                 " 100000, 0.0, 1.0, 1.0, parallel=parallel)[0]]",
                 SHARED, id="wsb_search_py"),
])
def test_pool_under_memory_pressure(call, expect):
    env = dict(os.environ, OMP_NUM_THREADS="64")
    # Default stacks first (few workers start), then small ones, a few times
    # over, since where memory runs out depends on timing.
    for stack_bytes in (None, 256 << 10, 256 << 10, 256 << 10):
        child = subprocess.run([sys.executable, "-c", CHILD.replace("{call}", call)], env=env,
                               capture_output=True, text=True, timeout=120,
                               preexec_fn=stack_limit(stack_bytes))
        assert child.returncode == 0, (stack_bytes, child.stderr)
        out = child.stdout.strip()
        # With small stacks a dedicated pool of 64 may fit, or not, and the
        # loop may run out of memory on any thread.
        allowed = (expect,) if stack_bytes is None else (expect, SHARED, "MemoryError")
        assert out.startswith(allowed), (stack_bytes, out)
        if out.startswith(DEDICATED):
            assert len(out) > len(DEDICATED)  # the system's reason follows


def stack_limit(stack_bytes):
    """Sets the child's stack limit, which sizes its threads' stacks."""
    if stack_bytes is None:
        return None
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    limit = stack_bytes if hard == resource.RLIM_INFINITY else min(stack_bytes, hard)
    return lambda: resource.setrlimit(resource.RLIMIT_STACK, (limit, hard))


# NOTE: the thread that paces the interrupt polls is not the pool's.
COUNT_THREADS = r"""
import os
import tavex._integrators as m

def threads():
    names = [open(f"/proc/self/task/{{t}}/comm").read() for t in os.listdir("/proc/self/task")]
    return sum(name != "tavex-pulse\n" for name in names)

before = threads()
os.environ["OMP_NUM_THREADS"] = {setting!r}  # read when the shared pool is created
m.porkchop_grid_states_py([0.5, 0, 0, 0, 1.4, 0] * 4, [-1.0, 0.1, 0, 0, -1.0, 0] * 8, [2.0, 2.5],
                          1.0, False, 0, parallel=True)
print(threads() - before)
"""


@pytest.mark.parametrize("setting, threads", [
    ("3", 3), (" 4,2", 4), ("1", 1), ("0", None), ("many", None),
])
def test_shared_pool_sized_by_omp_num_threads(setting, threads):
    # The calling thread is one of the pool's threads; the rest are started
    # once, by the first parallel loop. Without a usable count, one thread
    # per processor this process may run on.
    expected = (threads or min(len(os.sched_getaffinity(0)), 256)) - 1
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    child = subprocess.run([sys.executable, "-c", COUNT_THREADS.format(setting=setting)], env=env,
                           capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert int(child.stdout) == expected
