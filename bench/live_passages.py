"""Dictation-length passages for the `live` accuracy experiment, and what
happened to the words at the cuts of a live transcription.

A passage is a run of the corpus's sentences by one voice, with pauses of
varied length between them, 30 to 60 s in all: what a user dictates in one
go. Live transcription (`dorvel transcribe --live`) cuts it at its pauses;
the whole transcription (`dorvel transcribe`) hears it in one request. The
live text is aligned to the reference, and so is the whole one, and the
words around each cut are looked at: a reference word that the whole
transcript has right but the live one leaves out next to a cut was lost at
the cut; a word the live transcript has twice across a cut, where the
reference has it once, was doubled.
"""

from __future__ import annotations

import array
import hashlib
import os
import sys
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dictation_audio  # noqa: E402
import scoring  # noqa: E402

RATE = 16000
# Silence after each sentence, in turn: mostly longer than the 480 ms at
# which a recording is cut, some shorter, as when one sentence runs into the
# next.
PAUSES_S = (0.8, 0.45, 1.0, 0.7, 1.3, 0.6)
# The lengths aimed at, in turn; a passage never passes the longest.
TARGETS_S = (35.0, 45.0, 55.0)
LONGEST_S = 60.0
LEAD_S, TAIL_S = 0.4, 0.6  # before the first word and after the last, as a press and a release
# Reference words either side of a cut that count as "at the cut".
WINDOW = 3


@dataclass
class Passage:
    id: str
    language: str
    voice: str
    samples: array.array  # 16-bit, 16 kHz mono
    text: str
    spans: list[tuple[int, int]]  # each sentence's first and last sample
    sentence_ids: list[str] = field(default_factory=list)

    @property
    def seconds(self) -> float:
        return len(self.samples) / RATE

    @property
    def sha256(self) -> str:
        return hashlib.sha256(self.samples.tobytes()).hexdigest()


def passages(corpus: str, manifest: dict, language: str, voices: list[str], count: int) -> list[Passage]:
    """`count` passages of the language, taken from the voices in turn, each
    voice's sentences in corpus order, no sentence used twice."""
    pools = {}
    for voice in voices:
        pools[voice] = sorted((c for c in manifest["clips"] if c["kind"] == "speech" and c["language"] == language
                               and c["voice"] == voice and c["variant"] == "clean16k"
                               and "passage" not in c["tags"]), key=lambda c: c["id"])
    taken = {voice: 0 for voice in voices}
    out: list[Passage] = []
    for n in range(count):
        voice = voices[n % len(voices)]
        pool = pools[voice]
        target = TARGETS_S[n % len(TARGETS_S)]
        samples = array.array("h", bytes(2 * int(LEAD_S * RATE)))
        texts, spans, ids = [], [], []
        while taken[voice] < len(pool):
            clip = pool[taken[voice]]
            pause = PAUSES_S[len(texts) % len(PAUSES_S)]
            if (len(samples) + clip["frames"]) / RATE + TAIL_S > LONGEST_S:
                break
            taken[voice] += 1
            spans.append((len(samples), len(samples) + clip["frames"]))
            samples.extend(dictation_audio._samples(os.path.join(corpus, clip["path"])))
            texts.append(clip["text"])
            ids.append(clip["sentence_id"])
            if len(samples) / RATE >= target - TAIL_S:
                break
            samples.extend(array.array("h", bytes(2 * int(pause * RATE))))
        if len(samples) / RATE < TARGETS_S[0] / 2:
            break  # the voice has run out of sentences
        samples.extend(array.array("h", bytes(2 * int(TAIL_S * RATE))))
        out.append(Passage(f"{language}-live-{n + 1:02d}", language, voice, samples, " ".join(texts), spans, ids))
    return out


def align(reference: list[str], hypothesis: list[str]) -> list[tuple[int | None, int | None]]:
    """A least-edit alignment of two word lists: pairs of (reference index,
    hypothesis index), None on the side that has no word (a deletion or an
    insertion). Ties go to a match or substitution, then to a deletion."""
    rows, cols = len(reference), len(hypothesis)
    cost = [[0] * (cols + 1) for _ in range(rows + 1)]
    for i in range(rows + 1):
        cost[i][0] = i
    for j in range(cols + 1):
        cost[0][j] = j
    for i in range(1, rows + 1):
        for j in range(1, cols + 1):
            cost[i][j] = min(cost[i - 1][j - 1] + (reference[i - 1] != hypothesis[j - 1]),
                             cost[i - 1][j] + 1, cost[i][j - 1] + 1)
    pairs = []
    i, j = rows, cols
    while i or j:
        if i and j and cost[i][j] == cost[i - 1][j - 1] + (reference[i - 1] != hypothesis[j - 1]):
            pairs.append((i - 1, j - 1))
            i, j = i - 1, j - 1
        elif i and cost[i][j] == cost[i - 1][j] + 1:
            pairs.append((i - 1, None))
            i -= 1
        else:
            pairs.append((None, j - 1))
            j -= 1
    return pairs[::-1]


