#!/usr/bin/env bash
# Dictation latency as the user feels it: from the second Control+Space to
# the text in the target (a stock xterm running a program that records its
# input), with the real application, whisper.cpp and a tiny-sized
# deterministic model. Split, measured side by side in one run:
#   whisper.cpp  the same request straight to a whisper-server of the same
#                model, flags and thread count, on the same length of audio
#   fixed waits  the pauses of the dictation flow (80 ms before stopping,
#                180 ms after hiding the main window, 650 ms for activation)
#   our own      the rest: stopping the recording, resampling, the WAV, the
#                HTTP exchange, the interface, the clipboard, the keys, and
#                the target's own paste
# and reports our own part as a share of the whole. Argument: the benchmark
# build folder.
set -euo pipefail
BUILD=${1:?usage: bench/dictation.sh <bench build folder>}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUNS=${DORVEL_DICTATION_BENCH_RUNS:-5}
FIXED_WAITS_MS=$((80 + 180 + 650))
SERVER=$ROOT/external/whisper.cpp/build/bin/whisper-server
[ -x "$BUILD/dorvel" ] && [ -x "$SERVER" ] || { echo "dictation bench: build dorvel and whisper.cpp first" >&2; exit 0; }

source "$ROOT/scripts/test-env.sh"
test_env_start
WORK=$(mktemp -d /tmp/dorvel-dictation-bench.XXXXXX)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]:-}"; do [ -n "$pid" ] && wait "$pid" 2>/dev/null || true; done
  test_env_stop
  rm -rf "$WORK"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The data folder: the "cool" preset's model, answering a known text.
DATA=$WORK/data/app.dorvel.Dorvel
mkdir -p "$DATA/models" "$WORK/tmp" "$WORK/home"
MODEL=$DATA/models/ggml-small.bin
"$BUILD/tools/dorvel-synthetic-model" "$MODEL" --tiny --text " Hello from Dorvel" >/dev/null
cat >"$DATA/app-state.json" <<'JSON'
{"preset":"cool","dictationMode":"raw","language":"en","submitAfterPaste":false,"prompt":"","history":[],"onboardingComplete":true}
JSON
espeak-ng -v en -s 150 -w "$WORK/speech.wav" "Please write this sentence down for me."
sox "$WORK/speech.wav" -r 16000 -c 1 -b 16 "$WORK/speech-16k.wav"

export XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK/home TMPDIR=$WORK/tmp
"$BUILD/dorvel" >"$WORK/app.log" 2>&1 &
PIDS+=($!)
APP=$!

TYPED=$WORK/typed.txt
: >"$TYPED"
xterm -title "Dictation target" -e sh -c "stty -icanon -echo; exec cat > '$TYPED'" &
PIDS+=($!)
for _ in $(seq 100); do
  xdotool getactivewindow getwindowname 2>/dev/null | grep -q "Dictation target" && break
  sleep 0.1
done

overlay_shown() { xdotool search --onlyvisible --pid "$APP" --name '^Recording$' >/dev/null 2>&1; }

# One dictation; prints the milliseconds from the second press to the text.
dictate() {
  local before after start
  before=$(wc -c <"$TYPED")
  for _ in $(seq 50); do
    xdotool key ctrl+space
    for _ in $(seq 30); do overlay_shown && break; sleep 0.1; done
    overlay_shown && break
  done
  overlay_shown || { echo "dictation bench: recording never started" >&2; cat "$WORK/app.log" >&2; exit 1; }
  paplay -d dorvel_speaker "$WORK/speech.wav"
  start=$(now_ms)
  xdotool key ctrl+space
  for _ in $(seq 30000); do
    after=$(wc -c <"$TYPED")
    [ "$after" -gt "$before" ] && break
    sleep 0.002
  done
  [ "$after" -gt "$before" ] || { echo "dictation bench: no text arrived" >&2; exit 1; }
  echo $(($(now_ms) - start))
  # Let the paste and the interface settle before the next one.
  sleep 1.5
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

dictate >/dev/null  # the first one also starts whisper-server
TOTALS=$(for _ in $(seq "$RUNS"); do dictate; done)
grep -q "Hello from Dorvel" "$TYPED" || { echo "dictation bench: the target got: $(cat "$TYPED")" >&2; exit 1; }

# whisper.cpp on its own: the same model, flags and threads, the same audio.
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$SERVER" --host 127.0.0.1 --port "$PORT" -m "$MODEL" -l en -nt -nfa -t "$(nproc)" >"$WORK/server.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$PORT/health" >/dev/null && break; sleep 0.1; done
infer() {
  curl -sf -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$PORT/inference" \
    -F file=@"$WORK/speech-16k.wav" -F response_format=text -F temperature=0.0 -F temperature_inc=0.2
}
infer >/dev/null
WHISPERS=$(for _ in $(seq "$RUNS"); do infer | awk '{ printf "%d\n", $1 * 1000 }'; done)

TOTAL=$(echo "$TOTALS" | median)
WHISPER=$(echo "$WHISPERS" | median)
OWN=$((TOTAL - WHISPER - FIXED_WAITS_MS))
echo "Dictation, second Control+Space to text in a stock xterm (median of $RUNS, tiny-sized model):"
printf '  %-12s %6d ms\n' "whole" "$TOTAL" "whisper.cpp" "$WHISPER" "fixed waits" "$FIXED_WAITS_MS" "our own" "$OWN"
awk -v own="$OWN" -v total="$TOTAL" 'BEGIN { printf "  our own work is %.1f%% of the whole (goal: under 5%%)\n", 100 * own / total }'
