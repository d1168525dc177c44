"""Shared fixtures of the Python test suite."""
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