@dataclass
class CutReport:
    """Per cut of one passage (in the order of the cuts)."""
    at_sample: int
    in_pause: bool        # between two sentences, not inside one
    lost: list[str]       # reference words at the cut the live text lacks and the whole text has
    doubled: list[str]    # live words at the cut that repeat a word across it, where the reference has no such word
    live_deleted: int     # reference words at the cut the live text lacks (whatever the whole text did)
    live_inserted: int    # live words at the cut the reference lacks
    whole_deleted: int    # the same two for the whole text, at the same reference words
    whole_inserted: int


def cut_report(reference: str, whole: str, pieces: list[dict], spans: list[tuple[int, int]],
               window: int = WINDOW) -> list[CutReport]:
    """What happened at each cut between the live pieces (dicts with
    begin_sample, end_sample, text), against the reference and the whole
    transcript. `spans` are the sentences' sample ranges in the passage."""
    ref = scoring.normalise(reference)
    whole_words = scoring.normalise(whole)
    live: list[str] = []
    cuts: list[tuple[int, int]] = []  # (live word index, sample)
    for n, piece in enumerate(pieces):
        if n:
            cuts.append((len(live), int(piece["begin_sample"])))
        live.extend(scoring.normalise(piece["text"]))

    live_pairs = align(ref, live)
    whole_pairs = align(ref, whole_words)
    whole_right = {r for r, h in whole_pairs if r is not None and h is not None and ref[r] == whole_words[h]}
    whole_deleted = {r for r, h in whole_pairs if h is None}
    # Where in the reference the whole text inserted words: before which reference word.
    whole_inserted_before = []
    consumed = 0
    for r, h in whole_pairs:
        if r is None:
            whole_inserted_before.append(consumed)
        else:
            consumed = r + 1

    reports = []
    for live_at, sample in cuts:
        # The reference words on either side of the cut: those consumed before
        # the first live word after it, and from the last live word before it.
        before = after = None
        consumed = 0
        for r, h in live_pairs:
            if h is not None and h == live_at - 1:
                before = consumed if r is None else r + 1
            if h is not None and h >= live_at and after is None:
                after = consumed
            if r is not None:
                consumed = r + 1
        before = 0 if before is None else before
        after = len(ref) if after is None else after
        lo, hi = max(0, min(before, after) - window), min(len(ref), max(before, after) + window)
        deleted = [r for r, h in live_pairs if h is None and lo <= r < hi]
        inserted = [h for r, h in live_pairs if r is None and live_at - window <= h < live_at + window]
        doubled = []
        for h in inserted:
            other_side = live[live_at:live_at + window] if h < live_at else live[max(0, live_at - window):live_at]
            if live[h] in other_side:
                doubled.append(live[h])
        reports.append(CutReport(
            at_sample=sample,
            in_pause=not any(start < sample < end for start, end in spans),
            lost=[ref[r] for r in deleted if r in whole_right],
            doubled=doubled,
            live_deleted=len(deleted),
            live_inserted=len(inserted),
            whole_deleted=sum(1 for r in whole_deleted if lo <= r < hi),
            whole_inserted=sum(1 for before_ref in whole_inserted_before if lo <= before_ref <= hi),
        ))
    return reports


def replay_at_real_time(pieces: list[dict], seconds: float, cut_seen_after_s: float = 0.6) -> tuple[float, float]:
    """The pieces' engine times replayed as a recording of `seconds` would
    meet them: each piece waits for its cut to be seen (the pause's end and
    the next look at the recording, `cut_seen_after_s` past the cut) and for
    the piece before it; the last one is asked at the stop. How far behind
    the engine was when the user stopped, and the wait from the stop to the
    text, in seconds."""
    done = 0.0
    for piece in pieces[:-1]:
        start = max(done, piece["end_sample"] / RATE + cut_seen_after_s)
        done = start + piece["engine_ms"] / 1000.0
    behind = max(0.0, done - seconds)
    last = pieces[-1]["engine_ms"] / 1000.0 if pieces else 0.0
    return behind, behind + last
