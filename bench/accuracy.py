#!/usr/bin/env python3
"""Recognition accuracy of Dorvel against whisper.cpp's own CLI, on the
speech corpus (tests/speech) with real Whisper models.

Paths, over the same sentences, for each model:
  a    whisper-cli with its defaults (beam 5, temperature fallback, time
       stamps, no prompt) on the clean 16 kHz clip: the reference
  a1   whisper-cli -bs 1 (greedy, as dictation decodes), same clip
  b    `dorvel transcribe` on each variant (speech gate, resampling, the
       resident engine, the prompt the interface would send)
  c    a few short sentences dictated through the running application into
       an xterm under a private display, played into a virtual microphone
and, with --experiment, decode options the application does not expose,
through dorvel-engine directly (bench/engine_client.py).

Run through `scripts/bench.sh accuracy [options]`. Every transcription is
cached under ~/.cache/dorvel/accuracy by what decides its output, so a rerun
is quick and an interrupted run resumes. The table goes to stdout and into
docs/accuracy.md; progress goes to stderr.
"""

from __future__ import annotations

import argparse
import datetime
import hashlib
import json
import math
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from collections import defaultdict
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import engine_client  # noqa: E402
import live_passages  # noqa: E402
import scoring  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
WHISPER_CLI = ROOT / "external/whisper.cpp/build/bin/whisper-cli"
DORVEL = ROOT / "build/dorvel"
ENGINE = ROOT / "build/dorvel-engine"
DOC = ROOT / "docs/accuracy.md"
CACHE = Path(os.environ.get("DORVEL_ACCURACY_CACHE")
             or Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "dorvel/accuracy")

ALL_MODELS = ["tiny", "base", "small"]
ALL_PATHS = ["a", "b", "c"]
ALL_VARIANTS = ["clean16k", "mic48k", "mic44k", "quiet", "noise10db", "padded"]
PATH_ORDER = ["a", "a1", "b", "c"]
EXPERIMENTS = ["audio-ctx", "beam", "live", "prompt", "resample", "timestamps", "vocabulary"]
VOCABULARY_FILE = ROOT / "tests" / "speech" / "vocabulary.txt"
# What the core writes of a vocabulary into a prompt at most
# (transcription/vocabulary_prompt.hpp).
MAX_VOCABULARY_PROMPT_BYTES = 4096
# Both whisper-cli's default and what the application uses on this machine
# (kMaxWhisperThreads). whisper.cpp's threads wait for each other by
# spinning: on processors shared with other work, fewer threads than
# processors keep a transcription from stalling (tiny took 35 s instead of
# 1 s for a 5-second clip with 4 threads on 3 busy processors).
# DORVEL_ACCURACY_THREADS sets it; results are cached per count.
THREADS = int(os.environ.get("DORVEL_ACCURACY_THREADS", "4"))
# The mode the interface starts in; its hint follows the base prompt.
DICTATION_MODE = "clean"
# Bounds on anything we read back.
MAX_OUTPUT_BYTES = 1 << 20
RUN_TIMEOUT_S = 900


def progress(message: str):
    print(message, file=sys.stderr, flush=True)


# --- private files --------------------------------------------------------

def private_dir(path: Path) -> Path:
    """A folder of ours only (0700), never reached through a symlink."""
    path.mkdir(mode=0o700, parents=True, exist_ok=True)
    info = os.lstat(path)
    if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid():
        raise SystemExit(f"accuracy: {path} is not a folder of ours")
    if info.st_mode & 0o077:
        os.chmod(path, 0o700)
    return path


def write_private(path: Path, data: bytes):
    """Writes a 0600 file atomically; a symlink in its place is replaced, not followed."""
    fd, temporary = tempfile.mkstemp(dir=path.parent, prefix=".tmp-")
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def read_bounded(path: Path, limit: int = MAX_OUTPUT_BYTES) -> bytes | None:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None
    with os.fdopen(fd, "rb") as file:
        data = file.read(limit + 1)
    return None if len(data) > limit else data


def sha256_file(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class Hashes:
    """SHA-256 of files, remembered by (path, size, mtime, inode) in the cache."""

    def __init__(self, cache: Path):
        self.path = cache / "file-hashes.json"
        raw = read_bounded(self.path, 4 << 20)
        self.known = json.loads(raw) if raw else {}

    def of(self, path: Path) -> str:
        real = Path(os.path.realpath(path))
        info = real.stat()
        key = f"{real}|{info.st_size}|{info.st_mtime_ns}|{info.st_ino}"
        if key not in self.known:
            self.known[key] = sha256_file(real)
            write_private(self.path, json.dumps(self.known, indent=0).encode())
        return self.known[key]

    def identity(self, *paths: Path) -> str:
        return hashlib.sha256("|".join(self.of(p) for p in paths).encode()).hexdigest()[:24]


class Cache:
    """One JSON file per transcription, named by what decides its output."""

    def __init__(self, root: Path, refresh: bool = False):
        self.root = private_dir(root / "runs")
        self.refresh = refresh
        self.hits = 0

    @staticmethod
    def key(**parts) -> str:
        return hashlib.sha256(json.dumps(parts, sort_keys=True, ensure_ascii=False).encode()).hexdigest()

    def get(self, key: str):
        if self.refresh:
            return None
        raw = read_bounded(self.root / key[:2] / f"{key}.json")
        if raw is None:
            return None
        self.hits += 1
        return json.loads(raw)

    def put(self, key: str, value: dict):
        folder = private_dir(self.root / key[:2])
        write_private(folder / f"{key}.json", json.dumps(value, ensure_ascii=False).encode())


# --- inputs ---------------------------------------------------------------

def run_script(*command: str) -> str:
    done = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, text=True, timeout=7200)
    if done.returncode != 0:
        raise SystemExit(f"accuracy: {' '.join(command)} failed with status {done.returncode}")
    return done.stdout


def find_models(names: list[str], given: list[str]) -> dict[str, Path]:
    paths = [Path(p) for p in given] if given else \
        [Path(line) for line in run_script("scripts/fetch-test-models.sh", "--only", ",".join(names)).split()]
    found = {}
    for path in paths:
        match = re.fullmatch(r"ggml-(\w+)\.bin", path.name)
        if match and match.group(1) in names:
            found[match.group(1)] = path
    missing = [n for n in names if n not in found]
    if missing:
        raise SystemExit(f"accuracy: no model file for {', '.join(missing)}")
    return {n: found[n] for n in names}


def default_prompts() -> dict:
    """The prompt the interface sends with a dictation, composed by the
    interface's own code (ui/src/domain/presets.ts), and the terms in it."""
    script = r"""
const ts = require(process.argv[1] + "/ui/node_modules/typescript");
const fs = require("fs");
const source = fs.readFileSync(process.argv[1] + "/ui/src/domain/presets.ts", "utf8");
const js = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 } }).outputText;
const m = { exports: {} };
new Function("module", "exports", "require", js)(m, m.exports, (name) => { throw new Error("presets.ts now imports " + name); });
const p = m.exports;
const out = { vocabulary: p.TechnicalVocabulary, base: p.BasePrompt, prompt: {} };
for (const lang of ["en", "uk"]) out.prompt[lang] = p.composeDictationPrompt(p.BasePrompt[lang], process.argv[2], lang);
process.stdout.write(JSON.stringify(out));
"""
    done = subprocess.run(["node", "-e", script, str(ROOT), DICTATION_MODE], stdout=subprocess.PIPE,
                          text=True, timeout=60)
    if done.returncode != 0:
        raise SystemExit("accuracy: could not compose the interface's prompt (are ui/node_modules installed?)")
    data = json.loads(done.stdout)

    def listed(text: str, label: str) -> list[str]:
        match = re.search(re.escape(label) + r"\s*(.*?)\.(?:\s|$)", text)
        return [t.strip() for t in match.group(1).split(",")] if match else []

    terms = {
        "en": listed(data["base"]["en"], "Technical terms:"),
        "uk": list(dict.fromkeys(data["vocabulary"] + listed(data["base"]["uk"], "Пріоритетні написання:"))),
    }
    return {"prompt": data["prompt"], "base": data["base"], "terms": terms}


def load_corpus(folder: Path) -> dict:
    manifest = read_manifest(folder)
    if not manifest.get("complete"):
        progress(f"accuracy: the corpus in {folder} is not complete; scoring what is there")
    return manifest


def read_manifest(folder: Path) -> dict:
    raw = read_bounded(folder / "manifest.json", 64 << 20)
    if raw is None:
        raise SystemExit(f"accuracy: no readable manifest.json (of at most 64 MB) in {folder}")
    return json.loads(raw)


def pin_corpus(folder: Path) -> Path:
    """Hard links to the corpus's files in our cache: the generator prunes the
    folders of older recipes, which must not pull the clips out from under a
    long run. Costs no space; falls back to the folder itself."""
    manifest = read_manifest(folder)
    pins = private_dir(CACHE / "corpus")
    target = pins / str(manifest["recipe_hash"])
    if not (target / "manifest.json").exists() and manifest.get("complete"):
        staging = Path(tempfile.mkdtemp(dir=pins, prefix=".pin-"))
        try:
            shutil.copytree(folder, staging / "c", copy_function=os.link)
            os.replace(staging / "c", target)
        except OSError as error:
            progress(f"accuracy: could not pin the corpus ({error}); reading it in place")
            return folder
        finally:
            shutil.rmtree(staging, ignore_errors=True)
    if not (target / "manifest.json").exists():
        return folder
    for other in pins.iterdir():
        if other != target and not other.name.startswith("."):
            shutil.rmtree(other, ignore_errors=True)
    return target


