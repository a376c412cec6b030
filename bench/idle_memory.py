#!/usr/bin/env python3
"""Idle memory of the desktop application, measured in the real program.

Starts the application (a plain start, as a user would) under the display of
the caller's environment, waits until every one of its processes has gone
quiet, and measures its processes (the application, WebKitWebProcess,
WebKitNetworkProcess; whisper-server children are reported apart):

- resident pages, each physical page counted once across the processes (from
  /proc/<pid>/pagemap; needs root). This is the application's footprint and
  the measure of the goal: a shared library page the processes share is
  counted once, one they alone use is counted too.
- USS (Private_Clean + Private_Dirty from /proc/<pid>/smaps) summed over the
  processes, and PSS, for reference. USS leaves out every page some other
  process also maps, so it moves with whatever else runs on the machine (a
  second WebKit program makes WebKit's and Mesa's pages "shared").

Each configuration is run in turn, alternating, so the ratios are measured
side by side on the same machine in the same minutes.

With --model, two more configurations: that model installed as the "cool"
preset's file, measured once the start-up warm-up has loaded it into
dorvel-engine ("model warm"), and once the engine has released it after
--idle-minutes unused ("model released"; modelIdleMinutes in app-state.json).
The engine is part of the tree and counted.

usage: idle_memory.py BINARY [--runs N] [--show-mappings N] [--model PATH [--idle-minutes N]]
                      LABEL[:NAME=VALUE,...] ...
"""
import argparse
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

GOAL_MB = 170
# The whole tree once the model has been released (with a model installed).
RELEASED_GOAL_MB = 250
PAGE_BYTES = os.sysconf("SC_PAGE_SIZE")
PAGE_KB = PAGE_BYTES // 1024
TICKS = os.sysconf("SC_CLK_TCK")
# Mappings named for what they are: the GL stack that WebKit or GTK may load.
GL_LIBRARIES = ("libLLVM", "swrast_dri", "libGLX_mesa", "libEGL_mesa", "libglapi", "libgallium", "libGLESv2",
                "libz3", "libdrm_")


def children_of():
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            table.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    return table


def process_tree(root):
    table = children_of()
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(table.get(pid, []))
    return tree


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def wait_until_idle(root, timeout=60.0):
    """Waits until the web process exists and the whole tree has used under
    2% of one core for three seconds in a row, and at least eight seconds
    have passed (the start-up warm-up is due then); returns the seconds it
    took."""
    start = time.monotonic()
    quiet_since = None
    last = None
    while time.monotonic() - start < timeout:
        tree = process_tree(root)
        names = [comm(pid) for pid in tree]
        total = sum(cpu_ticks(pid) for pid in tree)
        now = time.monotonic()
        if last is not None:
            busy = (total - last[0]) / TICKS / (now - last[1])
            ready = any(name.startswith("WebKitWebProces") for name in names)
            if ready and busy < 0.02:
                quiet_since = quiet_since or now
                if now - quiet_since >= 3.0 and now - start >= 8.0:
                    return now - start
            else:
                quiet_since = None
        last = (total, now)
        time.sleep(0.5)
    raise RuntimeError(f"the application did not go idle within {timeout:.0f} s")


def smaps(pid):
    """Per mapping name: (uss, pss, rss) in kB, from /proc/<pid>/smaps."""
    result = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(None, 1)[0]
            if not head.endswith(":"):
                parts = line.split(None, 5)
                name = parts[5].strip() if len(parts) == 6 else "[anonymous]"
                result.setdefault(name, [0, 0, 0])
            elif head in ("Private_Clean:", "Private_Dirty:"):
                result[name][0] += int(line.split()[1])
            elif head == "Pss:":
                result[name][1] += int(line.split()[1])
            elif head == "Rss:":
                result[name][2] += int(line.split()[1])
    return result


