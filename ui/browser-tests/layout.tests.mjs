// Every screen and panel in both languages at the main window's default and
// minimum sizes, and the overlay card in every state: nothing may run out of
// its box, no label may break, no text may fall below its contrast. The
// screenshots stay behind for a person to look at.
import {
  check,
  equal,
  mainResponses,
  modelStatuses,
  openPage,
  PERMISSIONS_GRANTED,
  PERMISSIONS_UNKNOWN,
  SAMPLE_HISTORY,
  shot,
  WAYLAND_DESKTOPS,
  stubEval,
  test,
  waitForStub,
  waitForText,
} from "./harness.mjs";
import { layoutProblems } from "./layout.mjs";

const SIZES = [
  { width: 1040, height: 820 },
  { width: 820, height: 640 },
];
const LANGUAGES = ["en", "uk"];
const THEMES = ["dark", "light"];

// The user's words at their fullest: long phrases in both scripts, every
// option, an application of each kind and an entry the core set aside.
const FULL_WORDS = {
  vocabulary: ["Dorvel", "Оксана Ковальчук", "Kubernetes", "whisper.cpp", "Запоріжжя"],
  replacements: [
    { spoken: "дорвел", written: "Dorvel", exactCase: false, wholeWords: true },
    { spoken: "pull request", written: "PR", exactCase: true, wholeWords: true },
    { spoken: "ну", written: "", exactCase: false, wholeWords: true },
    { spoken: "моя електронна адреса", written: "oksana.kovalchuk@example.com", exactCase: false, wholeWords: false },
  ],
  appModes: [
    { appId: "debian-xterm", appName: "XTerm", mode: "raw" },
    { appId: "org.xfce.mousepad", appName: "Mousepad", mode: "email" },
  ],
  setAside: [{ list: "replacements", position: 5, code: "too-long", reason: "the written form is longer than 2000 characters", entry: {} }],
};

// Every badge and button the models panel knows, at once.
const MIXED_MODELS = modelStatuses(["max", "quality", "medium"], {
  max: { checksumVerified: true, checksumValid: false },
  medium: { source: "dev-external", path: "/src/dorvel/external/whisper.cpp/models/ggml-medium-q5_0.bin" },
});

async function settle(page) {
  // Fonts and the last re-render land before anything is measured.
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(120);
}

async function inspect(page, scene, problems) {
  await settle(page);
  for (const problem of await layoutProblems(page)) problems.push(`${scene}: ${problem}`);
  await shot(page, `layout-${scene}`);
}

async function toSection(page, index) {
  await page.locator(".nav-item").nth(index).click();
  // The pointer leaves the rail, as it does when the user reads the section;
  // a hovered rail item shows its tooltip beside it on purpose.
  await page.mouse.move(page.viewportSize().width - 10, page.viewportSize().height - 10);
}

async function scrollTo(page, selector) {
  await page.locator(selector).first().evaluate((el) => el.scrollIntoView({ block: "start" }));
}

// The home screen names what starts a dictation, in the stat and in the chip.
async function keyNamed(page, expected, asCode, scene) {
  for (const testid of ["stat-key", "key-chip"]) {
    const shown = page.locator(`[data-testid=${testid}]`);
    equal(await shown.innerText(), expected, `${scene}: ${testid}`);
    equal(await shown.locator("code").count(), asCode ? 1 : 0, `${scene}: ${testid} set as code`);
  }
}

// The permission query answers granted from now on, and the window regains the focus.
async function grantPermissions(page) {
  await stubEval(page, (granted) => {
    window.__dorvelStub.respond("permission_status", { value: granted });
    window.__dorvelStub.setFocus(true);
  }, PERMISSIONS_GRANTED);
}

