import { createStubBridge, type StubConfig } from "../testing/stubBridge.js";

/** An in-memory localStorage that can be told to fail. */
export function createMemoryStorage() {
  const data = new Map<string, string>();
  const guard = () => {
    if (storage.failing) throw new Error("storage unavailable");
  };
  const storage = {
    failing: false,
    getItem: (key: string) => (guard(), data.has(key) ? data.get(key)! : null),
    setItem: (key: string, value: string) => (guard(), void data.set(key, String(value))),
    removeItem: (key: string) => void data.delete(key),
    clear: () => data.clear(),
    key: (index: number) => Array.from(data.keys())[index] ?? null,
    get length() {
      return data.size;
    },
  };
  return storage;
}

/** Installs a stub bridge as `window.dorvelNative` for code running under Node. */
export function installStubBridge(config?: StubConfig) {
  const made = createStubBridge(config);
  (globalThis as { window?: unknown }).window = { dorvelNative: made.bridge };
  return made.control;
}

export function removeStubBridge() {
  delete (globalThis as { window?: unknown }).window;
}

export const CATALOGUE = [
  ["max", "Whisper Large v3 Q5", "ggml-large-v3-q5_0.bin", 1081140203],
  ["quality", "Whisper Large v3 Turbo", "ggml-large-v3-turbo-q5_0.bin", 574041195],
  ["medium", "Whisper Medium Q5", "ggml-medium-q5_0.bin", 539212467],
  ["fast", "Whisper Small", "ggml-small.bin", 487601967],
] as const;

/** `model_statuses` as the core answers it, with the named models installed in the data folder. */
export function statuses(installed: string[], source = "app-data") {
  return CATALOGUE.map(([key, label, fileName, size]) => modelRecord(key, installed.includes(key), source, label, fileName, size));
}

export function modelRecord(
  key: string,
  exists: boolean,
  source = "app-data",
  label = CATALOGUE.find((entry) => entry[0] === key)![1],
  fileName = CATALOGUE.find((entry) => entry[0] === key)![2],
  size: number = CATALOGUE.find((entry) => entry[0] === key)![3],
) {
  return {
    key,
    label,
    fileName,
    expectedSizeBytes: size,
    exists,
    sizeBytes: exists ? size : 0,
    checksum: null,
    checksumVerified: false,
    checksumValid: exists,
    path: exists ? `/data/models/${fileName}` : null,
    source: exists ? source : null,
  };
}

export const PERMISSIONS_GRANTED = {
  accessibility_granted: true,
  microphone_available: true,
  microphone_detail: "Mic",
  microphone_permission: "authorized",
};

export const STORED_STATE = {
  preset: "quality",
  dictationMode: "clean",
  language: "en",
  submitAfterPaste: false,
  prompt: "",
  history: [],
  onboardingComplete: true,
  installId: "8d6b2d2c-2c8e-4c1e-8c63-5b8c1f3a9e10",
  modelIdleMinutes: 30,
};