def resident_frames(pid, frames):
    """Adds the physical frame of every resident page of the process to
    `frames` (frame -> the mapping it was first seen in). Root only: without
    CAP_SYS_ADMIN the kernel reports every frame number as zero."""
    ranges = []
    with open(f"/proc/{pid}/smaps") as f:
        current = None
        for line in f:
            head = line.split(None, 1)[0]
            if not head.endswith(":"):
                parts = line.split(None, 5)
                start, end = (int(x, 16) for x in head.split("-"))
                current = (start, end, parts[5].strip() if len(parts) == 6 else "[anonymous]")
            elif head == "Rss:" and int(line.split()[1]) > 0:
                ranges.append(current)
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end, name in ranges:
            pagemap.seek(start // PAGE_BYTES * 8)
            data = pagemap.read((end - start) // PAGE_BYTES * 8)
            for i in range(0, len(data), 8):
                entry = int.from_bytes(data[i:i + 8], "little")
                if entry >> 63:
                    frames.setdefault(entry & ((1 << 55) - 1), name)


def engine_in(root):
    return any(comm(pid) == "dorvel-engine" for pid in process_tree(root))


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.5)
    raise RuntimeError(f"{what} within {timeout:.0f} s")


def keep_idle_setting(path, minutes):
    """Puts modelIdleMinutes back into app-state.json when it is gone: the
    interface saves the state at the start and after each dictation and
    leaves out the fields it does not know, this one among them; the
    engine's watcher reads the file each time it looks. True when it had
    to be put back."""
    try:
        with open(path) as f:
            state = json.load(f)
    except (OSError, ValueError):
        return False
    if state.get("modelIdleMinutes") == minutes:
        return False
    state["modelIdleMinutes"] = minutes
    fd = os.open(path + ".bench", os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(state, f)
    os.replace(path + ".bench", path)
    return True


def install_model(work, model, idle_minutes):
    """The model as the "cool" preset's file, and the settings that choose it."""
    data = os.path.join(work, "xdg_data_home", "app.dorvel.Dorvel")
    os.makedirs(os.path.join(data, "models"), mode=0o700)
    os.symlink(model, os.path.join(data, "models", "ggml-small.bin"))
    state = {"preset": "cool", "dictationMode": "clean", "language": "en", "submitAfterPaste": False,
             "prompt": "", "history": [], "onboardingComplete": True, "modelIdleMinutes": idle_minutes}
    with open(os.path.join(data, "app-state.json"), "w") as f:
        json.dump(state, f)


def measure(binary, env, model=None, phase=None, idle_minutes=1):
    work = tempfile.mkdtemp(prefix="dorvel-idle-memory.")
    bus = None
    app = None
    try:
        run_env = dict(os.environ)
        for key in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            run_env[key] = os.path.join(work, key.lower())
        # A bus of the run's own: the application is a single instance per
        # bus, so nothing meets a Dorvel started elsewhere.
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        run_env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        run_env.update(env)
        if model:
            install_model(work, model, idle_minutes)
        started = time.monotonic()
        app = subprocess.Popen([binary], env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if phase:
            # The warm-up loads the preset's model eight seconds after the start.
            wait_for(lambda: engine_in(app.pid), 60, "the warm-up did not start dorvel-engine")
        if phase == "released":
            state = os.path.join(work, "xdg_data_home", "app.dorvel.Dorvel", "app-state.json")
            restored = []
            def released():
                if keep_idle_setting(state, idle_minutes):
                    restored.append(time.monotonic())
                return not engine_in(app.pid)
            wait_for(released, idle_minutes * 60 + 120, "dorvel-engine was not released")
            if restored:
                print(f"  (modelIdleMinutes was dropped from app-state.json by the interface's save {len(restored)} "
                      f"time(s) and put back)", flush=True)
        settle = wait_until_idle(app.pid) + (time.monotonic() - started if phase else 0)
        if phase == "warm" and not engine_in(app.pid):
            raise RuntimeError("dorvel-engine went away before the warm measurement")
        rows, frames = [], {}
        for pid in process_tree(app.pid):
            try:
                table = smaps(pid)
            except OSError:
                continue
            name = comm(pid)
            uss = sum(v[0] for v in table.values())
            pss = sum(v[1] for v in table.values())
            rss = sum(v[2] for v in table.values())
            rows.append({"pid": pid, "name": name, "uss": uss, "pss": pss, "rss": rss,
                         "gl_mapped": sorted({os.path.basename(k) for k in table if any(lib in k for lib in GL_LIBRARIES)})})
            try:
                resident_frames(pid, frames)
            except OSError:
                pass
        frames.pop(0, None)
        by_mapping = {}
        for name in frames.values():
            by_mapping[name] = by_mapping.get(name, 0) + PAGE_KB
        return {"settle": settle, "rows": rows, "union": len(frames) * PAGE_KB,
                "union_by_mapping": by_mapping}
    finally:
        for child in (app, bus):
            if child is not None and child.poll() is None:
                child.send_signal(signal.SIGTERM)
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        reap_orphans()
        shutil.rmtree(work, ignore_errors=True)


def adopt_orphans():
    """Makes this script the reaper of the processes the application leaves
    behind (its web processes, the bus's services), so they are waited for
    here instead of lingering where nobody reaps them."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap_orphans(timeout=10.0):
    """Ends what the application left behind and waits for all of it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid:
            continue
        if time.monotonic() > deadline:
            for child in children_of().get(os.getpid(), []):
                try:
                    os.kill(child, signal.SIGKILL)
                except OSError:
                    pass
            deadline = time.monotonic() + timeout
        else:
            for child in children_of().get(os.getpid(), []):
                try:
                    os.kill(child, signal.SIGTERM)
                except OSError:
                    pass
        time.sleep(0.1)


def mb(kb):
    return kb / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("configs", nargs="+")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--show-mappings", type=int, default=0, metavar="N")
    parser.add_argument("--model", help="a real model, measured warm and released")
    parser.add_argument("--idle-minutes", type=int, default=1)
    args = parser.parse_args()
    adopt_orphans()

    configs = []
    for text in args.configs:
        label, _, assignments = text.partition(":")
        env = dict(item.split("=", 1) for item in assignments.split(",") if item)
        configs.append((label, env, None))
    if args.model:
        model = os.path.abspath(args.model)
        configs.append(("model warm", {}, "warm"))
        configs.append(("model released", {}, "released"))

    results = {label: [] for label, _, _ in configs}
    for run in range(args.runs):
        for label, env, phase in configs:
            results[label].append(measure(args.binary, env, model if phase else None, phase, args.idle_minutes))

    mean = lambda values: sum(values) / len(values)
    listed = lambda values: ", ".join(f"{mb(v):.0f}" for v in values)
    summary = {}
    for label, env, phase in configs:
        runs = results[label]
        app_rows = [run["rows"] for run in runs]
        uss = [sum(r["uss"] for r in rows) for rows in app_rows]
        pss = [sum(r["pss"] for r in rows) for rows in app_rows]
        pages = [run["union"] for run in runs]
        gl_pages = [sum(size for name, size in run["union_by_mapping"].items()
                        if any(lib in name for lib in GL_LIBRARIES)) for run in runs]
        summary[label] = {"pages": mean(pages), "uss": mean(uss), "pss": mean(pss)}
        setting = ", ".join(f"{k}={v}" for k, v in env.items()) or "plain start"
        if phase:
            setting = f"{os.path.basename(args.model)} as the cool preset's model, modelIdleMinutes {args.idle_minutes}"
        print(f"idle memory, {label} ({setting}); {len(runs)} runs, idle after "
              f"{', '.join('%.0f' % run['settle'] for run in runs)} s:")
        if mean(pages) > 0:
            print(f"  resident pages of its processes, each once: {mb(mean(pages)):.0f} MB (runs: {listed(pages)})"
                  f" = {mb(mean(pages)) / GOAL_MB:.2f} x the {GOAL_MB} MB goal;"
                  f" Mesa's GL stack among them {mb(mean(gl_pages)):.1f} MB")
        else:
            print("  resident pages of its processes, each once: not measured (reading frame numbers needs root)")
        print(f"  USS summed {mb(mean(uss)):.0f} MB (runs: {listed(uss)}), PSS summed {mb(mean(pss)):.0f} MB")
        last = runs[-1]
        for row in last["rows"]:
            apart = ""
            mapped = f"; GL libraries mapped: {' '.join(row['gl_mapped'])}" if row["gl_mapped"] else "; no GL library mapped"
            print(f"    {row['name']:<16} USS {mb(row['uss']):6.1f} MB  PSS {mb(row['pss']):6.1f} MB"
                  f"  RSS {mb(row['rss']):6.1f} MB{mapped}{apart}")
        if args.show_mappings and last["union_by_mapping"]:
            top = sorted(last["union_by_mapping"].items(), key=lambda item: -item[1])[:args.show_mappings]
            print("    the largest shares of those pages, by mapping:")
            for key, size in top:
                print(f"      {mb(size):6.1f} MB  {key}")
    # The first configuration is the application as it ships: its figure is
    # the goal's row in scripts/bench.sh's summary.
    label = configs[0][0]
    ships = summary[label]
    if ships["pages"] > 0:
        print(f"summary: idle memory of all the application's processes, unique resident pages: "
              f"{mb(ships['pages']):.0f} MB = {mb(ships['pages']) / GOAL_MB:.2f}x the goal (goal: at most {GOAL_MB} MB)")
    else:
        print("summary: idle memory of all the application's processes, unique resident pages: not measured "
              f"(reading frame numbers needs root; USS summed {mb(ships['uss']):.0f} MB) (goal: at most {GOAL_MB} MB)")
    if args.model:
        warm, released = summary["model warm"], summary["model released"]
        name = os.path.basename(args.model)
        print(f"summary: idle memory of the whole tree with {name} warm in dorvel-engine: {mb(warm['pages']):.0f} MB "
              f"unique resident pages, PSS {mb(warm['pss']):.0f} MB")
        figure = released["pages"] or released["pss"]
        print(f"summary: goal the whole tree's idle memory after the model's release under {RELEASED_GOAL_MB} MB "
              f"({name}, modelIdleMinutes {args.idle_minutes}): "
              f"{'met' if mb(figure) < RELEASED_GOAL_MB else 'not met'} ({mb(released['pages']):.0f} MB unique "
              f"resident pages, PSS {mb(released['pss']):.0f} MB; with it warm {mb(warm['pages']):.0f} MB)")
    if len(configs) >= 2 and not configs[1][2]:
        (first, a), (second, b) = list(summary.items())[:2]
        pages = f"resident pages {a['pages'] / b['pages']:.2f}, " if a["pages"] and b["pages"] else ""
        print(f"idle memory, {first} / {second}: {pages}USS {a['uss'] / b['uss']:.2f}, PSS {a['pss'] / b['pss']:.2f}")


if __name__ == "__main__":
    sys.exit(main())
