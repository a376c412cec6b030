#!/usr/bin/env bash
# Idle memory of the desktop application under a private virtual display:
# the pages the application's processes hold (each physical page once, the
# goal's measure), with USS and PSS beside it, for a plain start and for the
# configuration earlier builds had (GL in the web views, every page loaded
# at start), measured in turn in one run. Argument: the build folder holding
# dorvel.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
BINARY=$BUILD/dorvel
[ -x "$BINARY" ] || { echo "idle_memory: $BINARY is missing" >&2; exit 1; }
source "$ROOT/scripts/test-env.sh"
test_env_start
trap test_env_stop EXIT
python3 "$ROOT/bench/idle_memory.py" "$BINARY" --runs 2 --show-mappings 12 \
  "now:" "with GL, pages at start:DORVEL_WEBVIEW_GL=1"
