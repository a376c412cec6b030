// Browser tests: the built bundle in Debian's Chromium, with the stub bridge
// injected before the page's scripts. Saves screenshots for a person to look at.
import { mkdtemp, mkdir, rm } from "node:fs/promises";
import { existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { createStubBridge } from "../testing/stubBridge.js";
import { startStaticServer } from "./server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, "..");
const distDir = join(uiRoot, "dist");
const screenshotDir = resolve(process.env.DORVEL_SCREENSHOT_DIR ?? join(uiRoot, "test-results", "screenshots"));
const chromiumPath = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

// ---- fixtures -----------------------------------------------------------------

const CATALOGUE = [
  ["max", "Whisper Large v3 Q5", "ggml-large-v3-q5_0.bin", 1081140203],
  ["quality", "Whisper Large v3 Turbo", "ggml-large-v3-turbo-q5_0.bin", 574041195],
  ["medium", "Whisper Medium Q5", "ggml-medium-q5_0.bin", 539212467],
  ["fast", "Whisper Small", "ggml-small.bin", 487601967],
];

function modelStatuses(installed) {
  return CATALOGUE.map(([key, label, fileName, size]) => {
    const exists = installed.includes(key);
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
      path: exists ? `/home/user/.local/share/app.dorvel/models/${fileName}` : null,
      source: exists ? "app-data" : null,
    };
  });
}

const TARGET = { target_app: "Text Editor", target_bundle_id: "org.gnome.TextEditor" };

