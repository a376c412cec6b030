// Small text helpers of the dictation cycle.
import { formatCount } from "../i18n/format";
import { fillTemplate, TextTable } from "../i18n/texts";

const NO_SPEECH_MARKERS = [
  "NO_SPEECH",
  "RECORDING_TOO_SHORT",
  "No speech detected",
  "Recording did not capture any samples",
  "Recording is too short",
];

/** True for the core's answers that mean nothing worth transcribing was recorded. */
export function isNoSpeechError(text: string): boolean {
  return NO_SPEECH_MARKERS.some((marker) => text.includes(marker));
}

const SHORT_ERROR_LIMIT = 54;
const SHORT_ERROR_KEEP = 51;

/** The first line of an error, short enough for the overlay card. */
export function shortErrorLine(text: string): string {
  const first = (text.split(/\r?\n/)[0] ?? "").trim();
  if (first.length === 0) return "Сталася помилка";
  const chars = Array.from(first);
  if (chars.length > SHORT_ERROR_LIMIT) return `${chars.slice(0, SHORT_ERROR_KEEP).join("")}...`;
  return first;
}

export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed.length === 0 ? 0 : trimmed.split(/\s+/u).length;
}

/** Minutes and two-digit seconds, seconds rounded down: 0:07, 12:30. */
export function formatElapsed(milliseconds: number): string {
  const totalSeconds = Math.max(0, Math.floor(milliseconds / 1000));
  const minutes = Math.floor(totalSeconds / 60);
  const seconds = totalSeconds % 60;
  return `${minutes}:${String(seconds).padStart(2, "0")}`;
}

/**
 * The time-out text of a transcription, raised in Ukrainian whatever the
 * interface language (it is shown in the current one, i18n/errors.ts).
 */
export function transcriptionTimeoutText(limitMs: number): string {
  const seconds = formatCount("uk", Math.round(limitMs / 1000), TextTable.uk.units.seconds);
  return fillTemplate(TextTable.uk.errors.transcriptionTimeout, { seconds });
}

/** Coarse reason of a failed transcription, for the usage events. */
export function failureReason(text: string): string {
  if (isNoSpeechError(text)) return "empty_recording";
  const lower = text.toLowerCase();
  if (lower.includes("permission") || lower.includes("accessibility")) return "permission";
  if (lower.includes("timeout") || lower.includes("не завершилось")) return "timeout";
  if (lower.includes("model") || lower.includes("модель")) return "model";
  return "unknown";
}
