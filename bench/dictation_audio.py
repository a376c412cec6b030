"""Dictations of a chosen length made from the speech corpus, for the
benchmarks: clean 16 kHz sentences of one voice, one after another with a
pause between them (longer than the 480 ms at which the application cuts a
recording while it is made), padded with silence to the exact length.

    python3 bench/dictation_audio.py CORPUS SECONDS OUT.wav

writes the WAV and prints its reference text.
"""

from __future__ import annotations

import array
import json
import os
import sys
import wave

RATE = 16000
PAUSE_SECONDS = 0.7
# A natural voice with sentences short enough to fill five seconds.
VOICE = "piper-en-us-ljspeech"
FALLBACK_VOICE = "espeak-en-us-m1"


def _sentences(corpus: str, language: str):
    with open(os.path.join(corpus, "manifest.json")) as f:
        clips = json.load(f)["clips"]
    for voice in (VOICE, FALLBACK_VOICE):
        chosen = [c for c in clips if c.get("kind") == "speech" and c.get("language") == language
                  and c.get("voice") == voice and c.get("variant") == "clean16k"
                  and "passage" not in c.get("tags", [])]
        if chosen:
            return sorted(chosen, key=lambda c: c["id"])
    raise ValueError(f"{corpus}: no clean 16 kHz {language} sentences")


def _samples(path: str) -> array.array:
    with wave.open(path, "rb") as clip:
        if clip.getframerate() != RATE or clip.getnchannels() != 1 or clip.getsampwidth() != 2:
            raise ValueError(f"{path}: not 16-bit 16 kHz mono")
        raw = array.array("h", clip.readframes(clip.getnframes()))
    if sys.byteorder != "little":
        raw.byteswap()
    return raw


def make(corpus: str, seconds: float, language: str = "en") -> tuple[array.array, str]:
    """16-bit samples of exactly `seconds` and the text spoken in them."""
    total = int(seconds * RATE)
    pause = array.array("h", bytes(2 * int(PAUSE_SECONDS * RATE)))
    out, texts = array.array("h"), []
    sentences = _sentences(corpus, language)
    # Shortest first for a short dictation, so one sentence fits in five
    # seconds with room for the pause; the corpus order otherwise.
    if seconds < 10:
        sentences = sorted(sentences, key=lambda c: c["duration"])
    at = 0
    while True:
        clip = sentences[at % len(sentences)]
        at += 1
        if len(out) + clip["frames"] + len(pause) > total:
            if texts or at > len(sentences):
                break
            continue
        out.extend(_samples(os.path.join(corpus, clip["path"])))
        out.extend(pause)
        texts.append(clip["text"])
    out.extend(array.array("h", bytes(2 * (total - len(out)))))
    return out, " ".join(texts)


def write_wav(path: str, samples: array.array):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    with os.fdopen(fd, "wb") as f, wave.open(f, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        data = array.array("h", samples)
        if sys.byteorder != "little":
            data.byteswap()
        out.writeframes(data.tobytes())


def as_floats(samples: array.array) -> array.array:
    return array.array("f", (value / 32768.0 for value in samples))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: dictation_audio.py CORPUS SECONDS OUT.wav")
    samples, text = make(sys.argv[1], float(sys.argv[2]))
    write_wav(sys.argv[3], samples)
    print(text)
