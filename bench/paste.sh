#!/usr/bin/env bash
# Runs paste_bench on a private virtual display (Xvfb, openbox: xterm and
# mousepad) and on the headless sway of the Wayland tests (foot): the time
# from the clipboard written to the text in the target. Arguments: the
# benchmark build folder, and optionally a paste_bench program built from an
# earlier revision, measured first on the same displays for comparison.
set -euo pipefail
BUILD=${1:?usage: bench/paste.sh <bench build folder> [<earlier paste_bench>]}
PROGRAMS=()
[ $# -ge 2 ] && PROGRAMS+=("$2")
PROGRAMS+=("$BUILD/bench/paste_bench")
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/scripts/test-env.sh"
source "$ROOT/scripts/wayland-test-env.sh"
test_env_start
trap 'wayland_env_stop; test_env_stop' EXIT
wayland_env_start
runtime=$(mktemp -d "$TEST_ENV_DIR/wayland-runtime.XXXXXX")
for program in "${PROGRAMS[@]}"; do
  echo "$program"
  DORVEL_PASTE_BENCH_DISPLAY=$DISPLAY "$program"
  env -u DISPLAY WAYLAND_DISPLAY="$DORVEL_TEST_WAYLAND_DISPLAY" DORVEL_PASTE_BENCH_WAYLAND="$DORVEL_TEST_WAYLAND_DISPLAY" \
    SWAYSOCK="$DORVEL_TEST_SWAYSOCK" GDK_BACKEND=wayland LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$runtime" "$program" | tail -n +3
  echo
done