def preferred_voice(manifest: dict, language: str) -> str:
    voices = [v for v in manifest["voices"] if v["language"] == language]
    neural = [v for v in voices if v["engine"] != "espeak-ng"]
    return (neural or voices)[0]["name"]


def select_clips(manifest: dict, args) -> tuple[list[dict], list[dict]]:
    """The speech clips chosen (every variant of them) and the non-speech clips."""
    speech = [c for c in manifest["clips"] if c["kind"] == "speech" and c["language"] in args.languages]
    if args.voices:
        speech = [c for c in speech if c["voice"] in args.voices]
    elif args.quick:
        voices = {lang: preferred_voice(manifest, lang) for lang in args.languages}
        speech = [c for c in speech if c["voice"] == voices[c["language"]]]
    tags = set(args.tags or (["short"] if args.quick else []))
    if tags:
        speech = [c for c in speech if tags & set(c["tags"])]
    if args.limit:
        chosen = set()
        for lang in args.languages:
            ids = sorted({c["sentence_id"] for c in speech if c["language"] == lang})
            chosen.update(ids[:args.limit])
        speech = [c for c in speech if c["sentence_id"] in chosen]
    nonspeech = [] if args.no_nonspeech else [c for c in manifest["clips"] if c["kind"] == "nonspeech"]
    return speech, nonspeech


# --- path a: whisper-cli ----------------------------------------------------

def run_whisper_cli(model: Path, language: str, wav: Path, greedy: bool) -> dict:
    command = [str(WHISPER_CLI), "-m", str(model), "-l", language, "-t", str(THREADS), "-np", "-nt", "-f", str(wav)]
    if greedy:
        command[1:1] = ["-bs", "1"]
    started = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_S)
    seconds = time.monotonic() - started
    text = " ".join(done.stdout[:MAX_OUTPUT_BYTES].decode("utf-8", "replace").split())
    if done.returncode != 0:
        return {"status": "failed", "text": "", "seconds": seconds,
                "error": done.stderr[-2000:].decode("utf-8", "replace")}
    return {"status": "ok", "text": text, "seconds": seconds}


# --- path b: dorvel transcribe ------------------------------------------------

def snapshot_product(folder: Path, build: Path | None = None) -> tuple[Path, Path]:
    """Copies of build/dorvel and build/dorvel-engine for the whole run: the
    tree may be rebuilt meanwhile, and one run should measure one build.
    dorvel starts the engine that sits beside it."""
    copies = []
    for source in ((build / DORVEL.name, build / ENGINE.name) if build else (DORVEL, ENGINE)):
        for _ in range(60):
            before = source.stat()
            if time.time() - before.st_mtime > 5:
                target = folder / source.name
                shutil.copy2(source, target)  # the build time goes with it
                os.chmod(target, 0o700)
                after = source.stat()
                if (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns) == \
                        (target.stat().st_size, after.st_mtime_ns):
                    copies.append(target)
                    break
            time.sleep(2)  # being linked right now
        else:
            raise SystemExit(f"accuracy: {source} keeps changing; try again when the build is done")
    return copies[0], copies[1]


def uncommitted_sources() -> list[str]:
    """Files of the native tree that differ from the commit (the binaries may have been built from them)."""
    done = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain", "--untracked-files=no", "--",
                           "*.cpp", "*.hpp", "*.h", "*.c", "CMakeLists.txt", "*.cmake", "ui/src"],
                          stdout=subprocess.PIPE, text=True)
    return [line[3:] for line in done.stdout.splitlines()]


class ProductHome:
    """A data folder of the application's own shape, in a private temporary
    folder, whose "fast" model (the "cool" preset's) is the model measured."""

    def __init__(self, work: Path, model: Path, language: str, prompt_saved: str):
        self.root = private_dir(work / "home")
        data = private_dir(self.root / "data/app.dorvel.Dorvel")
        models = private_dir(data / "models")
        link = models / "ggml-small.bin"
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(model)
        # What the interface saves: the base prompt; it adds the mode's hint
        # when it sends a dictation.
        state = {"preset": "cool", "dictationMode": DICTATION_MODE, "language": language,
                 "submitAfterPaste": False, "prompt": prompt_saved, "history": [], "onboardingComplete": True}
        write_private(data / "app-state.json", json.dumps(state, ensure_ascii=False).encode())
        self.state_path = data / "app-state.json"
        for name in ("cache", "config", "tmp"):
            private_dir(self.root / name)

    def env(self, base: dict | None = None) -> dict:
        env = dict(base or os.environ)
        env.update(XDG_DATA_HOME=str(self.root / "data"), XDG_CACHE_HOME=str(self.root / "cache"),
                   XDG_CONFIG_HOME=str(self.root / "config"), TMPDIR=str(self.root / "tmp"))
        return env


def run_product(dorvel: Path, home: ProductHome, wav: Path, language: str, prompt: str, live: bool = False) -> dict:
    command = [str(dorvel), "transcribe", str(wav), "--model", "fast", "--language", language, "--cpu",
               "--prompt", prompt, "--json"] + (["--live"] if live else [])
    started = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=home.env(),
                          timeout=RUN_TIMEOUT_S)
    seconds = time.monotonic() - started
    error = done.stderr[-4000:].decode("utf-8", "replace").strip()
    if done.returncode == 0:
        response = json.loads(done.stdout[:MAX_OUTPUT_BYTES])
        outcome = {"status": "ok", "text": response["transcript"], "seconds": seconds, "command": response["command"]}
        if live:
            outcome["pieces"] = response.get("pieces", [])
        return outcome
    if error.startswith("NO_SPEECH"):
        return {"status": "gated", "text": "", "seconds": seconds, "error": error[:300]}
    return {"status": "failed", "text": "", "seconds": seconds, "error": error}


# --- path c: dictation through the application --------------------------------

def x(*command: str, env: dict, timeout: float = 10) -> subprocess.CompletedProcess:
    return subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          timeout=timeout)


