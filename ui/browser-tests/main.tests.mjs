// The main window through the stub bridge.
import {
  AssertionError,
  callsOf,
  check,
  commands,
  equal,
  mainResponses,
  noProblems,
  openPage,
  PERMISSIONS_GRANTED,
  SAMPLE_HISTORY,
  screenshotDir,
  WAYLAND_DESKTOPS,
  shot,
  stubEval,
  test,
  text,
  waitForStub,
  waitForText,
} from "./harness.mjs";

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
  await waitForText(page, "[data-testid=model-notice]", "The Quality mode needs model Whisper Large v3 Turbo (574 MB).");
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
  // The figures stay on one row: the recorder below them is in view.
  equal(layout.statColumns, 4, "stats in one row");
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

test("one language at a time: the core's errors, the copy chip and stored history labels follow the interface", async () => {
  const responses = mainResponses({ language: "en", history: SAMPLE_HISTORY });
  responses.paste_text_to_app = { error: "Paste was not taken: the whisper-server window of dorvel-engine went away" };
  const page = await openPage("/", { stub: { responses } });
  await waitForText(page, "[data-testid=status-pill]", "Ready");
  // Entries saved with a Ukrainian label show the English one.
  await page.locator(".nav-item").nth(2).click();
  await waitForText(page, ".history-item .chip:nth-child(2)", "Quality");

  await page.locator(".nav-item").nth(0).click();
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await waitForText(page, "[data-testid=status-pill]", "Recording");
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await waitForText(page, "[data-testid=error-area] .error-title", "Automatic paste failed, but the text was copied to clipboard.");
  await waitForText(page, "[data-testid=action-status]", "Copied");
  // The core's own words stay under "Details", with its program names kept whole.
  const details = page.locator("[data-testid=error-area] details");
  await details.locator("summary").click();
  await waitForText(page, "[data-testid=error-area] .error-detail-text", "Paste was not taken");
  equal(await details.locator(".nobreak").allInnerTexts().then((parts) => parts.join(" ")), "whisper-server dorvel-engine", "names kept whole");
  await shot(page, "error-details-en");

  // The error belongs to the dictation screen; the settings do not show it.
  await page.locator(".nav-item").nth(1).click();
  await page.locator("[data-testid=language-uk]").waitFor();
  equal(await page.locator(".error-area").count(), 0, "no dictation error in the settings");
  await page.locator("[data-testid=language-uk]").click();
  await page.locator(".nav-item").nth(0).click();
  await waitForText(page, "[data-testid=error-area] .error-title", "Автоматичне вставляння не спрацювало, але текст скопійовано в буфер обміну.");
  await waitForText(page, "[data-testid=action-status]", "Скопійовано");
  await waitForText(page, ".result-panel .chips", "812 мс");
  await page.locator(".nav-item").nth(2).click();
  await waitForText(page, ".history-item .chip:nth-child(2)", "Якість");
  await page.locator(".nav-item").nth(0).click();
  await shot(page, "error-uk");
  // Closed, it is gone.
  await page.locator("[data-testid=error-area] .error-dismiss").click();
  equal(await page.locator(".error-area").count(), 0, "dismissed");
  noProblems(page);
  await page.close();
});

test("permission cards offer Open only where opening the settings can change something", async () => {
  const cardButtons = (page) =>
    page.evaluate(() =>
      ["microphone", "accessibility", "shortcut"].map((card) => document.querySelectorAll(`[data-testid=permission-${card}] button`).length),
    );
  let page = await openPage("/", { stub: { responses: mainResponses() } });
  await waitForText(page, "[data-testid=status-pill]", "Ready");
  await stubEval(page, () => window.__dorvelStub.fire("open-permissions"));
  await waitForText(page, "[data-testid=permission-accessibility] .badge", "Ready");
  equal(JSON.stringify(await cardButtons(page)), "[0,0,0]", "everything ready: nothing to open");
  await page.close();

  // X11 without synthetic input: the card says what to do, and no pane could change it.
  page = await openPage("/", {
    stub: { responses: mainResponses({ permissions: { ...PERMISSIONS_GRANTED, accessibility_granted: false, microphone_permission: "unavailable: Connection refused", microphone_available: false } }) },
  });
  await stubEval(page, () => window.__dorvelStub.fire("open-permissions"));
  await waitForText(page, "[data-testid=permission-accessibility] .badge", "Needs access");
  await waitForText(page, "[data-testid=permission-accessibility]", "log in to an X11 session");
  equal(JSON.stringify(await cardButtons(page)), "[1,0,0]", "only the microphone, which needs the sound settings");
  await page.close();

  // KDE asks for consent to press the paste keys: Open answers it.
  page = await openPage("/", { stub: { responses: mainResponses({ capabilities: WAYLAND_DESKTOPS.kde }) } });
  await stubEval(page, () => window.__dorvelStub.fire("open-permissions"));
  await waitForText(page, "[data-testid=permission-accessibility] .badge", "Pending");
  equal(JSON.stringify(await cardButtons(page)), "[0,1,0]", "the consent can be given");
  noProblems(page);
  await page.close();
});

