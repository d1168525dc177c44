#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian or Ubuntu
# machine, then builds and installs the extension module into the chosen
# Python: the active environment's, else the checkout's .venv
# (scripts/python_env.sh). The Python packages come from the requirements
# file given as the first argument, requirements-test.txt by default.
set -euo pipefail
cd "$(dirname "$0")/.."
REQUIREMENTS=${1:-requirements-test.txt}

DEBIAN_PACKAGES=(libeigen3-dev doctest-dev pkg-config python3-venv)

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

source scripts/python_env.sh
choose_python
"$PYTHON" -m pip install -q --upgrade pip >/dev/null 2>&1 || true
echo "setup: installing the Python packages of $REQUIREMENTS"
"$PYTHON" -m pip install -q -r "$REQUIREMENTS"
echo "setup: building and installing the module (5 to 10 minutes on 2 cores)"
"$PYTHON" -m pip install -q --no-build-isolation .