class TestDesktop:
    """scripts/test-env.sh's display and virtual microphone, for as long as
    this object lives; stopped when we leave (or die: the shell sees its
    standard input close)."""

    def __enter__(self):
        script = ('source "$1"; trap "test_env_stop; exit 1" TERM INT HUP; test_env_start >&2 || exit 1; '
                  '"$2" -c "import json, os, sys; sys.stdout.write(json.dumps(dict(os.environ)) + chr(10))"; '
                  'read -r _; test_env_stop')
        self.proc = subprocess.Popen(["bash", "-c", script, "bash", str(ROOT / "scripts/test-env.sh"), sys.executable],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait(timeout=30)
            raise RuntimeError("the test display did not start")
        self.env = json.loads(line)
        return self

    def __exit__(self, *_):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait(timeout=30)


class DictationSession:
    """The application running on one model and language, and an xterm that
    records what is typed into it; as bench/dictation.sh drives them."""

    def __init__(self, dorvel: Path, desktop: TestDesktop, home: ProductHome, work: Path):
        self.home, self.work = home, work
        self.env = home.env(desktop.env)
        self.env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.typed = work / "typed.txt"
        write_private(self.typed, b"")
        self.log = open(work / "app.log", "ab")
        self.app = subprocess.Popen([str(dorvel)], env=self.env, stdout=self.log, stderr=self.log,
                                    stdin=subprocess.DEVNULL)
        self.target = None
        try:
            self._wait(lambda: self._window("^Dorvel$"), 30, "the main window never came up")
            self.target = subprocess.Popen(
                ["xterm", "-u8", "-title", "Dictation target", "-e", "sh", "-c",
                 'stty -icanon -echo; exec cat > "$0"', str(self.typed)],
                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            self._wait(lambda: "Dictation target" in x("xdotool", "getactivewindow", "getwindowname",
                                                       env=self.env).stdout, 20, "the target never got the focus")
        except BaseException:
            self.close()
            raise
        self.done = 0

    def _window(self, name: str) -> bool:
        return bool(x("xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid), "--name", name,
                      env=self.env).stdout.strip())

    @staticmethod
    def _wait(test, seconds: float, failure: str | None = None, step: float = 0.1) -> bool:
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            if test():
                return True
            time.sleep(step)
        if failure:
            raise RuntimeError(failure)
        return False

    def _size(self) -> int:
        return self.typed.stat().st_size

    def dictate(self, wav: Path) -> dict:
        overlay = lambda: self._window("^Recording$")  # noqa: E731
        self._wait(lambda: not overlay(), 30)
        # Until the page has taken the shortcut, a press reaches the terminal: press again.
        for _ in range(50):
            x("xdotool", "key", "ctrl+space", env=self.env)
            if self._wait(overlay, 3):
                break
        else:
            raise RuntimeError("the recording never started")
        before = self._size()
        time.sleep(0.3)  # as a speaker would, after seeing the overlay
        subprocess.run(["paplay", "-d", "dorvel_speaker", str(wav)], env=self.env, timeout=120, check=True)
        time.sleep(0.3)
        started = time.monotonic()
        x("xdotool", "key", "ctrl+space", env=self.env)
        arrived = self._wait(lambda: self._size() > before, 120, step=0.01)
        seconds = time.monotonic() - started
        if arrived:
            # The paste may come in more than one write; wait for it to settle.
            last = -1
            while last != self._size():
                last = self._size()
                time.sleep(0.5)
        with open(self.typed, "rb") as file:
            file.seek(before)
            typed = file.read(MAX_OUTPUT_BYTES).decode("utf-8", "replace")
        history = self._history_text(self.done + 1) if arrived else None
        if arrived:
            self.done += 1
        status = "ok" if arrived else "failed"
        result = {"status": status, "text": typed.strip(), "seconds": seconds, "history": history}
        if not arrived:
            result["error"] = self._log_tail()
        return result

    def _history_text(self, count: int) -> str | None:
        # The interface saves the history shortly after a dictation.
        until = time.monotonic() + 5
        while time.monotonic() < until:
            raw = read_bounded(self.home.state_path, 8 << 20)
            try:
                history = json.loads(raw)["history"] if raw else []
            except (ValueError, KeyError):
                history = []
            if len(history) >= count:
                return history[0].get("text")
            time.sleep(0.1)
        return None

    def _log_tail(self) -> str:
        raw = read_bounded(self.work / "app.log", 64 << 20) or b""
        return raw[-3000:].decode("utf-8", "replace")

    def close(self):
        for proc in (self.target, self.app):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.log.close()


# --- the runs -----------------------------------------------------------------

class Harness:
    def __init__(self, args, corpus: Path, manifest: dict, models: dict[str, Path], prompts: dict):
        self.args, self.corpus, self.manifest, self.models, self.prompts = args, corpus, manifest, models, prompts
        self.cache = Cache(CACHE, refresh=args.refresh)
        self.hashes = Hashes(private_dir(CACHE))
        self.model_sha = {name: self.hashes.of(path) for name, path in models.items()}
        self.work = Path(tempfile.mkdtemp(prefix="dorvel-accuracy-"))
        self.build = Path(args.build) if args.build else DORVEL.parent
        self.build_times = {p.name: p.stat().st_mtime for p in (self.build / DORVEL.name, self.build / ENGINE.name)}
        self.dorvel, self.engine = snapshot_product(private_dir(self.work / "bin"),
                                                    Path(args.build) if args.build else None)
        self.source_state = uncommitted_sources()
        self.binaries: dict[str, set[str]] = defaultdict(set)
        self.results: list[dict] = []
        self.missing = 0  # with --cached-only: transcriptions left out

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def wav(self, clip: dict) -> Path:
        return self.corpus / clip["path"]

    def rendering(self, clip: dict, variant: str) -> dict:
        """Another rendering of the same take."""
        if not hasattr(self, "_renderings"):
            self._renderings = {c["id"]: c for c in self.manifest["clips"]}
        return self._renderings[f"{clip['sentence_id']}.{clip['voice']}.{variant}"]

    def binary_identity(self, path: str) -> str:
        # Looked at before each run: whisper-cli is not copied, and the copies
        # of our own binaries are what this run measures.
        if path in ("a", "a1"):
            ident = self.hashes.identity(WHISPER_CLI, WHISPER_CLI.parent / "libwhisper.so.1")
        elif path == "engine":
            ident = self.hashes.identity(self.engine, WHISPER_CLI.parent / "libwhisper.so.1")
        else:
            # The voice activity model the application may use is pinned by
            # its SHA-256 in the binary, so the binary stands for it too.
            ident = self.hashes.identity(self.dorvel, self.engine, WHISPER_CLI.parent / "libwhisper.so.1")
        self.binaries[path].add(ident)
        return ident

    def record(self, model: str, path: str, clip: dict, outcome: dict, variant: str | None = None):
        entry = {"model": model, "path": path, "variant": variant or clip["variant"] or "nonspeech",
                 "language": clip["language"], "voice": clip["voice"], "sentence_id": clip["sentence_id"],
                 "clip": clip["id"], "kind": clip["kind"], "reference": clip["text"], "tags": clip["tags"],
                 **outcome}
        self.results.append(entry)

    def cached_run(self, label: str, key: str, run) -> dict | None:
        found = self.cache.get(key)
        if found is None and self.args.cached_only:
            self.missing += 1
        if found is not None or self.args.cached_only:
            return found
        outcome = run()
        if outcome["status"] != "failed":
            self.cache.put(key, outcome)
        progress(f"  {label}: {outcome['seconds']:.1f} s, {outcome['status']}: {outcome['text'][:70]!r}")
        return outcome

    def run_a(self, model: str, speech: list[dict], nonspeech: list[dict]):
        modes = [("a", False)] + ([] if self.args.no_greedy else [("a1", True)])
        clips = [c for c in speech if c["variant"] == "clean16k"] + nonspeech
        for path, greedy in modes:
            progress(f"accuracy: path {path} ({'whisper-cli -bs 1' if greedy else 'whisper-cli defaults'}), "
                     f"{model}, {len(clips)} clips")
            for i, clip in enumerate(clips, 1):
                language = clip["language"] or "en"
                languages = [language] if clip["kind"] == "speech" else self.args.languages
                for lang in languages:
                    key = Cache.key(path=path, clip=clip["sha256"], model=self.model_sha[model], language=lang,
                                    threads=THREADS, binary=self.binary_identity(path))
                    outcome = self.cached_run(f"[{path} {model} {i}/{len(clips)}] {clip['id']} {lang}", key,
                                              lambda: run_whisper_cli(self.models[model], lang, self.wav(clip), greedy))
                    if outcome:
                        self.record(model, path, {**clip, "language": lang}, outcome)

    def run_b(self, model: str, speech: list[dict], nonspeech: list[dict]):
        clips = [c for c in speech if c["variant"] in self.args.variants] + nonspeech
        progress(f"accuracy: path b (dorvel transcribe), {model}, {len(clips)} clips")
        homes = {}
        for i, clip in enumerate(clips, 1):
            languages = [clip["language"]] if clip["kind"] == "speech" else self.args.languages
            for lang in languages:
                if lang not in homes:
                    homes[lang] = ProductHome(private_dir(self.work / f"b-{model}-{lang}"), self.models[model], lang,
                                              self.prompts["base"][lang])
                prompt = self.prompts["prompt"][lang]
                key = Cache.key(path="b", clip=clip["sha256"], model=self.model_sha[model], language=lang,
                                prompt=prompt, cpu=True, binary=self.binary_identity("b"))
                outcome = self.cached_run(f"[b {model} {i}/{len(clips)}] {clip['id']} {lang}", key,
                                          lambda: run_product(self.dorvel, homes[lang], self.wav(clip), lang, prompt))
                if outcome:
                    self.record(model, "b", {**clip, "language": lang}, outcome)

    def c_clips(self, speech_all: list[dict]) -> list[dict]:
        """A few short sentences per language by one voice, as a microphone delivers them."""
        chosen = []
        for lang in self.args.languages:
            voice = preferred_voice(self.manifest, lang)
            pool = [c for c in self.manifest["clips"] if c["kind"] == "speech" and c["language"] == lang
                    and c["voice"] == voice and c["variant"] == "mic48k" and "short" in c["tags"]]
            selected = {c["sentence_id"] for c in speech_all if c["language"] == lang}
            preferred = [c for c in pool if c["sentence_id"] in selected] or pool
            chosen.extend(sorted(preferred, key=lambda c: c["sentence_id"])[:self.args.c_sentences])
        return chosen

    def run_c(self, model: str, speech: list[dict]):
        clips = self.c_clips(speech)
        progress(f"accuracy: path c (dictation through the application), {model}, {len(clips)} clips")
        pending = defaultdict(list)
        for clip in clips:
            lang = clip["language"]
            prompt = self.prompts["prompt"][lang]
            key = Cache.key(path="c", clip=clip["sha256"], model=self.model_sha[model], language=lang,
                            prompt=prompt, binary=self.binary_identity("c"))
            found = self.cache.get(key)
            if found is not None:
                self.record(model, "c", clip, found)
            else:
                pending[lang].append((clip, key))
        if not pending or self.args.cached_only:
            return
        with TestDesktop() as desktop:
            for lang, items in pending.items():
                folder = private_dir(self.work / f"c-{model}-{lang}")
                home = ProductHome(folder, self.models[model], lang, self.prompts["base"][lang])
                session = DictationSession(self.dorvel, desktop, home, folder)
                try:
                    for clip, key in items:
                        outcome = session.dictate(self.wav(clip))
                        if outcome["status"] == "ok":
                            self.cache.put(key, outcome)
                        progress(f"  [c {model}] {clip['id']}: {outcome['seconds']:.1f} s, {outcome['status']}: "
                                 f"{outcome['text'][:70]!r}")
                        self.record(model, "c", clip, outcome)
                finally:
                    session.close()

    def run(self, speech: list[dict], nonspeech: list[dict]):
        for model in self.models:
            if "a" in self.args.paths:
                self.run_a(model, speech, nonspeech)
            if "b" in self.args.paths:
                self.run_b(model, speech, nonspeech)
            if "c" in self.args.paths and model in self.args.c_models:
                self.run_c(model, speech)


# --- scoring and the table ------------------------------------------------------

def scored(results: list[dict], prompts: dict) -> list[dict]:
    for r in results:
        if r["kind"] != "speech":
            r["invented_words"] = len(scoring.normalise(r["text"]))
            r["leaks"] = scoring.leaked_terms(prompts["terms"][r["language"]], "", r["text"])
            r["prompt_run"] = scoring.longest_prompt_run(prompts["prompt"][r["language"]], "", r["text"]) \
                if r["path"] in ("b", "c") else 0
            continue
        r.update(scoring.score(r["reference"], r["text"]))
        r["russian"] = r["language"] == "uk" and scoring.has_russian_letters(r["text"])
        r["latin"] = r["language"] == "uk" and not scoring.has_latin(r["reference"]) and scoring.has_latin(r["text"])
        r["leaks"] = [] if "terms" in r["tags"] else \
            scoring.leaked_terms(prompts["terms"][r["language"]], r["reference"], r["text"])
        r["prompt_run"] = scoring.longest_prompt_run(prompts["prompt"][r["language"]], r["reference"], r["text"]) \
            if r["path"] in ("b", "c") else 0
    return results


def rate(edits: int, total: int) -> float | None:
    return 100.0 * edits / total if total else None


def fmt(value, digits=1, signed=False) -> str:
    if value is None:
        return "-"
    return f"{value:+.{digits}f}" if signed else f"{value:.{digits}f}"


def aligned(header: list[str], rows: list[list[str]], right_from: int) -> list[str]:
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]

    def line(row):
        cells = [str(c).rjust(w) if i >= right_from else str(c).ljust(w) for i, (c, w) in enumerate(zip(row, widths))]
        return "  ".join(cells).rstrip()

    return [line(header), line(["-" * w for w in widths])] + [line(r) for r in rows]


def order_key(model, path, variant, language, voice, voices):
    return (ALL_MODELS.index(model) if model in ALL_MODELS else 9, PATH_ORDER.index(path),
            ALL_VARIANTS.index(variant) if variant in ALL_VARIANTS else 9, ["uk", "en"].index(language),
            -1 if voice == "all" else voices.index(voice))


def reference_wer(index: dict, model: str, language: str, pairs: set) -> float | None:
    edits = words = 0
    for voice, sentence in pairs:
        ref = index.get((model, language, voice, sentence))
        if ref is None:
            return None
        edits += ref["word_edits"]
        words += ref["words"]
    return rate(edits, words)


def build_table(results: list[dict], manifest: dict) -> tuple[list[str], dict]:
    voices = [v["name"] for v in manifest["voices"]]
    speech = [r for r in results if r["kind"] == "speech"]
    a_index = {(r["model"], r["language"], r["voice"], r["sentence_id"]): r for r in speech if r["path"] == "a"}
    groups = defaultdict(list)
    for r in speech:
        groups[(r["model"], r["path"], r["variant"], r["language"], r["voice"])].append(r)
        groups[(r["model"], r["path"], r["variant"], r["language"], "all")].append(r)
    # Where a language was spoken by one voice only, its row says which.
    for key in [k for k in groups if k[4] == "all"]:
        if len({r["voice"] for r in groups[key]}) == 1:
            del groups[key]
    rows, summary = [], {}
    for key in sorted(groups, key=lambda k: order_key(*k, voices)):
        model, path, variant, language, voice = key
        items = groups[key]
        wer = rate(sum(r["word_edits"] for r in items), sum(r["words"] for r in items))
        cer = rate(sum(r["char_edits"] for r in items), sum(r["chars"] for r in items))
        pairs = {(r["voice"], r["sentence_id"]) for r in items}
        base = reference_wer(a_index, model, language, pairs)
        delta = None if base is None or path == "a" else wer - base
        not_ok = sum(1 for r in items if r["status"] != "ok")
        russian = sum(1 for r in items if r.get("russian")) if language == "uk" else None
        latin = sum(1 for r in items if r.get("latin")) if language == "uk" else None
        leaks = sum(len(r["leaks"]) for r in items)
        echo = sum(1 for r in items if r.get("prompt_run", 0) >= 3)
        seconds = sum(r["seconds"] for r in items) / len(items)
        rows.append([model, path, variant, language, voice, len(items), fmt(wer), fmt(cer), fmt(delta, signed=True),
                     not_ok, "-" if russian is None else russian, "-" if latin is None else latin, leaks, echo,
                     fmt(seconds, 2)])
        if voice == "all" or (model, path, variant, language, "all") not in groups:
            summary[(model, language, path, variant)] = (wer, delta)
    header = ["model", "path", "variant", "lang", "voice", "clips", "WER%", "CER%", "dWER", "no text",
              "ru", "latin", "leaks", "echo", "s/clip"]
    return aligned(header, rows, 5), summary


def build_summary(summary: dict) -> list[str]:
    columns = []
    for (_, _, path, variant) in summary:
        if (path, variant) not in columns:
            columns.append((path, variant))
    columns.sort(key=lambda pv: (PATH_ORDER.index(pv[0]), ALL_VARIANTS.index(pv[1]) if pv[1] in ALL_VARIANTS else 9))
    keys = sorted({(m, l) for (m, l, _, _) in summary},
                  key=lambda ml: (ALL_MODELS.index(ml[0]) if ml[0] in ALL_MODELS else 9, ["uk", "en"].index(ml[1])))
    header = ["model", "lang"] + [p if p in ("a", "a1") else f"{p}:{v}" for p, v in columns]
    rows = []
    for model, language in keys:
        row = [model, language]
        for path, variant in columns:
            found = summary.get((model, language, path, variant))
            if not found:
                row.append("-")
            elif found[1] is None or path == "a":
                row.append(fmt(found[0]))
            else:
                row.append(f"{fmt(found[0])} ({fmt(found[1], signed=True)})")
        rows.append(row)
    return aligned(header, rows, 2)


def nonspeech_lines(results: list[dict]) -> list[str]:
    lines = []
    for r in sorted((r for r in results if r["kind"] == "nonspeech"),
                    key=lambda r: (ALL_MODELS.index(r["model"]) if r["model"] in ALL_MODELS else 9,
                                   PATH_ORDER.index(r["path"]), r["clip"], r["language"])):
        shown = {"gated": "(refused by the speech gate)", "failed": "(failed)"}.get(r["status"]) \
            or (json.dumps(r["text"], ensure_ascii=False) if r["text"] else "(nothing)")
        lines.append(f"  {r['model']:<5} {r['path']:<2} {r['clip'].removeprefix('nonspeech.'):<9} {r['language']}  "
                     f"{r['invented_words']:>3} words  {shown}")
    return lines


def leak_lines(results: list[dict], examples_per_group: int = 3) -> list[str]:
    """Per model, path and language: how many transcripts took terms from
    the prompt, the terms most taken, and a few of those transcripts."""
    groups = defaultdict(list)
    for r in results:
        if r["kind"] == "speech" and "terms" not in r["tags"]:
            groups[(r["model"], r["path"], r["language"])].append(r)
    lines = []
    for key in sorted(groups, key=lambda k: (ALL_MODELS.index(k[0]) if k[0] in ALL_MODELS else 9,
                                             PATH_ORDER.index(k[1]), ["uk", "en"].index(k[2]))):
        items = groups[key]
        leaking = [r for r in items if r["leaks"]]
        if not leaking:
            continue
        terms = defaultdict(int)
        for r in leaking:
            for term in r["leaks"]:
                terms[term] += 1
        top = ", ".join(f"{t} {n}" for t, n in sorted(terms.items(), key=lambda kv: -kv[1])[:8])
        lines.append(f"  {key[0]:<5} {key[1]:<2} {key[2]}: {len(leaking)} of {len(items)} transcripts, "
                     f"{sum(terms.values())} terms ({top})")
        for r in leaking[:examples_per_group]:
            lines.append(f"      {r['clip']}: {json.dumps(r['text'], ensure_ascii=False)[:140]}")
    return lines


def echo_lines(results: list[dict]) -> list[str]:
    return [f"  {r['model']:<5} {r['path']:<2} {r['clip']} ({r['language']}): {r['prompt_run']} prompt words in a row -> "
            f"{json.dumps(r['text'], ensure_ascii=False)[:160]}"
            for r in results if r.get("prompt_run", 0) >= 3]


def russian_lines(results: list[dict], limit: int = 12) -> list[str]:
    counts = defaultdict(lambda: [0, 0])
    examples = []
    for r in results:
        if r["kind"] == "speech" and r["language"] == "uk":
            counts[(r["model"], r["path"])][1] += 1
            if r["russian"]:
                counts[(r["model"], r["path"])][0] += 1
                words = [w for w in r["text"].split() if scoring.has_russian_letters(w)]
                examples.append(f"  {r['model']:<5} {r['path']:<2} {r['clip']}: {' '.join(words)[:120]}")
    lines = [f"  {m:<5} {p:<2} {n} of {total} Ukrainian transcripts" for (m, p), (n, total) in
             sorted(counts.items(), key=lambda kv: (ALL_MODELS.index(kv[0][0]) if kv[0][0] in ALL_MODELS else 9,
                                                   PATH_ORDER.index(kv[0][1])))]
    if examples:
        lines.append(f"  examples ({min(limit, len(examples))} of {len(examples)}):")
        lines.extend(examples[:limit])
    return lines


def path_c_lines(results: list[dict]) -> list[str]:
    lines = []
    for r in results:
        if r["path"] == "c":
            same = "" if r.get("history") in (None, r["text"]) else \
                f"  (history has {json.dumps(r['history'], ensure_ascii=False)[:80]})"
            lines.append(f"  {r['model']:<5} {r['clip']}: {r['seconds']:.1f} s  {r['status']}  "
                         f"{json.dumps(r['text'], ensure_ascii=False)[:120]}{same}")
    return lines


# --- the report ------------------------------------------------------------------

def machine() -> str:
    model = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    return f"{model}, {usable} usable processors (os reports {os.cpu_count()}), {THREADS} whisper threads"


def git_commit() -> str:
    head = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short=12", "HEAD"], stdout=subprocess.PIPE,
                          text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain", "--untracked-files=no"],
                           stdout=subprocess.PIPE, text=True).stdout.strip()
    return head + (" (with uncommitted changes in the checkout)" if dirty else "")


