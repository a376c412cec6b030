#!/usr/bin/env bash
# Builds and runs the benchmarks; each reports ratios measured side by side.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)
cd "$ROOT"
"$ROOT/scripts/setup.sh"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDORVEL_BUILD_TESTS=OFF -DDORVEL_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)"
for bench in "$ROOT"/bench/*.sh; do
  [ -x "$bench" ] && "$bench" "$ROOT/build-bench"
done
for bench in build-bench/bench/*_bench; do
  [ -x "$bench" ] && "$bench"
done