test("settings: summaries that say true things, switches drawn as switches, and the statistics switch", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses(), productOrigin: "https://dorvel.example" } });
  await waitForText(page, "[data-testid=status-pill]", "Ready");
  await stubEval(page, () => window.__dorvelStub.fire("open-settings"));
  await page.locator("#privacy-panel").waitFor();
  // A panel of switches has no summary of one of them; the format names the chosen mode.
  equal(await page.locator("#paste-panel .panel-aside").count(), 0, "no paste summary");
  equal(await page.locator("#startup-panel .panel-aside").count(), 0, "no startup summary");
  equal(await text(page, "#format-panel .panel-aside"), "Clean text", "the format's summary is the chosen mode");
  const statistics = page.locator("[data-testid=send-statistics]");
  equal(await statistics.getAttribute("role"), "switch", "a switch");
  // mainResponses says analyticsDisabled: true.
  check(!(await statistics.isChecked()), "off, as the internal configuration says");
  await statistics.scrollIntoViewIfNeeded();
  await statistics.click();
  await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "save_internal_config").length === 1, undefined, "the write");
  equal(JSON.stringify((await callsOf(page, "invoke", "save_internal_config"))[0].args), JSON.stringify({ analyticsDisabled: false }), "written");
  check(await statistics.isChecked(), "on");
  await page.locator("#privacy-panel").scrollIntoViewIfNeeded();
  await shot(page, "settings-privacy-en");
  noProblems(page);
  await page.close();
});

test("small window: the rail's labels show as tooltips inside the window, and the recorder is in view", async () => {
  for (const language of ["en", "uk"]) {
    const page = await openPage("/", { stub: { responses: mainResponses({ language, history: SAMPLE_HISTORY }) }, viewport: { width: 820, height: 640 } });
    await page.locator("[data-testid=record]").waitFor();
    // The recorder's buttons are above the fold, the four figures on one row.
    const record = await page.locator("[data-testid=record]").boundingBox();
    check(record.y + record.height <= 640, `${language}: Record in view (bottom at ${record.y + record.height})`);
    const tops = await page.locator(".stat").evaluateAll((stats) => stats.map((stat) => Math.round(stat.getBoundingClientRect().top)));
    check(new Set(tops).size === 1, `${language}: one row of figures (${tops})`);
    equal(await page.locator(".nav-item[title]").count(), 0, `${language}: no browser tooltips, which the window edge clips`);
    // Icons are drawn, not letters: one SVG of one size per item.
    const icons = await page.locator(".nav-icon").evaluateAll((spans) =>
      spans.map((span) => [span.textContent.trim(), span.querySelectorAll("svg").length, span.querySelector("svg")?.getAttribute("width")]),
    );
    equal(JSON.stringify(icons), JSON.stringify([["", 1, "16"], ["", 1, "16"], ["", 1, "16"]]), `${language}: SVG icons`);
    for (const [index, item] of (await page.locator(".nav-item").all()).entries()) {
      await item.hover();
      const tip = item.locator(".nav-tooltip");
      await tip.waitFor();
      const box = await tip.boundingBox();
      check(box.x >= 0 && box.x + box.width <= 820 && box.y >= 0 && box.y + box.height <= 640, `${language}: tooltip ${index} inside the window`);
      equal(await tip.innerText(), await item.getAttribute("aria-label"), `${language}: tooltip ${index} names the section`);
    }
    // Keyboard focus shows it too.
    await page.mouse.move(700, 600);
    await page.locator(".nav-item").nth(1).focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    check(await page.locator(".nav-item").nth(1).locator(".nav-tooltip").isVisible(), `${language}: tooltip on keyboard focus`);
    await shot(page, `small-window-tooltip-${language}`);
    noProblems(page);
    await page.close();
  }
});

test("the page is light or dark as the shell says the desktop prefers, whatever the web view reports", async () => {
  const responses = { ...mainResponses(), "window:theme": { value: "dark" } };
  // The web view reports light; the shell says dark.
  const page = await openPage("/", { stub: { responses }, colorScheme: "light" });
  await waitForText(page, "[data-testid=status-pill]", "Ready");
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  equal(await background(), "rgb(16, 17, 19)", "dark, as the desktop prefers");
  await stubEval(page, () => window.__dorvelStub.fire("desktop-theme", "light"));
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
  equal(await background(), "rgb(245, 246, 248)", "light once the desktop switches");
  noProblems(page);
  await page.close();
});
