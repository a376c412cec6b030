// The browser tests' shared harness: fixtures, the stub bridge injected into
// Debian's Chromium before the page's scripts, helpers and screenshots.
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createStubBridge } from "../testing/stubBridge.js";

const here = dirname(fileURLToPath(import.meta.url));
export const uiRoot = resolve(here, "..");
export const distDir = join(uiRoot, "dist");
export const screenshotDir = resolve(process.env.DORVEL_SCREENSHOT_DIR ?? join(uiRoot, "test-results", "screenshots"));
export const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

// ---- fixtures -----------------------------------------------------------------

export const CATALOGUE = [
  ["max", "Whisper Large v3 Q5", "ggml-large-v3-q5_0.bin", 1081140203],
  ["quality", "Whisper Large v3 Turbo", "ggml-large-v3-turbo-q5_0.bin", 574041195],
  ["medium", "Whisper Medium Q5", "ggml-medium-q5_0.bin", 539212467],
  ["fast", "Whisper Small", "ggml-small.bin", 487601967],
];

/** `model_statuses` with the named models installed; `overrides` replaces fields per key. */
export function modelStatuses(installed, overrides = {}) {
  return CATALOGUE.map(([key, label, fileName, size]) => {
    const exists = installed.includes(key);
    const record = {
      key,
      label,
      fileName,
      expectedSizeBytes: size,
      exists,
      sizeBytes: exists ? size : 0,
      checksum: null,
      checksumVerified: false,
      checksumValid: exists,
      path: exists ? `/home/user/.local/share/app.dorvel/models/${fileName}` : null,
      source: exists ? "app-data" : null,
    };
    return { ...record, ...(overrides[key] ?? {}) };
  });
}

export const PERMISSIONS_GRANTED = {
  accessibility_granted: true,
  microphone_available: true,
  microphone_detail: "Built-in Audio Analog Stereo",
  microphone_permission: "authorized",
};

/** A fresh desktop where nothing was ever asked: no synthetic input yet, the microphone not confirmed. */
export const PERMISSIONS_UNKNOWN = {
  accessibility_granted: false,
  microphone_available: true,
  microphone_detail: "Built-in Audio Analog Stereo: 48000 Hz / 2 ch",
  microphone_permission: "not_determined",
};

export const TARGET = { target_app: "Text Editor", target_bundle_id: "org.gnome.TextEditor" };

// `desktop_capabilities` records of Wayland desktops, with the shortcut
// registration's refusal where the desktop lets no application take a key.
export const NO_GLOBAL_SHORTCUT = "Global shortcuts are not available on this desktop";
export const WAYLAND_DESKTOPS = {
  // No portal for shortcuts, no way to send keys: commands and the clipboard.
  gnome: {
    session: "wayland",
    desktop: "gnome",
    shortcut: "command",
    paste: "none",
    pasteAccess: "denied",
    clipboard: "window-focus",
    overlay: "window",
  },
  // The portals: a shortcut in the desktop's dialog, the paste keys once the desktop has asked.
  kde: {
    session: "wayland",
    desktop: "kde",
    shortcut: "portal",
    paste: "remote-desktop",
    pasteAccess: "not_determined",
    clipboard: "portal",
    overlay: "layer-shell",
  },
  // wlroots: a virtual keyboard, and a key binding in the sway config.
  sway: {
    session: "wayland",
    desktop: "sway",
    shortcut: "command",
    paste: "virtual-keyboard",
    pasteAccess: "granted",
    clipboard: "data-control",
    overlay: "layer-shell",
  },
};

