#!/usr/bin/env bash
# A screenshot of the running application under a private virtual display:
# the main window, the tray icon in an XEmbed tray, and the overlay shown over
# another window. Usage: scripts/shell-screenshot.sh [output.png]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=$(realpath -m "${1:-$ROOT/test-artifacts/shell-screenshot.png}")
BINARY=$ROOT/build/dorvel
PROBE=$ROOT/build/tests/shell/dorvel_shell_probe
[ -x "$BINARY" ] && [ -x "$PROBE" ] || { echo "build dorvel and dorvel_shell_probe first" >&2; exit 1; }
mkdir -p "$(dirname "$OUT")"

source "$ROOT/scripts/test-env.sh"
test_env_start
WORK=$(mktemp -d /tmp/dorvel-shot.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  test_env_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
export XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache

trayer --edge top --align right --widthtype pixel --width 120 --height 28 --transparent false >/dev/null 2>&1 &
PIDS+=($!)
xterm -geometry 110x30+380+560 -title "Another application" -e bash -c 'echo "Typing here while the overlay floats above"; sleep 600' &
PIDS+=($!)
sleep 1

python3 - "$BINARY" <<'PY'
import json, socket, subprocess, sys, time, urllib.request
binary = sys.argv[1]
sock = socket.socket(); sock.bind(("127.0.0.1", 0)); port = sock.getsockname()[1]; sock.close()
driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def post(path, body):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(request, timeout=120) as reply:
        return json.load(reply)["value"]
for _ in range(100):
    try:
        urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=1); break
    except Exception:
        time.sleep(0.05)
session = post("/session", {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
    "binary": binary, "args": ["--automation"]}}}})["sessionId"]
time.sleep(2)
script = """
const done = arguments[arguments.length - 1];
(async () => {
  const n = window.dorvelNative;
  await n.window.call('voice-meter', 'setIgnoreCursorEvents', {value: false});
  await n.window.call('voice-meter', 'setPosition', {x: 700, y: 820});
  await n.window.call('voice-meter', 'show');
  await new Promise(r => setTimeout(r, 500));
  await n.emitTo('voice-meter', 'voice-overlay-status', {kind: 'recording', message: 'Записую...',
    stopLabel: 'стоп', pauseLabel: 'пауза', cancelLabel: 'скас.'});
})().then(() => done(null), e => done(String(e)));"""
print(post(f"/session/{session}/execute/async", {"script": script, "args": []}) or "overlay shown")
# The driver is left running (and with it the application) until the shot.
open("/dev/stdout", "w").write("")
subprocess.run(["xdotool", "search", "--name", "^Another application$", "windowactivate"], stderr=subprocess.DEVNULL)
time.sleep(2)
PY
"$PROBE" screenshot "$OUT"
echo "$OUT"
