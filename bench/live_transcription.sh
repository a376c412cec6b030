#!/usr/bin/env bash
# The stop of a dictation transcribed while it is made, with the real models,
# through the product's own transcription code at the pace of real time,
# beside the whole recording transcribed at the stop
# (bench/live_transcription_bench.cpp): 5, 15, 60 and 120 s dictations made
# of the corpus's sentences. Skips with a line when the models or the corpus
# cannot be had. Argument: the bench build folder.
set -euo pipefail
BUILD=${1:?usage: bench/live_transcription.sh <bench build folder>}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PROGRAM=$BUILD/live_transcription_bench
[ -x "$PROGRAM" ] && [ -x "$BUILD/dorvel-engine" ] || { echo "live transcription bench: build it first" >&2; exit 1; }
models=$("$ROOT/scripts/fetch-test-models.sh") ||
  { echo "live transcription bench: skipped, the real models cannot be had"; exit 0; }
corpus=$("$ROOT/scripts/make-speech-corpus.sh" | tail -n 1)
WORK=$(mktemp -d /tmp/dorvel-live-clips.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
clips=()
for seconds in ${DORVEL_LIVE_BENCH_LENGTHS:-5 15 60 120}; do
  # What was said goes beside the clip, for the word counts.
  python3 "$ROOT/bench/dictation_audio.py" "$corpus" "$seconds" "$WORK/${seconds}s.wav" >"$WORK/${seconds}s.txt"
  clips+=("$WORK/${seconds}s.wav")
done
status=0
while read -r model; do
  # The issues' goals are for the base model: more rounds there.
  rounds=${DORVEL_LIVE_BENCH_ROUNDS:-1}
  case "$(basename "$model")" in ggml-base.bin) rounds=${DORVEL_LIVE_BENCH_GOAL_ROUNDS:-2} ;; esac
  "$PROGRAM" "$model" "$rounds" "${clips[@]}" || status=1
done <<<"$models"
exit $status