async function walkMainWindow(language, viewport, theme, problems) {
  // Scenes are named by theme only for the light one, so the dark names stay those of earlier walks.
  const size = `${language}-${viewport.width}x${viewport.height}${theme === "light" ? "-light" : ""}`;
  const open = (options) =>
    openPage("/", { stub: { responses: mainResponses({ language, ...options }) }, viewport, colorScheme: theme });

  // Home after one dictation: every chip of the result panel, the action status.
  let page = await open({ history: SAMPLE_HISTORY });
  await waitForStub(page, () => window.__dorvelStub.isRegistered("Control+Space"), undefined, "the shortcut");
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "start_recording").length === 1, undefined, "a start");
  await page.waitForTimeout(100);
  await inspect(page, `home-recording-${size}`, problems);
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await page.locator("[data-testid=action-status]").waitFor();
  await keyNamed(page, "Ctrl+Space", false, `home-${size}`);
  await inspect(page, `home-${size}`, problems);
  await toSection(page, 2);
  await page.locator(".history-item").first().waitFor();
  await inspect(page, `history-${size}`, problems);
  await page.close();

  // Home without the preset's model, and the empty history.
  page = await open({ installed: [] });
  await page.locator("[data-testid=model-notice]").waitFor();
  await inspect(page, `home-model-missing-${size}`, problems);
  await toSection(page, 2);
  await page.locator(".empty-state").waitFor();
  // The empty history's way back names the section it leads to.
  // (The stem: Ukrainian declines the name after "до".)
  const navName = (await page.locator(".nav-item").nth(0).locator(".nav-label").textContent()).trim();
  const back = await page.locator(".empty-state .button").innerText();
  check(back.toLowerCase().includes(navName.toLowerCase().slice(0, -2)), `history-empty-${size}: "${back}" names "${navName}"`);
  await inspect(page, `history-empty-${size}`, problems);
  await page.close();

  // Settings with every model state, an install under way, and permissions that are not granted.
  page = await open({
    models: MIXED_MODELS,
    permissions: PERMISSIONS_UNKNOWN,
  });
  await stubEval(page, () => window.__dorvelStub.respond("download_model", { hold: true }));
  await toSection(page, 1);
  await page.locator("[data-testid=models-summary]").click();
  await page.locator("[data-testid=model-row-fast] .model-main").click();
  await page.locator("[data-testid=model-action-fast]").click();
  await stubEval(page, () =>
    window.__dorvelStub.fire("model-download-progress", {
      key: "fast",
      phase: "downloading",
      downloadedBytes: 201326592,
      totalBytes: 487601967,
    }),
  );
  await page.locator("[data-testid=model-progress]").waitFor();
  await inspect(page, `settings-top-${size}`, problems);
  await scrollTo(page, "#performance-panel");
  await inspect(page, `settings-performance-${size}`, problems);
  await scrollTo(page, "#models-panel");
  await inspect(page, `settings-models-${size}`, problems);
  await scrollTo(page, "#permissions-panel");
  await inspect(page, `settings-permissions-${size}`, problems);
  await scrollTo(page, "#privacy-panel");
  await inspect(page, `settings-privacy-updates-${size}`, problems);
  // A failed install: the notice with its Retry button.
  await stubEval(page, () => window.__dorvelStub.release("download_model", { error: "Model download failed for Whisper Small." }));
  await page.locator("[data-testid=models-notice] button").waitFor();
  await scrollTo(page, "#models-panel");
  await inspect(page, `settings-models-failed-${size}`, problems);
  // Removing an installed model asks first.
  await page.locator("[data-testid=model-action-quality]").click();
  await page.locator("[data-testid=remove-model-confirm]").waitFor();
  await inspect(page, `settings-remove-model-${size}`, problems);
  await page.keyboard.press("Escape");
  await page.close();

  // The user's words after a dictation whose vocabulary did not all fit.
  page = await open({ words: FULL_WORDS });
  await stubEval(page, () =>
    window.__dorvelStub.respond("stop_recording_and_transcribe", {
      value: {
        transcript: "hello",
        command: "c",
        duration_ms: 812,
        audio_path: "",
        target_app: "Text Editor",
        target_bundle_id: "org.gnome.TextEditor",
        vocabulary_left_out: ["Запоріжжя", "whisper.cpp"],
        dictation_mode: null,
      },
    }),
  );
  await waitForStub(page, () => window.__dorvelStub.isRegistered("Control+Space"), undefined, "the shortcut");
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "start_recording").length === 1, undefined, "a start");
  await page.waitForTimeout(50);
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await page.locator("[data-testid=action-status]").waitFor();
  await toSection(page, 1);
  await page.locator("[data-testid=vocabulary-left-out]").waitFor();
  await scrollTo(page, "[data-testid=words-set-aside]");
  await inspect(page, `settings-vocabulary-${size}`, problems);
  await scrollTo(page, "#replacements-panel");
  await inspect(page, `settings-replacements-${size}`, problems);
  await scrollTo(page, "#app-modes-panel");
  await inspect(page, `settings-app-modes-${size}`, problems);
  await page.close();

  // An error on the dictation screen, with its details open.
  page = await open({});
  await stubEval(page, () => window.__dorvelStub.respond("paste_text_to_app", { error: "Paste was not taken: the Text Editor window of org.gnome.TextEditor went away before the paste keys arrived" }));
  await waitForStub(page, () => window.__dorvelStub.isRegistered("Control+Space"), undefined, "the shortcut");
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "start_recording").length === 1, undefined, "a start");
  await page.waitForTimeout(50);
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await page.locator("[data-testid=error-area] summary").click();
  await inspect(page, `home-error-${size}`, problems);
  await page.close();

  // The guide, step by step.
  page = await open({ installed: [], onboardingComplete: false });
  await page.locator("[data-step=model]").waitFor();
  await stubEval(page, () =>
    window.__dorvelStub.fire("model-download-progress", { key: "quality", phase: "copying", downloadedBytes: 12, totalBytes: 0 }),
  );
  await page.locator("[data-testid=model-progress]").waitFor();
  await inspect(page, `onboarding-model-${size}`, problems);
  await page.close();
  page = await open({ onboardingComplete: false, permissions: PERMISSIONS_UNKNOWN });
  await page.locator("[data-step=permissions]").waitFor();
  await inspect(page, `onboarding-permissions-${size}`, problems);
  await page.close();
  // The last card shows once the guide was worked through: permissions granted while it was up.
  page = await open({ onboardingComplete: false, permissions: PERMISSIONS_UNKNOWN });
  await page.locator("[data-step=permissions]").waitFor();
  await grantPermissions(page);
  await page.locator("[data-step=ready]").waitFor();
  await inspect(page, `onboarding-ready-${size}`, problems);
  await page.close();

  await walkWaylandDesktops(open, language, size, problems);
}

