#!/usr/bin/env bash
# Sets everything up and runs a short real example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/python_env.sh
choose_python
"$PYTHON" examples/quickstart.py