def binary_note(folder: Path, times: dict) -> str:
    where = folder.relative_to(ROOT) if folder.is_relative_to(ROOT) else folder
    built = ", ".join(f"{name} {datetime.datetime.fromtimestamp(t).strftime('%Y-%m-%d %H:%M')}"
                      for name, t in times.items())
    return f"{where}/ ({built})"


def header_lines(harness: Harness, title: str) -> list[str]:
    models = ", ".join(f"{n} {harness.model_sha[n][:12]}" for n in harness.models)
    binaries = ", ".join(f"{p} {'/'.join(sorted(ids))}" for p, ids in sorted(harness.binaries.items()))
    return [
        title,
        f"date: {datetime.datetime.now().astimezone().strftime('%Y-%m-%d %H:%M %Z')}",
        f"machine: {machine()}",
        f"checkout: {git_commit()}; measured the build in {binary_note(harness.build, harness.build_times)}",
        ("uncommitted sources: not known for a build given by --build" if harness.args.build else
         f"uncommitted sources at the start: {', '.join(harness.source_state) or 'none'}"),
        f"binaries (identity per path): {binaries or '-'}",
        f"models (SHA-256): {models}",
        f"corpus: {harness.manifest.get('subset')} {harness.manifest.get('recipe_hash')} ({harness.corpus})",
        f"options: {' '.join(sys.argv[1:]) or '(none)'}",
    ]


