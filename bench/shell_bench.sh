#!/usr/bin/env bash
# The desktop shell, measured in the real application under a private
# virtual display: the bridge round trip of a cheap command against the
# bridge's other paths, and start to first paint (idle memory has a script of
# its own, idle_memory.sh). Argument: the build folder holding dorvel.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
BINARY=$BUILD/dorvel
[ -x "$BINARY" ] || { echo "shell_bench: $BINARY is missing" >&2; exit 1; }

source "$ROOT/scripts/test-env.sh"
test_env_start
WORK=$(mktemp -d /tmp/dorvel-shell-bench.XXXXXX)
cleanup() {
  [ -n "${BUS_PID:-}" ] && kill "$BUS_PID" 2>/dev/null || true
  test_env_stop
  rm -rf "$WORK"
}
trap cleanup EXIT

# A bus and data folder of the run's own, so nothing meets a running Dorvel.
read -r BUS BUS_PID < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS=$BUS XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache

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

try:
    for _ in range(100):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=1); break
        except Exception:
            time.sleep(0.05)
    launched = time.time() * 1000
    session = post("/session", {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
        "binary": binary, "args": ["--automation"]}}}})["sessionId"]

    def run(body):
        script = ("const done = arguments[arguments.length - 1];"
                  "(async () => {" + body + "})().then(v => done({v}), e => done({rejected: String(e)}));")
        value = post(f"/session/{session}/execute/async", {"script": script, "args": []})
        if "rejected" in value: raise RuntimeError(value["rejected"])
        return value["v"]

    paint = run("""
      const paints = performance.getEntriesByType('paint');
      const first = paints.find(p => p.name === 'first-contentful-paint') || paints.find(p => p.name === 'first-paint');
      return {origin: performance.timeOrigin, paint: first ? first.startTime : null,
              load: performance.getEntriesByType('navigation')[0]?.loadEventEnd ?? null};""")
    first = paint["paint"] if paint["paint"] is not None else paint["load"]
    start_to_paint = paint["origin"] + first - launched
    to_navigation = paint["origin"] - launched

    # The command: recording_level where the recording engine is built in,
    # else the cheapest command there is.
    command = run("""
      try { await window.dorvelNative.invoke('recording_level'); return 'recording_level'; }
      catch (e) { return String(e).includes('recording_level') ? 'cancel_model_download' : 'recording_level'; }""")
    # The page's clock is coarse (1 ms in WebKit), so calls are timed in
    # batches of ten: 100 batches = 1,000 calls, each sample a batch mean.
    stats = run(f"""
      const n = window.dorvelNative;
      const measure = async (call) => {{
        for (let i = 0; i < 50; i++) {{ try {{ await call(); }} catch (e) {{}} }}
        const samples = [];
        const begin = performance.now();
        for (let b = 0; b < 100; b++) {{
          const t = performance.now();
          for (let i = 0; i < 10; i++) {{ try {{ await call(); }} catch (e) {{}} }}
          samples.push((performance.now() - t) / 10);
        }}
        const mean = (performance.now() - begin) / 1000;
        samples.sort((a, b) => a - b);
        return {{median: samples[49], p99: samples[98], mean}};
      }};
      return {{
        command: await measure(() => n.invoke('{command}')),
        window: await measure(() => n.window.call(null, 'isVisible')),
        promise: await measure(() => Promise.resolve(null)),
      }};""")
    subprocess.run(["curl", "-s", "-m", "10", "-X", "DELETE", f"http://127.0.0.1:{port}/session/{session}"],
                   stdout=subprocess.DEVNULL)
finally:
    driver.kill()

c, w, p = stats["command"], stats["window"], stats["promise"]
print(f"shell bridge round trip of {command} over 1000 calls (batches of 10): median {c['median']:.3f} ms,"
      f" p99 {c['p99']:.3f} ms, mean {c['mean']:.3f} ms"
      f" (goal median < 0.5 ms: {c['median'] / 0.5:.2f} x goal)")
print(f"  side by side: window query on the GTK thread median {w['median']:.3f} ms, p99 {w['p99']:.3f} ms;"
      f" plain promise median {p['median']:.4f} ms; command / window query = {c['median'] / max(w['median'], 1e-6):.2f}")
print(f"shell start to first paint (launched by WebKitWebDriver): {start_to_paint:.0f} ms"
      f" ({start_to_paint / 1000:.2f} x the 1 s goal; {to_navigation:.0f} ms of it before the page's navigation began)")
PY

