#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian or Ubuntu
# machine, then builds and installs the extension module into the chosen
# Python: the active environment's, else the checkout's .venv
# (scripts/python_env.sh). The Python packages come from the requirements
# file given as the first argument, requirements-test.txt by default; any
# further arguments go to the module's pip install (the project's checks
# pass --config-settings=cmake.define.TAVEX_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
REQUIREMENTS=${1:-requirements-test.txt}
shift $(($# > 0 ? 1 : 0))

# NOTE: g++ and python3-dev too: a minimal Debian or Ubuntu has neither a
# C++ compiler nor the headers of its own python3.
DEBIAN_PACKAGES=(g++ python3-dev libeigen3-dev doctest-dev pkg-config python3-venv)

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

# True when the cmake first on PATH is version 3.24 or later.
has_cmake_3_24() {
  local version
  version=$(cmake --version 2>/dev/null | sed -n '1s/^cmake version \([0-9][0-9.]*\).*/\1/p')
  [ -n "$version" ] && [ "$(printf '%s\n' 3.24 "$version" | sort -V | head -1)" = 3.24 ]
}

source scripts/python_env.sh
choose_python
"$PYTHON" -m pip install -q --upgrade pip >/dev/null 2>&1 || true
echo "setup: installing the Python packages of $REQUIREMENTS"
"$PYTHON" -m pip install -q -r "$REQUIREMENTS"
# NOTE: the cmake wheel (about 90 MB) only where the system has no CMake
# 3.24 or later, as pip's own build of the module would fetch it.
if ! has_cmake_3_24; then
  echo "setup: installing CMake 3.24 or later (none on the system)"
  "$PYTHON" -m pip install -q "cmake>=3.24"
fi
echo "setup: building and installing the module (5 to 12 minutes on 2 cores)"
"$PYTHON" -m pip install -q --no-build-isolation "$@" .
