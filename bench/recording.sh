#!/usr/bin/env bash
# The recording benchmarks that need a sound server, against a private one of
# the test environment (a virtual microphone): start_recording's answer time
# next to the bare libpulse stream start, and the CPU share of real capture.
set -euo pipefail
BUILD=$1
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ -x "$BUILD/bench/recording_bench" ] || exit 0
source "$ROOT/scripts/test-env.sh"
test_env_start
trap test_env_stop EXIT
"$BUILD/bench/recording_bench" --benchmark_filter='Pulse'