// The desktops' own ways: the shortcut line and card, the computer control
// card, the guide's paste card and the clipboard notice after a dictation.
async function walkWaylandDesktops(open, language, size, problems) {
  const { gnome, kde, sway } = WAYLAND_DESKTOPS;
  const actionsHeard = () => window.__dorvelStub.listenerCount("dictation-action") === 1;

  // GNOME: dictated through `dorvel toggle`, the text left on the clipboard.
  let page = await open({ capabilities: gnome, history: SAMPLE_HISTORY });
  await waitForStub(page, actionsHeard, undefined, "the desktop's actions");
  await stubEval(page, () => window.__dorvelStub.fire("dictation-action", { action: "toggle" }));
  await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "start_recording").length === 1, undefined, "a start");
  await stubEval(page, () => window.__dorvelStub.fire("dictation-action", { action: "toggle" }));
  await page.locator("[data-testid=action-status]").waitFor();
  await keyNamed(page, "dorvel toggle", true, `wayland-gnome-home-${size}`);
  await inspect(page, `wayland-gnome-home-${size}`, problems);
  await toSection(page, 1);
  await scrollTo(page, "#permissions-panel");
  await inspect(page, `wayland-gnome-permissions-${size}`, problems);
  await page.close();

  page = await open({ capabilities: gnome, onboardingComplete: false, permissions: PERMISSIONS_UNKNOWN });
  await waitForStub(page, actionsHeard, undefined, "the desktop's actions");
  await page.locator("[data-step=permissions]").waitFor();
  await inspect(page, `wayland-gnome-onboarding-permissions-${size}`, problems);
  await page.close();
  // Only the clipboard, the microphone in place: the guide moves on.
  page = await open({ capabilities: gnome, onboardingComplete: false, permissions: PERMISSIONS_UNKNOWN });
  await waitForStub(page, actionsHeard, undefined, "the desktop's actions");
  await page.locator("[data-step=permissions]").waitFor();
  await grantPermissions(page);
  await page.locator("[data-step=ready]").waitFor();
  await inspect(page, `wayland-gnome-onboarding-ready-${size}`, problems);
  await page.close();

  // KDE: the desktop has still to ask about the paste keys.
  page = await open({ capabilities: kde, history: SAMPLE_HISTORY });
  await waitForStub(page, actionsHeard, undefined, "the desktop's actions");
  await keyNamed(page, language === "uk" ? "Ваша комбінація" : "Your shortcut", false, `wayland-kde-home-${size}`);
  await inspect(page, `wayland-kde-home-${size}`, problems);
  await page.close();
  page = await open({ capabilities: kde });
  await toSection(page, 1);
  await scrollTo(page, "#permissions-panel");
  await waitForStub(page, actionsHeard, undefined, "the desktop's actions");
  await inspect(page, `wayland-kde-permissions-${size}`, problems);
  await page.close();
  page = await open({ capabilities: kde, onboardingComplete: false });
  await waitForStub(page, actionsHeard, undefined, "the desktop's actions");
  await page.locator("[data-step=permissions]").waitFor();
  await inspect(page, `wayland-kde-onboarding-permissions-${size}`, problems);
  await page.close();

  // sway: the longest how-to, with hold-to-talk.
  page = await open({ capabilities: sway });
  await toSection(page, 1);
  await scrollTo(page, "#permissions-panel");
  await waitForStub(page, actionsHeard, undefined, "the desktop's actions");
  await inspect(page, `wayland-sway-permissions-${size}`, problems);
  await page.close();
}

