#!/usr/bin/env bash
# Idle memory of the whole application: a plain start under a private
# virtual display, its windows loaded, then left alone; the unique resident
# pages of the application's process and every process it started (the web
# views' processes included), next to their summed RSS and PSS. Argument: the
# build folder holding dorvel.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
BINARY=$BUILD/dorvel
[ -x "$BINARY" ] || { echo "idle_memory: $BINARY is missing" >&2; exit 1; }

source "$ROOT/scripts/test-env.sh"
test_env_start
WORK=$(mktemp -d /tmp/dorvel-idle-memory.XXXXXX)
cleanup() {
  [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "${BUS_PID:-}" ] && kill "$BUS_PID" 2>/dev/null || true
  test_env_stop
  rm -rf "$WORK"
}
trap cleanup EXIT

# A bus and data folder of the run's own, so nothing meets a running Dorvel.
read -r BUS BUS_PID < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS=$BUS XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache

"$BINARY" >/dev/null 2>&1 &
APP_PID=$!
# Past start-up and the first paint of both windows' pages.
sleep 10
python3 "$ROOT/bench/process_memory.py" "$APP_PID" "idle application"