function mainResponses({ language = "en", installed = ["quality"], onboardingComplete = true, history = [] } = {}) {
  return {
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
    model_statuses: { value: modelStatuses(installed) },
    permission_status: {
      value: {
        accessibility_granted: true,
        microphone_available: true,
        microphone_detail: "Built-in Audio Analog Stereo",
        microphone_permission: "authorized",
      },
    },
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

const SAMPLE_HISTORY = [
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

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

class AssertionError extends Error {}
function check(condition, message) {
  if (!condition) throw new AssertionError(message);
}
function equal(actual, expected, message) {
  if (actual !== expected) throw new AssertionError(`${message}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

let context;
let origin;

async function openPage(path, { stub, languages = ["en-US", "en"], viewport = { width: 1040, height: 820 } } = {}) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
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

const stubEval = (page, fn, arg) => page.evaluate(fn, arg);
const commands = (page) => stubEval(page, () => window.__dorvelStub.commands());
const callsOf = (page, kind, name) => stubEval(page, ([k, n]) => window.__dorvelStub.callsOf(k, n), [kind, name]);
const text = (page, selector) => page.locator(selector).first().innerText();

async function waitForStub(page, predicate, arg, what) {
  try {
    await page.waitForFunction(predicate, arg, { timeout: 5000 });
  } catch {
    throw new AssertionError(`timed out waiting for ${what}`);
  }
}

async function waitForText(page, selector, expected) {
  try {
    await page.locator(selector).filter({ hasText: expected }).first().waitFor({ timeout: 5000 });
  } catch {
    const actual = await page.locator(selector).first().innerText().catch(() => "(missing)");
    throw new AssertionError(`${selector} should show ${JSON.stringify(expected)}, shows ${JSON.stringify(actual)}`);
  }
}

async function shot(page, name) {
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}

function noProblems(page) {
  check(page.problems.length === 0, `console errors: ${page.problems.join(" | ")}`);
}

// ---- main window -------------------------------------------------------------------

test("home screen in English: frame, texts, start-up calls and no policy violations", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses({ language: "en" }) } });
  await waitForText(page, "[data-testid=shortcut-status]", "Control+Space enabled");
  equal(await text(page, "[data-testid=status-pill]"), "Ready", "status pill");
  equal(await text(page, "[data-testid=target-title]"), "Clipboard", "title without any target");
  check(await page.locator(".nav-item-active").innerText().then((t) => t.includes("Transcripts")), "home is active");
  equal(await page.locator("[data-testid=model-notice]").count(), 0, "no model notice with the model installed");
  equal(await page.title(), "Dorvel", "page title");
  equal(await page.evaluate(() => document.documentElement.lang), "en", "document language");
  const started = await commands(page);
  for (const command of ["load_internal_config", "load_app_state", "model_statuses"]) {
    check(started.includes(command), `start-up calls ${command}`);
  }
  const listened = (await callsOf(page, "listen")).map((call) => call.name);
  for (const event of ["open-settings", "open-history", "open-models", "open-permissions", "voice-overlay-action", "model-download-progress"]) {
    check(listened.includes(event), `listens to ${event}`);
  }
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  equal(background, "rgb(16, 17, 19)", "dark ink background");
  await shot(page, "main-en");
  noProblems(page);
  await page.close();
});

test("home screen in Ukrainian from the stored language, with history stats", async () => {
  const page = await openPage("/", {
    stub: { responses: mainResponses({ language: "uk", history: SAMPLE_HISTORY }) },
  });
  await waitForText(page, "[data-testid=shortcut-status]", "Control+Space увімкнено");
  equal(await text(page, ".nav-item-active .nav-label"), "Транскрипти", "nav label");
  equal(await text(page, "[data-testid=status-pill]"), "Готово", "status pill");
  equal(await text(page, "[data-testid=target-title]"), "Буфер обміну", "title fallback");
  equal(await text(page, "[data-testid=stat-history]"), "2", "history items");
  equal(await text(page, "[data-testid=stat-words]"), "9", "words in history");
  await shot(page, "main-uk");
  noProblems(page);
  await page.close();
});

test("model notice and refused start when the preset's model is missing", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses({ installed: [] }) } });
  await waitForText(page, "[data-testid=model-notice]", "The Quality mode needs model Whisper Large v3 Turbo (547 MB).");
  check(await page.locator("[data-testid=record]").isDisabled(), "Record is disabled");
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await waitForText(page, ".nav-item-active", "Settings");
  check(!(await commands(page)).includes("start_recording"), "the core is never asked to record");
  await waitForText(page, ".error-area", "Install the local model for the selected mode first.");
  await shot(page, "settings-model-missing-en");
  noProblems(page);
  await page.close();
});

test("a full dictation through the stub: shortcut, recording, transcript, paste, history", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses() } });
  await waitForText(page, "[data-testid=shortcut-status]", "Control+Space enabled");
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await waitForText(page, "[data-testid=status-pill]", "Recording");
  await waitForText(page, "[data-testid=target-title]", "Text Editor");
  await waitForText(page, "[data-testid=format-chip]", "48000 Hz / 2 ch");
  await waitForText(page, "[data-testid=timer]", "0:01");
  check(await stubEval(page, () => window.__dorvelStub.isRegistered("Escape")), "Escape is held while recording");
  const shown = await callsOf(page, "window", "show");
  check(shown.some((call) => call.args.label === "voice-meter"), "overlay window shown");
  const statuses = (await callsOf(page, "emitTo", "voice-overlay-status")).map((call) => call.args);
  check(statuses.length > 0 && statuses.at(-1).target === "voice-meter", "status goes to the overlay window");
  equal(statuses.at(-1).payload.kind, "recording", "overlay told to record");
  equal(statuses.at(-1).payload.pauseLabel, "pause", "overlay labels in English");
  await shot(page, "main-recording-en");

  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await waitForText(page, "[data-testid=action-status]", "Pasted");
  equal(await page.locator("[data-testid=transcript]").inputValue(), "Hello from the stub, this is a test.", "formatted text");
  equal(await text(page, "[data-testid=status-pill]"), "Ready", "back to idle");
  check(!(await stubEval(page, () => window.__dorvelStub.isRegistered("Escape"))), "Escape released");
  const [transcribe] = await callsOf(page, "invoke", "stop_recording_and_transcribe");
  equal(transcribe.args.modelMode, "quality", "preset model");
  equal(transcribe.args.useGpu, true, "preset GPU flag");
  equal(transcribe.args.language, "en", "dictation language");
  check(transcribe.args.prompt.endsWith("Transcribe clean English text with natural punctuation."), "prompt carries the mode hint");
  const [paste] = await callsOf(page, "invoke", "paste_text_to_app");
  equal(paste.args.targetApp, "Text Editor", "paste target");
  equal(paste.args.targetBundleId, "org.gnome.TextEditor", "paste bundle");
  equal(paste.args.submitAfterPaste, false, "no submit by default");
  const hidden = await callsOf(page, "window", "hide");
  check(hidden.some((call) => call.args.label === "voice-meter"), "overlay hidden after the result");
  await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "save_app_state").some((c) => c.args.state.history.length === 1), undefined, "history saved");
  await shot(page, "main-after-dictation-en");
  noProblems(page);
  await page.close();
});

test("narrow window: icon rail without labels or shortcut line, one-column grids", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses() }, viewport: { width: 860, height: 760 } });
  await waitForText(page, "[data-testid=status-pill]", "Ready");
  const layout = await page.evaluate(() => ({
    sidebar: document.querySelector(".sidebar").getBoundingClientRect().width,
    label: getComputedStyle(document.querySelector(".nav-label")).display,
    footer: getComputedStyle(document.querySelector(".sidebar-footer")).display,
    statColumns: getComputedStyle(document.querySelector(".stats-card")).gridTemplateColumns.split(" ").length,
  }));
  equal(layout.sidebar, 88, "icon rail width");
  equal(layout.label, "none", "labels hidden");
  equal(layout.footer, "none", "shortcut line hidden");
  equal(layout.statColumns, 1, "stats in one column");
  await shot(page, "main-narrow-en");
  await page.locator(".nav-item").nth(1).click();
  await waitForText(page, ".panel-header h2", "Language");
  await shot(page, "settings-narrow-en");
  noProblems(page);
  await page.close();
});

test("settings: switching the language relabels everything and saves the state", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses({ language: "en" }) } });
  await waitForText(page, "[data-testid=shortcut-status]", "Control+Space enabled");
  await stubEval(page, () => window.__dorvelStub.fire("open-settings"));
  await waitForText(page, ".nav-item-active", "Settings");
  await shot(page, "settings-en");
  // The load writes the state back once; let that happen before watching for the language's save.
  await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "save_app_state").length > 0, undefined, "the load's save");
  await stubEval(page, () => window.__dorvelStub.reset());
  await page.locator("[data-testid=language-uk]").click();
  await waitForText(page, ".nav-item-active", "Налаштування");
  await waitForText(page, "[data-testid=shortcut-status]", "Control+Space увімкнено");
  await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "save_app_state").length > 0, undefined, "a save");
  const [save] = await callsOf(page, "invoke", "save_app_state");
  equal(save.args.state.language, "uk", "saved language");
  check(save.args.state.prompt.startsWith("Українська диктовка для IT-спеціалістів."), "prompt follows the language");
  const shortcutCalls = (await callsOf(page, "shortcut")).map((call) => `${call.name} ${call.args.accelerator}`);
  check(shortcutCalls.includes("unregister Control+Space") && shortcutCalls.includes("register Control+Space"), "shortcut registered again");
  await page.locator("[data-testid=mode-bullets]").click();
  check(await page.locator("[data-testid=preset-balanced]").isDisabled(), "preset without its model is disabled");
  await shot(page, "settings-uk");
  noProblems(page);
  await page.close();
});

test("updates panel: progress, then a long failure, without overflow in either language", async () => {
  for (const language of ["en", "uk"]) {
    const page = await openPage("/", { stub: { responses: mainResponses({ language }) } });
    await waitForText(page, "[data-testid=status-pill]", language === "en" ? "Ready" : "Готово");
    await stubEval(page, () => {
      window.__dorvelStub.respond("updater:check", { value: { version: "0.2.12", currentVersion: "0.2.11", notes: "", date: "" } });
      window.__dorvelStub.respond("updater:downloadAndInstall", { hold: true });
      window.__dorvelStub.fire("open-settings");
    });
    const button = page.locator("[data-testid=update-check]");
    await button.scrollIntoViewIfNeeded();
    await button.click();
    await waitForStub(page, () => window.__dorvelStub.heldCount("updater:downloadAndInstall") === 1, undefined, "the download");
    check(await button.isDisabled(), "Check is disabled while an update runs");
    const length = language === "en" ? 48 * 1024 * 1024 : 0;
    await stubEval(page, (contentLength) => {
      window.__dorvelStub.updaterEvent({ event: "Started", data: contentLength ? { contentLength } : {} });
      window.__dorvelStub.updaterEvent({ event: "Progress", data: { chunkLength: 12 * 1024 * 1024 } });
    }, length);
    if (language === "en") {
      await waitForText(page, "[data-testid=update-progress]", "12.0 MB of 48.0 MB");
      const fill = await page.locator(".update-progress-fill").evaluate((node) => node.style.width);
      equal(fill, "25%", "determinate bar");
    } else {
      await waitForText(page, "[data-testid=update-progress]", "12.0 MB");
      check((await page.locator(".update-progress-indeterminate").count()) === 1, "indeterminate bar without a length");
    }
    await page.locator("[data-testid=update-progress]").scrollIntoViewIfNeeded();
    await shot(page, `updates-progress-${language}`);
    const long = `Update download failed: https://downloads.dorvel.example/releases/0.2.12/${"segment/".repeat(30)}dorvel-0.2.12-x86_64-linux.tar.gz: the transfer ended after 12582912 of 50331648 bytes`;
    await stubEval(page, (error) => window.__dorvelStub.release("updater:downloadAndInstall", { error }), long);
    await waitForText(page, "[data-testid=update-error]", "the transfer ended after");
    equal(await text(page, "[data-testid=update-error]"), long, "the whole error is shown");
    const overflow = await page
      .locator("[data-testid=update-error]")
      .evaluate((node) => node.scrollWidth - node.clientWidth);
    check(overflow <= 0, `the error fits its panel (overflow ${overflow}px)`);
    check(!(await button.isDisabled()), "Check is enabled again");
    await page.locator("[data-testid=update-error]").scrollIntoViewIfNeeded();
    await shot(page, `updates-failed-${language}`);
    noProblems(page);
    await page.close();
  }
});

test("tray events switch sections; history screen lists items", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses({ language: "en", history: SAMPLE_HISTORY }) } });
  await waitForText(page, "[data-testid=status-pill]", "Ready");
  await stubEval(page, () => window.__dorvelStub.fire("open-history"));
  await waitForText(page, ".nav-item-active", "History");
  equal(await page.locator(".history-item").count(), 2, "two items");
  await waitForText(page, ".panel-aside .note", "2/10");
  await shot(page, "history-en");
  await page.locator(".history-item .button").first().click();
  await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "copy_text").length === 1, undefined, "copy");
  noProblems(page);
  await page.close();
});

