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
      // Each call timed alone, for the tail a batch mean hides. The page's
      // clock ticks coarsely (its resolution is measured and printed); each
      // call starts just after a tick, so k ticks mean at least k and under
      // k + 1 resolutions.
      const perCall = async (call, count) => {{
        let resolution = Infinity;
        for (let i = 0; i < 2000; i++) {{
          const a = performance.now(); let b = performance.now();
          while (b === a) b = performance.now();
          resolution = Math.min(resolution, b - a);
        }}
        const times = [];
        for (let i = 0; i < count; i++) {{
          const edge = performance.now();
          let t = performance.now();
          while (t === edge) t = performance.now();
          try {{ await call(); }} catch (e) {{}}
          times.push(performance.now() - t);
        }}
        times.sort((a, b) => a - b);
        const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
        return {{median: at(0.5), p99: at(0.99), p999: at(0.999), max: times[times.length - 1], resolution, count}};
      }};
      return {{
        single: await perCall(() => n.invoke('{command}'), 10000),
        command: await measure(() => n.invoke('{command}')),
        window: await measure(() => n.window.call(null, 'isVisible')),
        promise: await measure(() => Promise.resolve(null)),
      }};""")
    subprocess.run(["curl", "-s", "-m", "10", "-X", "DELETE", f"http://127.0.0.1:{port}/session/{session}"],
                   stdout=subprocess.DEVNULL)
finally:
    driver.kill()

c, w, p, one = stats["command"], stats["window"], stats["promise"], stats["single"]
print(f"shell bridge round trip of {command} over 1000 calls (batches of 10): median {c['median']:.3f} ms,"
      f" p99 {c['p99']:.3f} ms, mean {c['mean']:.3f} ms"
      f" (goal median < 0.5 ms: {c['median'] / 0.5:.2f} x goal)")
print(f"  side by side: window query on the GTK thread median {w['median']:.3f} ms, p99 {w['p99']:.3f} ms;"
      f" plain promise median {p['median']:.4f} ms; command / window query = {c['median'] / max(w['median'], 1e-6):.2f}")
print(f"shell bridge round trip of {command}, each of {one['count']} calls timed alone (page clock resolution "
      f"{one['resolution']:.3f} ms): median {one['median']:.3f} ms, p99 {one['p99']:.3f} ms, p99.9 {one['p999']:.3f} ms,"
      f" max {one['max']:.3f} ms (each under the figure + {one['resolution']:.3f} ms); the p99 of 10-call batch means"
      f" beside it: {c['p99']:.3f} ms")
print(f"summary: goal bridge round trip per call p99 under 1 ms ({command}):"
      f" {'met' if one['p99'] + one['resolution'] <= 1.0 else 'not met' if one['p99'] >= 1.0 else 'not decided by the clock'}"
      f" (per call: median {one['median']:.3f} ms, p99 {one['p99']:.3f} ms, p99.9 {one['p999']:.3f} ms, max"
      f" {one['max']:.2f} ms, clock resolution {one['resolution']:.3f} ms; p99 of batch means {c['p99']:.3f} ms)")
print(f"shell start to first paint (launched by WebKitWebDriver): {start_to_paint:.0f} ms"
      f" ({start_to_paint / 1000:.2f} x the 1 s goal; {to_navigation:.0f} ms of it before the page's navigation began)")
PY

