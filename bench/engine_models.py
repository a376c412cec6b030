#!/usr/bin/env python3
"""The speech engine with real models, each figure side by side in one run.

For each model (ggml-tiny, base, small) and each dictation length:

- load: a fresh `dorvel-engine --serve` from spawn to Ready, the model file
  in a warm page cache (read whole just before), wall and the engine's CPU;
  its resident memory (RSS, PSS) loaded and idle, and its peak after the
  longest transcription;
- the first transcription of a freshly loaded engine next to later ones;
- in turns, on the same audio: a warm request to a resident engine; a
  one-shot engine (a fresh process that loads the model, transcribes and
  exits: the application's fallback); whisper.cpp's own whisper-cli on the
  same WAV; and today's yardstick for stop to text, a warm whisper-server on
  loopback given the WAV over HTTP, the recording first written as the
  whisper-server design did at the stop;
- the real-time factor of the warm request (wall / audio length);
- Cancel during a 60 s transcription: Cancel to the Cancelled answer, then a
  ping and a 5 s request that must be served.

Wall time is printed beside CPU time (the engine's own, read from /proc, or
the children's for whisper-cli), with the load average, since the machine is
shared. Goal lines start with "summary:" for scripts/bench.sh.

usage: engine_models.py --engine PROGRAM --cli WHISPER_CLI --server WHISPER_SERVER
                        --corpus DIR --model PATH [--model PATH ...] [--rounds N]
"""

from __future__ import annotations

import argparse
import array
import http.client
import os
import resource
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dictation_audio  # noqa: E402
import engine_client as ec  # noqa: E402

try:
    import scoring  # noqa: E402
except ImportError:  # the accuracy harness's normaliser; only for a sanity column
    scoring = None

TICKS = os.sysconf("SC_CLK_TCK")
THREADS = 4
GOAL_WARM_OVER_ONE_SHOT = 1.5
GOAL_CANCEL_MS = 200.0
# Who reads these lines first: the model whose goals the issues name.
GOAL_MODEL = "base"


def load() -> str:
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.1f} {five:.1f} {fifteen:.1f}"


def cpu_of(pid: int) -> float:
    """User and system seconds of a running process, all its threads."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except OSError:
        return 0.0


def memory_of(pid: int) -> dict:
    """RSS and PSS (smaps_rollup) and the peak RSS (VmHWM), in MB."""
    out = {"rss": 0.0, "pss": 0.0, "hwm": 0.0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    out["rss"] = int(line.split()[1]) / 1024
                elif line.startswith("Pss:"):
                    out["pss"] = int(line.split()[1]) / 1024
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    out["hwm"] = int(line.split()[1]) / 1024
    except OSError:
        pass
    return out


def children_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def warm_page_cache(path: str):
    with open(path, "rb") as f:
        while f.read(1 << 24):
            pass


def median(values):
    return statistics.median(values) if values else float("nan")


def wer(reference: str, text: str) -> str:
    if scoring is None:
        return "-"
    s = scoring.score(reference, text)
    return f"{100.0 * s['word_edits'] / max(1, s['words']):.0f}%"


class Figures:
    """Wall and CPU seconds of repeated runs of one way, and its texts."""

    def __init__(self):
        self.wall, self.cpu, self.texts = [], [], []

    def add(self, wall: float, cpu: float, text: str):
        self.wall.append(wall)
        self.cpu.append(cpu)
        self.texts.append(text)

    def w(self):
        return median(self.wall)

    def c(self):
        return median(self.cpu)

    def spread(self):
        return (max(self.wall) - min(self.wall)) / self.w() if len(self.wall) > 1 else 0.0


def pid_of(engine: ec.Engine) -> int:
    return engine._pid


class BenchEngine(ec.Engine):
    """The client with the two requests the harness does not send: Cancel and Ping."""

    def send_transcribe(self, samples: array.array, language: str = "en") -> int:
        request_id = self._next_id
        self._next_id += 1
        self._send(ec.encode_transcribe(request_id, language, "", ec.Decode(), samples))
        return request_id

    def cancel(self, request_id: int):
        self._send(ec._frame(ec.CANCEL, struct.pack("<Q", request_id)))

    def ping(self, token: int, timeout: float = 5.0) -> float:
        started = time.monotonic()
        self._send(ec._frame(ec.PING, struct.pack("<Q", token)))
        while True:
            reply = self._receive(timeout)
            if isinstance(reply, tuple) and reply[0] == "pong" and reply[1] == token:
                return time.monotonic() - started

    def until_answer(self, request_id: int, timeout: float):
        """Reads up to the request's Result or Failure; returns it and when it came."""
        while True:
            reply = self._receive(timeout)
            if isinstance(reply, ec.Segment):
                continue
            if isinstance(reply, ec.Result) and reply.id == request_id:
                return reply, time.monotonic()
            if isinstance(reply, tuple) and reply[0] == "failure" and reply[1] == request_id:
                return reply, time.monotonic()


