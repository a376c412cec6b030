// What the interface knows about the four catalogue models when no status
// record is at hand, and the predicates it applies to the status records.
import { isModelKey, MODEL_KEYS, type ModelKey } from "./presets";
import { TextTable, type Language } from "../i18n/texts";
import { formatNumber } from "../i18n/format";

export interface ModelStatus {
  key: ModelKey;
  label: string;
  fileName: string;
  expectedSizeBytes: number;
  exists: boolean;
  sizeBytes: number;
  checksum?: string | null;
  checksumVerified: boolean;
  checksumValid: boolean;
  path?: string | null;
  source: string | null;
}

export interface ModelDownloadProgress {
  key: ModelKey;
  phase: string;
  downloadedBytes: number;
  totalBytes: number | null;
}

const CATALOGUE: Record<ModelKey, { name: string; fileName: string; expectedSize: number }> = {
  max: { name: "Whisper Large v3 Q5", fileName: "ggml-large-v3-q5_0.bin", expectedSize: 1081140203 },
  quality: { name: "Whisper Large v3 Turbo", fileName: "ggml-large-v3-turbo-q5_0.bin", expectedSize: 574041195 },
  medium: { name: "Whisper Medium Q5", fileName: "ggml-medium-q5_0.bin", expectedSize: 539212467 },
  fast: { name: "Whisper Small", fileName: "ggml-small.bin", expectedSize: 487601967 },
};

// Unknown keys are looked up as the smallest model.
function entry(key: string) {
  return CATALOGUE[isModelKey(key) ? key : "fast"];
}

export const modelDisplayName = (key: string): string => entry(key).name;
export const modelFileName = (key: string): string => entry(key).fileName;
export const modelExpectedSize = (key: string): number => entry(key).expectedSize;

export function isModelUsable(status: ModelStatus | undefined | null): boolean {
  if (!status) return false;
  return status.exists && (!status.checksumVerified || status.checksumValid);
}

export function isInstalledInAppData(status: ModelStatus | undefined | null): boolean {
  return !!status && status.source === "app-data" && isModelUsable(status);
}

/**
 * A size the way the desktop's file manager writes it: decimal units
 * (1 MB = 1 000 000 bytes), in the interface language's numbers and unit
 * names ("1.08 GB", "1,08 ГБ"). Every size and speed the interface shows
 * goes through here, so they never disagree.
 */
export function formatBytes(bytes: number, language: Language): string {
  const units = TextTable[language].units;
  if (!Number.isFinite(bytes) || bytes <= 0) return `${formatNumber(0, 0, language)} ${units.megabytes}`;
  const megabytes = bytes / 1e6;
  if (megabytes < 1000) return `${formatNumber(megabytes, megabytes >= 100 ? 0 : 1, language)} ${units.megabytes}`;
  const gigabytes = bytes / 1e9;
  return `${formatNumber(gigabytes, gigabytes >= 10 ? 1 : 2, language)} ${units.gigabytes}`;
}

export function statusFor(statuses: readonly ModelStatus[], key: ModelKey): ModelStatus | undefined {
  return statuses.find((status) => status.key === key);
}

/** The name a screen shows for a model: the status record's label, else the built-in one. */
export function modelName(statuses: readonly ModelStatus[], key: ModelKey): string {
  return statusFor(statuses, key)?.label || modelDisplayName(key);
}

export function modelSize(statuses: readonly ModelStatus[], key: ModelKey): number {
  const expected = statusFor(statuses, key)?.expectedSizeBytes;
  return typeof expected === "number" && expected > 0 ? expected : modelExpectedSize(key);
}

/** Keeps the records with a catalogue key, in catalogue order. */
export function sanitizeModelStatuses(value: unknown): ModelStatus[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((item): item is ModelStatus => !!item && typeof item === "object" && isModelKey((item as ModelStatus).key))
    .sort((a, b) => MODEL_KEYS.indexOf(a.key) - MODEL_KEYS.indexOf(b.key));
}
