#!/usr/bin/env bash
# Dictation latency as the user feels it, with the real models (tiny, base,
# small) through the real application under a private virtual display and
# sound server: second Control+Space to text in an xterm for 5 to 120 s
# dictations, the first after the start, a released model against a warm
# one, key press to the recording and to the overlay's first correct frame
# on X11 and on sway (the Wayland test session's headless sway, where the
# shortcut is a key binding running `dorvel toggle`), the tree's idle memory (bench/dictation.py). Skips with a line when the models or the corpus
# cannot be had. Argument: the bench build folder.
set -euo pipefail
BUILD=${1:?usage: bench/dictation.sh <bench build folder>}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ -x "$BUILD/dorvel" ] || { echo "dictation bench: $BUILD/dorvel is missing" >&2; exit 1; }
models=$("$ROOT/scripts/fetch-test-models.sh") ||
  { echo "dictation bench: skipped, the real models cannot be had"; exit 0; }
corpus=$("$ROOT/scripts/make-speech-corpus.sh" | tail -n 1)
model_args=()
while read -r model; do model_args+=(--model "$model"); done <<<"$models"
source "$ROOT/scripts/test-env.sh"
source "$ROOT/scripts/wayland-test-env.sh"
test_env_start
trap 'wayland_env_stop; test_env_stop' EXIT
wayland_env_start || echo "dictation bench: no sway session; key press on sway not measured"
python3 "$ROOT/bench/dictation.py" --app "$BUILD/dorvel" --corpus "$corpus" "${model_args[@]}" \
  --rounds "${DORVEL_DICTATION_BENCH_ROUNDS:-2}" --goal-rounds "${DORVEL_DICTATION_BENCH_GOAL_ROUNDS:-3}" \
  --released-rounds "${DORVEL_DICTATION_BENCH_RELEASED_ROUNDS:-3}" --recording-bench "$BUILD/bench/recording_bench" \
  --overlay-frames "$BUILD/bench/overlay_frames" --lengths "${DORVEL_DICTATION_BENCH_LENGTHS:-5,15,60,120}"
