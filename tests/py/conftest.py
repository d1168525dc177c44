"""Shared fixtures of the Python test suite."""
import os
import re
import subprocess
import sys
import types

import pytest

import tavex._integrators as integrators_module

# The sanitizer build (scripts/sanitize.sh) runs the interpreter with the
# AddressSanitizer runtime loaded.
with open("/proc/self/maps") as _maps:
    UNDER_ADDRESS_SANITIZER = any("libasan" in line for line in _maps)


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "not_under_sanitizer(reason): skipped in the sanitizer build, for the reason given")


def pytest_collection_modifyitems(config, items):
    if not UNDER_ADDRESS_SANITIZER:
        return
    for item in items:
        marker = item.get_closest_marker("not_under_sanitizer")
        if marker is not None:
            item.add_marker(pytest.mark.skip(reason=marker.args[0]))


@pytest.fixture(scope="session")
def integrators():
    return integrators_module


class PropagationFailure(Exception):
    """Stand-in for the host package's failure class."""


@pytest.fixture
def host_exceptions(monkeypatch):
    """Installs a stand-in `tavex.exceptions` module with PropagationFailure."""
    module = types.ModuleType("tavex.exceptions")
    module.PropagationFailure = PropagationFailure
    monkeypatch.setitem(sys.modules, "tavex.exceptions", module)
    return module


@pytest.fixture
def no_host_exceptions(monkeypatch):
    """Makes `import tavex.exceptions` fail."""
    monkeypatch.setitem(sys.modules, "tavex.exceptions", None)


MEMORY_GUARD = """
import resource
import tavex._integrators as m
size_kb = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize"))
resource.setrlimit(resource.RLIMIT_AS, (size_kb * 1024 + 2 ** 30, resource.RLIM_INFINITY))
try:
    {call}
except MemoryError as e:
    print(e)
"""


@pytest.fixture
def memory_guarded():
    """Runs `call` (code calling the module as `m`) in a child interpreter
    whose address space may grow by 1 GiB at most, and returns what it
    printed: the text of the MemoryError it raised, if any, and a newline."""
    def run(call):
        done = subprocess.run([sys.executable, "-c", MEMORY_GUARD.format(call=call)],
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        return done.stdout
    return run


@pytest.fixture
def count_refused_for_memory(memory_guarded):
    """Checks that `call` (code calling the module as `m`) raises MemoryError
    naming `name` = `count`, the bytes it needs and the memory the process
    may use (no more than the machine's), in Chinese or English; where the
    bytes are an estimate, the Chinese text says "about" and what `estimate`
    it counts. It runs in a child interpreter whose address space may grow by
    1 GiB at most, a guard for the machine should the refusal before any
    allocation ever go."""
    physical = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")

    def check(call, name, count, english=False, estimate=None):
        stdout = memory_guarded(call)
        number = r"(\d\.\d{3}e\d+)"
        needs = (f"需要至少 {number} 字节" if estimate is None else
                 f"需要约 {number} 字节（{re.escape(estimate)}）")
        pattern = (f"{re.escape(name)} = {count} needs at least {number} bytes, more than the "
                   f"{number} bytes of memory this process may use\n" if english else
                   f"{re.escape(name)} = {count} {needs}，超过本进程可用内存 {number} 字节\n")
        match = re.fullmatch(pattern, stdout)
        assert match, stdout
        needed, usable = map(float, match.groups())
        assert usable < needed and usable <= physical * (1 + 1e-3), stdout
    return check
