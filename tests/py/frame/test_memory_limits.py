"""Results too large for the memory a process may use are refused before any
work: their Python objects are counted with the native buffers, and the
process's own address-space limit counts, also one lowered after the limits
were first read and one lowered in a forked child."""
import re
import subprocess
import sys
import textwrap

import pytest

pytestmark = pytest.mark.not_under_sanitizer(
    "an address-space limit and the sanitizer's shadow memory exclude each other")

GE = 398600.4418  # km^3/s^2
MU = 0.0121505856
GiB = 2**30

# The child sets an absolute address-space limit (as a user's `ulimit -v`
# does), times the call in processor time, and prints its MemoryError.
# NOTE: the processor-time limit ends a child whose call runs instead of
# refusing, so that such a failure costs seconds, not minutes.
CHILD = """
import os, resource, sys, time
import tavex._integrators as m
GE, MU = {GE!r}, {MU!r}
{setup}
resource.setrlimit(resource.RLIMIT_CPU, (20, 20))
def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, ({limit}, resource.RLIM_INFINITY))
{before}
start = time.process_time()
try:
    {call}
    print("built")
except MemoryError as e:
    print(e)
print(time.process_time() - start)
"""

FATE_MAP = (f"m.propagate_geocentric_fate_map_py(GE, 4902.800066, [384400., 0.0549, 0, 0, 0, 0], "
            "0.0, None, 6378.1363, 1737.4, 1.5e6, 6.0e4, 1e5, False, {n}, "
            "[42164., 0, 0, 0, 3.0746, 0.], 1e-10, None, None)")
LAMBERT = "m.lambert_batch_py([[7000., 0, 0, 0, 8000., 0]] * {n}, [3600.] * 10000, GE, False, 0)"
T_EVAL = "t_eval = [0.0] * 10**7"


def run_child(call, limit, setup="", before="limit_address_space()"):
    """The lines the child printed: the call's outcome, its processor time."""
    script = CHILD.format(GE=GE, MU=MU, setup=setup, limit=limit, before=before, call=call)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def assert_refused(lines, name, count, limit):
    """A refusal naming the count, more bytes than the process may use, and
    no more room than the limit leaves; within a second of processor time."""
    assert len(lines) == 2, lines
    number = r"(\d\.\d{3}e\d+)"
    match = re.fullmatch(f"{re.escape(name)} = {count} needs at least {number} bytes, more than "
                         f"the {number} bytes of memory this process may use", lines[0])
    assert match, lines
    needed, usable = map(float, match.groups())
    assert usable < needed and usable <= limit, lines
    assert float(lines[1]) < 1.0, lines


@pytest.mark.parametrize("call,limit,name,count", [
    # 10^7 dicts of two 3-float lists: ~6 GB in Python, 0.6 GB natively
    (LAMBERT.format(n=1000), 2 * GiB, "len(geometries) × len(tofs)", 10**7),
    # 6e6 samples: ~2.4 GB, each a 6-float row and a float
    (FATE_MAP.format(n=6 * 10**6), 1.5 * GiB, "n_out", 6 * 10**6),
    ("m.propagate_cr3bp_py(MU, (0., 1.), t_eval, [0.8, 0, 0, 0, 0.1, 0], 1e-10, 1e-10)",
     2 * GiB, "len(t_eval)", 10**7),
    ("m.propagate_cr3bp_stm_py(MU, (0., 1.), t_eval, [0.8, 0, 0, 0, 0.1, 0], 1e-10, 1e-10)",
     2 * GiB, "len(t_eval)", 10**7),
    ("m.propagate_bcr4bp_megno_py(MU, 328900.5, 388.8, -0.9251, 0.0, (0., 1.), t_eval, "
     "[0.8, 0, 0, 0, 0.1, 0], 1e-10, 1e-10)", 2 * GiB, "len(t_eval)", 10**7),
    ("m.propagate_with_state_py(['EARTH'], 'EARTH', [GE], (0., 1.), t_eval, "
     "[7000., 0, 0, 0, 7.5, 0.5], 1e-10, 1e-10)", 2 * GiB, "len(t_eval)", 10**7),
    ("m.propagate_with_stm_py(['EARTH'], 'EARTH', [GE], (0., 1.), t_eval, "
     "[7000., 0, 0, 0, 7.5, 0.5], 1e-10, 1e-10)", 2 * GiB, "len(t_eval)", 10**7),
    ("m.propagate_compiled_stm_py('EARTH', [('point_mass', GE)], (0., 1.), t_eval, "
     "[7000., 0, 0, 0, 7.5, 0.5], 1e-10, 1e-10)", 2 * GiB, "len(t_eval)", 10**7),
    ("m.propagate_compiled_ias15_py('EARTH', [('point_mass', GE)], (0., 1.), t_eval, "
     "[7000., 0, 0, 0, 7.5, 0.5], 1e-9)", 2 * GiB, "len(t_eval)", 10**7),
    ("m.propagate_compiled(m.RkMethod.PD78, 0.0, [7000., 0, 0, 0, 7.5, 0.5], 1.0, 1e-10, t_eval, "
     "'EARTH', [('point_mass', GE)], 10**6)", 2 * GiB, "len(t_eval)", 10**7),
    ("m.solve_ivp_events_kernel_py((0., 1.), [0.8, 0, 0, 0, 0.1, 0], t_eval, 1e-10, 1e-10, "
     "'cr3bp', {'mu': MU}, [])", 2 * GiB, "len(t_eval)", 10**7),
    ("m.solve_ivp_py((0., 1.), [1.0, 0.0, 0.0, 0.0, 0.0, 0.0], t_eval, 1e-9, 1e-9, "
     "lambda t, y: [y[1], -y[0], 0.0, 0.0, 0.0, 0.0])", 2 * GiB, "len(t_eval)", 10**7),
], ids=["lambert batch", "fate map", "cr3bp", "cr3bp stm", "bcr4bp megno", "n-body state",
        "n-body stm", "compiled stm", "compiled ias15", "compiled rk", "event kernel",
        "python driver"])