export function mainResponses({
  language = "en",
  installed = ["quality"],
  models = modelStatuses(installed),
  permissions = PERMISSIONS_GRANTED,
  onboardingComplete = true,
  history = [],
  capabilities = null,
  words = { vocabulary: [], replacements: [], appModes: [], setAside: [] },
} = {}) {
  const desktop = capabilities
    ? {
        desktop_capabilities: { value: capabilities },
        ...(capabilities.shortcut === "command" ? { "shortcut:register:Control+Space": { error: NO_GLOBAL_SHORTCUT } } : {}),
      }
    : {};
  return {
    ...desktop,
    load_internal_config: { value: { analyticsDisabled: true } },
    load_app_state: {
      value: {
        preset: "quality",
        dictationMode: "clean",
        language,
        submitAfterPaste: false,
        prompt: "",
        history,
        onboardingComplete,
        installId: "0b8f4a9e-6a43-4c8e-9d59-3f1f0f4e2a11",
      },
    },
    model_statuses: { value: models },
    load_user_words: { value: words },
    permission_status: { value: permissions },
    start_recording: { value: { sample_rate: 48000, channels: 2, ...TARGET, device_name: "Built-in Audio" } },
    recording_level: { value: { level: 0.62 } },
    stop_recording_and_transcribe: {
      value: {
        transcript: "  hello from the stub ,  this is a  test  ",
        command: "whisper-server http://127.0.0.1:43123/<private>/inference model=ggml-large-v3-turbo-q5_0.bin",
        duration_ms: 812,
        audio_path: "/tmp/quillet-4242-1734236400000.wav",
        ...TARGET,
      },
    },
    paste_text_to_app: { value: { pasted: true } },
  };
}

export const SAMPLE_HISTORY = [
  {
    id: 1734236400000,
    text: "Купити хліб і забрати посилку.",
    createdAt: 1734236400000,
    presetLabel: "Якість",
    durationMs: 640,
    targetApp: "Text Editor",
    targetBundleId: "org.gnome.TextEditor",
  },
  {
    id: 1734236300000,
    text: "Привіт, зустріч о десятій.",
    createdAt: 1734236300000,
    presetLabel: "Якість",
    durationMs: 512,
    targetApp: null,
    targetBundleId: null,
  },
];

// ---- harness ---------------------------------------------------------------------

export const tests = [];
export const test = (name, fn) => tests.push({ name, fn });

export class AssertionError extends Error {}
export function check(condition, message) {
  if (!condition) throw new AssertionError(message);
}
export function equal(actual, expected, message) {
  if (actual !== expected) throw new AssertionError(`${message}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

let context;
let origin;

/** The browser and the address the bundle is served at, set once by the runner. */
export function useBrowser(browserContext, bundleOrigin) {
  context = browserContext;
  origin = bundleOrigin;
}

// colorScheme: what the desktop prefers, as the web view reports it (the shell
// follows the desktop's light or dark preference).
export async function openPage(
  path,
  { stub, languages = ["en-US", "en"], viewport = { width: 1040, height: 820 }, colorScheme = "dark" } = {},
) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme });
  const problems = [];
  page.on("console", (message) => {
    // The policy meta tag repeats the header, whose frame-ancestors a meta tag cannot carry.
    if (message.type() === "error" && !message.text().includes("'frame-ancestors' is ignored")) problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.addInitScript(
    ({ languages }) => {
      Object.defineProperty(Navigator.prototype, "languages", { get: () => languages, configurable: true });
      Object.defineProperty(Navigator.prototype, "language", { get: () => languages[0], configurable: true });
      try {
        localStorage.clear();
      } catch {}
    },
    { languages },
  );
  if (stub) {
    const source = `window.__dorvelStub = (function () {
      const made = (${createStubBridge.toString()})(${JSON.stringify(stub)});
      window.dorvelNative = made.bridge;
      return made.control;
    })();`;
    await page.addInitScript({ content: source });
  }
  await page.goto(`${origin}${path}`);
  page.problems = problems;
  return page;
}

export const stubEval = (page, fn, arg) => page.evaluate(fn, arg);
export const commands = (page) => stubEval(page, () => window.__dorvelStub.commands());
export const callsOf = (page, kind, name) => stubEval(page, ([k, n]) => window.__dorvelStub.callsOf(k, n), [kind, name]);
export const text = (page, selector) => page.locator(selector).first().innerText();

export async function waitForStub(page, predicate, arg, what) {
  try {
    await page.waitForFunction(predicate, arg, { timeout: 5000 });
  } catch {
    throw new AssertionError(`timed out waiting for ${what}`);
  }
}

export async function waitForText(page, selector, expected) {
  try {
    await page.locator(selector).filter({ hasText: expected }).first().waitFor({ timeout: 5000 });
  } catch {
    const actual = await page.locator(selector).first().innerText().catch(() => "(missing)");
    throw new AssertionError(`${selector} should show ${JSON.stringify(expected)}, shows ${JSON.stringify(actual)}`);
  }
}

export async function shot(page, name) {
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}

export function noProblems(page) {
  check(page.problems.length === 0, `console errors: ${page.problems.join(" | ")}`);
}
