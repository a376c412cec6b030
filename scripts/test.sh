#!/usr/bin/env bash
# Sets everything up and runs every test: the native tests, the interface's
# logic tests and its browser tests, against a private virtual display and
# sound server that live only for this run. Ends with CTest's summary line.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)
cd "$ROOT"

"$ROOT/scripts/setup.sh"
# The Debian package and the per-user bundle, which the packaging test checks;
# built here so that its release build does not compete with parallel tests.
"$ROOT/scripts/package.sh" >/dev/null

# The desktop test environment: Xvfb, a window manager, a compositor and a
# user-mode PulseAudio with a virtual microphone. Tests that need them fail
# (rather than skip) when DORVEL_REQUIRE_DESKTOP is set.
source "$ROOT/scripts/test-env.sh"
test_env_start
trap test_env_stop EXIT
export DORVEL_REQUIRE_DESKTOP=1

ctest --test-dir build --output-on-failure -j2 --timeout 900
