#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian or Ubuntu
# machine, then builds and installs the extension module into the chosen
# Python: the active environment's, else the checkout's .venv
# (scripts/python_env.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(libeigen3-dev doctest-dev pkg-config python3-venv)

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

source scripts/python_env.sh
choose_python
"$PYTHON" -m pip install -q --upgrade pip >/dev/null 2>&1 || true
"$PYTHON" -m pip install -q -r requirements-test.txt
"$PYTHON" -m pip install -q --no-build-isolation .
