"""The Python that the setup scripts install into: an active environment as
it is, else the checkout's own .venv, also from a system Python that refuses
global installs (Debian's and Ubuntu's are "externally managed")."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

# Nothing here runs the module; the interpreters these tests start would run
# with the sanitizer runtime preloaded.
pytestmark = pytest.mark.not_under_sanitizer("the choice of Python does not involve the module")

CHOOSER = Path(__file__).resolve().parents[3] / "scripts" / "python_env.sh"
BASE_PYTHON = Path(sys.base_prefix) / "bin" / "python3"
SYSTEM_PYTHON = Path("/usr/bin/python3")


def externally_managed(python):
    where = "import sysconfig; print(sysconfig.get_path('stdlib'))"
    stdlib = subprocess.run([python, "-c", where], capture_output=True, text=True,
                            check=True).stdout.strip()
    return (Path(stdlib) / "EXTERNALLY-MANAGED").exists()


def choose(checkout, python, **env):
    """The interpreter that the scripts choose, run from `checkout`."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("VIRTUAL_ENV", "CONDA_PREFIX")}
    environment.update(env, PYTHON=str(python))
    script = f'set -eu; source "{CHOOSER}"; choose_python; echo "$PYTHON"'
    run = subprocess.run(["bash", "-c", script], cwd=checkout, env=environment,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout.strip()


def refuses_installs(python):
    """Whether pip cannot install into `python`: it refuses (it is asked for
    a package that exists nowhere, so nothing is installed either way), or
    there is no pip, as on a Debian without python3-pip."""
    run = subprocess.run([python, "-m", "pip", "install", "--no-index", "--dry-run",
                          "tavex-no-such-package"], capture_output=True, text=True, timeout=120)
    output = run.stdout + run.stderr
    return "externally-managed-environment" in output or "No module named pip" in output


BASES = [pytest.param(BASE_PYTHON, id="plain interpreter")]
if SYSTEM_PYTHON.exists() and externally_managed(SYSTEM_PYTHON):
    BASES.append(pytest.param(SYSTEM_PYTHON, id="externally managed system python"))


@pytest.mark.parametrize("base", BASES)
def test_without_an_environment_the_checkout_gets_its_own(tmp_path, base):
    if base == SYSTEM_PYTHON:
        assert refuses_installs(base)  # the case the .venv is for
    venv_python = tmp_path / ".venv" / "bin" / "python"
    assert choose(tmp_path, base) == str(venv_python)
    assert not refuses_installs(venv_python)
    made = (tmp_path / ".venv" / "pyvenv.cfg").stat().st_mtime_ns
    assert choose(tmp_path, base) == str(venv_python)  # kept, not made again
    assert (tmp_path / ".venv" / "pyvenv.cfg").stat().st_mtime_ns == made


def test_an_active_environment_is_used_as_it_is(tmp_path):
    assert choose(tmp_path, BASE_PYTHON, VIRTUAL_ENV=str(tmp_path / "active")) == str(BASE_PYTHON)
    subprocess.run([BASE_PYTHON, "-m", "venv", "--without-pip", tmp_path / "env"], check=True)
    env_python = tmp_path / "env" / "bin" / "python"
    assert choose(tmp_path, env_python) == str(env_python)
    assert not (tmp_path / ".venv").exists()