for (const theme of THEMES) {
  for (const language of LANGUAGES) {
    for (const viewport of SIZES) {
      test(`layout: every screen in ${language} at ${viewport.width}x${viewport.height}, ${theme} theme`, async () => {
        const problems = [];
        await walkMainWindow(language, viewport, theme, problems);
        check(problems.length === 0, `\n         ${problems.join("\n         ")}`);
      });
    }
  }
}

// ---- overlay ------------------------------------------------------------------------

// The live card's keys: Control+Space and Escape where Dorvel holds them, the
// user's own shortcut on desktops that keep global keys to themselves.
const GRAB_KEYS = {
  en: [
    { key: "Ctrl+Space", action: "stop" },
    { key: "Esc", action: "cancel" },
  ],
  uk: [
    { key: "Ctrl+Space", action: "стоп" },
    { key: "Esc", action: "скасувати" },
  ],
};
const OWN_KEYS = { en: [{ key: "your shortcut", action: "stop" }], uk: [{ key: "ваша комбінація", action: "стоп" }] };

const OVERLAY_TEXTS = {
  en: {
    recording: { kind: "recording", message: "Recording...", keys: GRAB_KEYS.en, pauseLabel: "pause" },
    paused: { kind: "paused", message: "Paused", keys: GRAB_KEYS.en, resumeLabel: "resume" },
    "recording-own-shortcut": { kind: "recording", message: "Recording...", keys: OWN_KEYS.en, pauseLabel: "pause" },
    "paused-own-shortcut": { kind: "paused", message: "Paused", keys: OWN_KEYS.en, resumeLabel: "resume" },
    transcribing: { kind: "transcribing", message: "Transcribing", hint: "Processing locally" },
    "no-speech": { kind: "cancelled", message: "Nothing recorded", hint: "No text was pasted" },
    cancelled: { kind: "cancelled", message: "Cancelled", hint: "No text was pasted" },
    "model-missing": { kind: "error", message: "Install a model first", hint: "Dorvel → Settings → Models" },
    error: { kind: "error", message: "Recording did not start: the sound server refused t...", hint: "Check the app" },
  },
  uk: {
    recording: { kind: "recording", message: "Записую...", keys: GRAB_KEYS.uk, pauseLabel: "пауза" },
    paused: { kind: "paused", message: "Пауза", keys: GRAB_KEYS.uk, resumeLabel: "продовжити" },
    "recording-own-shortcut": { kind: "recording", message: "Записую...", keys: OWN_KEYS.uk, pauseLabel: "пауза" },
    "paused-own-shortcut": { kind: "paused", message: "Пауза", keys: OWN_KEYS.uk, resumeLabel: "продовжити" },
    transcribing: { kind: "transcribing", message: "Розпізнавання", hint: "Обробка локально" },
    "no-speech": { kind: "cancelled", message: "Нічого не записано", hint: "Текст не вставлявся" },
    cancelled: { kind: "cancelled", message: "Скасовано", hint: "Текст не вставлявся" },
    "model-missing": { kind: "error", message: "Спершу встановіть модель", hint: "Dorvel → Налаштування → Моделі" },
    error: { kind: "error", message: "Запис не почався: звуковий сервер відмовив у підклю...", hint: "Перевірте додаток" },
  },
};

test("layout: the overlay card in every state, in both languages", async () => {
  const problems = [];
  const page = await openPage("/?overlay=voice-meter", {
    stub: { label: "voice-meter", responses: { recording_level: { value: { level: 0.5 } } } },
    viewport: { width: 520, height: 96 },
  });
  await waitForStub(page, () => window.__dorvelStub.listenerCount("voice-overlay-status") === 1, undefined, "status subscription");
  for (const language of LANGUAGES) {
    for (const [state, status] of Object.entries(OVERLAY_TEXTS[language])) {
      await stubEval(page, (payload) => window.__dorvelStub.fire("voice-overlay-status", payload), status);
      await waitForText(page, ".overlay-message", status.message);
      await inspect(page, `overlay-${state}-${language}`, problems);
    }
  }
  await page.close();
  check(problems.length === 0, `\n         ${problems.join("\n         ")}`);
});
