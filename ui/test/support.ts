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
