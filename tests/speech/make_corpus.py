#!/usr/bin/env python3
"""Renders the speech corpus described by recipe.json and the sentence files.

The corpus lives in a cache folder named after a hash of everything that
shapes its audio (recipe, selected sentences, this program, the versions of
the speech engines), so a second run with nothing changed only checks that
the folder is complete and prints it. A folder is built under a temporary
name and renamed into place, so a reader never sees half a corpus.

Prints the corpus folder on stdout; everything else goes to stderr.
"""

from __future__ import annotations

import argparse
import csv
import fcntl
import hashlib
import importlib.metadata
import io
import json
import math
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import wave
from dataclasses import dataclass
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
RECIPE_PATH = HERE / "recipe.json"
SENTENCE_FILES = {"uk": HERE / "sentences.uk.tsv", "en": HERE / "sentences.en.tsv"}

# Bounds on what is read: our own files are small, and a manifest or voice
# config that is far larger than ours could ever be is not ours.
MAX_RECIPE_BYTES = 1 << 20
MAX_SENTENCE_FILE_BYTES = 1 << 20
MAX_SENTENCES_PER_LANGUAGE = 500
MAX_TEXT_CHARS = 2000
MAX_MANIFEST_BYTES = 32 << 20
MAX_VOICE_CONFIG_BYTES = 1 << 20
MAX_VOICE_MODEL_BYTES = 400 << 20
MAX_WAV_BYTES = 256 << 20
MAX_ENGINE_OUTPUT_BYTES = 64 << 20
ENGINE_TIMEOUT_S = 120
LOCK_TIMEOUT_S = 3600

MANIFEST_FORMAT = 1
KNOWN_TAGS = {
    "short", "passage", "numbers", "dates", "times", "names", "places", "terms", "question",
    "chat", "mail", "notes", "terminal", "editor", "vocab",
}
ID_PATTERN = re.compile(r"^(uk|en)-[0-9]{3}$")
NAME_PATTERN = re.compile(r"^[a-z0-9][a-z0-9-]{0,63}$")
RANDOM_OPS = {"RandomNormalLike", "RandomNormal", "RandomUniformLike", "RandomUniform"}


class CorpusError(Exception):
    pass


