"""Scoring of transcripts against the corpus's references.

Both sides are normalised the same way (tests/speech/README.md): case folded,
apostrophes folded to one, punctuation dropped but for apostrophes and dots
inside a word, and numbers brought to one form (digits, whatever a model or a
typist wrote: "fourteenth", "14th" and "14" are all "14"; "15:30" and
"п’ятнадцятій тридцять" are both "15 30"). Error rates are edit distances
over words and over characters.
"""

from __future__ import annotations

import re
import unicodedata

APOSTROPHES = "’ʼ`'‘ʹ′"
RUSSIAN_ONLY = set("ыэъёЫЭЪЁ")

# --- number words ---------------------------------------------------------
# Each word form maps to (value, class). Classes say what may follow inside
# one number: "twenty one" is 21 but "seven forty-five" is 7 and 45, and
# "п’ятнадцятій тридцять" is 15 and 30.
UNIT, TEEN, TEN, HUNDREDS, TIMES100, TIMES1000 = "unit", "teen", "ten", "hundreds", "x100", "x1000"
_FOLLOWS = {
    None: {UNIT, TEEN, TEN, HUNDREDS, TIMES100, TIMES1000},
    UNIT: {TIMES100, TIMES1000},
    TEEN: {TIMES100, TIMES1000},
    TEN: {UNIT, TIMES1000},
    HUNDREDS: {UNIT, TEEN, TEN, TIMES1000},
    TIMES1000: {UNIT, TEEN, TEN, HUNDREDS},
}

_CARDINALS: dict[str, tuple[int, str]] = {}
_ORDINALS: dict[str, tuple[int, str]] = {}


def _class_of(value: int) -> str:
    return UNIT if value < 10 else TEEN if value < 20 else TEN if value < 100 else HUNDREDS


def _add(table, words, value, cls=None):
    for word in words.split():
        table[word] = (value, cls or _class_of(value))


def _english():
    units = "zero one two three four five six seven eight nine".split()
    teens = "ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen".split()
    tens = "twenty thirty forty fifty sixty seventy eighty ninety".split()
    for i, word in enumerate(units):
        _add(_CARDINALS, word, i)
    for i, word in enumerate(teens):
        _add(_CARDINALS, word, 10 + i)
        _add(_ORDINALS, word + "th", 10 + i)
    _ORDINALS["twelfth"] = (12, TEEN)
    for i, word in enumerate(tens):
        _add(_CARDINALS, word, 20 + 10 * i)
        _add(_ORDINALS, word[:-1] + "ieth", 20 + 10 * i)
    for word, value in {"first": 1, "second": 2, "third": 3, "fourth": 4, "fifth": 5, "sixth": 6, "seventh": 7,
                        "eighth": 8, "ninth": 9}.items():
        _add(_ORDINALS, word, value)
    _add(_CARDINALS, "hundred", 100, TIMES100)
    _add(_CARDINALS, "thousand", 1000, TIMES1000)
    _add(_ORDINALS, "hundredth", 100, TIMES100)
    _add(_ORDINALS, "thousandth", 1000, TIMES1000)


_UK_ORDINAL_ENDINGS = "ий а е ого ому ій у ої им их ім і".split()
_UK_SOFT_ENDINGS = "ій я є ього ьому ю ьої ім іх і".split()