DOC_INTRO = """# Recognition accuracy

Measured by `bench/accuracy.py` (`scripts/bench.sh accuracy [options]`) on
the synthetic speech corpus (tests/speech) with real Whisper models (tiny,
base, small converted from openai/whisper-*). Transcripts and references are
normalised the same way before scoring (tests/speech/README.md: case,
punctuation, apostrophes, numbers as digits). The sections below are
replaced by each run of the same kind; the findings at the end are written
by hand.

Paths:

- `a`: whisper.cpp's `whisper-cli` with its defaults (beam search of 5,
  temperature fallback, time stamps, no prompt) on the clean 16 kHz clip.
  This is the reference.
- `a1`: `whisper-cli -bs 1`: greedy decoding, as dictation decodes.
- `b`: `dorvel transcribe` on each rendering of the clip: the speech gate,
  resampling to 16 kHz, the resident engine, greedy decoding, the prompt the
  interface sends (base prompt + the "clean" mode's hint), the "cool" preset
  (CPU).
- `c`: the same dictated through the running application under a private
  display: Control+Space, the clip played into a virtual microphone, Control+
  Space, and the text read back from the xterm it was pasted into.

Columns of the table:

- `variant`: the rendering (`clean16k` 16 kHz mono; `mic48k`, `mic44k` stereo
  as a microphone delivers it; `quiet` 20 dB down; `noise10db` room noise at
  10 dB SNR; `padded` 1.5 s of silence either side).
- `voice`: `all` is every voice of the language together, then each voice
  (a language spoken by one voice only has that voice's row alone).
- `clips`: transcriptions scored. `WER%` / `CER%`: word and character error
  rate over all of them (edits over reference words or characters).
- `dWER`: WER minus path `a`'s WER over the very same sentences and voices,
  in points (the goal for `b`: within 1 point).
- `no text`: clips that gave no text (refused by the speech gate, or failed).
- `ru`: Ukrainian transcripts that contain letters only Russian uses (ы э ъ ё).
- `latin`: Ukrainian transcripts with Latin letters for a sentence whose
  reference has none (the prompt asks for terms in Latin script; here there
  are none to write).
- `leaks`: prompt terms in transcripts of sentences without the `terms` tag
  that the reference does not have (they came from the prompt).
- `echo`: transcripts that repeat three or more prompt words in a row that
  the reference does not have.
- `s/clip`: mean wall time per transcription, model load included for `a` and
  `b` (each is one process), from the second Control+Space to the text for `c`.

The summary gives WER per model and language for each path and variant, and
in brackets the difference to `a` in points.
"""


def replace_section(name: str, body: list[str]):
    begin, end = f"<!-- accuracy:{name} -->", f"<!-- /accuracy:{name} -->"
    text = DOC.read_text() if DOC.exists() else DOC_INTRO
    block = "\n".join([begin, *body, end])
    if begin in text and end in text:
        text = text[:text.index(begin)] + block + text[text.index(end) + len(end):]
    else:
        marker = "\n## Findings"
        at = text.find(marker)
        text = (text.rstrip() + "\n\n" + block + "\n") if at < 0 else \
            text[:at].rstrip() + "\n\n" + block + "\n" + text[at:]
    write_doc(text)


def write_doc(text: str):
    DOC.parent.mkdir(exist_ok=True)
    temporary = DOC.with_name(".accuracy.md.tmp")
    temporary.write_text(text)
    os.replace(temporary, DOC)


def report(harness: Harness, speech: list[dict]) -> list[str]:
    results = scored(harness.results, harness.prompts)
    table, summary = build_table(results, harness.manifest)
    out = header_lines(harness, f"Accuracy run ({harness.args.section})")
    if harness.args.cached_only:
        out.append(f"reported from the cache; {harness.missing} transcriptions of this selection were not there "
                   "and are left out")
    out += ["", "Summary: WER% per model and language (in brackets: points against path a on the same clips)", ""]
    out += build_summary(summary)
    out += ["", "The table", ""] + table
    out += ["", "Non-speech clips (anything written is invented):"] + (nonspeech_lines(results) or ["  (none run)"])
    out += ["", "Prompt terms in transcripts of sentences without the terms tag (per model, path, language; "
                "b and c: every variant together):"] + (leak_lines(results) or ["  none"])
    out += ["", "Transcripts that echo the prompt (3+ prompt words in a row the reference lacks):"] + \
        (echo_lines(results) or ["  none"])
    out += ["", "Letters only Russian uses (ы э ъ ё) in Ukrainian transcripts:"] + (russian_lines(results) or ["  -"])
    if any(r["path"] == "c" for r in results):
        out += ["", "Path c, what arrived in the target:"] + path_c_lines(results)
    failures = [r for r in results if r["status"] == "failed"]
    if failures:
        out += ["", f"Failed runs ({len(failures)}):"] + \
            [f"  {r['model']} {r['path']} {r['clip']}: {r.get('error', '')[:300]!r}" for r in failures[:10]]
    return out


# --- experiments --------------------------------------------------------------

def fitted_audio_ctx(seconds: float) -> int:
    return min(1500, math.ceil(seconds / 30.0 * 1500) + 64)


def prompt_probe(engine: engine_client.Engine, language: str, prompt: str) -> engine_client.Result:
    """How much of a prompt the engine takes, found by the cheapest request
    that still fits it: half a second of silence, a small audio context, one
    decoding pass."""
    silence = engine_client.array.array("f", [0.0] * 8000)
    return engine.transcribe(silence, language, prompt,
                             engine_client.Decode(audio_ctx=64, temperature_increment=0.0))


def probe_cut(engine: engine_client.Engine, language: str, prompt: str, keep: str) -> str:
    """The longest beginning or end of the prompt (whole words) that the
    engine takes in full, whatever it does itself with a longer one."""
    def fits(text: str) -> bool:
        return prompt_probe(engine, language, text).prompt_bytes_used == len(text.encode())

    if fits(prompt):
        return prompt
    words = prompt.split(" ")
    part = (lambda n: " ".join(words[:n])) if keep == "beginning" else (lambda n: " ".join(words[len(words) - n:]))
    low, high = 0, len(words) - 1  # part(low) fits; part(len(words)) does not
    while low < high:
        middle = (low + high + 1) // 2
        if fits(part(middle)):
            low = middle
        else:
            high = middle - 1
    return part(low)


def experiment_configs(name: str, language: str, prompt: str, clip: dict) -> dict:
    """Each configuration: the prompt, the decoding, and where the samples
    come from (None: the clean16k clip itself; else a rendering and how it
    is brought to 16 kHz)."""
    D = engine_client.Decode
    if name == "audio-ctx":
        return {"ctx 0": (prompt, D(), None),
                "ctx fitted": (prompt, D(audio_ctx=fitted_audio_ctx(clip["duration"])), None)}
    if name == "beam":
        return {"beam 1": (prompt, D(), None), "beam 5": (prompt, D(beam_size=5), None)}
    if name == "timestamps":
        return {"timestamps off": (prompt, D(), None), "timestamps on": (prompt, D(timestamps=True), None)}
    if name == "resample":
        configs = {"clean16k": (prompt, D(), None)}
        for variant in ("mic48k", "mic44k"):
            configs[f"{variant} linear"] = (prompt, D(), (variant, "linear"))
            configs[f"{variant} band-limited"] = (prompt, D(), (variant, "band-limited"))
        return configs
    raise ValueError(name)


