#!/usr/bin/env bash
# Installs what the example needs (the build tools, spiceypy and the two
# kernel packages, not the test suite's reference libraries), builds and
# installs the module, and runs a short real example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh requirements-example.txt
source scripts/python_env.sh
choose_python
"$PYTHON" examples/quickstart.py
