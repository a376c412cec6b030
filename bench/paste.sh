#!/usr/bin/env bash
# Runs paste_bench on a private virtual display (Xvfb, openbox): the wall
# time of paste_text_to_app against the sum of its pauses. Argument: the
# benchmark build folder.
set -euo pipefail
BUILD=${1:?usage: bench/paste.sh <bench build folder>}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/scripts/test-env.sh"
test_env_start
trap test_env_stop EXIT
DORVEL_PASTE_BENCH_DISPLAY=$DISPLAY "$BUILD/bench/paste_bench" --benchmark_counters_tabular=true