def engine_request(engine: ec.Engine, samples, decode: ec.Decode | None = None) -> tuple[float, float, str, ec.Result]:
    pid = pid_of(engine)
    cpu = cpu_of(pid)
    started = time.monotonic()
    result = engine.transcribe(samples, "en", decode=decode)
    return time.monotonic() - started, cpu_of(pid) - cpu, result.text.strip(), result


def warm_request(engine: ec.Engine, samples, outside: list) -> tuple[float, float, str]:
    wall, cpu, text, result = engine_request(engine, samples)
    outside.append(wall - result.inference_ms / 1000)
    return wall, cpu, text


def one_shot(program: str, model: str, samples) -> tuple[float, float, str]:
    """The fallback: a fresh engine process, its load, one transcription."""
    started = time.monotonic()
    with BenchEngine(program, model, threads=THREADS, use_gpu=False) as engine:
        result = engine.transcribe(samples, "en")
        wall = time.monotonic() - started
        cpu = cpu_of(pid_of(engine))
    return wall, cpu, result.text.strip()


def whisper_cli(cli: str, model: str, wav: str) -> tuple[float, float, str]:
    cpu = children_cpu()
    started = time.monotonic()
    run = subprocess.run([cli, "-m", model, "-f", wav, "-l", "en", "-t", str(THREADS), "-ng", "-nt", "-np"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=900)
    wall = time.monotonic() - started
    if run.returncode != 0:
        raise RuntimeError(f"whisper-cli failed with status {run.returncode}")
    return wall, children_cpu() - cpu, " ".join(run.stdout.split())


class WhisperServer:
    """whisper.cpp's whisper-server on loopback, started as the earlier design
    started it; only a yardstick here, never the product's path."""

    def __init__(self, program: str, model: str, work: str):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        self.work = work
        self.log = open(os.path.join(work, "whisper-server.log"), "wb")
        self.process = subprocess.Popen(
            [program, "--host", "127.0.0.1", "--port", str(self.port), "-m", model, "-l", "en", "-nt",
             "-t", str(THREADS), "-ng"], stdout=self.log, stderr=subprocess.STDOUT, cwd=work)
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("whisper-server exited while starting")
            try:
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
                connection.request("GET", "/health")
                if connection.getresponse().status == 200:
                    return
            except OSError:
                pass
            time.sleep(0.2)
        raise RuntimeError("whisper-server did not become healthy")

    def transcribe(self, samples16: array.array) -> tuple[float, float, str]:
        """From the samples in memory: the WAV written, then POSTed; the text."""
        cpu = cpu_of(self.process.pid)
        started = time.monotonic()
        wav = os.path.join(self.work, "recording.wav")
        dictation_audio.write_wav(wav, samples16)
        with open(wav, "rb") as f:
            data = f.read()
        boundary = uuid.uuid4().hex
        parts = [f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="recording.wav"\r\n'
                 f"Content-Type: audio/wav\r\n\r\n".encode(), data, b"\r\n"]
        for name, value in (("response_format", "text"), ("language", "en")):
            parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode())
        parts.append(f"--{boundary}--\r\n".encode())
        body = b"".join(parts)
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=900)
        connection.request("POST", "/inference", body=body,
                           headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
        response = connection.getresponse()
        text = response.read().decode("utf-8", errors="replace")
        wall = time.monotonic() - started
        os.unlink(wav)
        if response.status != 200:
            raise RuntimeError(f"whisper-server answered {response.status}")
        return wall, cpu_of(self.process.pid) - cpu, " ".join(text.split())

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def model_name(path: str) -> str:
    base = os.path.basename(path)
    return base[len("ggml-"):-len(".bin")] if base.startswith("ggml-") and base.endswith(".bin") else base


def measure_load(program: str, model: str, runs: int):
    """Load times from a warm page cache; the last engine stays for the rest."""
    walls, cpus, engine_ms, engines = [], [], [], []
    for _ in range(runs):
        warm_page_cache(model)
        started = time.monotonic()
        engine = BenchEngine(program, model, threads=THREADS, use_gpu=False)
        walls.append(time.monotonic() - started)
        cpus.append(cpu_of(pid_of(engine)))
        engine_ms.append(engine.ready.load_ms)
        engines.append(engine)
    for engine in engines[:-1]:
        engine.close()
    return walls, cpus, engine_ms, engines[-1]


def cancel_runs(engine: BenchEngine, long_samples, short_samples, fractions) -> list[dict]:
    """Cancel at these fractions of the time a whole transcription of
    `long_samples` takes, measured first."""
    whole = engine_request(engine, long_samples)[0]
    out = []
    for token, fraction in enumerate(fractions, 1):
        request_id = engine.send_transcribe(long_samples)
        time.sleep(whole * fraction)
        sent = time.monotonic()
        engine.cancel(request_id)
        reply, answered = engine.until_answer(request_id, 60)
        cancelled = isinstance(reply, tuple) and reply[2] == "Cancelled"
        pong = engine.ping(token)
        wall, _, text, _ = engine_request(engine, short_samples)
        out.append({"after": whole * fraction, "ms": (answered - sent) * 1000, "cancelled": cancelled,
                    "pong_ms": pong * 1000, "next_s": wall, "next_text": text, "whole": whole})
    return out


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--model", action="append", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--lengths", default="5,15,60")
    parser.add_argument("--load-runs", type=int, default=3)
    args = parser.parse_args(argv)
    for key in ("engine", "cli", "server", "corpus"):
        setattr(args, key, os.path.abspath(getattr(args, key)))
    args.model = [os.path.abspath(m) for m in args.model]
    lengths = [float(x) for x in args.lengths.split(",")]

    work = tempfile.mkdtemp(prefix="dorvel-engine-bench.")  # 0700
    try:
        audio = {}
        for seconds in lengths + [60.0]:
            if seconds not in audio:
                samples16, text = dictation_audio.make(args.corpus, seconds)
                wav = os.path.join(work, f"{seconds:g}s.wav")
                dictation_audio.write_wav(wav, samples16)
                audio[seconds] = (samples16, dictation_audio.as_floats(samples16), text, wav)
        print(f"The speech engine with real models ({THREADS} threads, CPU, no prompt, English; dictations of "
              f"{', '.join(f'{s:g}' for s in lengths)} s from the corpus's sentences); {load()}, "
              f"{os.cpu_count()} cores seen", flush=True)
        goals = []
        for model in args.model:
            name = model_name(model)
            print(f"\n== {name} ({os.path.getsize(model) / 1e6:.0f} MB) ==", flush=True)
            walls, cpus, engine_ms, engine = measure_load(args.engine, model, args.load_runs)
            loaded = memory_of(pid_of(engine))
            print(f"  load from a warm page cache, spawn to Ready: median {median(walls) * 1000:.0f} ms wall, "
                  f"{median(cpus) * 1000:.0f} ms CPU; the engine's own clock {median(engine_ms):.0f} ms "
                  f"(runs: {', '.join(f'{w * 1000:.0f}' for w in walls)} ms); {load()}", flush=True)
            print(f"  engine loaded and idle: RSS {loaded['rss']:.0f} MB, PSS {loaded['pss']:.0f} MB")
            goals.append(f"summary: {name}: model load from a warm page cache {median(walls) * 1000:.0f} ms wall, "
                         f"{median(cpus) * 1000:.0f} ms CPU; engine idle RSS {loaded['rss']:.0f} MB, "
                         f"PSS {loaded['pss']:.0f} MB")

            first_len = lengths[0]
            first = engine_request(engine, audio[first_len][1])
            server = WhisperServer(args.server, model, work)
            try:
                rows = {}
                for seconds in lengths:
                    samples16, floats, reference, wav = audio[seconds]
                    ways = {"warm": Figures(), "one-shot": Figures(), "whisper-cli": Figures(),
                            "whisper-server": Figures()}
                    runners = [
                        ("warm", lambda: warm_request(engine, floats, inference)),
                        ("one-shot", lambda: one_shot(args.engine, model, floats)),
                        ("whisper-cli", lambda: whisper_cli(args.cli, model, wav)),
                        ("whisper-server", lambda: server.transcribe(samples16)),
                    ]
                    if seconds < 29:
                        # Not what dictation does: the encoder over an audio
                        # context sized to the recording (50 frames a second,
                        # a second to spare) instead of the whole 30 s window.
                        context = min(1500, int(seconds * 50) + 50)
                        ways[f"warm, ctx {context}"] = Figures()
                        runners.append((f"warm, ctx {context}",
                                        lambda: engine_request(engine, floats, ec.Decode(audio_ctx=context))[:3]))
                    inference = []  # the warm requests' own wall minus the engine's inference clock
                    for round_ in range(args.rounds):
                        # A different one first in each round, so none is
                        # always the one that finds the caches cold.
                        order = runners[round_ % len(runners):] + runners[:round_ % len(runners)]
                        for way, run in order:
                            if way == "one-shot":
                                warm_page_cache(model)
                            ways[way].add(*run())
                    rows[seconds] = ways
                    print(f"  {seconds:g} s of speech, median of {args.rounds} ({load()}):", flush=True)
                    for way, figures in ways.items():
                        print(f"    {way:<15} {figures.w():7.2f} s wall {figures.c():7.2f} s CPU  "
                              f"(spread {100 * figures.spread():.0f}%)  WER {wer(reference, figures.texts[-1])}  "
                              f"{figures.texts[-1][:60]!r}")
                    warm, shot, cli, srv = (ways[k] for k in ("warm", "one-shot", "whisper-cli", "whisper-server"))
                    print(f"    warm vs one-shot {shot.w() / warm.w():.2f}x wall, {shot.c() / warm.c():.2f}x CPU; "
                          f"vs whisper-cli {cli.w() / warm.w():.2f}x wall, {cli.c() / warm.c():.2f}x CPU; "
                          f"engine / whisper-server stop to text {warm.w() / srv.w():.2f}x wall, "
                          f"{warm.c() / srv.c():.2f}x CPU")
                    sized = next((k for k in ways if k.startswith("warm, ctx")), None)
                    if sized:
                        print(f"    with the audio context sized to the audio (not what dictation does): "
                              f"{ways[sized].w():.2f} s wall, {shot.w() / ways[sized].w():.2f}x faster than one-shot, "
                              f"{warm.w() / ways[sized].w():.2f}x faster than the whole window")
                    print(f"    real-time factor of the warm request {warm.w() / seconds:.3f} (wall / audio); "
                          f"outside the engine's own inference clock {1000 * median(inference):.1f} ms "
                          f"per request (this Python client, its copies and the channel)")
                after = memory_of(pid_of(engine))
                print(f"  engine after the transcriptions: RSS {after['rss']:.0f} MB, PSS {after['pss']:.0f} MB, "
                      f"peak RSS {after['hwm']:.0f} MB")
                later = rows[first_len]["warm"]
                print(f"  first transcription after the load ({first_len:g} s): {first[0]:.2f} s wall, "
                      f"{first[1]:.2f} s CPU, against {later.w():.2f} s wall for later ones "
                      f"({first[0] / later.w():.2f}x)")
                goals.append(f"summary: {name}: first transcription after start ({first_len:g} s) {first[0]:.2f} s, "
                             f"warm {later.w():.2f} s; real-time factor (warm) "
                             + ", ".join(f"{s:g} s {rows[s]['warm'].w() / s:.3f}" for s in lengths)
                             + f"; engine RSS {after['rss']:.0f} MB, PSS {after['pss']:.0f} MB, peak {after['hwm']:.0f} MB")
                for seconds in lengths:
                    ways = rows[seconds]
                    warm, shot, cli, srv = (ways[k] for k in ("warm", "one-shot", "whisper-cli", "whisper-server"))
                    ratio = shot.w() / warm.w()
                    if name == GOAL_MODEL or seconds == lengths[0]:
                        goals.append(
                            f"summary: goal warm engine request at least {GOAL_WARM_OVER_ONE_SHOT}x faster than a "
                            f"one-shot engine ({name}, {seconds:g} s): "
                            f"{'met' if ratio >= GOAL_WARM_OVER_ONE_SHOT else 'not met'} ({ratio:.2f}x wall, "
                            f"{shot.c() / warm.c():.2f}x CPU; whisper-cli {cli.w() / warm.w():.2f}x)")
                    noise = max(srv.spread(), warm.spread())
                    engine_over_server = warm.w() / srv.w()
                    if name == GOAL_MODEL or seconds == lengths[0]:
                        goals.append(
                            f"summary: goal stop to text, engine no worse than today's whisper-server path "
                            f"({name}, {seconds:g} s): "
                            f"{'met' if engine_over_server <= 1.0 + noise else 'not met'} "
                            f"({engine_over_server:.3f}x wall, {warm.c() / srv.c():.3f}x CPU; run-to-run spread "
                            f"{100 * noise:.0f}%)")
                if name == GOAL_MODEL or len(args.model) == 1:
                    runs = cancel_runs(engine, audio[60.0][1], audio[lengths[0]][1], [0.2, 0.5, 0.8])
                    print(f"  Cancel during a 60 s transcription, whole {runs[0]['whole']:.2f} s ({load()}):")
                    for r in runs:
                        print(f"    after {r['after']:.2f} s: {'Cancelled' if r['cancelled'] else 'NOT cancelled'} "
                              f"in {r['ms']:.0f} ms; then ping {r['pong_ms']:.1f} ms and a {lengths[0]:g} s request "
                              f"in {r['next_s']:.2f} s ({r['next_text'][:40]!r})")
                    worst = max(r["ms"] for r in runs)
                    served = all(r["cancelled"] and r["next_text"] for r in runs)
                    goals.append(f"summary: goal Cancel during a 60 s transcription answered in under "
                                 f"{GOAL_CANCEL_MS:.0f} ms and the next request served ({name}): "
                                 f"{'met' if worst < GOAL_CANCEL_MS and served else 'not met'} "
                                 f"(worst {worst:.0f} ms, median {median([r['ms'] for r in runs]):.0f} ms of "
                                 f"{len(runs)}; next served: {'yes' if served else 'no'})")
            finally:
                server.close()
                engine.close()
        print()
        for line in goals:
            print(line)
        print(f"summary: engine benchmark's {load()}")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