def log(message: str) -> None:
    print(f"make_corpus: {message}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------- reading


def read_bounded(path: Path, limit: int) -> bytes:
    """Reads a regular file that is no larger than limit, not through a symlink."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError as error:
        raise CorpusError(f"cannot open {path}: {error.strerror}") from None
    with os.fdopen(fd, "rb") as handle:
        info = os.fstat(handle.fileno())
        if not stat.S_ISREG(info.st_mode):
            raise CorpusError(f"{path} is not a regular file")
        if info.st_size > limit:
            raise CorpusError(f"{path} is {info.st_size} bytes, more than the {limit} allowed")
        data = handle.read(limit + 1)
    if len(data) > limit:
        raise CorpusError(f"{path} grew past {limit} bytes while being read")
    return data


def read_json(path: Path, limit: int):
    try:
        return json.loads(read_bounded(path, limit).decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise CorpusError(f"{path} is not valid JSON: {error}") from None


@dataclass
class Sentence:
    id: str
    language: str
    tags: list[str]
    text: str
    speak: str  # what the voice is given; the text is what a typist would write


def load_sentences(language: str, path: Path) -> list[Sentence]:
    raw = read_bounded(path, MAX_SENTENCE_FILE_BYTES).decode("utf-8")
    rows = list(csv.reader(io.StringIO(raw), delimiter="\t", quoting=csv.QUOTE_NONE))
    if not rows or rows[0] != ["id", "tags", "text", "speak"]:
        raise CorpusError(f"{path}: the first line must be the header id, tags, text, speak")
    sentences, seen = [], set()
    for number, row in enumerate(rows[1:], start=2):
        if not row:
            continue
        if len(row) != 4:
            raise CorpusError(f"{path}:{number}: expected 4 tab-separated columns, found {len(row)}")
        sid, tags_field, text, speak = (cell.strip() for cell in row)
        if not ID_PATTERN.match(sid) or not sid.startswith(language + "-"):
            raise CorpusError(f"{path}:{number}: id {sid!r} is not of the form {language}-NNN")
        if sid in seen:
            raise CorpusError(f"{path}:{number}: id {sid} appears twice")
        seen.add(sid)
        tags = [tag for tag in tags_field.split(",") if tag]
        unknown = set(tags) - KNOWN_TAGS
        if unknown:
            raise CorpusError(f"{path}:{number}: unknown tags {sorted(unknown)}")
        if not text or len(text) > MAX_TEXT_CHARS or len(speak) > MAX_TEXT_CHARS:
            raise CorpusError(f"{path}:{number}: text must be 1 to {MAX_TEXT_CHARS} characters")
        sentences.append(Sentence(sid, language, tags, text, speak or text))
    if len(sentences) > MAX_SENTENCES_PER_LANGUAGE:
        raise CorpusError(f"{path}: more than {MAX_SENTENCES_PER_LANGUAGE} sentences")
    return sentences


def load_recipe() -> tuple[dict, bytes]:
    raw = read_bounded(RECIPE_PATH, MAX_RECIPE_BYTES)
    try:
        recipe = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise CorpusError(f"{RECIPE_PATH} is not valid JSON: {error}") from None
    if not isinstance(recipe, dict) or recipe.get("format") != 1:
        raise CorpusError(f"{RECIPE_PATH}: not a recipe of format 1")
    required = {
        "speech": ["peak_dbfs", "trim_below_dbfs", "edge_silence_s", "right_channel_db", "sentence_gap_s"],
        "voices": ["name", "engine", "language"],
        "variants": ["name", "sample_rate", "channels"],
        "nonspeech": ["name", "kind", "duration_s", "seed"],
        "nonspeech_format": ["sample_rate", "channels"],
        "subsets": [],
    }
    engine_fields = {
        "espeak-ng": ["espeak_voice", "words_per_minute", "pitch"],
        "piper": ["repo", "revision", "model", "model_sha256", "config_sha256", "seed"],
    }
    for section, keys in required.items():
        items = recipe.get(section)
        if isinstance(items, dict) and section in ("speech", "nonspeech_format", "subsets"):
            items = [items]
        if not isinstance(items, list) or not all(isinstance(item, dict) for item in items):
            raise CorpusError(f"{RECIPE_PATH}: {section!r} is missing or not of the expected shape")
        for item in items:
            wanted = keys + (engine_fields.get(item.get("engine"), []) if section == "voices" else [])
            missing = [key for key in wanted if key not in item]
            if missing:
                raise CorpusError(f"{RECIPE_PATH}: {section} entry {item.get('name', '')!r} lacks {missing}")
    for name, rule in recipe["subsets"].items():
        if not isinstance(rule, dict) or not isinstance(rule.get("engines"), list):
            raise CorpusError(f"{RECIPE_PATH}: subset {name!r} must list its engines")
    names = [v["name"] for v in recipe["voices"]] + [v["name"] for v in recipe["variants"]]
    names += [n["name"] for n in recipe["nonspeech"]]
    for name in names:
        if not NAME_PATTERN.match(name):
            raise CorpusError(f"{RECIPE_PATH}: name {name!r} is not a plain lower-case name")
    if len(set(names)) != len(names):
        raise CorpusError(f"{RECIPE_PATH}: voice, variant and non-speech names must be distinct")
    for voice in recipe["voices"]:
        if voice["engine"] not in ("espeak-ng", "piper") or voice["language"] not in SENTENCE_FILES:
            raise CorpusError(f"{RECIPE_PATH}: voice {voice['name']} has an unknown engine or language")
    return recipe, raw


# ---------------------------------------------------------------- planning


@dataclass
class Plan:
    subset: str
    recipe: dict
    voices: list[dict]
    sentences: dict[str, list[Sentence]]
    tools: dict[str, str]
    hash: str = ""
    clips: int = 0


def package_version(name: str) -> str:
    try:
        return importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        return "absent"


def espeak_version() -> str:
    try:
        result = subprocess.run(["espeak-ng", "--version"], capture_output=True, timeout=30, check=False)
    except FileNotFoundError:
        raise CorpusError("espeak-ng is not installed (scripts/make-speech-corpus.sh installs it)") from None
    return result.stdout.decode("utf-8", "replace").strip()[:200]


def fold_apostrophes(text: str) -> str:
    return re.sub("[\u2019\u02bc`]", "'", text.lower())


def check_term_tags(sentences: list[Sentence], terms: list[str], path: Path) -> None:
    """A sentence holding a word of the default prompts must say so, or the
    harness would take that word in its transcript for prompt leakage."""
    patterns = [(term, re.compile(r"(?<!\w)" + re.escape(fold_apostrophes(term)) + r"(?!\w)")) for term in terms]
    for sentence in sentences:
        if "terms" in sentence.tags:
            continue
        text = fold_apostrophes(sentence.text)
        found = [term for term, pattern in patterns if pattern.search(text)]
        if found:
            raise CorpusError(f"{path}: {sentence.id} contains prompt terms {found} but is not tagged terms")


def make_plan(subset: str) -> Plan:
    recipe, raw = load_recipe()
    if subset not in recipe["subsets"]:
        raise CorpusError(f"unknown subset {subset!r}; the recipe has {sorted(recipe['subsets'])}")
    rule = recipe["subsets"][subset]
    voices = [v for v in recipe["voices"] if v["engine"] in rule["engines"]]
    wanted = set(rule.get("tags_any") or [])
    sentences = {}
    for language, path in SENTENCE_FILES.items():
        rows = load_sentences(language, path)
        check_term_tags(rows, recipe.get("prompt_terms", []), path)
        sentences[language] = [s for s in rows if not wanted or wanted & set(s.tags)]
    tools = {"espeak-ng": espeak_version(), "numpy": np.__version__}
    if any(v["engine"] == "piper" for v in voices):
        for package in ("piper-tts", "onnxruntime", "onnx"):
            tools[package] = package_version(package)
    plan = Plan(subset, recipe, voices, sentences, tools)
    digest = hashlib.sha256()
    for part in (
        raw,
        subset.encode(),
        json.dumps({lang: [s.__dict__ for s in rows] for lang, rows in sentences.items()},
                   sort_keys=True, ensure_ascii=False).encode(),
        json.dumps(tools, sort_keys=True).encode(),
        Path(__file__).read_bytes(),
    ):
        digest.update(hashlib.sha256(part).digest())
    plan.hash = digest.hexdigest()[:16]
    per_voice = {v["name"]: len(sentences[v["language"]]) for v in voices}
    plan.clips = sum(per_voice.values()) * len(recipe["variants"]) + len(recipe["nonspeech"])
    return plan


def derived_seed(*parts) -> int:
    """A seed for one clip that depends only on what names it, so a clip sounds
    the same in every subset and whatever order clips are built in."""
    text = "/".join(str(p) for p in parts).encode()
    return int.from_bytes(hashlib.sha256(text).digest()[:4], "little") & 0x7FFFFF


# ---------------------------------------------------------------- signal helpers


def db_to_gain(db: float) -> float:
    return 10.0 ** (db / 20.0)


def dbfs(value: float) -> float:
    return 20.0 * math.log10(value) if value > 0 else -math.inf


def peak_of(x: np.ndarray) -> float:
    return float(np.max(np.abs(x))) if x.size else 0.0


def rms_of(x: np.ndarray) -> float:
    return float(np.sqrt(np.mean(np.square(x, dtype=np.float64)))) if x.size else 0.0


def fast_length(n: int) -> int:
    """The smallest length of at least n whose only prime factors are 2, 3
    and 5: numpy's FFT is many times slower on lengths with large factors."""
    best = 1 << max(0, (n - 1).bit_length())
    power5 = 1
    while power5 < best:
        power35 = power5
        while power35 < best:
            size = power35
            while size < n:
                size *= 2
            best = min(best, size)
            power35 *= 3
        power5 *= 5
    return best


def resample(x: np.ndarray, rate_in: int, rate_out: int) -> np.ndarray:
    """Band-limited resampling in the frequency domain. The clips start and end
    in silence, so treating them as periodic costs nothing; a short cosine
    taper below the lower Nyquist frequency keeps the ringing of a brick-wall
    cut out of the silent margins. The input is padded with silence to a
    length that maps to a whole number of output samples and factors well."""
    if rate_in == rate_out:
        return x.astype(np.float64)
    n = x.shape[0]
    step = rate_in // math.gcd(rate_in, rate_out)
    n_in = step * fast_length(-(-n // step))
    n_out = n_in * rate_out // rate_in
    spectrum = np.fft.rfft(x.astype(np.float64), n_in)
    bins_out = n_out // 2 + 1
    resized = np.zeros(bins_out, dtype=np.complex128)
    keep = min(bins_out, spectrum.shape[0])
    resized[:keep] = spectrum[:keep]
    freqs = np.arange(bins_out) * (rate_out / n_out)
    cutoff = min(rate_in, rate_out) / 2.0
    start = 0.92 * cutoff
    taper = np.ones(bins_out)
    band = (freqs > start) & (freqs < cutoff)
    taper[band] = 0.5 * (1.0 + np.cos(np.pi * (freqs[band] - start) / (cutoff - start)))
    taper[freqs >= cutoff] = 0.0
    out = np.fft.irfft(resized * taper, n_out) * (n_out / n_in)
    return out[: int(round(n * rate_out / rate_in))]


def trim_to_speech(x: np.ndarray, rate: int, threshold_dbfs: float, margin_s: float) -> np.ndarray:
    """Cuts the engine's leading and trailing silence down to a fixed margin."""
    frame = max(1, rate // 100)
    frames = x.shape[0] // frame
    if frames == 0:
        raise CorpusError("the voice produced no audio")
    energy = np.sqrt(np.mean(np.square(x[: frames * frame].reshape(frames, frame)), axis=1))
    active = np.nonzero(energy > db_to_gain(threshold_dbfs))[0]
    if active.size == 0:
        raise CorpusError("the voice produced only silence")
    first, last = active[0] * frame, (active[-1] + 1) * frame
    margin = int(round(margin_s * rate))
    body = x[first:last]
    return np.concatenate([np.zeros(margin), body, np.zeros(margin)])


def normalise_peak(x: np.ndarray, peak_dbfs: float) -> np.ndarray:
    peak = peak_of(x)
    if peak <= 1e-9:
        raise CorpusError("the voice produced only silence")
    return x * (db_to_gain(peak_dbfs) / peak)


def shaped_noise(rng: np.random.Generator, frames: int, rate: int, gain_of_freq) -> np.ndarray:
    """White Gaussian noise coloured by a magnitude response, at unit RMS."""
    size = fast_length(frames)
    spectrum = np.fft.rfft(rng.standard_normal(size))
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    coloured = np.fft.irfft(spectrum * gain_of_freq(freqs), size)[:frames]
    return coloured / max(rms_of(coloured), 1e-12)


def room_spectrum(freqs: np.ndarray) -> np.ndarray:
    # Pink below a gentle roll-off at 6 kHz (a furnished room absorbs the
    # highs), no rumble under 30 Hz, and a broad bump near 120 Hz where
    # ventilation and distant traffic sit.
    f = np.maximum(freqs, 1.0)
    pink = 1.0 / np.sqrt(np.maximum(f, 40.0) / 40.0)
    highcut = 1.0 / (1.0 + (f / 6000.0) ** 2)
    lowcut = (f / 30.0) ** 2 / (1.0 + (f / 30.0) ** 2)
    bump = 1.0 + 1.5 * np.exp(-(np.log(f / 120.0) ** 2) / (2 * 0.35**2))
    return pink * highcut * lowcut * bump


def room_noise(rng: np.random.Generator, frames: int, rate: int) -> np.ndarray:
    """Stereo room noise at unit RMS: a shared part (the room) and a part of
    each channel's own (the capsule and preamp)."""
    common = shaped_noise(rng, frames, rate, room_spectrum)
    left = shaped_noise(rng, frames, rate, room_spectrum)
    right = shaped_noise(rng, frames, rate, room_spectrum)
    stereo = np.stack([0.6 * common + 0.8 * left, 0.6 * common + 0.8 * right], axis=1)
    return stereo / rms_of(stereo)


def to_stereo(x: np.ndarray, right_db: float) -> np.ndarray:
    return np.stack([x, x * db_to_gain(right_db)], axis=1)


def to_int16(x: np.ndarray) -> np.ndarray:
    return np.clip(np.rint(x * 32767.0), -32768, 32767).astype("<i2")


# ---------------------------------------------------------------- engines


def parse_wav_bytes(data: bytes) -> tuple[int, int, np.ndarray]:
    """The rate, channel count and int16 samples of a PCM WAV held in memory.
    espeak-ng writes its stream with placeholder sizes, so the data chunk runs
    to the end of what it wrote."""
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise CorpusError("the voice did not produce a WAV stream")
    pos, rate, channels, bits = 12, 0, 0, 0
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = pos + 8
        if chunk == b"fmt ":
            fmt = data[body:body + 16]
            if len(fmt) < 16 or int.from_bytes(fmt[0:2], "little") != 1:
                raise CorpusError("the voice's WAV stream is not PCM")
            channels = int.from_bytes(fmt[2:4], "little")
            rate = int.from_bytes(fmt[4:8], "little")
            bits = int.from_bytes(fmt[14:16], "little")
        elif chunk == b"data":
            if bits != 16 or channels < 1 or rate < 8000:
                raise CorpusError(f"unexpected WAV format from the voice: {rate} Hz, {channels} ch, {bits} bit")
            end = len(data) if size >= len(data) - body else body + size
            end -= (end - body) % (2 * channels)
            samples = np.frombuffer(data[body:end], dtype="<i2").reshape(-1, channels)
            return rate, channels, samples
        pos = body + size + (size & 1)
    raise CorpusError("the voice's WAV stream has no data")


def render_espeak(voice: dict, text: str) -> tuple[np.ndarray, int]:
    command = [
        "espeak-ng", "-b", "1", "-v", voice["espeak_voice"],
        "-s", str(int(voice["words_per_minute"])), "-p", str(int(voice["pitch"])),
        "-g", str(int(voice.get("word_gap_10ms", 0))), "--stdout",
    ]
    try:
        result = subprocess.run(command, input=text.encode("utf-8"), capture_output=True,
                                timeout=ENGINE_TIMEOUT_S, check=False)
    except subprocess.TimeoutExpired:
        raise CorpusError(f"espeak-ng took longer than {ENGINE_TIMEOUT_S} s") from None
    if result.returncode != 0:
        raise CorpusError(f"espeak-ng failed: {result.stderr.decode('utf-8', 'replace')[:300]}")
    if len(result.stdout) > MAX_ENGINE_OUTPUT_BYTES:
        raise CorpusError("espeak-ng produced far more audio than any sentence needs")
    rate, _, samples = parse_wav_bytes(result.stdout)
    return samples[:, 0].astype(np.float64) / 32768.0, rate


class PiperVoiceEngine:
    """One piper voice whose random draws are seeded per clip.

    The model draws its noise with RandomNormalLike nodes, and onnxruntime
    seeds those only through the node's own seed attribute; a generator that
    lives in a session also carries state from clip to clip. So each clip sets
    the seeds in the graph and gets a session of its own."""

    def __init__(self, voice: dict, model_path: Path, config_path: Path, threads: int):
        import onnx
        from piper.config import PiperConfig

        self.voice = voice
        self.threads = threads
        config = read_json(config_path, MAX_VOICE_CONFIG_BYTES)
        self.config = PiperConfig.from_dict(config)
        self.model = onnx.load(str(model_path))
        self.random_nodes = [n for n in self._nodes(self.model.graph) if n.op_type in RANDOM_OPS]

    @classmethod
    def _nodes(cls, graph):
        for node in graph.node:
            yield node
            for attribute in node.attribute:
                if attribute.HasField("g"):
                    yield from cls._nodes(attribute.g)
                for sub in attribute.graphs:
                    yield from cls._nodes(sub)

    def render(self, text: str, seed: int, gap_s: float, threshold_dbfs: float) -> tuple[np.ndarray, int]:
        import onnxruntime
        from onnx import helper
        from piper import PiperVoice, SynthesisConfig

        for index, node in enumerate(self.random_nodes):
            kept = [a for a in node.attribute if a.name != "seed"]
            del node.attribute[:]
            node.attribute.extend(kept)
            node.attribute.append(helper.make_attribute("seed", float(seed + index)))
        options = onnxruntime.SessionOptions()
        options.intra_op_num_threads = self.threads
        options.inter_op_num_threads = 1
        options.log_severity_level = 3
        session = onnxruntime.InferenceSession(self.model.SerializeToString(), sess_options=options,
                                               providers=["CPUExecutionProvider"])
        piper_voice = PiperVoice(config=self.config, session=session)
        rate = self.config.sample_rate
        settings = SynthesisConfig(length_scale=float(self.voice.get("length_scale", 1.0)))
        parts = []
        for phonemes in piper_voice.phonemize(text):
            if not phonemes:
                continue
            audio = np.asarray(piper_voice.phoneme_ids_to_audio(piper_voice.phonemes_to_ids(phonemes), settings),
                               dtype=np.float64).reshape(-1)
            peak = peak_of(audio)
            if peak <= 1e-9:
                continue
            # Each sentence comes with its own silences; between sentences we
            # put one pause of a fixed length, as a reader takes a breath.
            parts.append(trim_to_speech(audio / peak, rate, threshold_dbfs, 0.0))
            parts.append(np.zeros(int(round(gap_s * rate))))
        if not parts:
            raise CorpusError(f"piper voice {self.voice['name']} produced no audio")
        return np.concatenate(parts[:-1]), rate


def fetch_piper_voice(voice: dict) -> tuple[Path, Path]:
    """Downloads (or finds in the hub's cache) one voice's model and config,
    pinned to a revision and checked against the recipe's digests."""
    from huggingface_hub import hf_hub_download

    paths = []
    for filename, digest_key, limit in (
        (voice["model"] + ".json", "config_sha256", MAX_VOICE_CONFIG_BYTES),
        (voice["model"], "model_sha256", MAX_VOICE_MODEL_BYTES),
    ):
        # The hub's cache links each snapshot file to a blob; the blob is what
        # is checked and read.
        path = Path(hf_hub_download(voice["repo"], filename, revision=voice["revision"])).resolve(strict=True)
        size = path.stat().st_size
        if size > limit:
            raise CorpusError(f"{filename} from the hub is {size} bytes, more than the {limit} allowed")
        digest = hashlib.sha256()
        with open(path, "rb") as handle:
            for block in iter(lambda: handle.read(1 << 20), b""):
                digest.update(block)
        if digest.hexdigest() != voice[digest_key]:
            raise CorpusError(f"{filename} from the hub does not match the recipe's digest "
                              f"({digest.hexdigest()} instead of {voice[digest_key]})")
        paths.append(path)
    return paths[1], paths[0]


def load_piper_voices(voices: list[dict], threads: int) -> tuple[dict, list[dict]]:
    """The piper voices that can be had, and for the others why not."""
    engines, skipped = {}, []
    unreachable: dict[str, str] = {}  # the hub's client retries for a minute; once per repository is enough
    for voice in voices:
        if voice["engine"] != "piper":
            continue
        if voice["repo"] in unreachable:
            skipped.append({"voice": voice["name"], "reason": unreachable[voice["repo"]]})
            continue
        try:
            import huggingface_hub  # noqa: F401
            import onnx  # noqa: F401
            import piper  # noqa: F401
        except ImportError as error:
            skipped.append({"voice": voice["name"], "reason": f"a package is missing: {error.name}"})
            continue
        try:
            model_path, config_path = fetch_piper_voice(voice)
        except CorpusError:
            raise
        except Exception as error:  # the hub's client raises many kinds for "not reachable"
            reason = (f"the model hub could not be reached or refused: {type(error).__name__}: "
                      f"{str(error).splitlines()[0][:200] if str(error) else ''}")
            unreachable[voice["repo"]] = reason
            skipped.append({"voice": voice["name"], "reason": reason})
            continue
        engines[voice["name"]] = PiperVoiceEngine(voice, model_path, config_path, threads)
    reasons: dict[str, list[str]] = {}
    for item in skipped:
        reasons.setdefault(item["reason"], []).append(item["voice"])
    for reason, names in reasons.items():
        log(f"skipping the piper voice(s) {', '.join(names)}: {reason}")
    return engines, skipped


# ---------------------------------------------------------------- non-speech


def make_nonspeech(spec: dict, rate: int, channels: int) -> np.ndarray:
    rng = np.random.default_rng(int(spec["seed"]))
    frames = int(round(float(spec["duration_s"]) * rate))
    kind = spec["kind"]
    floor = lambda: room_noise(rng, frames, rate) * db_to_gain(-68.0)  # noqa: E731
    if kind == "silence":
        # Triangular dither of one step of 16-bit: what an idle converter gives.
        lsb = 1.0 / 32767.0
        out = (rng.random((frames, 2)) - rng.random((frames, 2))) * lsb
    elif kind == "room":
        out = room_noise(rng, frames, rate) * db_to_gain(float(spec["rms_dbfs"]))
    elif kind == "hum":
        t = np.arange(frames) / rate
        f0 = float(spec["fundamental_hz"])
        # Mains hum through a cheap supply: the odd harmonics stand out.
        levels = [1.0, 0.3, 0.6, 0.15, 0.35, 0.1, 0.2, 0.05, 0.1]
        phases = rng.uniform(0, 2 * np.pi, len(levels))
        mono = sum(a * np.sin(2 * np.pi * f0 * (k + 1) * t + p) for k, (a, p) in enumerate(zip(levels, phases)))
        mono *= db_to_gain(float(spec["rms_dbfs"])) / rms_of(mono)
        out = to_stereo(mono, -1.0) + floor()
    elif kind == "keyboard":
        clicks = keyboard_clicks(rng, frames, rate)
        # Through the air and a microphone a click loses its top octave.
        size = fast_length(frames)
        gain = 1.0 / (1.0 + (np.fft.rfftfreq(size, 1.0 / rate) / 7000.0) ** 2)
        clicks = np.fft.irfft(np.fft.rfft(clicks, size, axis=0) * gain[:, None], size, axis=0)[:frames]
        out = clicks + floor()
    elif kind == "breathing":
        out = breathing(rng, frames, rate, float(spec["peak_dbfs"])) + floor()
    else:
        raise CorpusError(f"unknown non-speech kind {kind!r}")
    if kind == "keyboard":
        out *= db_to_gain(float(spec["peak_dbfs"])) / peak_of(out)
    if channels == 1:
        out = out.mean(axis=1)
    return out


def keyboard_clicks(rng: np.random.Generator, frames: int, rate: int) -> np.ndarray:
    """Typing: each key a press and a quieter release, a few keys to a word,
    a longer pause now and then, each key a little left or right."""
    out = np.zeros((frames, 2))
    click_len = int(0.012 * rate)
    t = np.arange(click_len) / rate

    def click(strength: float) -> np.ndarray:
        burst = rng.standard_normal(click_len) * np.exp(-t / 0.0015)
        ring = np.sin(2 * np.pi * rng.uniform(1800, 4200) * t) * np.exp(-t / 0.003)
        shape = np.diff(burst + 0.6 * ring, prepend=0.0)  # drop the thump, keep the tick
        return strength * shape / peak_of(shape)

    position, keys_in_word, word_length = 0.3, 0, int(rng.integers(3, 9))
    keys_since_pause = 0
    while True:
        start = int(position * rate)
        if start + int(0.2 * rate) >= frames:
            break
        strength = rng.uniform(0.35, 1.0)
        pan = rng.uniform(-0.6, 0.6)
        gains = np.array([1.0 - max(pan, 0.0), 1.0 + min(pan, 0.0)])
        for offset, level in ((0, strength), (int(rng.uniform(0.06, 0.11) * rate), 0.45 * strength)):
            piece = click(level)
            out[start + offset:start + offset + click_len] += piece[:, None] * gains[None, :]
        keys_in_word += 1
        keys_since_pause += 1
        position += rng.uniform(0.11, 0.26)
        if keys_in_word >= word_length:
            position += rng.uniform(0.12, 0.35)
            keys_in_word, word_length = 0, int(rng.integers(3, 9))
        if keys_since_pause >= int(rng.integers(25, 40)):
            position += rng.uniform(0.9, 1.8)
            keys_since_pause = 0
    return out


def breathing(rng: np.random.Generator, frames: int, rate: int, peak_dbfs: float) -> np.ndarray:
    """Breaths near a microphone: noise bursts with a slow rise and fall,
    the inhale brighter than the exhale, a pause after each."""
    out = np.zeros((frames, 2))
    inhale = lambda f: np.exp(-(np.log(np.maximum(f, 1.0) / 1400.0) ** 2) / (2 * 0.6**2))  # noqa: E731
    exhale = lambda f: np.exp(-(np.log(np.maximum(f, 1.0) / 600.0) ** 2) / (2 * 0.7**2))  # noqa: E731
    position = rng.uniform(0.2, 0.6)
    while True:
        for spectrum, low, high, level in ((inhale, 0.8, 1.3, 0.7), (exhale, 1.1, 1.8, 1.0)):
            length = int(rng.uniform(low, high) * rate)
            start = int(position * rate)
            if start + length >= frames:
                peak = peak_of(out)
                return out * (db_to_gain(peak_dbfs) / peak) if peak > 0 else out
            u = np.linspace(0.0, 1.0, length)
            envelope = np.sin(np.pi * u ** 0.7) ** 2
            burst = shaped_noise(rng, length, rate, spectrum) * envelope * level
            out[start:start + length] += to_stereo(burst, -1.0)
            position += length / rate + rng.uniform(0.15, 0.45)
        position += rng.uniform(0.7, 1.4)


# ---------------------------------------------------------------- writing


def write_wav(path: Path, samples: np.ndarray, rate: int) -> dict:
    data = to_int16(samples)
    channels = 1 if data.ndim == 1 else data.shape[1]
    path.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    with os.fdopen(fd, "wb") as handle:
        with wave.open(handle, "wb") as out:
            out.setnchannels(channels)
            out.setsampwidth(2)
            out.setframerate(rate)
            out.writeframes(data.tobytes())
    as_float = data.astype(np.float64) / 32767.0
    return {
        "sample_rate": rate,
        "channels": channels,
        "frames": int(data.shape[0]),
        "duration": round(data.shape[0] / rate, 4),
        "peak_dbfs": round(dbfs(peak_of(as_float)), 2),
        "rms_dbfs": round(dbfs(rms_of(as_float)), 2),
        "sha256": hashlib.sha256(path.read_bytes()).hexdigest(),
    }


def speech_variants(base: np.ndarray, rate: int, recipe: dict, clip_key: str):
    """Yields (variant, samples, sample rate) for one rendered sentence."""
    right_db = float(recipe["speech"]["right_channel_db"])
    peak_dbfs = float(recipe["speech"]["peak_dbfs"])
    by_rate: dict[int, np.ndarray] = {}

    def at(target: int) -> np.ndarray:
        # Each rate is brought to the same peak: going down to 16 kHz drops
        # the highs that some voices peak in.
        if target not in by_rate:
            by_rate[target] = normalise_peak(resample(base, rate, target), peak_dbfs)
        return by_rate[target]

    for variant in recipe["variants"]:
        target, channels = int(variant["sample_rate"]), int(variant["channels"])
        x = at(target)
        y = to_stereo(x, right_db) if channels == 2 else x
        if "gain_db" in variant:
            y = y * db_to_gain(float(variant["gain_db"]))
        if "noise" in variant:
            if variant["noise"] != "room":
                raise CorpusError(f"unknown noise {variant['noise']!r}")
            rng = np.random.default_rng(derived_seed(variant["seed"], clip_key))
            noise = room_noise(rng, y.shape[0], target)
            if channels == 1:
                noise = noise.mean(axis=1)
            speech_power = np.mean(np.square(y))
            noise *= math.sqrt(speech_power / 10.0 ** (float(variant["snr_db"]) / 10.0)) / rms_of(noise)
            y = y + noise
            # Speech and noise peaks can meet: scale the mix down as a whole,
            # which leaves the ratio as it is.
            ceiling = db_to_gain(-1.0)
            if peak_of(y) > ceiling:
                y = y * (ceiling / peak_of(y))
        if "pad_s" in variant:
            pad = np.zeros((int(round(float(variant["pad_s"]) * target)),) + y.shape[1:])
            y = np.concatenate([pad, y, pad])
        yield variant, y, target


def build(plan: Plan, folder: Path, threads: int) -> dict:
    recipe = plan.recipe
    speech = recipe["speech"]
    clips, skipped = [], []
    engines, skipped = load_piper_voices(plan.voices, threads)
    started = time.monotonic()
    for voice in plan.voices:
        if voice["engine"] == "piper" and voice["name"] not in engines:
            continue
        voice_started = time.monotonic()
        for sentence in plan.sentences[voice["language"]]:
            clip_key = f"{sentence.id}/{voice['name']}"
            if voice["engine"] == "espeak-ng":
                raw, rate = render_espeak(voice, sentence.speak)
            else:
                raw, rate = engines[voice["name"]].render(
                    sentence.speak, derived_seed(voice["seed"], sentence.id),
                    float(speech["sentence_gap_s"]), float(speech["trim_below_dbfs"]))
            base = normalise_peak(raw, float(speech["peak_dbfs"]))
            base = trim_to_speech(base, rate, float(speech["trim_below_dbfs"]), float(speech["edge_silence_s"]))
            for variant, samples, target in speech_variants(base, rate, recipe, clip_key):
                relative = Path(sentence.language) / voice["name"] / variant["name"] / f"{sentence.id}.wav"
                info = write_wav(folder / relative, samples, target)
                clips.append({
                    "id": f"{sentence.id}.{voice['name']}.{variant['name']}",
                    "kind": "speech",
                    "sentence_id": sentence.id,
                    "language": sentence.language,
                    "voice": voice["name"],
                    "engine": voice["engine"],
                    "variant": variant["name"],
                    "path": str(relative),
                    "text": sentence.text,
                    "tags": sentence.tags,
                    **info,
                })
        log(f"{voice['name']}: {len(plan.sentences[voice['language']])} sentences "
            f"in {time.monotonic() - voice_started:.1f} s")
    fmt = recipe["nonspeech_format"]
    for spec in recipe["nonspeech"]:
        samples = make_nonspeech(spec, int(fmt["sample_rate"]), int(fmt["channels"]))
        relative = Path("nonspeech") / f"{spec['name']}.wav"
        info = write_wav(folder / relative, samples, int(fmt["sample_rate"]))
        clips.append({
            "id": f"nonspeech.{spec['name']}",
            "kind": "nonspeech",
            "sentence_id": "",
            "language": "",
            "voice": "",
            "engine": "",
            "variant": spec["name"],
            "path": str(relative),
            "text": "",
            "tags": [],
            **info,
        })
    log(f"built {len(clips)} clips in {time.monotonic() - started:.1f} s")
    return {
        "format": MANIFEST_FORMAT,
        "recipe_hash": plan.hash,
        "subset": plan.subset,
        "complete": not skipped,
        "skipped": skipped,
        "tools": plan.tools,
        "notes": recipe["notes"],
        "voices": [{k: v for k, v in voice.items()} for voice in plan.voices],
        "variants": recipe["variants"],
        "clips": clips,
    }


# ---------------------------------------------------------------- the cache


def cache_root() -> Path:
    configured = os.environ.get("DORVEL_SPEECH_CACHE")
    if configured:
        return Path(configured).expanduser()
    base = os.environ.get("XDG_CACHE_HOME") or str(Path.home() / ".cache")
    return Path(base) / "dorvel" / "speech"


def ensure_private_dir(path: Path) -> None:
    """The cache folder must be ours alone: a folder someone else can write to
    could have clips swapped under a test."""
    try:
        path.mkdir(mode=0o700, parents=True, exist_ok=True)
        info = os.lstat(path)
    except OSError as error:
        raise CorpusError(f"cannot make the cache folder {path}: {error.strerror}") from None
    if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode):
        raise CorpusError(f"the cache folder {path} is not a plain folder")
    if info.st_uid != os.geteuid():
        raise CorpusError(f"the cache folder {path} belongs to another user")
    if info.st_mode & 0o022:
        raise CorpusError(f"the cache folder {path} can be written by others; make it 0700")


def read_manifest(folder: Path) -> dict | None:
    path = folder / "manifest.json"
    try:
        info = os.lstat(folder)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(info.st_mode) or not stat.S_ISDIR(info.st_mode):
        raise CorpusError(f"{folder} is not a plain folder")
    if not path.exists():
        return None
    manifest = read_json(path, MAX_MANIFEST_BYTES)
    if not isinstance(manifest, dict) or manifest.get("format") != MANIFEST_FORMAT:
        return None
    return manifest


def manifest_files_present(folder: Path, manifest: dict) -> bool:
    for clip in manifest.get("clips", []):
        try:
            info = os.lstat(folder / clip["path"])
        except (OSError, KeyError, TypeError):
            return False
        expected = 44 + int(clip["frames"]) * int(clip["channels"]) * 2
        if not stat.S_ISREG(info.st_mode) or info.st_size != expected:
            return False
    return True


def write_manifest(folder: Path, manifest: dict) -> None:
    fd = os.open(folder / "manifest.json", os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        json.dump(manifest, handle, ensure_ascii=False, indent=1)
        handle.write("\n")
        handle.flush()
        os.fsync(handle.fileno())


class HashLock:
    """One builder per recipe hash at a time; a second waits and then finds
    the folder the first one made."""

    def __init__(self, root: Path, name: str):
        self.path = root / f".{name}.lock"

    def __enter__(self):
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        self.handle = os.fdopen(fd, "r+")
        deadline = time.monotonic() + LOCK_TIMEOUT_S
        told = False
        while True:
            try:
                fcntl.flock(self.handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise CorpusError(f"another build of this corpus held {self.path} for over an hour") from None
                if not told:
                    log("another build of this corpus is running; waiting for it")
                    told = True
                time.sleep(0.5)

    def __exit__(self, *exc):
        self.handle.close()


def corpus(subset: str, force: bool, threads: int) -> Path:
    plan = make_plan(subset)
    root = cache_root()
    ensure_private_dir(root)
    final = root / plan.hash
    with HashLock(root, plan.hash):
        existing = None if force else read_manifest(final)
        if existing is not None and manifest_files_present(final, existing):
            if existing.get("complete"):
                return final
            # Built before without some voices: worth a rebuild only once they
            # can be had. A hub that is still out of reach leaves it as it is.
            missing = [v for v in plan.voices if v["name"] in {s["voice"] for s in existing.get("skipped", [])}]
            engines, still = load_piper_voices(missing, threads)
            if still:
                log(f"the corpus in {final} still lacks {len(still)} voice(s); using it as it is")
                return final
        for stale in root.glob(f".{plan.hash}.*-*"):
            shutil.rmtree(stale, ignore_errors=True)
        log(f"building the {subset!r} corpus ({plan.clips} clips planned) in {final}")
        building = Path(tempfile.mkdtemp(prefix=f".{plan.hash}.build-", dir=root))
        try:
            manifest = build(plan, building, threads)
            write_manifest(building, manifest)
            if os.path.lexists(final):
                retired = root / f".{plan.hash}.old-{os.getpid()}"
                os.rename(final, retired)
                os.rename(building, final)
                shutil.rmtree(retired, ignore_errors=True)
            else:
                os.rename(building, final)
        finally:
            if building.exists():
                shutil.rmtree(building, ignore_errors=True)
    return final


def prune(keep: Path, subset: str) -> None:
    """Removes the folders of the same subset built from other recipes, unless
    a build of one is running; the other subsets' folders stay."""
    root = keep.parent
    for entry in sorted(root.iterdir()):
        if entry == keep or not re.fullmatch(r"[0-9a-f]{16}", entry.name):
            continue
        if stat.S_ISLNK(os.lstat(entry).st_mode):
            continue
        try:
            manifest = read_manifest(entry)
        except CorpusError:
            manifest = None
        if manifest is None or manifest.get("subset") != subset:
            continue
        lock = root / f".{entry.name}.lock"
        fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        with os.fdopen(fd, "r+") as handle:
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                log(f"keeping {entry}: a build of it is running")
                continue
            shutil.rmtree(entry)
            os.unlink(lock)
            log(f"removed {entry}")


# ---------------------------------------------------------------- checking


def read_wav(path: Path) -> tuple[int, np.ndarray]:
    data = read_bounded(path, MAX_WAV_BYTES)
    with wave.open(io.BytesIO(data), "rb") as handle:
        if handle.getsampwidth() != 2:
            raise CorpusError(f"{path} is not 16-bit")
        rate, channels = handle.getframerate(), handle.getnchannels()
        samples = np.frombuffer(handle.readframes(handle.getnframes()), dtype="<i2")
    return rate, samples.reshape(-1, channels).astype(np.float64) / 32767.0


def fitted_snr(mix: np.ndarray, speech: np.ndarray) -> float:
    """The SNR of a mix against its clean speech, whatever the mix's overall
    gain: fit the speech into the mix and call the rest noise."""
    scale = float(np.sum(mix * speech) / np.sum(speech * speech))
    residual = mix - scale * speech
    return 10.0 * math.log10(np.sum((scale * speech) ** 2) / np.sum(residual**2))


def check(folder: Path, show: int) -> int:
    """Listens by numbers: formats, levels, durations, the SNR of the noisy
    variants measured on the files, and the padding. Returns the problem count."""
    manifest = read_manifest(folder)
    if manifest is None:
        raise CorpusError(f"{folder} has no readable manifest")
    variants = {v["name"]: v for v in manifest["variants"]}
    clips = manifest["clips"]
    by_id = {c["id"]: c for c in clips}
    problems: list[str] = []
    rows = []
    shown: dict[tuple[str, str], str] = {}

    def problem(clip, message):
        problems.append(f"{clip['id']}: {message}")

    for clip in clips:
        rate, samples = read_wav(folder / clip["path"])
        if (rate, samples.shape[1], samples.shape[0]) != (clip["sample_rate"], clip["channels"], clip["frames"]):
            problem(clip, "the file's format or length differs from the manifest")
            continue
        if hashlib.sha256(read_bounded(folder / clip["path"], MAX_WAV_BYTES)).hexdigest() != clip["sha256"]:
            problem(clip, "the file's digest differs from the manifest")
        peak, rms = dbfs(peak_of(samples)), dbfs(rms_of(samples))
        duration = samples.shape[0] / rate
        extra = ""
        if clip["kind"] == "speech":
            variant = variants[clip["variant"]]
            if (rate, samples.shape[1]) != (variant["sample_rate"], variant["channels"]):
                problem(clip, "sample rate or channels differ from the variant")
            sibling = by_id[f"{clip['sentence_id']}.{clip['voice']}.mic48k"]
            if clip["variant"] in ("clean16k", "mic48k", "mic44k", "padded"):
                if not -3.0 <= peak <= -1.0:
                    problem(clip, f"peak {peak:.2f} dBFS is outside -3..-1")
            if clip["variant"] == "quiet":
                expected = sibling["peak_dbfs"] + float(variant["gain_db"])
                if abs(peak - expected) > 0.3:
                    problem(clip, f"peak {peak:.2f} dBFS, expected {expected:.2f}")
            if clip["variant"] == "noise10db":
                _, clean = read_wav(folder / sibling["path"])
                snr = fitted_snr(samples, clean)
                extra = f"snr {snr:5.2f} dB"
                if abs(snr - float(variant["snr_db"])) > 0.3:
                    problem(clip, f"SNR {snr:.2f} dB, expected {variant['snr_db']}")
                if peak > -0.9:
                    problem(clip, f"peak {peak:.2f} dBFS leaves no headroom")
            if clip["variant"] == "padded":
                pad = int(round(float(variant["pad_s"]) * rate))
                edges = np.concatenate([samples[:pad], samples[-pad:]])
                if peak_of(edges) > 0 or samples.shape[0] != sibling["frames"] + 2 * pad:
                    problem(clip, "the padding is not silence of the stated length")
            if clip["variant"] == "clean16k":
                if "short" in clip["tags"] and not 3.0 <= duration <= 6.0:
                    problem(clip, f"a short clip lasts {duration:.2f} s, not 3-6 s")
                if "passage" in clip["tags"] and not 30.0 <= duration <= 55.0:
                    problem(clip, f"a passage lasts {duration:.2f} s, not about 40 s")
            key = (clip["language"], clip["voice"])
            if "short" in clip["tags"]:
                shown.setdefault(key, clip["sentence_id"])
            if show and shown.get(key) == clip["sentence_id"]:
                rows.append((clip["id"], rate, samples.shape[1], duration, peak, rms, extra))
        else:
            if abs(duration - 10.0) > 0.01 or samples.shape[1] != 2 or rate != 48000:
                problem(clip, "non-speech clips are 10 s of 48 kHz stereo")
            if clip["variant"] == "silence" and peak > -85.0:
                problem(clip, f"silence peaks at {peak:.1f} dBFS")
            if clip["variant"] != "silence" and (rms < -80.0 or peak > -1.0):
                problem(clip, f"level {rms:.1f} dBFS RMS, peak {peak:.1f} dBFS is not what the recipe asks")
            rows.append((clip["id"], rate, samples.shape[1], duration, peak, rms, ""))
    if show:
        print(f"{'clip':<44} {'rate':>6} {'ch':>2} {'dur s':>6} {'peak':>7} {'rms':>7}", file=sys.stderr)
        for clip_id, rate, channels, duration, peak, rms, extra in rows:
            print(f"{clip_id:<44} {rate:>6} {channels:>2} {duration:6.2f} {peak:7.2f} {rms:7.2f}  {extra}",
                  file=sys.stderr)
    for line in problems:
        log(f"problem: {line}")
    log(f"checked {len(clips)} clips in {folder}: {len(problems)} problem(s)")
    return len(problems)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--subset", default="full", help="which part of the recipe to build: full (default) or tests")
    parser.add_argument("--check", action="store_true",
                        help="afterwards, measure every clip and print a few; exits 1 on any problem")
    parser.add_argument("--force", action="store_true", help="build again even when the folder is complete")
    parser.add_argument("--prune", action="store_true", help="remove this subset's folders built from other recipes")
    parser.add_argument("--threads", type=int, default=2, help="threads for the neural voices (default 2)")
    args = parser.parse_args()
    os.umask(0o077)
    try:
        folder = corpus(args.subset, args.force, max(1, min(args.threads, 16)))
        if args.prune:
            prune(folder, args.subset)
        if args.check and check(folder, show=1):
            print(folder)
            return 1
    except CorpusError as error:
        log(f"error: {error}")
        return 2
    print(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
