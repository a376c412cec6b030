// The user's own words as the core keeps them in app-state.json: the
// vocabulary given to the model, the replacements applied to every
// transcript, and a dictation mode per application. The core checks and
// bounds every entry; this side only reads its answers and edits lists.
import { isModeKey, type ModeKey } from "./presets";

export interface ReplacementRule {
  spoken: string;
  /** Empty: the phrase is taken out. */
  written: string;
  exactCase: boolean;
  wholeWords: boolean;
}

export interface AppMode {
  /** The desktop-file id (or window class) the paste target names. */
  appId: string;
  appName: string;
  mode: ModeKey;
}

/** An entry the core could not use: kept in the file, shown until removed. */
export interface SetAsideEntry {
  list: string;
  position: number | null;
  code: string;
  reason: string;
}

export interface UserWords {
  vocabulary: string[];
  replacements: ReplacementRule[];
  appModes: AppMode[];
  setAside: SetAsideEntry[];
}

export const EMPTY_USER_WORDS: UserWords = { vocabulary: [], replacements: [], appModes: [], setAside: [] };

/** The core's bounds, so that the editor refuses what the core would set aside. */
export const MAX_WORD_ENTRIES = 4000;
export const MAX_VOCABULARY_CHARACTERS = 100;

const record = (value: unknown): Record<string, unknown> | null =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** The core's answer (load_user_words, save_user_words, import_replacements); anything else is empty. */
export function readUserWords(value: unknown): UserWords {
  const answer = record(value);
  if (!answer) return EMPTY_USER_WORDS;
  const replacements: ReplacementRule[] = [];
  for (const item of list(answer.replacements)) {
    const rule = record(item);
    if (!rule || typeof rule.spoken !== "string" || typeof rule.written !== "string") continue;
    replacements.push({
      spoken: rule.spoken,
      written: rule.written,
      exactCase: rule.exactCase === true,
      wholeWords: rule.wholeWords !== false,
    });
  }
  const appModes: AppMode[] = [];
  for (const item of list(answer.appModes)) {
    const app = record(item);
    if (!app || typeof app.appId !== "string" || !isModeKey(app.mode)) continue;
    appModes.push({ appId: app.appId, appName: typeof app.appName === "string" ? app.appName : "", mode: app.mode });
  }
  const setAside: SetAsideEntry[] = [];
  for (const item of list(answer.setAside)) {
    const entry = record(item);
    if (!entry) continue;
    setAside.push({
      list: typeof entry.list === "string" ? entry.list : "",
      position: typeof entry.position === "number" ? entry.position : null,
      code: typeof entry.code === "string" ? entry.code : "",
      reason: typeof entry.reason === "string" ? entry.reason : "",
    });
  }
  return {
    vocabulary: list(answer.vocabulary).filter((word): word is string => typeof word === "string"),
    replacements,
    appModes,
    setAside,
  };
}

/** The vocabulary as the editor's text: one word or phrase a line. */
export function vocabularyText(words: readonly string[]): string {
  return words.join("\n");
}

/** The editor's text as a list: a line, or a comma, separates entries; blanks and repeats go. */
export function vocabularyFromText(text: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const part of text.split(/[\n,]/)) {
    const word = part.trim().replace(/\s+/g, " ");
    const key = word.toLocaleLowerCase();
    if (word.length === 0 || seen.has(key)) continue;
    seen.add(key);
    out.push(word);
  }
  return out;
}

/** The list with the item at `index` moved by `by` places, within the list. */
export function moveItem<T>(items: readonly T[], index: number, by: number): T[] {
  const target = index + by;
  if (index < 0 || index >= items.length || target < 0 || target >= items.length) return [...items];
  const out = [...items];
  const [item] = out.splice(index, 1);
  out.splice(target, 0, item);
  return out;
}

/** The mode the core chose for a dictation's target, or the global one. */
export function dictationModeFor(chosen: unknown, globalMode: ModeKey): ModeKey {
  return isModeKey(chosen) ? chosen : globalMode;
}

/** The list with the application added, or as it was when it is there already. */
export function withApp(appModes: readonly AppMode[], appId: string, appName: string, mode: ModeKey): AppMode[] {
  if (appId.length === 0 || appModes.some((app) => app.appId === appId)) return [...appModes];
  return [...appModes, { appId, appName, mode }];
}
