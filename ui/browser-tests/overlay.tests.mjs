// The overlay window's page through the stub bridge.
import { join } from "node:path";
import {
  AssertionError,
  callsOf,
  check,
  commands,
  equal,
  mainResponses,
  noProblems,
  openPage,
  SAMPLE_HISTORY,
  screenshotDir,
  shot,
  stubEval,
  test,
  text,
  waitForStub,
  waitForText,
} from "./harness.mjs";

// ---- overlay window ------------------------------------------------------------------

const OVERLAY_STATES = {
  recording: {
    kind: "recording",
    message: "Recording...",
    keys: [
      { key: "Ctrl+Space", action: "stop" },
      { key: "Esc", action: "cancel" },
    ],
    pauseLabel: "pause",
  },
  paused: { kind: "paused", message: "Paused", keys: [{ key: "your shortcut", action: "stop" }], resumeLabel: "resume" },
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
  // The card itself is opaque: readable over whatever window lies beneath.
  equal(
    await page.locator("[data-testid=overlay-card]").evaluate((el) => getComputedStyle(el).backgroundColor),
    "rgb(12, 13, 15)",
    "an opaque card",
  );
  equal(await page.locator(".nav").count(), 0, "no main frame");
  await waitForText(page, ".overlay-message", "Записую...");
  for (const [name, status] of Object.entries(OVERLAY_STATES)) {
    await stubEval(page, (payload) => window.__dorvelStub.fire("voice-overlay-status", payload), status);
    await waitForText(page, ".overlay-message", status.message);
    if (status.keys) {
      const row = (await page.locator(".overlay-shortcuts").innerText()).replace(/\s+/g, " ").trim();
      equal(row, status.keys.map((hint) => `${hint.key} ${hint.action}`).join(" · "), `${name}: the keys as sent`);
    }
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

test("overlay: the words heard so far grow the card upward, in its last lines, and go with the dictation", async () => {
  const page = await openOverlay();
  const withWords = { ...OVERLAY_STATES.recording, liveWords: { behind: "Recognition is {seconds} s behind" } };
  const heard = (payload) => stubEval(page, (p) => window.__dorvelStub.fire("live-transcription", p), payload);
  const heights = async () => (await callsOf(page, "window", "setHeight")).map((call) => call.args.args.height);
  await stubEval(page, (payload) => window.__dorvelStub.fire("voice-overlay-status", payload), withWords);
  equal(await page.locator("[data-testid=overlay-words]").count(), 0, "no words yet: the card as without them");
  await heard({ text: "The quarterly report is due on Friday.", behindSeconds: 3 });
  await waitForStub(page, () => window.__dorvelStub.callsOf("window", "setHeight").length > 0, undefined, "the card grows");
  const grown = (await heights()).at(-1);
  check(grown > 96 && grown <= 184, `grown within its bounds (${grown})`);
  const moved = (await callsOf(page, "window", "setPosition")).at(-1).args.args;
  equal(moved.y + grown, 834 + 96, "its bottom edge stays: it grows upward");
  // The window is as tall as the shell made it.
  await page.setViewportSize({ width: 520, height: grown });
  // The piece still being spoken is a dimmed ellipsis after the words.
  await waitForText(page, "[data-testid=overlay-words]", "The quarterly report is due on Friday. …");
  await page.screenshot({ path: join(screenshotDir, "overlay-live-words.png"), omitBackground: true });

  // Long dictation: the last lines stay in view, the first ones are clipped.
  const long = Array.from({ length: 40 }, (_, i) => `word${i}`).join(" ");
  await heard({ text: long, behindSeconds: 45 });
  await waitForStub(page, () => window.__dorvelStub.callsOf("window", "setHeight").at(-1).args.args.height === 184, undefined, "at most 184");
  await page.setViewportSize({ width: 520, height: 184 });
  await waitForText(page, ".overlay-behind", "Recognition is 45 s behind");
  const box = await page.locator("[data-testid=overlay-words]").boundingBox();
  const last = await page.locator("[data-testid=overlay-words]").evaluate((el) => {
    const range = document.createRange();
    const text = el.querySelector(".overlay-words-text").firstChild;
    const at = text.textContent.indexOf("word39");
    range.setStart(text, at);
    range.setEnd(text, at + 6);
    return range.getBoundingClientRect().bottom;
  });
  check(last <= box.y + box.height + 0.5 && last > box.y, "the newest word is in view");
  await page.screenshot({ path: join(screenshotDir, "overlay-live-words-long.png"), omitBackground: true });

  // The stop: the card goes back to its row, and the next dictation starts with none.
  await stubEval(page, (payload) => window.__dorvelStub.fire("voice-overlay-status", payload), OVERLAY_STATES.transcribing);
  await waitForStub(page, () => window.__dorvelStub.callsOf("window", "setHeight").at(-1).args.args.height === 96, undefined, "back to 96");
  equal(await page.locator("[data-testid=overlay-words]").count(), 0, "no words on the transcribing card");
  equal((await callsOf(page, "window", "setPosition")).at(-1).args.args.y, 834, "back where it was");
  await stubEval(page, (payload) => window.__dorvelStub.fire("voice-overlay-status", payload), withWords);
  await page.waitForTimeout(100);
  equal(await page.locator("[data-testid=overlay-words]").count(), 0, "the last dictation's words are gone");
  // With the setting off, words that arrive are not shown.
  await stubEval(page, (payload) => window.__dorvelStub.fire("voice-overlay-status", payload), OVERLAY_STATES.recording);
  await heard({ text: "not shown", behindSeconds: 0 });
  await page.waitForTimeout(100);
  equal(await page.locator("[data-testid=overlay-words]").count(), 0, "off: the card as without them");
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
  // Where the window manager puts the window is not the user's choice.
  await stubEval(page, () => window.__dorvelStub.moveWindow({ x: 0, y: 0 }));
  equal(
    await page.evaluate(() => localStorage.getItem("dorvel.voiceOverlay.position.v1")),
    JSON.stringify({ x: 500, y: 554 }),
    "a moved notification is not saved",
  );
  // A press that does not move the card keeps the spot it has.
  await page.mouse.move(300, 50);
  await page.mouse.down();
  await page.waitForTimeout(80);
  await page.mouse.up();
  await page.waitForTimeout(50);
  equal(
    await page.evaluate(() => localStorage.getItem("dorvel.voiceOverlay.position.v1")),
    JSON.stringify({ x: 500, y: 554 }),
    "a click without a move saves nothing",
  );
  noProblems(page);
  await page.close();
});

test("overlay: moved notifications alone never save a spot", async () => {
  const page = await openOverlay();
  await stubEval(page, (payload) => window.__dorvelStub.fire("voice-overlay-status", payload), OVERLAY_STATES.recording);
  for (const position of [{ x: 0, y: 0 }, { x: 700, y: 834 }, { x: 0, y: 0 }]) {
    await stubEval(page, (p) => window.__dorvelStub.moveWindow(p), position);
  }
  equal(await page.evaluate(() => localStorage.getItem("dorvel.voiceOverlay.position.v1")), null, "nothing saved");
  noProblems(page);
  await page.close();
});

// Two dictations without a drag: the card sits at its default spot both
// times, and a saved spot on a monitor that is gone is dropped.
test("overlay: placed at the default spot dictation after dictation; a spot off every monitor is dropped", async () => {
  const page = await openPage("/", { stub: { responses: mainResponses() } });
  await waitForText(page, "[data-testid=shortcut-status]", "Control+Space enabled");
  await page.evaluate(() => localStorage.setItem("dorvel.voiceOverlay.position.v1", JSON.stringify({ x: 5000, y: 4000 })));
  for (let round = 1; round <= 2; round += 1) {
    await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
    await waitForText(page, "[data-testid=status-pill]", "Recording");
    await stubEval(page, () => window.__dorvelStub.press("Control+Space"));
    await waitForStub(
      page,
      (n) => window.__dorvelStub.callsOf("invoke", "stop_recording_and_transcribe").length === n,
      round,
      `dictation ${round}`,
    );
    await waitForText(page, "[data-testid=status-pill]", "Ready");
  }
  const placed = (await callsOf(page, "window", "setPosition"))
    .filter((call) => call.args.label === "voice-meter")
    .map((call) => JSON.stringify(call.args.args));
  check(placed.length >= 2, `the card was placed at each show (${placed.length})`);
  check(placed.every((spot) => spot === JSON.stringify({ x: 700, y: 834 })), `always the default spot: ${placed.join(" ")}`);
  equal(await page.evaluate(() => localStorage.getItem("dorvel.voiceOverlay.position.v1")), null, "the stale spot is gone");
  noProblems(page);
  await page.close();
});