def _ukrainian():
    a = "'"
    cardinal_forms = {
        1: "один одна одне одного одному одній одним одну одні однієї одною",
        2: "два дві двох двом двома",
        3: "три трьох трьом трьома",
        4: "чотири чотирьох чотирьом чотирма",
        5: f"п{a}ять п{a}яти п{a}ятьох п{a}ятьом п{a}ятьма",
        6: "шість шести шістьох шістьом шістьма",
        7: "сім семи сімох сімом сьома сімома",
        8: "вісім восьми вісьмох вісьмом вісьма вісьмома",
        9: f"дев{a}ять дев{a}яти дев{a}ятьох дев{a}ятьом дев{a}ятьма",
        40: "сорок сорока",
        90: f"дев{a}яносто дев{a}яноста",
        100: "сто ста",
        200: "двісті двохсот двомстам",
        300: "триста трьохсот",
        400: "чотириста чотирьохсот",
        500: f"п{a}ятсот п{a}ятисот",
        600: "шістсот шестисот",
        700: "сімсот семисот",
        800: "вісімсот восьмисот",
        900: f"дев{a}ятсот дев{a}ятисот",
    }
    for value, words in cardinal_forms.items():
        _add(_CARDINALS, words, value)
    # "-надцять" and "-дцять" numbers: десять, десяти, десятьох, десятий ...
    soft = {10: "десят", 11: "одинадцят", 12: "дванадцят", 13: "тринадцят", 14: "чотирнадцят",
            15: f"п{a}ятнадцят", 16: "шістнадцят", 17: "сімнадцят", 18: "вісімнадцят", 19: f"дев{a}ятнадцят",
            20: "двадцят", 30: "тридцят"}
    for value, stem in soft.items():
        _add(_CARDINALS, " ".join(stem + ending for ending in ("ь", "и", "ьох", "ьом", "ьма", "ома")), value)
        _add(_ORDINALS, " ".join(stem + ending for ending in _UK_ORDINAL_ENDINGS), value)
    for value, stem in {50: f"п{a}ятдесят", 60: "шістдесят", 70: "сімдесят", 80: "вісімдесят"}.items():
        _add(_CARDINALS, " ".join(stem + ending for ending in ("", "и", "ьох", "ьма")), value)
        _add(_ORDINALS, " ".join(stem + ending for ending in _UK_ORDINAL_ENDINGS), value)
    ordinal_stems = {1: "перш", 2: "друг", 4: "четверт", 5: f"п{a}ят", 6: "шост", 7: "сьом", 8: "восьм",
                     9: f"дев{a}ят", 40: "сороков", 90: f"дев{a}яност", 100: "сот", 1000: "тисячн"}
    for value, stem in ordinal_stems.items():
        cls = TIMES1000 if value == 1000 else None
        _add(_ORDINALS, " ".join(stem + ending for ending in _UK_ORDINAL_ENDINGS), value, cls)
    _add(_ORDINALS, " ".join("трет" + ending for ending in _UK_SOFT_ENDINGS), 3)
    _add(_CARDINALS, "тисяча тисячі тисяч тисячу тисячею тисячам тисячами", 1000, TIMES1000)


_english()
_ukrainian()
# Words that are both (a cardinal form and an ordinal one) are read as
# cardinals: "сьома" (seven o'clock / the seventh) keeps one value anyway.
for _word in set(_CARDINALS) & set(_ORDINALS):
    del _ORDINALS[_word]


def _numbers_to_digits(words: list[str]) -> list[str]:
    out: list[str] = []
    total = current = 0
    last = None
    active = False

    def flush():
        nonlocal total, current, last, active
        if active:
            out.append(str(total + current))
        total = current = 0
        last = None
        active = False

    for index, word in enumerate(words):
        ordinal = word in _ORDINALS
        entry = _ORDINALS.get(word) or _CARDINALS.get(word)
        if entry is None:
            # "two hundred and forty": the "and" belongs to the number.
            if word == "and" and last in (HUNDREDS, TIMES1000) and active and index + 1 < len(words):
                nxt = _CARDINALS.get(words[index + 1]) or _ORDINALS.get(words[index + 1])
                if nxt and nxt[1] in (UNIT, TEEN, TEN):
                    continue
            flush()
            out.append(word)
            continue
        value, cls = entry
        if active and (cls not in _FOLLOWS[last] or (cls == TIMES100 and current % 100 != current)
                       or (cls == TIMES1000 and total > 0)):
            flush()
        if cls == TIMES100:
            current = (current or 1) * 100
            last = HUNDREDS
        elif cls == TIMES1000:
            total += (current or 1) * 1000
            current = 0
            last = TIMES1000
        else:
            current += value
            last = cls
        active = True
        if ordinal:
            flush()
    flush()
    return out


# --- the normaliser ---------------------------------------------------------

_APOSTROPHE_RE = re.compile(f"[{re.escape(APOSTROPHES)}]")
_MONEY_RE = re.compile(r"\$\s?(\d[\d,]*(?:\.\d+)?)")
_DOLLARS_CENTS_RE = re.compile(r"\b(\d+) dollars? and (\d{1,2}) cents?\b")
_THOUSANDS_RE = re.compile(r"(?<=\d)[,\u00a0\u202f ](?=\d{3}(?!\d))")
_TIME_RE = re.compile(r"(?<!\d)(\d{1,3})[:.](\d{2})(?!\d)")
_AM_PM_DOTS_RE = re.compile(r"(?<![^\W\d_])([ap])\.\s?m\.?(?![^\W\d_])")
_AM_PM_JOINED_RE = re.compile(r"(\d)([ap]m)\b")
_AM_PM_SPACED_RE = re.compile(r"(\d\s+)([ap])\s+m\b")
_ORDINAL_SUFFIX_RE = re.compile(r"\b(\d+)(?:st|nd|rd|th)\b")
_UK_SUFFIX_RE = re.compile(r"(\d+)-[^\W\d_]+")
_NOT_KEPT_RE = re.compile(r"[^\w'.\s]")
_LOOSE_DOT_RE = re.compile(r"(?<!\w)\.|\.(?!\w)")
_LOOSE_APOSTROPHE_RE = re.compile(r"(?<![^\W_])'|'(?![^\W_])")


