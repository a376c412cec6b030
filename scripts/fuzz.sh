#!/usr/bin/env bash
# Fuzzes the parsers that take outside input: builds the libFuzzer harnesses
# of tests/fuzz/ with clang and the address and undefined-behaviour
# sanitizers (in build-fuzz/), then runs each for a while.
#
#   scripts/fuzz.sh [--seconds N] [--update-corpus] [HARNESS...]
#
#   --seconds N        how long each harness runs (default 300)
#   --update-corpus    merge what the run found into tests/fuzz/corpus/,
#                      minimised, for committing
#   HARNESS            engine_frames model_file state_files bridge_message
#                      wav_reader bundle_path (default: all)
#
# A harness that finds a fault stops and leaves the input under
# build-fuzz/artifacts/HARNESS/; copy it to tests/fuzz/reproducers/HARNESS/
# once fixed, so the test command replays it from then on. Exits 1 when any
# harness found a fault.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$(repo_root)
cd "$ROOT"

seconds=300
update=0
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --update-corpus) update=1; shift ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "Unknown option: $1" >&2; exit 2 ;;
    *) harnesses+=("$1"); shift ;;
  esac
done
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(engine_frames model_file state_files bridge_message wav_reader bundle_path)
fi

install_apt_packages "$ROOT"
install_apt_package_lists "$ROOT/scripts/fuzz-packages.txt"

log "Building the fuzzing harnesses (clang, sanitizers)"
cmake -S . -B build-fuzz -DDORVEL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build build-fuzz -j2 --target "${harnesses[@]/#/fuzz_}"

failed=()
for harness in "${harnesses[@]}"; do
  saved="tests/fuzz/corpus/$harness"
  work="build-fuzz/corpus/$harness"
  artifacts="build-fuzz/artifacts/$harness"
  mkdir -p "$work" "$artifacts"
  # The inputs that once broke something run first, once each, under the
  # sanitizers; they are too large to be good seeds.
  if [ -d "tests/fuzz/reproducers/$harness" ] &&
      ! "build-fuzz/tests/fuzz/fuzz_$harness" -artifact_prefix="$artifacts/" tests/fuzz/reproducers/"$harness"/* \
        2>"build-fuzz/$harness.log"; then
    failed+=("$harness")
    tail -n 40 "build-fuzz/$harness.log" >&2
    continue
  fi
  log "Fuzzing $harness for $seconds s"
  # New inputs go to the work folder (the first one); the saved corpus only
  # seeds the run.
  if ! "build-fuzz/tests/fuzz/fuzz_$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "$work" "$saved" \
      2>>"build-fuzz/$harness.log"; then
    failed+=("$harness")
    tail -n 40 "build-fuzz/$harness.log" >&2
    continue
  fi
  grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "build-fuzz/$harness.log" >&2 || true
  if [ $update -eq 1 ]; then
    merged="build-fuzz/merged/$harness"
    rm -rf "$merged"
    mkdir -p "$merged"
    "build-fuzz/tests/fuzz/fuzz_$harness" -merge=1 "$merged" "$saved" "$work" \
      2>>"build-fuzz/$harness.log"
    rm -rf "$saved"
    mv "$merged" "$saved"
    log "$harness: $(find "$saved" -type f | wc -l) corpus inputs saved in $saved"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Faults found by: ${failed[*]} (inputs in build-fuzz/artifacts/, logs in build-fuzz/*.log)" >&2
  exit 1
fi
log "No faults found in ${harnesses[*]}"
