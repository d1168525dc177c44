#!/usr/bin/env bash
# Runs every benchmark in this folder, one after the other, and keeps their
# output in bench/last_run.txt. They run in the environment the setup scripts
# install the module into (scripts/python_env.sh: the active one, else the
# checkout's .venv), after the reference libraries of requirements-bench.txt
# are installed there.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/python_env.sh
choose_python
if ! "$PYTHON" -c 'import tavex._integrators' 2>/dev/null; then
  echo "tavex._integrators is not installed for $PYTHON: run bash scripts/setup.sh first" >&2
  exit 1
fi
"$PYTHON" -m pip install -q -r requirements-bench.txt || exit 1
cd bench
out=last_run.txt
: > "$out"
status=0
for script in *.py; do
  case "$script" in common.py|two_body.py) continue ;; esac
  echo "== $script" | tee -a "$out"
  if ! "$PYTHON" "$script" 2>&1 | tee -a "$out"; then
    echo "!! $script failed" | tee -a "$out"
    status=1
  fi
done
exit $status
