# Sourced by the other scripts, from the checkout's root: chooses the Python
# that they install into and run. Inside an active environment (a virtual
# environment or a conda one) that environment's interpreter; otherwise the
# checkout's own virtual environment .venv, created on first use, since a
# stock Debian or Ubuntu python3 refuses packages installed into itself (it
# is "externally managed"). Sets PYTHON and puts that Python's scripts
# (cmake, ninja once installed) first on PATH.
choose_python() {
  PYTHON=${PYTHON:-python3}
  if [ -z "${VIRTUAL_ENV:-}" ] && [ -z "${CONDA_PREFIX:-}" ] &&
    "$PYTHON" -c 'import sys; sys.exit(sys.prefix != sys.base_prefix)'; then
    # NOTE: a .venv left without pip (made before python3-venv was there)
    # is made again.
    .venv/bin/python -c 'import pip' 2>/dev/null || "$PYTHON" -m venv --clear .venv
    export VIRTUAL_ENV=$PWD/.venv
    PYTHON=$VIRTUAL_ENV/bin/python
  fi
  PATH=$("$PYTHON" -c 'import sysconfig; print(sysconfig.get_path("scripts"))'):$PATH
  export PATH
}
