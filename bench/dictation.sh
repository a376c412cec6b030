#!/usr/bin/env bash
# Dictation latency as the user feels it: from the second Control+Space to
# the text in the target (a stock xterm running a program that records its
# input), with the real application, whisper.cpp and a tiny-sized
# deterministic model. Split, measured side by side in one run:
#   whisper.cpp  the transcription step of the same dictation as the core
#                times it and records it in the history (whisper-server's
#                inference plus the loopback HTTP exchange, a few ms of ours
#                that this counts against whisper.cpp)
#   fixed waits  the pauses of the dictation flow (80 ms before stopping,
#                180 ms after hiding the main window, 650 ms for activation)
#   our own      the rest: stopping the recording, resampling, the WAV, the
#                HTTP exchange, the interface, the clipboard, the keys, and
#                the target's own paste
# and reports our own part as a share of the whole, per dictation and as the
# median. Argument: the benchmark build folder.
set -euo pipefail
BUILD=${1:?usage: bench/dictation.sh <bench build folder>}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUNS=${DORVEL_DICTATION_BENCH_RUNS:-5}
FIXED_WAITS_MS=$((80 + 180 + 650))
[ -x "$BUILD/dorvel" ] && [ -x "$ROOT/external/whisper.cpp/build/bin/whisper-server" ] ||
  { echo "dictation bench: build dorvel and whisper.cpp first" >&2; exit 0; }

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
{"preset":"cool","dictationMode":"clean","language":"en","submitAfterPaste":false,"prompt":"","history":[],"onboardingComplete":true}
JSON
espeak-ng -v en -s 150 -w "$WORK/speech.wav" "Please write this sentence down for me."

export XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK/home TMPDIR=$WORK/tmp
"$BUILD/dorvel" >"$WORK/app.log" 2>&1 &
PIDS+=($!)
APP=$!
# The target comes up after the main window, in front of it.
for _ in $(seq 200); do
  [ -n "$(xdotool search --onlyvisible --pid "$APP" --name '^Dorvel$' 2>/dev/null)" ] && break
  sleep 0.1
done

TYPED=$WORK/typed.txt
: >"$TYPED"
xterm -title "Dictation target" -e sh -c "stty -icanon -echo; exec cat > '$TYPED'" &
PIDS+=($!)
for _ in $(seq 100); do
  xdotool getactivewindow getwindowname 2>/dev/null | grep -q "Dictation target" && break
  sleep 0.1
done

overlay_shown() { [ -n "$(xdotool search --onlyvisible --pid "$APP" --name '^Recording$' 2>/dev/null)" ]; }

# One dictation; prints the milliseconds from the second press to the text.
dictate() {
  local before after start
  # The overlay is up from the start of a recording until the paste has
  # been started; the next dictation starts once it is down. Until the page
  # has taken the shortcut, a press reaches the terminal instead: press again.
  for _ in $(seq 300); do overlay_shown || break; sleep 0.1; done
  for _ in $(seq 50); do
    xdotool key ctrl+space
    for _ in $(seq 30); do overlay_shown && break; sleep 0.1; done
    overlay_shown && break
  done
  overlay_shown || { echo "dictation bench: recording never started" >&2; cat "$WORK/app.log" >&2; exit 1; }
  before=$(wc -c <"$TYPED")
  paplay -d dorvel_speaker "$WORK/speech.wav"
  start=$(now_ms)
  xdotool key ctrl+space
  for _ in $(seq 10000); do
    after=$(wc -c <"$TYPED")
    [ "$after" -gt "$before" ] && break
    sleep 0.002
  done
  [ "$after" -gt "$before" ] || {
    echo "dictation bench: no text arrived" >&2
    grep -o '"history".*' "$DATA/app-state.json" >&2 || true
    exit 1
  }
  local total=$(($(now_ms) - start))
  # The interface saves the history 450 ms after the change.
  local transcription=""
  for _ in $(seq 100); do
    transcription=$(python3 -c '
import json, sys
history = json.load(open(sys.argv[1]))["history"]
print(history[0]["durationMs"] if len(history) > int(sys.argv[2]) else "")' "$DATA/app-state.json" "$DONE")
    [ -n "$transcription" ] && break
    sleep 0.1
  done
  DONE=$((DONE + 1))
  echo "$total $transcription"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

DONE=0
dictate >/dev/null  # the first one also starts whisper-server
RESULTS=$(for _ in $(seq "$RUNS"); do dictate; done)
grep -q "Hello from Dorvel" "$TYPED" || { echo "dictation bench: the target got: $(cat "$TYPED")" >&2; exit 1; }

echo "Dictation, second Control+Space to text in a stock xterm ($RUNS runs, tiny-sized model), in ms:"
echo "$RESULTS" | awk -v fixed="$FIXED_WAITS_MS" '
  BEGIN { printf "  %8s %12s %12s %8s %8s\n", "whole", "whisper.cpp", "fixed waits", "our own", "share" }
  { own = $1 - $2 - fixed; printf "  %8d %12d %12d %8d %7.1f%%\n", $1, $2, fixed, own, 100 * own / $1 }'
SHARES=$(echo "$RESULTS" | awk -v fixed="$FIXED_WAITS_MS" '{ printf "%.1f\n", 100 * ($1 - $2 - fixed) / $1 }')
echo "  our own work, median: $(echo "$SHARES" | median)% of the whole (goal: under 5%)"
