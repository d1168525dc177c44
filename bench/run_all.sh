#!/usr/bin/env bash
# Runs every benchmark in this folder, one after the other, and keeps their
# output in bench/run_all.out: a header (date, commit, machine, load), then
# each script's lines with the load average before it. They run in the
# environment the setup scripts install the module into
# (scripts/python_env.sh: the active one, else the checkout's .venv), after
# the reference libraries of requirements-bench.txt are installed there
# (BENCH_SKIP_INSTALL=1 skips that step when they already are).
# Absolute paths (the checkout's, the environment's) are written as
# <checkout> and <site-packages>, so the kept output names no machine.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/python_env.sh
choose_python
if ! "$PYTHON" -c 'import tavex._integrators' 2>/dev/null; then
  echo "tavex._integrators is not installed for $PYTHON: run bash scripts/setup.sh first" >&2
  exit 1
fi
if [ -z "${BENCH_SKIP_INSTALL:-}" ]; then
  "$PYTHON" -m pip install -q -r requirements-bench.txt || exit 1
fi
cd bench
out=run_all.out
site=$("$PYTHON" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
anonymise() {
  local home=${HOME:-}
  [ "${#home}" -gt 1 ] || home='<no home>' # a home of / would match every path
  sed -u -e "s#$site#<site-packages>#g" -e "s#$root#<checkout>#g" -e "s#$home#~#g"
}
commit() {
  local head
  head=$(git rev-parse --short HEAD 2>/dev/null) || { echo unknown; return; }
  # NOTE: the output file itself, being written, is no local change.
  git diff --quiet HEAD -- .. ':(top,exclude)bench/run_all.out' 2>/dev/null && echo "$head" ||
    echo "$head (with local changes)"
}
load() { cut -d' ' -f1-3 /proc/loadavg; }
{
  echo "run_all $(date -u '+%Y-%m-%d %H:%M UTC'); commit $(commit)"
  echo "machine: $(nproc) processors, $(uname -m), Python $("$PYTHON" -c 'import platform; print(platform.python_version())'); load average (1/5/15 min) $(load)"
} | tee "$out"
status=0
for script in *.py; do
  case "$script" in baseline.py | common.py | two_body.py | table.py) continue ;; esac
  echo "== $script (load $(load))" | tee -a "$out"
  if ! "$PYTHON" "$script" 2>&1 | anonymise | tee -a "$out"; then
    echo "!! $script failed" | tee -a "$out"
    status=1
  fi
done
echo "end $(date -u '+%H:%M UTC'); load average $(load)" | tee -a "$out"
exit $status
