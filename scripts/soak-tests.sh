#!/usr/bin/env bash
# Runs the whole test command N times on a clean clone of this checkout's
# HEAD, optionally with the processor loaded beside it, and prints every
# failure with its test's name and the run it happened in. Not part of the
# test command: it is how a test that fails once in a while is found.
#
#   scripts/soak-tests.sh N [--load] [--cores 0,1]
#
#   --load         keep both cores busy beside the suite (a compile-like load)
#   --cores LIST   pin the suite to these processors (as CI's two cores)
#
# The clone lives in a temporary folder and is removed at the end; the
# whisper.cpp build and the models come from their caches as usual. The whole
# output of a run that failed is kept in a private folder, named at the end.
# Exits 1 when any run failed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)

runs=${1:-}
[[ "$runs" =~ ^[0-9]+$ ]] && [ "$runs" -gt 0 ] || { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
shift
load=0
cores=""
while [ $# -gt 0 ]; do
  case "$1" in
    --load) load=1; shift ;;
    --cores) cores=$2; shift 2 ;;
    *) echo "soak-tests: unknown argument $1" >&2; exit 2 ;;
  esac
done

WORK=$(mktemp -d /tmp/dorvel-soak.XXXXXX)
LOADERS=()
cleanup() {
  local pid
  for pid in "${LOADERS[@]:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

log "Cloning $(git -C "$ROOT" rev-parse --short HEAD) into $WORK/clone"
git clone -q "$ROOT" "$WORK/clone"
if [ "$load" -eq 1 ]; then
  for _ in 1 2; do
    (while :; do head -c 200000000 /dev/zero | sha256sum >/dev/null; done) &
    LOADERS+=($!)
  done
fi

pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")
failed_runs=0
KEPT=""
for run in $(seq "$runs"); do
  log "Run $run of $runs"
  started=$(date +%s)
  if (cd "$WORK/clone" && "${pin[@]}" ./scripts/test.sh) >"$WORK/run-$run.log" 2>&1; then
    status="passed"
  else
    status="FAILED"
    failed_runs=$((failed_runs + 1))
  fi
  printf 'run %d: %s in %d s\n' "$run" "$status" "$(( $(date +%s) - started ))"
  # CTest names each failed test on a line of its own under "FAILED:".
  sed -n '/The following tests FAILED:/,/Errors while running CTest/p' "$WORK/run-$run.log" |
    grep -E '^\s+[0-9]+ - ' | sed "s/^/  run $run: /" || true
  if [ "$status" = FAILED ]; then
    [ -n "$KEPT" ] || KEPT=$(mktemp -d /tmp/dorvel-soak-logs.XXXXXX)
    cp "$WORK/run-$run.log" "$KEPT/"
  fi
  if [ "$status" = FAILED ] && ! grep -q 'The following tests FAILED:' "$WORK/run-$run.log"; then
    printf '  run %d: the test command stopped before CTest; its last lines:\n' "$run"
    tail -n 15 "$WORK/run-$run.log" | sed 's/^/    /'
  fi
done
printf '%d of %d runs failed\n' "$failed_runs" "$runs"
[ -z "$KEPT" ] || printf "the failed runs' output: %s\n" "$KEPT"
[ "$failed_runs" -eq 0 ]
