#!/usr/bin/env python3
"""Dictation as the user feels it, with real models, through the real
application under the test display (bench/dictation.sh starts it): a stock
xterm target that records what it is typed, xdotool pressing Control+Space,
the clip played into the virtual microphone with paplay.

For each model (ggml-tiny, base, small, each installed as the "cool"
preset's file), in one application run:

- the first dictation after the application starts (its window just up);
- second Control+Space to text in the target for 5, 15, 60 and 120 s
  dictations made of the corpus's sentences with pauses, in turns; beside
  it, the engine's CPU while the user was still speaking (how much was
  transcribed while recording: nothing when the interface did not ask for
  text as you speak) and the history's transcription time, so our own share
  of the wait (everything but whisper.cpp, our paste waits included) is
  printed beside the whole;
- key press to the recording overlay on screen, and to the application's
  capture stream on the sound server (pactl's event), both measured from
  outside and so upper bounds;
- key press to the overlay's first correct frame: the overlay's row watched
  on the screen (bench/overlay_frames: the X server's composited root, or
  grim on sway) until it shows the recording card, and whether any frame
  before it showed another card (the previous dictation's "Transcribing");
- the whole tree's memory once idle with the model warm.

Then, with the base model and modelIdleMinutes = 1: a 5 s dictation with the
model warm, against one that starts after the engine released it (the model
loads at the first Control+Space while the user speaks), in turns, and the
tree's memory after the release.

usage: dictation.py --app DORVEL --corpus DIR --model PATH [--model PATH ...]
                    [--rounds N] [--released-rounds N]
"""

from __future__ import annotations

import argparse
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dictation_audio  # noqa: E402
import idle_memory  # noqa: E402

try:
    import scoring  # noqa: E402
except ImportError:
    scoring = None

TICKS = os.sysconf("SC_CLK_TCK")
LENGTHS = (5, 15, 60, 120)
GOAL_LONG_OVER_SHORT = 1.3
GOAL_RELEASED_OVER_WARM = 1.1
GOAL_IDLE_MB = 250
GOAL_MODEL = "base"
OVERLAY_ROW = 96  # the card's height without live words; it grows upward from this row
OVERLAY_WIDTH = 520
OVERLAY_BOTTOM_GAP = 120


def load() -> str:
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.1f} {five:.1f} {fifteen:.1f}"


def median(values):
    return statistics.median(values) if values else float("nan")


def engine_pid(app_pid: int):
    for pid in idle_memory.process_tree(app_pid):
        if idle_memory.comm(pid) == "dorvel-engine":
            return pid
    return None


def cpu_seconds(pid) -> float:
    return idle_memory.cpu_ticks(pid) / TICKS if pid else 0.0


def wer(reference: str, text: str) -> str:
    if scoring is None:
        return "-"
    s = scoring.score(reference, text)
    return f"{100.0 * s['word_edits'] / max(1, s['words']):.0f}%"


