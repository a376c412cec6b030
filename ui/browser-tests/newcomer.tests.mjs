// A newcomer's first minutes through the stub: the guide, a model installed
// from the models panel with its progress, the permissions granted in the
// desktop's settings, and the first dictation.
import {
  callsOf,
  check,
  equal,
  mainResponses,
  modelStatuses,
  noProblems,
  openPage,
  PERMISSIONS_GRANTED,
  PERMISSIONS_UNKNOWN,
  SAMPLE_HISTORY,
  shot,
  stubEval,
  test,
  text,
  waitForStub,
  waitForText,
} from "./harness.mjs";

test("newcomer: guide → install with progress → permissions → ready → first dictation", async () => {
  const responses = mainResponses({ installed: [], onboardingComplete: false, permissions: PERMISSIONS_UNKNOWN });
  responses.download_model = { hold: true };
  const page = await openPage("/", { stub: { responses } });

  // Step 1: nothing can be dictated yet, and the status says so.
  await page.locator("[data-step=model]").waitFor();
  equal(await text(page, "[data-testid=status-pill]"), "Model needed", "status before any model");
  await shot(page, "newcomer-1-model-en");
  await page.locator("[data-testid=onboarding-open-models]").click();

  // The models panel, open at the preset's model, installs it with live progress.
  await waitForText(page, ".nav-item-active", "Settings");
  check(await page.locator("#models-panel details[open]").isVisible(), "the model list is open");
  await waitForText(page, "[data-testid=models-summary]", "Whisper Large v3 Turbo");
  await page.waitForFunction(() => {
    const box = document.querySelector("#models-panel").getBoundingClientRect();
    return Math.abs(box.top - document.querySelector(".content-scroll").getBoundingClientRect().top) < 40;
  });
  await page.locator("[data-testid=model-action-quality]").click();
  await waitForText(page, "[data-testid=model-action-quality]", "Cancel");
  check(await page.locator("[data-testid=model-action-fast]").isDisabled(), "one install at a time");
  for (const downloadedBytes of [0, 143510299, 287020597]) {
    await stubEval(page, (bytes) =>
      window.__dorvelStub.fire("model-download-progress", {
        key: "quality",
        phase: "downloading",
        downloadedBytes: bytes,
        totalBytes: 574041195,
      }),
    downloadedBytes);
  }
  await waitForText(page, "[data-testid=model-row-quality] [data-testid=model-progress]", "Downloading 50% · 287 MB of 574 MB");
  equal(await page.locator("[data-testid=model-row-quality] .progress-fill").evaluate((el) => el.style.width), "50%", "bar width");
  await shot(page, "newcomer-2-installing-en");
  // In the row being installed, where the Cancel button is, in view.
  check(
    await page.locator("[data-testid=model-row-quality] [data-testid=model-progress]").evaluate((el) => {
      const box = el.getBoundingClientRect();
      const scroller = document.querySelector(".content-scroll").getBoundingClientRect();
      return box.top >= scroller.top && box.bottom <= scroller.bottom;
    }),
    "the progress is in view",
  );
  await shot(page, "newcomer-2-installing-en");
  await stubEval(page, () => {
    const stub = window.__dorvelStub;
    stub.fire("model-download-progress", { key: "quality", phase: "validating", downloadedBytes: 574041195, totalBytes: 574041195 });
    stub.fire("model-download-progress", { key: "quality", phase: "complete", downloadedBytes: 574041195, totalBytes: 574041195 });
  });
  const installed = modelStatuses(["quality"])[1];
  await stubEval(page, (record) => window.__dorvelStub.release("download_model", { value: record }), installed);

  // The user stays where they are, and sees the row turn ready; the guide
  // has moved on by itself. The fresh model is warmed up.
  await waitForText(page, "[data-testid=model-row-quality] .badge", "Ready");
  equal(await text(page, ".nav-item-active .nav-label"), "Settings", "still in the settings");
  await page.locator(".nav-item").nth(0).click();
  await page.locator("[data-step=permissions]").waitFor();
  const [warmup] = await callsOf(page, "invoke", "warmup_model");
  equal(JSON.stringify(warmup.args), JSON.stringify({ modelMode: "quality", useGpu: true, language: "en" }), "warm-up");
  check((await text(page, "[data-testid=status-pill]")) === "Ready", "a model makes the status ready");
  await shot(page, "newcomer-3-permissions-en");

  // Step 2: the desktop's settings open, and the badge follows the grant within a poll.
  // On X11 no pane gives synthetic input: the paste card says what to do instead of offering Open.
  equal(await page.locator("[data-testid=onboarding-paste] button").count(), 0, "no Open that cannot change anything");
  await waitForText(page, "[data-testid=onboarding-paste]", "log in to an X11 session");
  await page.locator("[data-testid=onboarding-microphone] button").click();
  await waitForStub(page, () => window.__dorvelStub.commands().includes("open_microphone_settings"), undefined, "settings pane");
  await stubEval(page, (granted) => window.__dorvelStub.respond("permission_status", { value: granted }), PERMISSIONS_GRANTED);
  await page.locator("[data-step=ready]").waitFor({ timeout: 3000 });
  await shot(page, "newcomer-4-ready-en");

  // Step 3: done as soon as it is reached (saved, so a restart skips the
  // guide), and its button starts the first dictation, which lands in the
  // text box and the target.
  await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "save_app_state").some((c) => c.args.state.onboardingComplete), undefined, "the guide saved as done");
  await page.locator("[data-testid=onboarding-start]").click();
  await page.locator("[data-testid=record]").waitFor();
  await waitForText(page, "[data-testid=status-pill]", "Recording");
  equal(await page.locator("[data-testid=onboarding]").count(), 0, "the guide has gone");
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await waitForText(page, "[data-testid=action-status]", "Pasted");
  equal(await page.locator("[data-testid=transcript]").inputValue(), "Hello from the stub, this is a test.", "first text");
  await shot(page, "newcomer-5-first-dictation-en");
  noProblems(page);
  await page.close();
});

