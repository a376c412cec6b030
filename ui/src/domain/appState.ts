// The persisted settings and history as the interface reads and writes them.
import { isLanguage, type Language } from "../i18n/texts";
import { isPresetKey, isSelectableModeKey, type ModeKey, type PresetKey } from "./presets";

export const HISTORY_LIMIT = 10;

export interface HistoryItem {
  id: number;
  text: string;
  createdAt: number;
  presetLabel: string;
  durationMs: number;
  targetApp: string | null;
  targetBundleId: string | null;
  /** The preset's key: its label is shown in the language of the moment. Entries of older versions have none. */
  preset?: PresetKey;
}

export interface PersistedAppState {
  preset: PresetKey;
  dictationMode: ModeKey;
  language: Language;
  submitAfterPaste: boolean;
  keepClipboard: boolean;
  prompt: string;
  history: HistoryItem[];
  onboardingComplete: boolean;
  installId: string;
  startAtLogin: boolean;
  /** The overlay shows the words heard so far while the user speaks. */
  showLiveWords: boolean;
  /** Minutes the speech engine keeps the model after its last use; null: the built-in time. */
  modelIdleMinutes: number | null;
}

/** The idle times the settings offer, in minutes. */
export const MODEL_IDLE_CHOICES = [1, 5, 15, 60] as const;
/** The core's time when the file names none. */
export const DEFAULT_MODEL_IDLE_MINUTES = 5;
/** What the core accepts (a day at most). */
export const MAX_MODEL_IDLE_MINUTES = 24 * 60;

export function isModelIdleMinutes(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= MAX_MODEL_IDLE_MINUTES;
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);

export function sanitizeHistory(value: unknown, now: number = Date.now()): HistoryItem[] {
  if (!Array.isArray(value)) return [];
  const items: HistoryItem[] = [];
  for (const entry of value) {
    if (!entry || typeof entry !== "object" || Array.isArray(entry)) continue;
    const record = entry as Record<string, unknown>;
    if (typeof record.text !== "string" || record.text.trim().length === 0) continue;
    items.push({
      id: isNumber(record.id) ? record.id : now,
      text: record.text.trim(),
      createdAt: isNumber(record.createdAt) ? record.createdAt : now,
      presetLabel: typeof record.presetLabel === "string" ? record.presetLabel : "Якість",
      durationMs: isNumber(record.durationMs) ? record.durationMs : 0,
      targetApp: textOrNull(record.targetApp),
      targetBundleId: textOrNull(record.targetBundleId),
      ...(isPresetKey(record.preset) ? { preset: record.preset } : {}),
    });
    if (items.length === HISTORY_LIMIT) break;
  }
  return items;
}

export function makeInstallId(): string {
  const cryptoApi = typeof globalThis.crypto !== "undefined" ? globalThis.crypto : undefined;
  if (cryptoApi && typeof cryptoApi.randomUUID === "function") return cryptoApi.randomUUID();
  return `install-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 12).padEnd(10, "0")}`;
}

export function isValidInstallId(value: unknown): value is string {
  return typeof value === "string" && /^[A-Za-z0-9-]{16,80}$/.test(value);
}

/** The stored values the interface takes over; anything unknown keeps the current value. */
export function applyStoredState(
  stored: unknown,
  current: PersistedAppState,
  basePromptFor: (language: Language) => string,
): PersistedAppState {
  const record = (stored && typeof stored === "object" ? stored : {}) as Record<string, unknown>;
  const language = isLanguage(record.language) ? record.language : current.language;
  const history = sanitizeHistory(record.history);
  return {
    preset: isPresetKey(record.preset) ? record.preset : current.preset,
    // A stored "raw" is not restored: the settings screen cannot offer it.
    dictationMode: isSelectableModeKey(record.dictationMode) ? record.dictationMode : "clean",
    language,
    submitAfterPaste: record.submitAfterPaste === true,
    keepClipboard: record.keepClipboard === true,
    prompt: basePromptFor(language),
    history,
    onboardingComplete: record.onboardingComplete === true || history.length > 0,
    installId: isValidInstallId(record.installId) ? record.installId : current.installId,
    // Files from before the setting existed have no key: off.
    startAtLogin: record.startAtLogin === true,
    // Files from before the option: the words are shown.
    showLiveWords: record.showLiveWords !== false,
    // Kept as stored, also a time the settings do not list (set by hand).
    modelIdleMinutes: isModelIdleMinutes(record.modelIdleMinutes) ? record.modelIdleMinutes : null,
  };
}
