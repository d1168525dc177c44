#!/usr/bin/env bash
# Runs every benchmark in this folder, one after the other, and keeps their
# output in bench/last_run.txt. Needs the module installed and the
# reference libraries: python3 -m pip install -r requirements-bench.txt
set -uo pipefail
cd "$(dirname "$0")"
PYTHON=${PYTHON:-python3}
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
