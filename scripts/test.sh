#!/usr/bin/env bash
# Sets everything up and runs every test: the native tests, the interface's
# logic tests and its browser tests, against a private virtual display and
# sound server that live only for this run. Ends with CTest's summary line.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)
cd "$ROOT"

# The tests point the application at their own update feed, telemetry server
# and certificate authority, which only a build with test settings allows.
export DORVEL_CMAKE_ARGS="${DORVEL_CMAKE_ARGS:-} -DDORVEL_TEST_SETTINGS=ON"
timed "setup" "$ROOT/scripts/setup.sh"
use_cached_node  # CTest's interface tests need the Node.js the setup may have fetched
timed "the portability check" "$ROOT/scripts/portable-check.sh"
# The Debian package and the per-user bundle, which the packaging test checks;
# built here so that its release build does not compete with parallel tests.
timed "the packages" "$ROOT/scripts/package.sh" >/dev/null

# Real speech for the dictation suites: ggml-tiny (from the model hub,
# cached) and the speech corpus's test clips (espeak-ng, cached). Only an
# unreachable hub lets the real-speech tests skip, and they say so.
if tiny=$(timed "ggml-tiny" "$ROOT/scripts/fetch-test-models.sh" --only tiny); then
  export DORVEL_TEST_TINY_MODEL=$tiny
else
  status=$?
  [ "$status" -eq 2 ] || exit "$status"
  export DORVEL_REAL_SPEECH_UNAVAILABLE="the model hub could not be reached (scripts/fetch-test-models.sh --only tiny)"
fi
DORVEL_TEST_SPEECH=$(timed "the speech clips" "$ROOT/scripts/make-speech-corpus.sh" --subset tests)
export DORVEL_TEST_SPEECH

# The desktop test environment: Xvfb, a window manager, a compositor and a
# user-mode PulseAudio with a virtual microphone, and beside it a headless
# sway for the Wayland clients. Tests that need them fail (rather than skip)
# when DORVEL_REQUIRE_DESKTOP is set.
source "$ROOT/scripts/test-env.sh"
source "$ROOT/scripts/wayland-test-env.sh"
test_env_start
trap 'wayland_env_stop; test_env_stop' EXIT
wayland_env_start
export DORVEL_REQUIRE_DESKTOP=1

log "The tests (CTest, two at a time)"
ctest --test-dir build --output-on-failure -j2 --timeout 900