def xdotool(*args) -> str:
    return subprocess.run(["xdotool", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout


def tree_memory(app_pid: int) -> dict:
    """Unique resident pages of the tree (root only), PSS and USS summed, MB."""
    frames, pss, uss = {}, 0, 0
    for pid in idle_memory.process_tree(app_pid):
        try:
            table = idle_memory.smaps(pid)
            idle_memory.resident_frames(pid, frames)
        except OSError:
            continue
        uss += sum(v[0] for v in table.values())
        pss += sum(v[1] for v in table.values())
    frames.pop(0, None)
    return {"pages": len(frames) * idle_memory.PAGE_KB / 1024, "pss": pss / 1024, "uss": uss / 1024}


class CaptureStreams:
    """Times at which a new recording stream appears on the sound server."""

    def __init__(self):
        self.events = queue.Queue()
        self.process = subprocess.Popen(["pactl", "subscribe"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            if "'new' on source-output" in line:
                self.events.put(time.monotonic())

    def drain(self):
        while not self.events.empty():
            self.events.get_nowait()

    def next_after(self, moment: float, timeout: float = 3.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                at = self.events.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                return None
            if at >= moment:
                return at
        return None

    def close(self):
        self.process.terminate()
        self.process.wait()


class FrameWatch:
    """bench/overlay_frames watching the overlay's row from just before a
    press until the recording card is on the screen."""

    stale_folder = None  # --stale-frames: where the first stale frame of each press is kept (PPM)
    count = 0

    def __init__(self, program: str, source: str, row: tuple, env=None, timeout_ms: int = 3000):
        x, y, width, height = row
        argv = [program, source, str(x), str(y), str(width), str(height), str(timeout_ms)]
        if FrameWatch.stale_folder:
            FrameWatch.count += 1
            argv.append(os.path.join(FrameWatch.stale_folder, f"stale-{source}-{FrameWatch.count}.ppm"))
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        self.ready = self.process.stdout.readline().strip() == "ready"

    def result(self) -> dict | None:
        """The CLOCK_MONOTONIC seconds of the first recording frame, of the
        first frame of another card and of the first blank card, the frames
        seen and their period; None when the recording card was never seen."""
        line = self.process.stdout.readline()
        self.process.wait(timeout=30)
        try:
            seen = json.loads(line)
        except ValueError:
            return None
        return seen if self.ready and seen.get("recording") is not None else None


def frame_row(x: int, y: int, width: int, height: int) -> tuple:
    """The overlay's row (the card without words) of a window at this place:
    the words grow it upward, its bottom edge stays."""
    return (x, y + height - OVERLAY_ROW, width, OVERLAY_ROW)


def x11_geometry(*which: str):
    """x, y, width, height of a window (xwininfo's arguments: "-id", id; or "-root")."""
    info = subprocess.run(["xwininfo", *which], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True).stdout
    fields = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    try:
        return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    except (KeyError, ValueError):
        return None


def default_row(width: int, height: int) -> tuple:
    """The overlay's row at its default place on a screen of this size with
    no panels: centred, its bottom edge 120 above the bottom."""
    return ((width - OVERLAY_WIDTH) // 2, height - OVERLAY_BOTTOM_GAP - OVERLAY_ROW, OVERLAY_WIDTH, OVERLAY_ROW)


def press_to_frame(watch: FrameWatch | None, press: float, first: bool):
    """(seconds from the press to the first recording frame, whether another
    card was on the screen before it, the watch's frame period, whether a
    blank card was, whether it was the overlay's first show, how long the
    other card was seen), or None."""
    seen = watch.result() if watch else None
    # An overlay still up from the last dictation when the key was pressed
    # tells nothing of the first frame of a shown one.
    if seen is None or not seen.get("hidden_at_start"):
        return None
    before = lambda at: at is not None and at < seen["recording"]
    stale_for = seen["recording"] - seen["other_card"] if before(seen["other_card"]) else 0.0
    return (seen["recording"] - press, before(seen["other_card"]), seen["period"], before(seen["blank_card"]),
            first, stale_for)


def frame_figures(desktop: str, measured: list, how: str) -> str:
    """The figures of the presses after the first show (which loads the
    overlay's page, once per start), the first shows' beside them."""
    frames = [f for f in measured if not f[4]]
    firsts = ", ".join(f"{1000 * f[0]:.0f}" for f in measured if f[4]) or "-"
    if not frames:
        return f"{desktop} not measured (first shows {firsts} ms)"
    times = [f[0] for f in frames]
    stale = [f[5] for f in frames if f[1]]
    blank = sum(1 for f in frames if f[3])
    return (f"{desktop} median {1000 * median(times):.0f} ms, worst {1000 * max(times):.0f} ms of {len(frames)}, "
            f"{len(stale)} showing another card first"
            + (f" (for a median {1000 * median(stale):.0f} ms)" if stale else "") +
            f", {blank} a blank card first; the first show after a start "
            f"{firsts} ms ({how}, a frame every {1000 * median([f[2] for f in frames]):.1f} ms)")


class Session:
    """One application run with a real model and an xterm target."""

    def __init__(self, app: str, work: str, model: str, idle_minutes=None, keep=(), frames_program=None):
        self.work = work
        self.frames_program = frames_program
        self.overlay_row = None  # where the overlay's row is watched
        self.overlay_seen = False
        self.frames = []  # press_to_frame() of every dictation measured
        self.keep = keep
        self.idle_minutes = idle_minutes
        self.data = os.path.join(work, "data", "app.dorvel.Dorvel")
        os.makedirs(os.path.join(self.data, "models"), mode=0o700)
        os.makedirs(os.path.join(work, "tmp"), mode=0o700)
        os.symlink(model, os.path.join(self.data, "models", "ggml-small.bin"))
        state = {"preset": "cool", "dictationMode": "clean", "language": "en", "submitAfterPaste": False,
                 "prompt": "", "history": [], "onboardingComplete": True}
        if idle_minutes is not None:
            state["modelIdleMinutes"] = idle_minutes
        with open(os.path.join(self.data, "app-state.json"), "w") as f:
            json.dump(state, f)
        env = dict(os.environ)
        env.update(XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
                   XDG_CONFIG_HOME=os.path.join(work, "home"), TMPDIR=os.path.join(work, "tmp"))
        self.log = open(os.path.join(work, "app.log"), "wb")
        self.started = time.monotonic()
        self.app = subprocess.Popen([app], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self._wait(lambda: xdotool("search", "--all", "--onlyvisible", "--pid", str(self.app.pid), "--name", "^Dorvel$").strip(),
                   60, "the main window never showed")
        self.window_up = time.monotonic() - self.started
        if frames_program:
            screen = x11_geometry("-root")
            if screen:
                self.overlay_row = default_row(screen[2], screen[3])
        self.typed = os.path.join(work, "typed.txt")
        open(self.typed, "w").close()
        self.target = subprocess.Popen(["xterm", "-title", "Dictation target", "-e", "sh", "-c",
                                        f"stty -icanon -echo; exec cat > '{self.typed}'"])
        self._wait(lambda: "Dictation target" in xdotool("getactivewindow", "getwindowname"), 20,
                   "the target never became active")
        self.history_seen = None  # the id of the newest history item seen
        self.idle_setting_restored = 0
        self.presses = []  # (to the overlay, to the capture stream) of every dictation

    def _wait(self, condition, seconds, failure):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.05)
        raise RuntimeError(f"dictation bench: {failure}")

    def overlay_shown(self) -> bool:
        return bool(xdotool("search", "--all", "--onlyvisible", "--pid", str(self.app.pid), "--name", "^Recording$").strip())

    def typed_bytes(self) -> int:
        return os.path.getsize(self.typed)

    def dictate(self, wav: str, streams: CaptureStreams | None = None) -> dict:
        # The overlay is up from the start of a recording until the paste has
        # been started; the next dictation starts once it is down. Until the
        # page has taken the shortcut, a press reaches the terminal: again.
        self._wait(lambda: not self.overlay_shown(), 60, "the overlay stayed up")
        press = overlay = stream = watch = None
        for _ in range(50):
            if streams:
                streams.drain()
            if watch:
                watch.process.kill()
                watch.process.wait()
            watch = (FrameWatch(self.frames_program, "x11", self.overlay_row)
                     if self.frames_program and self.overlay_row else None)
            press = time.monotonic()
            xdotool("key", "ctrl+space")
            deadline = press + 3
            while time.monotonic() < deadline and not self.overlay_shown():
                time.sleep(0.002)
            if self.overlay_shown():
                overlay = time.monotonic()
                break
        if overlay is None:
            raise RuntimeError("dictation bench: the recording never started")
        frame = press_to_frame(watch, press, not self.overlay_seen)
        if frame:
            self.frames.append(frame)
        if self.frames_program and not self.overlay_seen:
            # Where it really is, for the next presses; the card is the window
            # of the card's width.
            windows = [x11_geometry("-id", w) for w in xdotool("search", "--all", "--onlyvisible", "--pid",
                                                                str(self.app.pid), "--name", "^Recording$").split()]
            windows = [g for g in windows if g and g[2] == OVERLAY_WIDTH]
            if windows:
                self.overlay_row = frame_row(*windows[0])
        self.overlay_seen = True
        if streams:
            stream = streams.next_after(press, 1.0)
        before = self.typed_bytes()
        engine = engine_pid(self.app.pid)
        engine_before = cpu_seconds(engine)
        subprocess.run(["paplay", "-d", "dorvel_speaker", wav], check=True)
        engine = engine or engine_pid(self.app.pid)
        engine_during = cpu_seconds(engine) - engine_before if engine else 0.0
        start = time.monotonic()
        xdotool("key", "ctrl+space")
        deadline = start + 600
        while self.typed_bytes() <= before:
            if time.monotonic() > deadline:
                raise RuntimeError("dictation bench: no text arrived")
            time.sleep(0.002)
        total = time.monotonic() - start
        # The paste is one piece of text; what follows it within a moment is its rest.
        size = self.typed_bytes()
        time.sleep(0.3)
        while self.typed_bytes() != size:
            size = self.typed_bytes()
            time.sleep(0.3)
        with open(self.typed, "rb") as f:
            f.seek(before)
            text = f.read().decode("utf-8", errors="replace")
        self.presses.append((overlay - press, (stream - press) if stream else None))
        return {"total": total, "text": text, "engine_during": engine_during, "history_ms": self.history_ms(),
                "press_to_overlay": overlay - press, "press_to_stream": (stream - press) if stream else None}

    def history_ms(self):
        """The core's own time for the transcription step of the latest
        dictation, as the interface saved it (450 ms after the change)."""
        path = os.path.join(self.data, "app-state.json")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                with open(path) as f:
                    history = json.load(f).get("history", [])
            except (OSError, ValueError):
                history = []
            # The newest item leads; the list stops growing at its limit.
            if history and history[0].get("id") != self.history_seen:
                self.history_seen = history[0].get("id")
                self.keep_idle_setting()
                return history[0].get("durationMs")
            time.sleep(0.1)
        return None

    def keep_idle_setting(self):
        """modelIdleMinutes back in app-state.json after the interface's own
        save dropped it (idle_memory.keep_idle_setting)."""
        if self.idle_minutes is None:
            return
        if idle_memory.keep_idle_setting(os.path.join(self.data, "app-state.json"), self.idle_minutes):
            self.idle_setting_restored += 1

    def wait_engine(self, present: bool, seconds: float) -> bool:
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.keep_idle_setting()
            if (engine_pid(self.app.pid) is not None) == present:
                return True
            time.sleep(0.5)
        return False

    def close(self):
        for child in (self.target, self.app):
            if child.poll() is None:
                child.send_signal(signal.SIGTERM)
                try:
                    child.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        reap_leftovers(keep=self.keep)
        self.log.close()


def reap_leftovers(keep=(), timeout=10.0):
    """Ends what an application run left behind (its web processes, adopted
    here) and waits for it, sparing the children in `keep`."""
    deadline = time.monotonic() + timeout
    while True:
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if not pid:
                break
        left = [p for p in idle_memory.children_of().get(os.getpid(), []) if p not in keep]
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL if time.monotonic() > deadline else signal.SIGTERM)
            except OSError:
                pass
        time.sleep(0.1)


def announcement_to_first_buffer(program: str, work: str):
    """Median and worst seconds from the sound server's announcement of a
    capture stream to start_recording's first buffer (recording_bench)."""
    out = os.path.join(work, "recording_bench.json")
    subprocess.run([program, "--benchmark_filter=BM_PulseStreamEventToFirstBuffer", f"--benchmark_out={out}",
                    "--benchmark_out_format=json"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    with open(out) as f:
        rows = {b.get("aggregate_name"): b["real_time"] / 1000 for b in json.load(f)["benchmarks"]
                if b.get("run_type") == "aggregate"}
    return rows.get("median"), rows.get("max")


def sway_output_size(env) -> tuple | None:
    outputs = subprocess.run(["swaymsg", "-t", "get_outputs", "-r"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
    try:
        mode = json.loads(outputs)[0]["current_mode"]
        return mode["width"], mode["height"]
    except (ValueError, LookupError, TypeError):
        return None


def sway_presses(app: str, work: str, model: str, wav: str, streams: CaptureStreams, presses: int,
                 frames_program=None) -> tuple[list[float], list]:
    """On the headless sway of the Wayland test session, the shortcut is a
    key binding of the compositor's that runs `dorvel toggle`: from that
    command's start to the application's capture stream on the sound server,
    for each of a few dictations (no target: what they paste goes nowhere);
    and, with frames_program, from it to the overlay's first correct frame
    as grim captures the output, the overlay at its default place (the
    bench's data folder has no saved place)."""
    data = os.path.join(work, "data", "app.dorvel.Dorvel")
    os.makedirs(os.path.join(data, "models"), mode=0o700)
    os.makedirs(os.path.join(work, "tmp"), mode=0o700)
    os.symlink(model, os.path.join(data, "models", "ggml-small.bin"))
    with open(os.path.join(data, "app-state.json"), "w") as f:
        json.dump({"preset": "cool", "dictationMode": "clean", "language": "en", "submitAfterPaste": False,
                   "prompt": "", "history": [], "onboardingComplete": True}, f)
    env = dict(os.environ)
    env.update(XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               XDG_CONFIG_HOME=os.path.join(work, "home"), TMPDIR=os.path.join(work, "tmp"),
               WAYLAND_DISPLAY=os.environ["DORVEL_TEST_WAYLAND_DISPLAY"], SWAYSOCK=os.environ["DORVEL_TEST_SWAYSOCK"],
               XDG_CURRENT_DESKTOP="sway", LC_ALL="C.UTF-8", DISPLAY="")
    log = open(os.path.join(work, "app.log"), "wb")
    application = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT)
    toggle = lambda: subprocess.run([app, "toggle"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    timeout=30)
    out, frames = [], []
    size = sway_output_size(env) if frames_program else None
    row = default_row(*size) if size else None
    try:
        time.sleep(5)  # the page settles its shortcut
        for _ in range(presses):
            measured = frame = None
            for _ in range(20):
                streams.drain()
                watch = FrameWatch(frames_program, "grim", row, env=env) if row else None
                pressed = time.monotonic()
                toggle()
                at = streams.next_after(pressed, 2.0)
                frame = press_to_frame(watch, pressed, not out)
                if at is not None:
                    measured = at - pressed
                    break
            if measured is None:
                raise RuntimeError("dictation bench: `dorvel toggle` never started a recording on sway")
            out.append(measured)
            if frame:
                frames.append(frame)
            subprocess.run(["paplay", "-d", "dorvel_speaker", wav], check=True)
            toggle()
            time.sleep(4)  # transcribed, pasted nowhere, the overlay down
    finally:
        application.send_signal(signal.SIGTERM)
        try:
            application.wait(timeout=15)
        except subprocess.TimeoutExpired:
            application.kill()
            application.wait()
        log.close()
    return out, frames


def model_name(path: str) -> str:
    base = os.path.basename(path)
    return base[len("ggml-"):-len(".bin")] if base.startswith("ggml-") and base.endswith(".bin") else base


def describe(run: dict) -> str:
    history = run["history_ms"]
    return (f"{run['total']:6.2f} s  (transcription step {history / 1000 if history else float('nan'):5.2f} s, "
            f"engine CPU while speaking {run['engine_during']:5.2f} s)")


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--model", action="append", required=True)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--goal-rounds", type=int, default=3, help="rounds for the base model")
    parser.add_argument("--released-rounds", type=int, default=3)
    parser.add_argument("--lengths", default=",".join(str(x) for x in LENGTHS))
    parser.add_argument("--recording-bench", help="recording_bench, for the stream's announcement to first buffer")
    parser.add_argument("--sway-presses", type=int, default=10)
    parser.add_argument("--overlay-frames", help="bench/overlay_frames, for the press to the overlay's first correct frame")
    parser.add_argument("--stale-frames", help="a folder to keep the first stale frame of each press in (PPM)")
    args = parser.parse_args(argv)
    args.app = os.path.abspath(args.app)
    args.model = [os.path.abspath(m) for m in args.model]
    frames_program = os.path.abspath(args.overlay_frames) if args.overlay_frames else None
    if args.stale_frames:
        os.makedirs(args.stale_frames, mode=0o700, exist_ok=True)
        FrameWatch.stale_folder = os.path.abspath(args.stale_frames)
    lengths = [int(x) for x in args.lengths.split(",")]
    idle_memory.adopt_orphans()

    root = tempfile.mkdtemp(prefix="dorvel-dictation-bench.")  # 0700
    streams = CaptureStreams()
    goals = []
    try:
        clips = {}
        for seconds in lengths:
            samples, text = dictation_audio.make(args.corpus, seconds)
            wav = os.path.join(root, f"{seconds}s.wav")
            dictation_audio.write_wav(wav, samples)
            clips[seconds] = (wav, text)
        print(f"Dictation through the real application, second Control+Space to text in an xterm "
              f"(preset \"cool\": CPU; English; {', '.join(map(str, lengths))} s of the corpus's sentences); "
              f"{load()}, {os.cpu_count()} cores seen", flush=True)
        press_overlay, press_stream, x11_frames = [], [], []
        for index, model in enumerate(args.model):
            name = model_name(model)
            rounds = args.goal_rounds if name == GOAL_MODEL else args.rounds
            work = os.path.join(root, f"run{index}")
            os.mkdir(work, 0o700)
            session = Session(args.app, work, model, keep=(streams.process.pid,), frames_program=frames_program)
            try:
                print(f"\n== {name}: window up {session.window_up:.1f} s after the start ({load()}) ==", flush=True)
                first = session.dictate(clips[lengths[0]][0], streams)
                print(f"  first dictation after the start ({lengths[0]} s): {describe(first)}", flush=True)
                runs = {seconds: [] for seconds in lengths}
                for round_ in range(rounds):
                    order = lengths[round_ % len(lengths):] + lengths[:round_ % len(lengths)]
                    for seconds in order:
                        wav, reference = clips[seconds]
                        run = session.dictate(wav, streams)
                        run["wer"] = wer(reference, run["text"])
                        runs[seconds].append(run)
                        print(f"  {seconds:4d} s: {describe(run)}  WER {run['wer']}  ({load()})", flush=True)
                        if scoring is not None:
                            edits = scoring.score(reference, run["text"])
                            if edits["word_edits"] > 0.1 * edits["words"]:
                                print(f"        said:   {reference}\n        pasted: {run['text'].strip()}")
                time.sleep(10)  # the tree settles
                warm_memory = tree_memory(session.app.pid)
                engine = engine_pid(session.app.pid)
                engine_memory = idle_memory.smaps(engine) if engine else {}
                engine_pss = sum(v[1] for v in engine_memory.values()) / 1024
                print(f"  idle with the model warm: the tree's unique resident pages {warm_memory['pages']:.0f} MB, "
                      f"PSS {warm_memory['pss']:.0f} MB, USS {warm_memory['uss']:.0f} MB; the engine's PSS "
                      f"{engine_pss:.0f} MB")
            finally:
                session.close()
                press_overlay += [p[0] for p in session.presses]
                press_stream += [p[1] for p in session.presses if p[1] is not None]
                x11_frames += session.frames
            totals = {s: median([r["total"] for r in runs[s]]) for s in lengths}
            during = {s: median([r["engine_during"] for r in runs[s]]) for s in lengths}
            print(f"  medians of {rounds}: " + ", ".join(f"{s} s {totals[s]:.2f} s" for s in lengths))
            # Our share of the shortest dictation's wait: everything but the
            # transcription step as the core times it, our sleeps included.
            shares = [1 - r["history_ms"] / 1000 / r["total"] for r in runs[lengths[0]] if r["history_ms"]]
            short = lengths[0]
            for long_ in lengths[1:]:
                if long_ < 60:
                    continue
                ratio = totals[long_] / totals[short]
                line = (f"{'met' if ratio <= GOAL_LONG_OVER_SHORT else 'not met'} ({ratio:.2f}x: {totals[long_]:.2f} s "
                        f"against {totals[short]:.2f} s; engine CPU while speaking {during[long_]:.1f} s)")
                if name == GOAL_MODEL:
                    goals.append(f"summary: goal second Control+Space to text of a {long_} s dictation at most "
                                 f"{GOAL_LONG_OVER_SHORT}x that of a {short} s one ({name}): {line}")
                else:
                    goals.append(f"summary: {name}: {long_} s dictation / {short} s, second Control+Space to text: "
                                 f"{ratio:.2f}x ({totals[long_]:.2f} s against {totals[short]:.2f} s)")
            goals.append(f"summary: {name}: second Control+Space to text " +
                         ", ".join(f"{s} s {totals[s]:.2f} s" for s in lengths) +
                         f"; first dictation after the start {first['total']:.2f} s; ours (all but the transcription "
                         f"step, our paste waits counted) median {100 * median(shares):.0f}% of a {lengths[0]} s "
                         f"dictation's wait; "
                         f"idle with it warm {warm_memory['pages']:.0f} MB (unique pages), PSS {warm_memory['pss']:.0f} MB")

        # The model released after a minute unused, against it warm.
        base = next((m for m in args.model if model_name(m) == GOAL_MODEL), args.model[0])
        work = os.path.join(root, "released")
        os.mkdir(work, 0o700)
        session = Session(args.app, work, base, idle_minutes=1, keep=(streams.process.pid,),
                          frames_program=frames_program)
        warm, released, idle_after = [], [], []
        try:
            wav = clips[lengths[0]][0]
            print(f"\n== {model_name(base)}, modelIdleMinutes 1: warm against released, {lengths[0]} s ==", flush=True)
            session.dictate(wav, streams)  # loads it
            for _ in range(args.released_rounds):
                run = session.dictate(wav, streams)
                warm.append(run["total"])
                print(f"  warm:     {describe(run)}", flush=True)
                if not session.wait_engine(False, 200):
                    print("  the engine was not released within 200 s")
                    break
                time.sleep(5)
                idle_after.append(tree_memory(session.app.pid))
                run = session.dictate(wav, streams)
                released.append(run["total"])
                print(f"  released: {describe(run)}; the tree before it: {idle_after[-1]['pages']:.0f} MB unique "
                      f"pages, PSS {idle_after[-1]['pss']:.0f} MB ({load()})", flush=True)
            if session.idle_setting_restored:
                print(f"  modelIdleMinutes was gone from app-state.json after {session.idle_setting_restored} of the "
                      f"dictations (the interface's save drops it) and was put back each time")
        finally:
            session.close()
            press_overlay += [p[0] for p in session.presses]
            press_stream += [p[1] for p in session.presses if p[1] is not None]
            x11_frames += session.frames
        if warm and released:
            ratio = median(released) / median(warm)
            goals.append(f"summary: goal a {lengths[0]} s dictation that starts with the model released at most "
                         f"{GOAL_RELEASED_OVER_WARM}x slower from stop to text than warm ({model_name(base)}): "
                         f"{'met' if ratio <= GOAL_RELEASED_OVER_WARM else 'not met'} ({ratio:.2f}x: "
                         f"{median(released):.2f} s against {median(warm):.2f} s, {len(released)} each)")
        if idle_after:
            pages = median([m["pages"] for m in idle_after])
            pss = median([m["pss"] for m in idle_after])
            goals.append(f"summary: goal the whole tree's idle memory after the model's release under {GOAL_IDLE_MB} MB: "
                         f"{'met' if (pages or pss) < GOAL_IDLE_MB else 'not met'} ({pages:.0f} MB unique resident "
                         f"pages, PSS {pss:.0f} MB)")
        sway, sway_frames = [], []
        if os.environ.get("DORVEL_TEST_WAYLAND_DISPLAY") and args.sway_presses > 0:
            work = os.path.join(root, "sway")
            os.mkdir(work, 0o700)
            try:
                sway, sway_frames = sway_presses(args.app, work, base, clips[lengths[0]][0], streams, args.sway_presses,
                                                 frames_program)
                reap_leftovers(keep=(streams.process.pid,))
                print(f"\n== sway: `dorvel toggle` to the capture stream: "
                      + ", ".join(f"{1000 * x:.0f}" for x in sway) + " ms ==", flush=True)
            except (RuntimeError, OSError, subprocess.SubprocessError) as error:
                print(f"\n== sway: not measured: {error} ==", flush=True)
        floor = (None, None)
        if args.recording_bench:
            floor = announcement_to_first_buffer(args.recording_bench, root)
            if floor[0] is not None:
                print(f"  the capture stream's announcement to the first captured buffer (recording_bench, same sound "
                      f"server): median {1000 * floor[0]:.1f} ms, worst {1000 * floor[1]:.1f} ms")
        for desktop, presses in (("X11", press_stream), ("sway", sway)):
            if presses and floor[0] is not None:
                typical, worst = median(presses) + floor[0], max(presses) + floor[1]
                goals.append(f"summary: goal key press to first captured sample on {desktop}, median at most 40 ms and "
                             f"worst under 60 ms: {'met' if typical <= 0.040 and worst < 0.060 else 'not met'} "
                             f"(median {1000 * typical:.0f} ms, worst {1000 * worst:.0f} ms: the press to the capture "
                             f"stream's announcement, median {1000 * median(presses):.0f} / worst "
                             f"{1000 * max(presses):.0f} ms of {len(presses)} in the application, plus the announcement "
                             f"to the first buffer, {1000 * floor[0]:.0f} / {1000 * floor[1]:.0f} ms in start_recording)")
        if frames_program:
            goals.append("summary: key press to the overlay's first correct frame (the recording card on the screen, "
                         "not the last dictation's): " +
                         frame_figures("X11", x11_frames, "xdotool to the composited root's pixels") + "; " +
                         frame_figures("sway", sway_frames, "`dorvel toggle` to grim's capture, an upper bound"))
        if press_overlay:
            goals.append(f"summary: key press to the recording overlay on screen (X11, xdotool to xdotool, an upper "
                         f"bound): median {1000 * median(press_overlay):.0f} ms, worst {1000 * max(press_overlay):.0f} ms "
                         f"of {len(press_overlay)}")
        print()
        for line in goals:
            print(line)
        print(f"summary: dictation benchmark's {load()}")
        return 0
    finally:
        streams.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