test("newcomer: a cancelled install is a neutral notice; a failed one offers Retry", async () => {
  const responses = mainResponses({ language: "uk", installed: [], onboardingComplete: false });
  responses.download_model = [{ hold: true }, { error: "Model download failed for Whisper Large v3 Turbo.\ncurl: (6) Could not resolve host" }];
  const page = await openPage("/", { stub: { responses } });
  await page.locator("[data-step=model]").waitFor();
  await page.locator("[data-testid=onboarding-open-models]").click();
  await page.locator("[data-testid=model-action-quality]").click();
  await waitForText(page, "[data-testid=model-action-quality]", "Скасувати");
  const rowTops = () =>
    page.locator(".model-row").evaluateAll((rows) => rows.slice(0, 2).map((row) => Math.round(row.getBoundingClientRect().top)));
  const before = JSON.stringify(await rowTops());
  await page.locator("[data-testid=model-action-quality]").click();
  await waitForStub(page, () => window.__dorvelStub.commands().includes("cancel_model_download"), undefined, "cancel");
  await stubEval(page, () => window.__dorvelStub.release("download_model", { error: "MODEL_DOWNLOAD_CANCELLED" }));
  await waitForText(page, "[data-testid=models-notice]", "Встановлення моделі скасовано.");
  equal(await page.locator("[data-testid=models-notice] button").count(), 0, "no Retry after a cancel");
  // The notice sits in the row that was installing: the list under the pointer stays put.
  equal(JSON.stringify(await rowTops()), before, "rows in place after the cancel");
  check(
    (await page.locator("[data-testid=model-row-quality] [data-testid=models-notice]").count()) === 1,
    "the notice is in the cancelled model's row",
  );
  await page.locator("[data-testid=model-action-quality]").click();
  await waitForText(page, "[data-testid=models-notice]", "Не вдалося встановити модель.");
  await shot(page, "newcomer-install-failed-uk");
  await page.locator("[data-testid=models-notice] button").click();
  await waitForStub(page, () => window.__dorvelStub.callsOf("invoke", "download_model").length === 3, undefined, "retry");
  noProblems(page);
  await page.close();
});