test("first run shows the onboarding frame", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses({ onboardingComplete: false, installed: [] }) } });
  await waitForText(page, ".onboarding-hero h2", "Local dictation");
  await shot(page, "onboarding-en");
  noProblems(page);
  await page.close();
});

test("browser preview without the bridge shows desktop-only texts", async () => {
  const page = await openPage("/?debug=1");
  await waitForText(page, "[data-testid=shortcut-status]", "Control+Space is available in the desktop app");
  await page.locator("[data-testid=dev-panel]").waitFor();
  await shot(page, "preview-en");
  noProblems(page);
  await page.close();
});

// ---- overlay window ------------------------------------------------------------------

const OVERLAY_STATES = {
  recording: { kind: "recording", message: "Recording...", stopLabel: "stop", pauseLabel: "pause", cancelLabel: "cancel" },
  paused: { kind: "paused", message: "Paused", stopLabel: "stop", resumeLabel: "resume", cancelLabel: "cancel" },
  transcribing: { kind: "transcribing", message: "Transcribing", hint: "Processing locally" },
  cancelled: { kind: "cancelled", message: "Nothing recorded", hint: "No text was pasted" },
  error: { kind: "error", message: "Microphone is not available: no default input de...", hint: "Check the app" },
};

async function openOverlay() {
  const page = await openPage("/?overlay=voice-meter", {
    stub: { label: "voice-meter", responses: { recording_level: { value: { level: 0.7 } } } },
    viewport: { width: 520, height: 96 },
  });
  await page.locator("[data-testid=overlay-card]").waitFor();
  await waitForStub(page, () => window.__dorvelStub.listenerCount("voice-overlay-status") === 1, undefined, "status subscription");
  return page;
}