def read_wav_mono(path: Path):
    """A 16-bit WAV mixed down to mono as the application does (the mean of
    the channels); numpy, rate."""
    import wave

    import numpy as np
    with wave.open(str(path), "rb") as clip:
        if clip.getsampwidth() != 2 or clip.getnframes() > 48000 * 600:
            raise ValueError(f"{path}: not a 16-bit WAV of at most ten minutes")
        channels, rate = clip.getnchannels(), clip.getframerate()
        raw = np.frombuffer(clip.readframes(clip.getnframes()), dtype="<i2").astype(np.float32) / 32768.0
    return np.clip(raw.reshape(-1, channels).mean(axis=1), -1.0, 1.0), rate


def resample_like_product(x, rate: int):
    """audio/samples.cpp's LinearResampler: linear interpolation between the
    two input samples around each output position, no low-pass first."""
    import numpy as np
    step = rate / 16000.0
    length = max(1, round(len(x) * 16000 / rate))
    pos = step * np.arange(length)
    base = pos.astype(np.int64)
    frac = (pos - base).astype(np.float32)
    a = x[np.minimum(base, len(x) - 1)]
    b = x[np.minimum(base + 1, len(x) - 1)]
    return a + (b - a) * frac


def resample_band_limited(x, rate: int):
    """An ideal low-pass at 8 kHz and resampling in one step, in the frequency domain."""
    import numpy as np
    length = max(1, round(len(x) * 16000 / rate))
    spectrum = np.fft.rfft(x.astype(np.float64))[:length // 2 + 1]
    return (np.fft.irfft(spectrum, length) * (length / len(x))).astype(np.float32)


def experiment_samples(harness: Harness, clip: dict, source):
    if source is None:
        return engine_client.read_wav_16k_mono(str(harness.wav(clip)))
    variant, method = source
    rendering = harness.rendering(clip, variant)
    x, rate = read_wav_mono(harness.wav(rendering))
    y = resample_like_product(x, rate) if method == "linear" else resample_band_limited(x, rate)
    return engine_client.array.array("f", y.astype("<f4").tobytes())


def read_vocabulary(path: Path = VOCABULARY_FILE) -> list[str]:
    """The experiment's list: one word or phrase a line, # starts a comment."""
    raw = read_bounded(path, 64 * 1024)
    if raw is None:
        raise SystemExit(f"accuracy: cannot read {path}")
    lines = [line.strip() for line in raw.decode("utf-8").splitlines()]
    return [line for line in lines if line and not line.startswith("#")]


def with_vocabulary(prompt: str, words: list[str]) -> str:
    """The prompt as the core composes it for a dictation with this
    vocabulary (transcription/vocabulary_prompt.cpp): the interface's prompt,
    then the words as a list, the first of the list last, each once in any
    case, at most MAX_VOCABULARY_PROMPT_BYTES of them. The engine then keeps
    the end of a prompt past the model's budget, so the list survives where
    the base prompt's beginning does not."""
    kept, seen, length = [], set(), 0
    for word in words:
        word = word.strip()
        if not word or word.casefold() in seen:
            continue
        cost = len(word.encode()) + 2
        if length + cost > MAX_VOCABULARY_PROMPT_BYTES:
            continue
        seen.add(word.casefold())
        length += cost
        kept.append(word)
    if not kept:
        return prompt.strip()
    listed = ", ".join(reversed(kept))
    return (prompt.strip() + " " if prompt.strip() else "") + listed + ("" if listed.endswith(".") else ".")


def vocabulary_lines(harness: Harness, per_config: dict, words: list[str]) -> list[str]:
    """Per model, language and prompt: recognition of the list's words in the
    sentences that hold them, and list words written into transcripts whose
    reference does not have them."""
    rows = []
    for (model, lang, config), items in sorted(per_config.items(),
                                               key=lambda kv: (ALL_MODELS.index(kv[0][0]) if kv[0][0] in ALL_MODELS
                                                               else 9, ["uk", "en"].index(kv[0][1]), kv[0][2])):
        for group, chosen in (("vocab", [i for i in items if i["vocab"]]), ("other", [i for i in items if not i["vocab"]])):
            if not chosen:
                continue
            expected = sum(i["terms_expected"] for i in chosen)
            found = sum(i["terms_found"] for i in chosen)
            leaking = [i for i in chosen if i["vocab_leaks"]]
            rows.append([model, lang, config, group, len(chosen),
                         fmt(rate(sum(i["word_edits"] for i in chosen), sum(i["words"] for i in chosen))),
                         f"{found}/{expected}" if expected else "-",
                         fmt(100.0 * found / expected) if expected else "-",
                         sum(len(i["vocab_leaks"]) for i in chosen), len(leaking),
                         fmt(sum(i["prompt_tokens"] for i in chosen) / len(chosen), 0)])
    header = ["model", "lang", "prompt", "sentences", "clips", "WER%", "terms", "terms%", "leaks", "leaky clips",
              "prompt tok"]
    out = aligned(header, rows, 4)
    examples = []
    for (model, lang, config), items in sorted(per_config.items()):
        for item in items:
            if item["vocab_leaks"] and len(examples) < 12:
                examples.append(f"  {model} {lang} {config}: {item['clip']}: {', '.join(item['vocab_leaks'])} "
                                f"in {item['text'][:90]!r}")
    if examples:
        out += ["", "List words in transcripts whose reference does not have them (first 12):", *examples]
    return out


def run_experiment(harness: Harness, name: str, speech: list[dict]) -> list[str]:
    args = harness.args
    harness.missing = 0
    # Time stamps matter most past one 30-second window: that experiment takes every length.
    longest = 600.0 if name == "timestamps" else args.max_seconds
    clips = [c for c in speech if c["variant"] == "clean16k" and c["duration"] <= longest]
    if name == "audio-ctx":
        clips = [c for c in clips if 3.0 <= c["duration"] <= 15.0]
    rows = []
    per_config = defaultdict(list)
    vocabulary = read_vocabulary() if name == "vocabulary" else []
    for model in harness.models:
        log = harness.work / f"engine-{model}.log"
        progress(f"accuracy: experiment {name}, {model}, {len(clips)} clips")
        engine = None
        prompts_by_lang: dict[str, dict] = {}
        try:
            for i, clip in enumerate(clips, 1):
                lang = clip["language"]
                default = harness.prompts["prompt"][lang]
                if name == "vocabulary":
                    configs = {"no list": (default, engine_client.Decode(), None),
                               "list": (with_vocabulary(default, vocabulary), engine_client.Decode(), None)}
                elif name == "prompt":
                    if lang not in prompts_by_lang:
                        key = Cache.key(path="prompt-cuts", model=harness.model_sha[model], language=lang,
                                        prompt=default, binary=harness.binary_identity("engine"))
                        cuts = harness.cache.get(key)
                        if cuts is None and args.cached_only:
                            continue
                        if cuts is None:
                            engine = engine or engine_client.Engine(str(harness.engine), str(harness.models[model]),
                                                                    threads=THREADS, log_path=str(log))
                            cuts = {"head": probe_cut(engine, lang, default, "beginning"),
                                    "tail": probe_cut(engine, lang, default, "end")}
                            harness.cache.put(key, cuts)
                        prompts_by_lang[lang] = {"none": "", "default": default, "cut: beginning": cuts["head"],
                                                 "cut: end": cuts["tail"]}
                    configs = {k: (v, engine_client.Decode(), None) for k, v in prompts_by_lang[lang].items()}
                else:
                    configs = experiment_configs(name, lang, default, clip)
                for config, (prompt, decode, source) in configs.items():
                    where = {} if source is None else \
                        {"clip": harness.rendering(clip, source[0])["sha256"], "resampler": source[1]}
                    key = Cache.key(**{"path": "engine", "clip": clip["sha256"], "model": harness.model_sha[model],
                                       "language": lang, "prompt": prompt, "decode": vars(decode), "threads": THREADS,
                                       "binary": harness.binary_identity("engine"), **where})
                    found = harness.cache.get(key)
                    if found is None and args.cached_only:
                        harness.missing += 1
                        continue
                    if found is None:
                        engine = engine or engine_client.Engine(str(harness.engine), str(harness.models[model]),
                                                                threads=THREADS, log_path=str(log))
                        samples = experiment_samples(harness, clip, source)
                        result = engine.transcribe(samples, lang, prompt, decode)
                        found = {"text": result.text.strip(), "wall_ms": result.wall_ms, "encode_ms": result.encode_ms,
                                 "inference_ms": result.inference_ms, "prompt_tokens": result.prompt_tokens,
                                 "prompt_bytes_used": result.prompt_bytes_used, "prompt_bytes": len(prompt.encode())}
                        harness.cache.put(key, found)
                        progress(f"  [{name} {model} {i}/{len(clips)}] {clip['id']} {config}: "
                                 f"{result.wall_ms:.0f} ms {found['text'][:60]!r}")
                    s = scoring.score(clip["text"], found["text"])
                    leaks = [] if "terms" in clip["tags"] else \
                        scoring.leaked_terms(harness.prompts["terms"][lang], clip["text"], found["text"])
                    extra = {}
                    if name == "vocabulary":
                        in_ref = scoring.term_hits(vocabulary, scoring.normalise(clip["text"]))
                        in_text = scoring.term_hits(vocabulary, scoring.normalise(found["text"]))
                        extra = {"vocab": "vocab" in clip["tags"], "clip": clip["id"],
                                 "terms_expected": sum(in_ref.values()),
                                 "terms_found": sum(min(count, in_text.get(term, 0)) for term, count in in_ref.items()),
                                 "vocab_leaks": scoring.leaked_terms(vocabulary, clip["text"], found["text"])}
                    per_config[(model, lang, config)].append({**s, **found, "leaks": leaks, **extra,
                                                              "russian": lang == "uk" and
                                                              scoring.has_russian_letters(found["text"])})
        finally:
            if engine:
                engine.close()
    configs_order = []
    for (_, _, config) in per_config:
        if config not in configs_order:
            configs_order.append(config)
    for (model, lang, config) in sorted(per_config, key=lambda k: (ALL_MODELS.index(k[0]) if k[0] in ALL_MODELS
                                                                   else 9, ["uk", "en"].index(k[1]),
                                                                   configs_order.index(k[2]))):
        items = per_config[(model, lang, config)]
        n = len(items)
        rows.append([model, lang, config, n,
                     fmt(rate(sum(i["word_edits"] for i in items), sum(i["words"] for i in items))),
                     fmt(rate(sum(i["char_edits"] for i in items), sum(i["chars"] for i in items))),
                     fmt(sum(i["wall_ms"] for i in items) / n, 0),
                     fmt(sum(i["encode_ms"] for i in items) / n, 0),
                     fmt(sum(i["inference_ms"] for i in items) / n, 0),
                     fmt(sum(i["prompt_tokens"] for i in items) / n, 0),
                     sum(len(i["leaks"]) for i in items),
                     sum(1 for i in items if i["russian"]) if lang == "uk" else "-"])
    header = ["model", "lang", "config", "clips", "WER%", "CER%", "wall ms", "encode ms", "infer ms",
              "prompt tok", "leaks", "ru"]
    explain = {
        "audio-ctx": "audio_ctx 0 (the whole 30 s window, as dictation does now) against an audio context sized to "
                     "the clip, ceil(seconds / 30 * 1500) + 64; clean16k clips of 3-15 s; greedy, default prompt.",
        "beam": "greedy (beam 1, as dictation does now) against a beam search of 5; clean16k clips up to "
                f"{args.max_seconds:g} s; default prompt, audio_ctx 0.",
        "prompt": "no prompt; the default prompt whole, as the interface sends it (the engine cuts one over the "
                  "model's budget its own way); cut by us to the budget keeping its beginning; and keeping its end; "
                  f"clean16k clips up to {args.max_seconds:g} s; greedy, audio_ctx 0.",
        "timestamps": "decoding without time stamps (as dictation does now) against with them, on the clean16k "
                      "clips whole, however long (whisper.cpp moves through audio past its 30-second window in blind "
                      "steps without them, segment by segment with them); greedy, default prompt, audio_ctx 0.",
        "resample": "the clean16k clip against the mic48k and mic44k renderings of the same take, mixed down and "
                    "brought to 16 kHz by a copy of the application's linear resampler or by an ideal band-limited "
                    f"one; clips up to {args.max_seconds:g} s; greedy, default prompt, audio_ctx 0.",
        "vocabulary": f"the default prompt (\"no list\") against the same with the {len(vocabulary)} words of "
                      "tests/speech/vocabulary.txt composed after it as the core composes a user's vocabulary "
                      f"(\"list\"); clean16k clips up to {args.max_seconds:g} s; greedy, audio_ctx 0. terms: the "
                      "list's words found in the transcripts of sentences that hold them (whole words, normalised); "
                      "leaks: list words in transcripts beyond what their reference has, and the clips with any.",
    }[name]
    out = header_lines(harness, f"Experiment {name}")
    if args.cached_only:
        out.append(f"reported from the cache; {harness.missing} transcriptions of this selection were not there "
                   "and are left out")
    out += ["", explain,
                                                          "wall ms: request to result over the socket; encode ms: "
                                                          "one encoder pass (engine's clock); infer ms: the whole "
                                                          "transcription (engine's clock).", ""]
    out += vocabulary_lines(harness, per_config, vocabulary) if name == "vocabulary" else aligned(header, rows, 3)
    if name == "prompt":
        out += ["", "Prompts given (bytes sent / bytes the engine used, tokens):"]
        for (model, lang, config), items in sorted(per_config.items()):
            if items:
                out.append(f"  {model:<5} {lang} {config:<16} {items[0]['prompt_bytes']:>5} / "
                           f"{items[0]['prompt_bytes_used']:>5} bytes, {items[0]['prompt_tokens']} tokens")
    return out


# --- the live experiment: transcribed while recording against the whole recording ---

def live_voices(manifest: dict, language: str) -> list[str]:
    """The voices the passages are spoken by: the natural ones where a
    language has them (the espeak-ng English voices add nothing the Ukrainian
    ones do not already show), else every voice."""
    voices = [v for v in manifest["voices"] if v["language"] == language]
    neural = [v["name"] for v in voices if v["engine"] != "espeak-ng"]
    return neural or [v["name"] for v in voices]


def usable_processors() -> int:
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


def run_live_experiment(harness: Harness) -> list[str]:
    """Passages of 30-60 s transcribed by `dorvel transcribe` whole and with
    `--live`, same model, language and prompt; error rates of each, and what
    happened at each cut of the live transcription."""
    args = harness.args
    harness.missing = 0
    threads = min(usable_processors(), 4)  # what the application gives the engine here (kMaxWhisperThreads)
    by_lang = {lang: live_passages.passages(str(harness.corpus), harness.manifest, lang,
                                            live_voices(harness.manifest, lang), args.live_passages)
               for lang in args.languages}
    folder = private_dir(harness.work / "live")
    wavs = {}
    for lang, items in by_lang.items():
        for passage in items:
            wavs[passage.id] = folder / f"{passage.id}.wav"
            dictation_audio_write(wavs[passage.id], passage.samples)
    results = defaultdict(list)  # (model, lang) -> per passage {whole, live, passage}
    for model in harness.models:
        homes = {}
        for lang, items in by_lang.items():
            homes[lang] = ProductHome(private_dir(harness.work / f"live-{model}-{lang}"), harness.models[model], lang,
                                      harness.prompts["base"][lang])
            prompt = harness.prompts["prompt"][lang]
            progress(f"accuracy: experiment live, {model}, {lang}, {len(items)} passages")
            for i, passage in enumerate(items, 1):
                got = {}
                for mode in ("whole", "live"):
                    key = Cache.key(path=f"b-{mode}", clip=passage.sha256, model=harness.model_sha[model],
                                    language=lang, prompt=prompt, cpu=True, threads=threads,
                                    binary=harness.binary_identity("b"))
                    got[mode] = harness.cached_run(
                        f"[live {model} {i}/{len(items)}] {passage.id} {passage.voice} {mode}", key,
                        lambda: run_product(harness.dorvel, homes[lang], wavs[passage.id], lang, prompt,
                                            live=mode == "live"))
                if got["whole"] and got["live"]:
                    results[(model, lang)].append({"passage": passage, **got})
    return live_report(harness, by_lang, results, threads)


def dictation_audio_write(path: Path, samples):
    live_passages.dictation_audio.write_wav(str(path), samples)


def live_report(harness: Harness, by_lang: dict, results: dict, threads: int) -> list[str]:
    rows, cut_rows, keep_rows, examples = [], [], [], []
    for (model, lang) in sorted(results, key=lambda k: (ALL_MODELS.index(k[0]) if k[0] in ALL_MODELS else 9,
                                                        ["uk", "en"].index(k[1]))):
        items = results[(model, lang)]
        scores = {mode: [scoring.score(it["passage"].text, it[mode]["text"]) for it in items]
                  for mode in ("whole", "live")}
        wer = {m: rate(sum(s["word_edits"] for s in v), sum(s["words"] for s in v)) for m, v in scores.items()}
        cer = {m: rate(sum(s["char_edits"] for s in v), sum(s["chars"] for s in v)) for m, v in scores.items()}
        seconds = sum(it["passage"].seconds for it in items)
        fallback = sum(1 for it in items if not it["live"]["command"].startswith("live "))
        rows.append([model, lang, len(items), fmt(seconds / len(items), 0), fmt(wer["whole"]), fmt(wer["live"]),
                     fmt(wer["live"] - wer["whole"], signed=True), fmt(cer["whole"]), fmt(cer["live"]),
                     fmt(cer["live"] - cer["whole"], signed=True),
                     fmt(sum(len(it["live"]["pieces"]) for it in items) / len(items)), fallback,
                     fmt(sum(it["whole"]["seconds"] for it in items) / len(items), 1),
                     fmt(sum(it["live"]["seconds"] for it in items) / len(items), 1)])
        cuts = []
        for it in items:
            reports = live_passages.cut_report(it["passage"].text, it["whole"]["text"], it["live"]["pieces"],
                                               it["passage"].spans)
            cuts.extend(reports)
            for report in reports:
                if report.lost or report.doubled:
                    examples.append(f"  {model:<5} {it['passage'].id} ({it['passage'].voice}) cut at "
                                    f"{report.at_sample / 16000:.2f} s{'' if report.in_pause else ' (in a sentence)'}: "
                                    f"lost {report.lost}, doubled {report.doubled}")
        cut_rows.append([model, lang, len(cuts), sum(1 for c in cuts if not c.in_pause),
                         sum(len(c.lost) for c in cuts), sum(len(c.doubled) for c in cuts),
                         sum(c.live_deleted for c in cuts), sum(c.whole_deleted for c in cuts),
                         sum(c.live_inserted for c in cuts), sum(c.whole_inserted for c in cuts)])
        # The first piece of each run loads the model (a new process): left out.
        timed = [p for it in items for p in it["live"]["pieces"][1:]]
        audio = sum((p["end_sample"] - p["begin_sample"]) / 16000 for p in timed)
        engine = sum(p["engine_ms"] / 1000 for p in timed)
        worst = max(((p["engine_ms"] / 1000) / ((p["end_sample"] - p["begin_sample"]) / 16000) for p in timed),
                    default=0.0)
        replays = [live_passages.replay_at_real_time(it["live"]["pieces"], it["passage"].seconds) for it in items]
        behind = max(r[0] for r in replays)
        keep_rows.append([model, lang, len(timed), fmt(audio / len(timed) if timed else None, 1),
                          fmt(engine / audio if audio else None, 2), fmt(worst, 2), fmt(behind, 1),
                          fmt(sum(r[1] for r in replays) / len(replays), 1),
                          "yes" if audio and engine / audio < 1 and behind == 0 else "no"])
    out = header_lines(harness, "Experiment live")
    if harness.args.cached_only:
        out.append(f"reported from the cache; {harness.missing} transcriptions of this selection were not there "
                   "and are left out")
    voices = "; ".join(f"{lang}: {len(items)} passages by {', '.join(sorted({p.voice for p in items}))}"
                       for lang, items in by_lang.items())
    out += ["",
            "Passages of 30-60 s, each a run of one voice's clean16k sentences with pauses of 0.45-1.3 s between "
            f"them ({voices}), transcribed by `dorvel transcribe` whole and with `--live` (cut at its pauses, piece "
            "by piece, each piece with the text before it as context), same model, language and prompt (the "
            f"interface's, \"{DICTATION_MODE}\" mode); {threads} engine threads.",
            "",
            "dWER, dCER: live minus whole, in points (the goal: within 1). pieces: per passage. whole-only: live runs "
            "that gave no text, so the whole file was transcribed instead. s: wall time per passage, model load "
            "included (one process each).",
            ""]
    out += aligned(["model", "lang", "passages", "s long", "WER whole", "WER live", "dWER", "CER whole",
                    "CER live", "dCER", "pieces", "whole-only", "s whole", "s live"], rows, 2)
    out += ["",
            f"At the cuts ({live_passages.WINDOW} reference words either side of each): lost: words the whole "
            "transcript has right and the live one leaves out; doubled: live words the reference lacks that repeat "
            "a word across the cut; then every word left out (deleted) and added (inserted) there, live and whole, "
            "for scale. in a sentence: cuts that fell inside a sentence rather than between two.",
            ""]
    out += aligned(["model", "lang", "cuts", "in a sentence", "lost", "doubled", "deleted live", "deleted whole",
                    "inserted live", "inserted whole"], cut_rows, 2)
    out += ["", "Words lost or doubled at a cut:"] + (examples or ["  none"])
    out += ["",
            "Keeping up with real time while recording: the engine's time for each piece against the piece's length "
            f"(pieces after the first, whose time includes loading the model), {threads} threads on this machine. "
            "engine/audio: over all pieces; worst: the slowest piece; behind: the most the engine was behind when "
            "the user stopped, replaying each passage's pieces at the pace of speech (a piece is ready 0.6 s after "
            "its cut); stop wait: the mean wait from the stop to the text in that replay.",
            ""]
    out += aligned(["model", "lang", "pieces", "s/piece", "engine/audio", "worst", "behind s", "stop wait s",
                    "keeps up"], keep_rows, 2)
    return out


# --- main ---------------------------------------------------------------------------

def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models", help="comma-separated: tiny,base,small (default: all; tiny,base with --quick)")
    parser.add_argument("--paths", default="a,b", help="comma-separated of a (with a1), b, c (default: a,b)")
    parser.add_argument("--languages", default="uk,en")
    parser.add_argument("--voices", help="comma-separated voice names (default: all; one per language with --quick)")
    parser.add_argument("--variants", default=",".join(ALL_VARIANTS), help="renderings for path b")
    parser.add_argument("--tags", help="only sentences with one of these tags")
    parser.add_argument("--limit", type=int, default=0, help="at most N sentences per language")
    parser.add_argument("--quick", action="store_true",
                        help="short sentences, one voice per language, tiny and base: a run of minutes")
    parser.add_argument("--no-greedy", action="store_true", help="path a without the -bs 1 run")
    parser.add_argument("--no-nonspeech", action="store_true", help="leave out the non-speech clips")
    parser.add_argument("--c-models", default="tiny,base", help="models path c dictates with")
    parser.add_argument("--c-sentences", type=int, default=3, help="short sentences per language for path c")
    parser.add_argument("--experiment", choices=EXPERIMENTS, action="append",
                        help="run an experiment through dorvel-engine instead of the paths (may repeat)")
    parser.add_argument("--live-passages", type=int, default=6,
                        help="passages per language for the live experiment (default: 6)")
    parser.add_argument("--max-seconds", type=float, default=30.0,
                        help="longest clip in the experiments (but timestamps, which takes every length)")
    parser.add_argument("--corpus", help="the corpus folder (default: scripts/make-speech-corpus.sh)")
    parser.add_argument("--model-file", action="append", default=[],
                        help="a ggml-<name>.bin to use (default: scripts/fetch-test-models.sh)")
    parser.add_argument("--section", help="the section of docs/accuracy.md to replace (default: quick or full)")
    parser.add_argument("--no-doc", action="store_true", help="do not touch docs/accuracy.md")
    parser.add_argument("--build", help="a folder holding the dorvel and dorvel-engine to measure (default: build/)")
    parser.add_argument("--refresh", action="store_true", help="ignore cached transcriptions")
    parser.add_argument("--cached-only", action="store_true",
                        help="run nothing: report what the cache holds (with --no-doc: a look at a run still going)")
    args = parser.parse_args(argv)
    args.models = (args.models or ("tiny,base" if args.quick else ",".join(ALL_MODELS))).split(",")
    args.paths = args.paths.split(",")
    args.languages = args.languages.split(",")
    args.voices = args.voices.split(",") if args.voices else None
    args.variants = args.variants.split(",")
    args.tags = args.tags.split(",") if args.tags else None
    args.c_models = args.c_models.split(",")
    for name, values, known in (("model", args.models, ALL_MODELS), ("path", args.paths, ALL_PATHS),
                                ("language", args.languages, ["uk", "en"]), ("variant", args.variants, ALL_VARIANTS)):
        unknown = [v for v in values if v not in known]
        if unknown:
            parser.error(f"unknown {name}: {', '.join(unknown)} (known: {', '.join(known)})")
    args.section = args.section or ("quick" if args.quick else "full")
    return args


def main(argv) -> int:
    args = parse_args(argv)
    for needed in (WHISPER_CLI, DORVEL, ENGINE):
        if not os.access(needed, os.X_OK):
            raise SystemExit(f"accuracy: {needed} is missing; run scripts/setup.sh")
    corpus = pin_corpus(Path(args.corpus or run_script("scripts/make-speech-corpus.sh").strip().splitlines()[-1]))
    manifest = load_corpus(corpus)
    models = find_models(args.models, args.model_file)
    prompts = default_prompts()
    speech, nonspeech = select_clips(manifest, args)
    progress(f"accuracy: {len({c['sentence_id'] for c in speech})} sentences, "
             f"{len({(c['sentence_id'], c['voice']) for c in speech})} takes, models {', '.join(models)}")
    harness = Harness(args, corpus, manifest, models, prompts)
    # A stop by signal still reports what was done; the cache keeps the rest.
    def stop(*_):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, stop)
    interrupted = False
    try:
        if args.experiment:
            for name in args.experiment:
                lines = run_live_experiment(harness) if name == "live" else run_experiment(harness, name, speech)
                print("\n".join(lines) + "\n", flush=True)
                if not args.no_doc:
                    replace_section(f"experiment-{name}" + ("" if args.section in ("full", "quick")
                                                            else f"-{args.section}"),
                                    ["", f"## Experiment: {name}", "", "```", *lines, "```", ""])
            return 0
        try:
            harness.run(speech, nonspeech)
        except KeyboardInterrupt:
            interrupted = True
            progress("accuracy: interrupted; reporting what was done")
        lines = report(harness, speech)
        if interrupted:
            lines.insert(1, "INTERRUPTED: the run did not finish; the figures cover what was done")
        print("\n".join(lines), flush=True)
        progress(f"accuracy: {harness.cache.hits} transcriptions came from the cache in {CACHE}")
        if not args.no_doc and not interrupted:
            title = "Quick run" if args.section == "quick" else "Full run" if args.section == "full" \
                else f"Run: {args.section}"
            replace_section(args.section, ["", f"## {title}", "", "```", *lines, "```", ""])
        return 1 if interrupted else 0
    finally:
        harness.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