test("the tray's models and permissions items bring their panels into view", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses({ history: [] }) }, viewport: { width: 1040, height: 640 } });
  await waitForText(page, "[data-testid=status-pill]", "Ready");
  const inView = (selector) =>
    page.locator(selector).evaluate((el) => {
      const box = el.getBoundingClientRect();
      const scroller = document.querySelector(".content-scroll").getBoundingClientRect();
      return box.top >= scroller.top - 1 && box.top < scroller.bottom;
    });
  await stubEval(page, () => window.__dorvelStub.fire("open-permissions"));
  await waitForText(page, ".nav-item-active", "Settings");
  await page.waitForFunction(() => {
    const box = document.querySelector("#permissions-panel").getBoundingClientRect();
    return box.top < window.innerHeight && box.top >= 0;
  });
  check(await inView("#permissions-panel"), "permissions panel in view");
  await stubEval(page, () => window.__dorvelStub.fire("open-models"));
  await page.waitForFunction(() => {
    const box = document.querySelector("#models-panel").getBoundingClientRect();
    return Math.abs(box.top - document.querySelector(".content-scroll").getBoundingClientRect().top) < 40;
  });
  check(await page.locator("#models-panel details[open]").isVisible(), "model list open");
  // The request was for that one visit: the next one starts at the top with the list closed.
  await page.locator(".nav-item").nth(0).click();
  await page.locator(".nav-item").nth(1).click();
  await page.locator("#models-panel details").waitFor();
  await page.waitForTimeout(400);
  equal(await page.locator(".content-scroll").evaluate((el) => el.scrollTop), 0, "settings start at the top");
  equal(await page.locator("#models-panel details[open]").count(), 0, "model list closed");
  noProblems(page);
  await page.close();
});

test("an installed model can be removed, after a confirmation that Escape or Keep answers no", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses({ installed: ["quality", "fast"] }) } });
  await waitForText(page, "[data-testid=status-pill]", "Ready");
  await stubEval(page, () => window.__dorvelStub.fire("open-models"));
  await page.locator("#models-panel details[open]").waitFor();
  const action = page.locator("[data-testid=model-action-fast]");
  equal(await action.innerText(), "Remove", "an installed model's button");
  check(!(await action.isDisabled()), "and it can be used");
  await waitForText(page, "[data-testid=model-row-fast] .badge", "Ready");
  equal(await page.locator("[data-testid=model-row-fast] [title]").count(), 0, "no tooltip repeating the description");

  await action.click();
  const dialog = page.locator("[data-testid=remove-model-dialog]");
  await waitForText(page, "[data-testid=remove-model-dialog]", "Remove Whisper Small?");
  await waitForText(page, "[data-testid=remove-model-dialog]", "freeing 488 MB");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.querySelector("[data-testid=remove-model-dialog]").open);
  await action.click();
  await dialog.locator("button", { hasText: "Keep" }).click();
  await page.waitForFunction(() => !document.querySelector("[data-testid=remove-model-dialog]").open);
  equal((await callsOf(page, "invoke", "remove_model")).length, 0, "nothing removed yet");

  // The model the current mode uses says so before it goes.
  await page.locator("[data-testid=model-action-quality]").click();
  await waitForText(page, "[data-testid=remove-model-dialog]", "The current mode, Quality, uses this model");
  await shot(page, "models-remove-confirm-en");
  await page.keyboard.press("Escape");

  const gone = modelStatuses(["quality"])[3];
  await stubEval(page, (record) => window.__dorvelStub.respond("remove_model", { value: record }), gone);
  await action.click();
  await page.locator("[data-testid=remove-model-confirm]").click();
  await waitForText(page, "[data-testid=model-action-fast]", "Download");
  equal(JSON.stringify((await callsOf(page, "invoke", "remove_model")).map((call) => call.args)), JSON.stringify([{ modelKey: "fast" }]), "removed once");
  await waitForText(page, "[data-testid=models-ready-count]", "1/4 ready");
  // The group keeps the name of the model the mode dictates with, not of the one last touched.
  equal(await text(page, "[data-testid=models-summary] strong"), "Whisper Large v3 Turbo", "the preset's model names the group");
  noProblems(page);
  await page.close();
});

test("a refused Control+Space opens the models once; later visits to the settings do not", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses({ installed: [] }) }, viewport: { width: 1040, height: 640 } });
  await waitForStub(page, () => window.__dorvelStub.isRegistered("Control+Space"), undefined, "the shortcut");
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await page.locator("#models-panel details[open]").waitFor();
  for (let visit = 1; visit <= 2; visit += 1) {
    await page.locator(".nav-item").nth(2).click();
    await page.locator(".nav-item").nth(1).click();
    await page.locator("#models-panel details").waitFor();
    await page.waitForTimeout(400);
    equal(await page.locator(".content-scroll").evaluate((el) => el.scrollTop), 0, `visit ${visit}: at the top`);
    equal(await page.locator("#models-panel details[open]").count(), 0, `visit ${visit}: list closed`);
  }
  noProblems(page);
  await page.close();
});

