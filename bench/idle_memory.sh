#!/usr/bin/env bash
# Idle memory of the desktop application under a private virtual display:
# the pages the application's processes hold (each physical page once, the
# goal's measure), with USS and PSS beside it, for a plain start and for the
# configuration earlier builds had (GL in the web views, every page loaded
# at start), and, with the real ggml-small model (the "fast" preset's size)
# installed, the whole tree with the model warm in dorvel-engine and after
# the engine released it (modelIdleMinutes 1), measured in turn in one run.
# Argument: the build folder holding dorvel.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
BINARY=$BUILD/dorvel
[ -x "$BINARY" ] || { echo "idle_memory: $BINARY is missing" >&2; exit 1; }
model_args=()
if small=$("$ROOT/scripts/fetch-test-models.sh" --only small); then
  model_args=(--model "$small" --idle-minutes 1)
else
  echo "idle_memory: the real ggml-small model cannot be had; measuring without a model"
fi
source "$ROOT/scripts/test-env.sh"
test_env_start
trap test_env_stop EXIT
python3 "$ROOT/bench/idle_memory.py" "$BINARY" --runs "${DORVEL_IDLE_MEMORY_RUNS:-2}" --show-mappings 12 \
  "${model_args[@]}" "now:" "with GL, pages at start:DORVEL_WEBVIEW_GL=1"