test("overlay: transparent page with the card in every state", async () => {
  const page = await openOverlay();
  equal(await page.evaluate(() => document.documentElement.classList.contains("overlay-root")), true, "overlay-root class");
  equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgba(0, 0, 0, 0)", "transparent body");
  equal(await page.locator(".nav").count(), 0, "no main frame");
  await waitForText(page, ".overlay-message", "Записую...");
  for (const [name, status] of Object.entries(OVERLAY_STATES)) {
    await stubEval(page, (payload) => window.__dorvelStub.fire("voice-overlay-status", payload), status);
    await waitForText(page, ".overlay-message", status.message);
    if (name === "recording") {
      await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "recording_level").length >= 3, undefined, "level polling");
      await page.waitForTimeout(150);
      const heights = await page.locator(".level-bar").evaluateAll((bars) => bars.map((bar) => parseFloat(bar.style.height)));
      equal(heights.length, 20, "twenty bars");
      check(Math.max(...heights) > 50, `bars rise with the level (${heights.join(",")})`);
    }
    if (name === "paused") {
      const heights = await page.locator(".level-bar").evaluateAll((bars) => bars.map((bar) => bar.style.height));
      check(heights.every((height) => height === "10%"), "flat bars while paused");
      const polls = (await callsOf(page, "invoke", "recording_level")).length;
      await page.waitForTimeout(200);
      equal((await callsOf(page, "invoke", "recording_level")).length, polls, "no polling while paused");
    }
    await page.screenshot({ path: join(screenshotDir, `overlay-${name}.png`), omitBackground: true });
  }
  noProblems(page);
  await page.close();
});

