#!/usr/bin/env bash
# Builds and runs the benchmarks; each reports ratios measured side by side.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)
cd "$ROOT"
# "bench.sh accuracy [options]": the recognition accuracy harness instead of
# the other benchmarks, with real models and the speech corpus
# (bench/accuracy.py --help for the options).
if [ "${1:-}" = accuracy ]; then
  shift
  "$ROOT/scripts/setup.sh"
  models=$("$ROOT/scripts/fetch-test-models.sh")
  model_args=()
  while read -r model; do model_args+=(--model-file "$model"); done <<<"$models"
  corpus=$("$ROOT/scripts/make-speech-corpus.sh" | tail -n 1)
  exec "$(dorvel_python "$ROOT/bench/requirements-accuracy.txt")" "$ROOT/bench/accuracy.py" --corpus "$corpus" "${model_args[@]}" "$@"
fi
"$ROOT/scripts/setup.sh"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDORVEL_BUILD_TESTS=OFF -DDORVEL_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j"${DORVEL_BENCH_JOBS:-2}"  # the machines are shared
# Each benchmark prints its goals as "summary:" lines; they are gathered at
# the end. A failing benchmark does not stop the others.
LOG=$(mktemp /tmp/dorvel-bench.XXXXXX)
trap 'rm -f "$LOG"' EXIT
failed=()
run() { "$@" 2>&1 | tee -a "$LOG" || failed+=("$(basename "$1")"); }
for bench in "$ROOT"/bench/*.sh; do
  if [ -x "$bench" ]; then run "$bench" "$ROOT/build-bench"; fi
done
for bench in build-bench/bench/*_bench; do
  if [ -x "$bench" ]; then run "$bench"; fi
done
echo
echo "Summary, each figure measured side by side in this run:"
# Google Benchmark's colours may lead a line; they go first.
sed 's/\x1b\[[0-9;]*m//g' "$LOG" | grep '^summary: ' | sed 's/^summary: /  /' || true
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
