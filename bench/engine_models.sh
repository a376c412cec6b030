#!/usr/bin/env bash
# The speech engine with the real models (tiny, base, small): load, memory,
# warm request vs one-shot engine vs whisper-cli vs today's whisper-server
# path, real-time factor, Cancel (bench/engine_models.py). Skips with a line
# when the models or the corpus cannot be had. Argument: the bench build.
set -euo pipefail
BUILD=${1:?usage: bench/engine_models.sh <bench build folder>}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$ROOT/scripts/lib.sh"
[ -x "$BUILD/dorvel-engine" ] || { echo "engine bench: $BUILD/dorvel-engine is missing" >&2; exit 1; }
BIN=$ROOT/external/whisper.cpp/build/bin
[ -x "$BIN/whisper-cli" ] && [ -x "$BIN/whisper-server" ] ||
  { echo "engine bench: skipped, whisper.cpp's programs are not in $BIN (scripts/whisper-cpp.sh)"; exit 0; }
models=$("$ROOT/scripts/fetch-test-models.sh") ||
  { echo "engine bench: skipped, the real models cannot be had"; exit 0; }
corpus=$("$ROOT/scripts/make-speech-corpus.sh" | tail -n 1)
model_args=()
while read -r model; do model_args+=(--model "$model"); done <<<"$models"
exec python3 "$ROOT/bench/engine_models.py" --engine "$BUILD/dorvel-engine" --cli "$BIN/whisper-cli" \
  --server "$BIN/whisper-server" --corpus "$corpus" "${model_args[@]}" \
  --rounds "${DORVEL_ENGINE_BENCH_ROUNDS:-3}" --lengths "${DORVEL_ENGINE_BENCH_LENGTHS:-5,15,60}"