def test_results_beyond_an_address_space_limit_are_refused_at_once(call, limit, name, count):
    assert_refused(run_child(call, int(limit), setup=T_EVAL), name, count, limit)


def test_a_trajectory_beyond_an_address_space_limit_is_refused_at_once():
    # 10^7 samples of a 6-float state and a time: ~4 GB with their lists.
    lines = run_child("m.lissajous_bounded_trajectory_py(MU, 1, 384400.0, 5000., 5000., 0., 0., "
                      "1, 10**7)", 2 * GiB)
    number = r"(\d\.\d{3}e\d+)"
    match = re.fullmatch(f"n_periods × points_per_period = {10**7} 需要至少 {number} 字节，"
                         f"超过本进程可用内存 {number} 字节", lines[0])
    assert match and float(match[1]) > float(match[2]), lines
    assert float(match[2]) <= 2 * GiB and float(lines[1]) < 1.0, lines


# A batch that passes its check (3e4 results, ~19 MB: beyond the size whose
# check is skipped), so that the limits have been read once before the
# address-space limit is set.
PASSING = "m.lambert_batch_py([[7000., 0, 0, 0, 8000., 0]] * 300, [3600.] * 100, GE, False, 0)"


@pytest.mark.parametrize("before", [
    # lowered in the process that read the limits
    f"{PASSING}\nlimit_address_space()",
    # lowered in a child forked after the parent read them; the parent
    # prints nothing of its own
    f"{PASSING}\nif os.fork():\n    os._exit(os.waitstatus_to_exitcode(os.wait()[1]))\n"
    "limit_address_space()",
    # the data limit instead, which the object allocator's arenas count
    f"{PASSING}\nresource.setrlimit(resource.RLIMIT_DATA, ({2 * GiB}, resource.RLIM_INFINITY))",
], ids=["same process", "forked child", "data limit"])
def test_a_limit_set_after_the_limits_were_read_still_refuses(before):
    lines = run_child(LAMBERT.format(n=1000), 2 * GiB, before=before)
    assert_refused(lines, "len(geometries) × len(tofs)", 10**7, 2 * GiB)


# A fresh thread fills the address space up to a limit, gives a few tens of
# KiB back and makes its first call of the module, which sets up the
# thread's own state with too little room left. The outcome is kept in a
# slot made beforehand: nothing is allocated between the call and the limit's
# release.
FIRST_CALL_UNDER_PRESSURE = """
import resource, threading
import tavex._integrators as m
MU = {MU!r}
outcome = [None]
def first_call_under_pressure():
    with open("/proc/self/statm") as statm:
        size = int(statm.read().split()[0]) * resource.getpagesize()
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    room = [bytearray(1024) for _ in range(32)]
    ballast = []
    resource.setrlimit(resource.RLIMIT_AS, (size + 2**20, hard))
    try:
        for block in (2**16, 2**12, 2**10, 2**8, 2**6):
            try:
                while True:
                    ballast.append(bytearray(block))
            except MemoryError:
                pass
        room.clear()
        try:
            {call}
            outcome[0] = "returned"
        except MemoryError as error:
            outcome[0] = error
    finally:
        ballast.clear()
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
thread = threading.Thread(target=first_call_under_pressure)
thread.start()
thread.join()
print(outcome[0])
"""


@pytest.mark.parametrize("name, call", [
    ("hello_integrators", "m.hello_integrators()"),
    ("propagate_cr3bp_py", "m.propagate_cr3bp_py(MU, (0.0, 1.0), [1.0], [0.8, 0, 0, 0, 0.1, 0], "
                           "1e-10, 1e-10)"),
], ids=["no arguments", "arguments"])
def test_a_threads_first_call_short_of_memory_names_the_call(name, call):
    # Before, the thread's state was set up before the part of the call that
    # names it: "MemoryError()" with no text.
    script = FIRST_CALL_UNDER_PRESSURE.format(MU=MU, call=call)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{name}: out of memory, an allocation of this call failed\n"