test("start at login is disabled with every other setting during a dictation", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses() } });
  await waitForStub(page, () => window.__dorvelStub.isRegistered("Control+Space"), undefined, "the shortcut");
  await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
  await waitForText(page, "[data-testid=status-pill]", "Recording");
  await page.locator(".nav-item").nth(1).click();
  for (const id of ["submit-after-paste", "keep-clipboard", "start-at-login"]) {
    check(await page.locator(`[data-testid=${id}]`).isDisabled(), `${id} disabled while recording`);
  }
  noProblems(page);
  await page.close();
});

test("keyboard and screen readers: radio groups, labels, live regions, document language", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses({ language: "uk" }) } });
  await waitForText(page, "[data-testid=status-pill]", "Готово");
  equal(await page.evaluate(() => document.documentElement.lang), "uk", "document language follows the interface");
  equal(await page.locator("[data-testid=transcript]").getAttribute("aria-label"), "Останній текст, можна редагувати", "text box label");
  equal(await page.locator("[data-testid=status-pill]").getAttribute("role"), "status", "status announced");
  equal(await page.locator(".live-slot").getAttribute("role"), "status", "copy/paste chip announced");

  await page.locator(".nav-item").nth(1).click();
  const group = page.locator("[role=radiogroup]").filter({ has: page.locator("[data-testid=mode-clean]") });
  equal(await group.locator("[role=radio][tabindex='0']").count(), 1, "one tab stop per group");
  await page.locator("[data-testid=mode-clean]").focus();
  await page.keyboard.press("ArrowRight");
  equal(await page.locator("[data-testid=mode-bullets]").getAttribute("aria-checked"), "true", "arrow moves the choice");
  equal(await page.evaluate(() => document.activeElement.dataset.testid), "mode-bullets", "and the focus");
  await page.keyboard.press("End");
  equal(await page.locator("[data-testid=mode-email]").getAttribute("aria-checked"), "true", "End");
  await page.keyboard.press("ArrowRight");
  equal(await page.locator("[data-testid=mode-clean]").getAttribute("aria-checked"), "true", "wraps around");
  // Presets without their model are skipped.
  await page.locator("[data-testid=preset-quality]").focus();
  await page.keyboard.press("ArrowRight");
  equal(await page.evaluate(() => document.activeElement.dataset.testid), "preset-quality", "only one preset can be chosen");

  await page.locator("[data-testid=language-en]").click();
  await waitForText(page, "[data-testid=status-pill]", "Ready");
  equal(await page.evaluate(() => document.documentElement.lang), "en", "language switch relabels the document");
  noProblems(page);
  await page.close();
});

// Every control of every section can be reached with Tab alone (a radio
// group is one stop, its cards chosen with the arrows).
test("keyboard: Tab reaches every control of every section", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses({ history: SAMPLE_HISTORY, installed: ["quality", "fast"] }) } });
  await waitForText(page, "[data-testid=status-pill]", "Ready");
  for (const section of [0, 1, 2]) {
    await page.locator(".nav-item").nth(section).click();
    await page.waitForTimeout(150);
    if (section === 1) await page.locator("[data-testid=models-summary]").click();
    const missed = await page.evaluate(async () => {
      const controls = [...document.querySelectorAll("button, input, textarea, summary, a[href]")].filter((el) => {
        if (el.disabled || el.getAttribute("tabindex") === "-1" || el.closest("dialog:not([open])")) return false;
        const box = el.getBoundingClientRect();
        return box.width > 0 && box.height > 0;
      });
      return controls.map((el) => el.dataset.testid || el.getAttribute("aria-label") || el.textContent.trim().slice(0, 30));
    });
    const reached = new Set();
    await page.locator(".nav-item").nth(section).focus();
    for (let step = 0; step < 120; step += 1) {
      await page.keyboard.press("Tab");
      const name = await page.evaluate(() => {
        const el = document.activeElement;
        return el ? el.dataset.testid || el.getAttribute("aria-label") || el.textContent.trim().slice(0, 30) : "";
      });
      reached.add(name);
    }
    const unreached = missed.filter((name) => !reached.has(name));
    check(unreached.length === 0, `section ${section}: not reachable by Tab: ${unreached.join(" | ")}`);
  }
  noProblems(page);
  await page.close();
});
