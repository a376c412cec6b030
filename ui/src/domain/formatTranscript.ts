// Reshapes what the transcriber returned into the text the chosen mode wants.
// Word boundaries are Unicode-aware: a letter, digit or underscore of any script
// counts as part of a word, so Cyrillic words are matched as whole words too.
import type { Language } from "../i18n/texts";
import type { ModeKey } from "./presets";

const WORD_CHAR = "[\\p{L}\\p{N}_]";
const WORD_START = `(?<!${WORD_CHAR})`;
const WORD_END = `(?!${WORD_CHAR})`;

const RUSSIAN_SPELLING_FIXES: ReadonlyArray<readonly [string, string]> = [
  ["пофиксити", "пофіксити"],
  ["зафиксити", "зафіксити"],
  ["багфикс", "багфікс"],
  ["хотфикс", "хотфікс"],
  ["фиксити", "фіксити"],
  ["фиксов", "фіксів"],
  ["фиксы", "фікси"],
  ["фикс", "фікс"],
];

const RUSSIAN_LETTER_FIXES: Readonly<Record<string, string>> = {
  ы: "и",
  Ы: "И",
  э: "е",
  Э: "Е",
  ё: "йо",
  Ё: "Йо",
  ъ: "ʼ",
  Ъ: "ʼ",
};

function isAllCapitals(text: string): boolean {
  return text === text.toUpperCase() && text !== text.toLowerCase();
}

function startsWithCapital(text: string): boolean {
  const first = text.charAt(0);
  return first !== first.toLowerCase() && first === first.toUpperCase();
}

/** Gives the replacement the case of the word it replaces. */
function matchCase(match: string, replacement: string): string {
  if (isAllCapitals(match)) return replacement.toUpperCase();
  if (startsWithCapital(match)) return replacement.charAt(0).toUpperCase() + replacement.slice(1);
  return replacement;
}

/** Turns Russian letters and word forms that slip into Ukrainian transcripts into Ukrainian ones. */
export function fixRussianSpellings(text: string): string {
  let result = text;
  for (const [word, replacement] of RUSSIAN_SPELLING_FIXES) {
    const pattern = new RegExp(`${WORD_START}${word}${WORD_END}`, "giu");
    result = result.replace(pattern, (match) => matchCase(match, replacement));
  }
  return result.replace(/[ыЫэЭёЁъЪ]/gu, (letter) => RUSSIAN_LETTER_FIXES[letter] ?? letter);
}

/** Normalises spacing, capitalises the first letter and ends the text with a sentence mark. */
export function cleanSentenceText(text: string): string {
  const compact = text
    .replace(/\s+/gu, " ")
    .replace(/\s+([,.;:!?])/gu, "$1")
    .replace(/([([{])\s+/gu, "$1")
    .trim();
  if (compact.length === 0) return "";
  const capitalised = compact.replace(/\p{L}/u, (letter) => letter.toUpperCase());
  return /[.!?…]$/u.test(capitalised) ? capitalised : `${capitalised}.`;
}

/** Cuts text into sentences, each keeping its closing mark. */
export function splitSentences(text: string): string[] {
  return (text.match(/[^.!?…]+[.!?…]?/gu) ?? []).map((piece) => piece.trim()).filter((piece) => piece.length > 0);
}

/** Strips bullet marks, filler words, quotes and trailing punctuation from one list item. */
export function cleanBulletItem(item: string): string {
  return item
    .replace(/^\s*[-•*]\s*/u, "")
    .replace(/^(?:пункт|булет)\s+/iu, "")
    .replace(/^(?:буде|це|то)\s+/iu, "")
    .replace(/^["'«„“”]+/u, "")
    .replace(/["'»“”]+\s*$/u, "")
    .replace(new RegExp(`\\s*,?\\s*${WORD_START}(?:і|та)\\s*$`, "iu"), "")
    .replace(/[.,;:]\s*$/u, "")
    .trim();
}

const BULLET_MARKERS: Record<Language, RegExp> = {
  uk: new RegExp(
    `${WORD_START}(?:(?:новий|наступний|окремий)\\s+(?:пункт|булет)|(?:пункт|булет)\\s+(?:новий|наступний))`,
    "giu",
  ),
  en: new RegExp(
    `${WORD_START}(?:(?:new|next|separate)\\s+(?:point|bullet|item)|(?:point|bullet|item)\\s+(?:new|next))`,
    "giu",
  ),
};

const SEPARATOR_WORDS: Record<Language, readonly string[]> = {
  uk: ["також", "далі", "потім", "окремо", "ще треба", "ще потрібно", "і ще"],
  en: ["also", "next", "then", "separately", "another thing", "one more thing"],
};

function separatorPattern(language: Language): RegExp {
  const words = SEPARATOR_WORDS[language].map((word) => word.replace(/ /g, "\\s+")).join("|");
  return new RegExp(`\\s*(?:[;:]|${WORD_START}(?:${words})${WORD_END})\\s*`, "giu");
}

const BULLET_SEPARATORS: Record<Language, RegExp> = {
  uk: separatorPattern("uk"),
  en: separatorPattern("en"),
};

const MAX_SEPARATOR_ITEMS = 8;

function cleanItems(pieces: readonly string[]): string[] {
  return pieces.map(cleanBulletItem).filter((item) => item.length > 0);
}

/** Turns dictated notes into "- " lines, using spoken markers, then sentences, then separators. */
export function formatBullets(text: string, language: Language): string {
  const cleaned = cleanSentenceText(text);
  let items = cleanItems(cleaned.split(BULLET_MARKERS[language]));
  if (items.length <= 1) {
    const sentences = splitSentences(cleaned);
    if (sentences.length > 2) {
      items = sentences;
    } else {
      const pieces = cleanItems(cleaned.split(BULLET_SEPARATORS[language]));
      if (pieces.length > sentences.length && pieces.length <= MAX_SEPARATOR_ITEMS) items = pieces;
      else if (sentences.length > 0) items = sentences;
      else items = cleaned.length > 0 ? [cleaned] : [];
    }
  }
  return cleanItems(items)
    .map((item) => `- ${item}`)
    .join("\n");
}

const EMAIL_GREETING: Record<Language, RegExp> = {
  en: /^(?:hi|hello|dear|good\s+morning|good\s+afternoon)(?=[,!.\s])/iu,
  uk: /^(?:привіт|добрий\s+день|вітаю)(?=[,!.\s])/iu,
};

const EMAIL_OPENING: Record<Language, string> = { en: "Hi,", uk: "Добрий день," };
const EMAIL_CLOSING: Record<Language, string> = { en: "Thank you.", uk: "Дякую." };

/** Wraps cleaned text into a short email draft with a greeting and a closing line. */
export function formatEmail(cleaned: string, language: Language): string {
  if (cleaned.length === 0) return "";
  const closing = EMAIL_CLOSING[language];
  if (EMAIL_GREETING[language].test(cleaned)) {
    return `${splitSentences(cleaned).join(" ")}\n\n${closing}`;
  }
  const body = cleaned.replace(/[.!?…]\s*$/u, "");
  return `${EMAIL_OPENING[language]}\n\n${body}.\n\n${closing}`;
}

/** The text that is shown, stored and pasted for a transcript in the given mode. */
export function formatTranscript(text: string, mode: ModeKey, language: Language): string {
  const fixed = language === "uk" ? fixRussianSpellings(text) : text;
  if (mode === "raw") return fixed.trim();
  if (mode === "bullets") return formatBullets(fixed, language);
  const cleaned = cleanSentenceText(fixed);
  return mode === "email" ? formatEmail(cleaned, language) : cleaned;
}