test("overlay: the transport button asks the main window to pause, then to resume", async () => {
  const page = await openOverlay();
  await stubEval(page, (payload) => window.__dorvelStub.fire("voice-overlay-status", payload), OVERLAY_STATES.recording);
  await page.locator(".transport-button[aria-label=pause]").click();
  await waitForStub(page, () => window.__dorvelStub.callsOf("emitTo", "voice-overlay-action").length === 1, undefined, "pause action");
  let [action] = await callsOf(page, "emitTo", "voice-overlay-action");
  equal(action.args.target, "main", "sent to the main window");
  equal(action.args.payload.action, "pause", "pause");
  check((await callsOf(page, "window", "hide")).some((call) => call.args.label === "main"), "main window hidden");
  await stubEval(page, (payload) => window.__dorvelStub.fire("voice-overlay-status", payload), OVERLAY_STATES.paused);
  await page.locator(".transport-button[aria-label=resume]").click();
  await waitForStub(page, () => window.__dorvelStub.callsOf("emitTo", "voice-overlay-action").length === 2, undefined, "resume action");
  action = (await callsOf(page, "emitTo", "voice-overlay-action"))[1];
  equal(action.args.payload.action, "resume", "resume");
  noProblems(page);
  await page.close();
});

test("overlay: dragging the card moves the window and remembers the spot", async () => {
  const page = await openOverlay();
  await stubEval(page, (payload) => window.__dorvelStub.fire("voice-overlay-status", payload), OVERLAY_STATES.recording);
  await stubEval(page, () => window.__dorvelStub.setCursor({ x: 900, y: 880 }));
  await page.mouse.move(300, 50);
  await page.mouse.down();
  await waitForStub(page, () => window.__dorvelStub.callsOf("window", "outerPosition").length > 0, undefined, "drag start");
  await stubEval(page, () => window.__dorvelStub.setCursor({ x: 700, y: 600 }));
  await waitForStub(
    page,
    () => window.__dorvelStub.callsOf("window", "setPosition").some((c) => c.args.args.x === 500 && c.args.args.y === 554),
    undefined,
    "window follows the cursor",
  );
  await page.mouse.up();
  await waitForStub(
    page,
    () => localStorage.getItem("dorvel.voiceOverlay.position.v1") === JSON.stringify({ x: 500, y: 554 }),
    undefined,
    "position saved",
  );
  await stubEval(page, () => window.__dorvelStub.moveWindow({ x: 40, y: 60 }));
  equal(
    await page.evaluate(() => localStorage.getItem("dorvel.voiceOverlay.position.v1")),
    JSON.stringify({ x: 40, y: 60 }),
    "a moved notification is saved too",
  );
  noProblems(page);
  await page.close();
});

// ---- run -------------------------------------------------------------------------

async function main() {
  if (!existsSync(join(distDir, "index.html"))) throw new Error(`No built bundle in ${distDir}; run the build first`);
  if (!existsSync(chromiumPath)) throw new Error(`Chromium not found at ${chromiumPath} (Debian package "chromium")`);
  await rm(screenshotDir, { recursive: true, force: true });
  await mkdir(screenshotDir, { recursive: true });
  const server = await startStaticServer(distDir);
  origin = server.origin;
  const profile = await mkdtemp(join(tmpdir(), "dorvel-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  let passed = 0;
  let failed = 0;
  try {
    for (const { name, fn } of tests) {
      try {
        await fn();
        passed += 1;
        console.log(`  ok   ${name}`);
      } catch (error) {
        failed += 1;
        console.log(`  FAIL ${name}\n       ${error instanceof AssertionError ? error.message : error.stack}`);
      }
    }
  } finally {
    await context.close();
    await server.close();
    await rm(profile, { recursive: true, force: true });
  }
  console.log(`Screenshots: ${screenshotDir}`);
  console.log(`browser: ${passed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