def normalise(text: str) -> list[str]:
    """The words of a transcript or a reference, in the scoring form."""
    text = unicodedata.normalize("NFC", text).lower()
    text = _APOSTROPHE_RE.sub("'", text)
    text = _MONEY_RE.sub(lambda m: m.group(1) + " dollars", text)
    text = text.replace("грн", "гривень") if re.search(r"\bгрн\b", text) else text
    text = _THOUSANDS_RE.sub("", text)
    text = _AM_PM_DOTS_RE.sub(r"\1m", text)
    text = _AM_PM_JOINED_RE.sub(r"\1 \2", text)
    text = _ORDINAL_SUFFIX_RE.sub(r"\1", text)
    text = _UK_SUFFIX_RE.sub(r"\1", text)
    text = _TIME_RE.sub(r"\1 \2", text)
    text = text.replace("_", " ")
    text = _NOT_KEPT_RE.sub(" ", text)
    text = _LOOSE_DOT_RE.sub(" ", text)
    text = _LOOSE_APOSTROPHE_RE.sub(" ", text)
    words = _numbers_to_digits(text.split())
    joined = _DOLLARS_CENTS_RE.sub(lambda m: f"{m.group(1)} {int(m.group(2)):02d} dollars", " ".join(words))
    return _AM_PM_SPACED_RE.sub(r"\1\2m", joined).split()


def edit_distance(reference, hypothesis) -> int:
    """Levenshtein distance over two sequences (words or characters)."""
    if len(reference) < len(hypothesis):
        reference, hypothesis = hypothesis, reference
    previous = list(range(len(hypothesis) + 1))
    for i, ref_item in enumerate(reference, 1):
        current = [i]
        for j, hyp_item in enumerate(hypothesis, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ref_item != hyp_item)))
        previous = current
    return previous[-1]


def score(reference: str, hypothesis: str) -> dict:
    """Word and character edits of one transcript, and the lengths they are rated against."""
    ref_words, hyp_words = normalise(reference), normalise(hypothesis)
    ref_chars, hyp_chars = " ".join(ref_words), " ".join(hyp_words)
    return {
        "word_edits": edit_distance(ref_words, hyp_words),
        "words": len(ref_words),
        "char_edits": edit_distance(ref_chars, hyp_chars),
        "chars": len(ref_chars),
    }


def has_russian_letters(text: str) -> bool:
    return any(ch in RUSSIAN_ONLY for ch in text)


def has_latin(text: str) -> bool:
    return any("a" <= ch <= "z" for ch in text.lower())


def term_hits(terms: list[str], words: list[str]) -> dict[str, int]:
    """How often each term occurs in the words; a longer term wins where two
    overlap ("Windows build" is not also "Windows")."""
    patterns = sorted({tuple(normalise(t)): t for t in terms if normalise(t)}.items(), key=lambda kv: -len(kv[0]))
    hits: dict[str, int] = {}
    i = 0
    while i < len(words):
        for pattern, term in patterns:
            if tuple(words[i:i + len(pattern)]) == pattern:
                hits[term] = hits.get(term, 0) + 1
                i += len(pattern)
                break
        else:
            i += 1
    return hits


def leaked_terms(terms: list[str], reference: str, hypothesis: str) -> list[str]:
    """Prompt terms that the transcript has more often than the reference: they came from the prompt."""
    in_ref = term_hits(terms, normalise(reference))
    leaked = []
    for term, count in term_hits(terms, normalise(hypothesis)).items():
        leaked.extend([term] * max(0, count - in_ref.get(term, 0)))
    return leaked


def longest_prompt_run(prompt: str, reference: str, hypothesis: str) -> int:
    """The longest run of consecutive prompt words in the transcript that the reference lacks."""
    prompt_words, ref_words, hyp_words = normalise(prompt), normalise(reference), normalise(hypothesis)

    def grams(words, n):
        return {tuple(words[i:i + n]) for i in range(len(words) - n + 1)}

    best = 0
    for n in range(1, min(len(prompt_words), len(hyp_words)) + 1):
        shared = grams(hyp_words, n) & grams(prompt_words, n)
        if not shared:
            break
        if shared - grams(ref_words, n):
            best = n
    return best
