import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MainController, PASTE_TIMEOUT_MS, TRANSCRIBE_TIMEOUT_MS } from "../src/main/controller";
import { BasePrompt } from "../src/domain/presets";
import { OVERLAY_POSITION_KEY } from "../src/overlay/position";
import type { StubControl } from "../testing/stubBridge.js";
import { createMemoryStorage, installStubBridge, PERMISSIONS_GRANTED, removeStubBridge, statuses, STORED_STATE } from "./support";

const STARTED = {
  sample_rate: 44100,
  channels: 1,
  target_app: "Text Editor",
  target_bundle_id: "org.gnome.TextEditor",
  device_name: "Mic",
};

const response = (transcript: string, target: string | null = "Text Editor") => ({
  transcript,
  command: "whisper-server http://127.0.0.1:40000/<private>/inference",
  duration_ms: 731,
  audio_path: "/tmp/quillet-1-2.wav",
  target_app: target,
  target_bundle_id: target ? "org.gnome.TextEditor" : null,
});

const STORED = STORED_STATE;

let control: StubControl;
let controller: MainController;

const settle = () => vi.advanceTimersByTimeAsync(0);
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const invoked = (name: string) => control.callsOf("invoke", name);
const overlayStatuses = () => control.callsOf("emitTo", "voice-overlay-status").map((call) => call.args.payload);
const lastOverlay = () => overlayStatuses().at(-1);
const windowCalls = (op: string, label: string) => control.callsOf("window", op).filter((call) => call.args.label === label);

async function startApp(responses: Record<string, unknown> = {}) {
  control = installStubBridge({
    responses: {
      load_internal_config: { value: { analyticsDisabled: false } },
      load_app_state: { value: STORED },
      model_statuses: { value: statuses(["quality"]) },
      permission_status: { value: PERMISSIONS_GRANTED },
      start_recording: { value: STARTED },
      ...responses,
    },
  });
  controller = new MainController({ languages: ["en-US"] });
  await controller.start();
}

async function startRecording() {
  control.press("Control+Space");
  await settle();
  expect(controller.state.dictation).toBe("recording");
}

async function stopRecording() {
  control.press("Control+Space");
  await settle();
  expect(controller.state.dictation).toBe("transcribing");
  await advance(80);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-15T10:00:00Z"));
});

afterEach(() => {
  controller?.dispose();
  removeStubBridge();
  vi.useRealTimers();
});

describe("start-up", () => {
  it("loads version, configuration and state, registers the shortcut and writes the state back once", async () => {
    await startApp({ load_app_state: { value: { ...STORED, language: "uk", dictationMode: "raw" } } });
    const state = controller.state;
    expect(state.appVersion).toBe("0.1.0");
    expect(state.language).toBe("uk");
    expect(state.dictationMode).toBe("clean");
    expect(state.prompt).toBe(BasePrompt.uk);
    expect(state.shortcutStatus).toBe("Control+Space увімкнено");
    expect(state.update.status).toBe("ready");
    expect(state.statusesLoaded).toBe(true);
    expect(control.callsOf("listen").map((call) => call.name).sort()).toEqual(
      ["desktop-theme", "model-download-progress", "open-history", "open-models", "open-permissions", "open-settings", "voice-overlay-action"],
    );
    expect(invoked("save_app_state")).toHaveLength(0);
    await advance(449);
    expect(invoked("save_app_state")).toHaveLength(0);
    await advance(1);
    const [save] = invoked("save_app_state");
    expect(Object.keys(save.args.state).sort()).toEqual(
      ["dictationMode", "history", "installId", "keepClipboard", "language", "modelIdleMinutes", "onboardingComplete", "preset", "prompt", "showLiveWords", "startAtLogin", "submitAfterPaste"],
    );
    expect(save.args.state.installId).toBe(STORED.installId);
    // The engine's idle time set in the file survives the interface's write.
    expect(save.args.state.modelIdleMinutes).toBe(STORED.modelIdleMinutes);
  });

  it("keeps working on failed loads and does not overwrite an unreadable state file by itself", async () => {
    await startApp({
      "app:version": { error: "no version" },
      load_internal_config: { error: "bad config" },
      load_app_state: { error: "Failed to parse app state from /x/app-state.json: missing field `prompt`" },
      "shortcut:register:Control+Space": { error: "key is grabbed by another client" },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(controller.state.appVersion).toBe("unknown");
    expect(controller.state.stateLoaded).toBe(true);
    expect(controller.state.errorText).toContain("Failed to parse app state");
    expect(controller.state.shortcutStatus).toBe("Shortcut unavailable: key is grabbed by another client");
    await advance(2000);
    expect(invoked("save_app_state")).toHaveLength(0);
    controller.setMode("email");
    await advance(450);
    expect(invoked("save_app_state")).toHaveLength(1);
  });

  it("tray events switch the section and refresh what they name", async () => {
    await startApp();
    controller.setSection("history");
    control.reset();
    control.fire("open-models");
    await settle();
    expect(controller.state.section).toBe("configuration");
    expect(invoked("model_statuses")).toHaveLength(2);
    expect(invoked("permission_status")).toHaveLength(1);
    control.fire("open-history");
    expect(controller.state.section).toBe("history");
    control.fire("open-permissions");
    await settle();
    expect(controller.state.section).toBe("configuration");
  });
});

describe("dictation cycle", () => {
  it("starts recording: state, Escape, overlay placement and status", async () => {
    await startApp();
    await startRecording();
    expect(invoked("start_recording")).toHaveLength(1);
    expect(controller.state.recordingInfo).toEqual(STARTED);
    expect(controller.state.recordingHealth).toBe("ready");
    expect(control.isRegistered("Escape")).toBe(true);
    expect(windowCalls("setPosition", "voice-meter").at(-1)?.args.args).toEqual({ x: 700, y: 834 });
    expect(windowCalls("setFocusable", "voice-meter")[0].args.args).toEqual({ value: false });
    expect(windowCalls("show", "voice-meter")).toHaveLength(1);
    expect(lastOverlay()).toEqual({
      kind: "recording",
      message: "Recording...",
      keys: [
        { key: "Ctrl+Space", action: "stop" },
        { key: "Esc", action: "cancel" },
      ],
      pauseLabel: "pause",
      liveWords: { behind: "Recognition is {seconds} s behind" },
    });
    expect(windowCalls("setIgnoreCursorEvents", "voice-meter").at(-1)?.args.args).toEqual({ value: false });
    await advance(1000);
    expect(controller.state.elapsed).toBe(1000);
  });

  it("tells the card its new state before it is shown, so its first frame is never the last dictation's", async () => {
    await startApp({ stop_recording_and_transcribe: { value: response("one") } });
    await startRecording();
    await stopRecording();
    await settle();
    await startRecording();
    // Each show of the card, with the status it held at that moment.
    const shownWith: string[] = [];
    let held = "";
    for (const call of control.log()) {
      if (call.kind === "emitTo" && call.name === "voice-overlay-status") held = call.args.payload.kind;
      if (call.kind === "window" && call.name === "show" && call.args.label === "voice-meter") shownWith.push(held);
    }
    expect(shownWith).toEqual(["recording", "transcribing", "recording"]);
  });

  it("pauses and resumes from the overlay; the timer continues where it stopped", async () => {
    await startApp();
    await startRecording();
    await advance(4000);
    control.fire("voice-overlay-action", { action: "pause" });
    await settle();
    expect(controller.state.dictation).toBe("paused");
    expect(windowCalls("hide", "main")).toHaveLength(1);
    expect(lastOverlay()?.kind).toBe("paused");
    expect(lastOverlay()?.resumeLabel).toBe("resume");
    await advance(5000);
    expect(controller.state.elapsed).toBe(4000);
    control.fire("voice-overlay-action", { action: "stretch" });
    control.fire("voice-overlay-action", { action: "resume" });
    await settle();
    expect(invoked("resume_recording")).toHaveLength(1);
    expect(controller.state.dictation).toBe("recording");
    await advance(1000);
    expect(controller.state.elapsed).toBe(5000);
    expect(lastOverlay()?.kind).toBe("recording");
  });

  it("keeps the state when pausing fails", async () => {
    await startApp({ pause_recording: { error: "Recording is not running" } });
    await startRecording();
    await controller.pauseDictation();
    expect(controller.state.dictation).toBe("recording");
    expect(controller.state.errorText).toBe("Recording is not running");
  });

  it("stops, transcribes, formats, records and pastes into the target", async () => {
    await startApp({ stop_recording_and_transcribe: { value: response("  hello  world ,  again ") } });
    await startRecording();
    control.fire("voice-overlay-action", { action: "pause" });
    await settle();
    await stopRecording();
    expect(control.isRegistered("Escape")).toBe(false);
    expect(lastOverlay()).toEqual({ kind: "transcribing", message: "Transcribing", hint: "Processing locally" });
    const [call] = invoked("stop_recording_and_transcribe");
    expect(call.args).toEqual({
      modelMode: "quality",
      useGpu: true,
      language: "en",
      prompt: `${BasePrompt.en} Transcribe clean English text with natural punctuation.`,
    });
    await settle();
    const state = controller.state;
    expect(state.dictation).toBe("idle");
    expect(state.transcriptText).toBe("Hello world, again.");
    expect(state.lastDurationMs).toBe(731);
    expect(state.lastTargetApp).toBe("Text Editor");
    expect(state.history[0]).toMatchObject({
      text: "Hello world, again.",
      presetLabel: "Quality",
      durationMs: 731,
      targetApp: "Text Editor",
      targetBundleId: "org.gnome.TextEditor",
      createdAt: Date.now(),
    });
    expect(invoked("paste_text_to_app")[0].args).toEqual({
      text: "Hello world, again.",
      targetApp: "Text Editor",
      targetBundleId: "org.gnome.TextEditor",
      submitAfterPaste: false,
      keepClipboard: false,
    });
    expect(state.actionStatus).toBe("pasted");
    expect(windowCalls("hide", "voice-meter")).toHaveLength(1);
  });

  it("pastes through paste_text when no target application was found, with the submit setting", async () => {
    await startApp({ stop_recording_and_transcribe: { value: response("note", null) } });
    controller.setSubmitAfterPaste(true);
    controller.setKeepClipboard(true);
    await startRecording();
    await stopRecording();
    await settle();
    expect(invoked("paste_text_to_app")).toHaveLength(0);
    expect(invoked("paste_text")[0].args).toEqual({ text: "Note.", submitAfterPaste: true, keepClipboard: true });
  });

  it("dictating into its own window shows the text once: no paste into itself, only the clipboard", async () => {
    // The core names no target when this application was in front.
    await startApp({
      start_recording: [{ value: { ...STARTED, target_app: null, target_bundle_id: null } }, { value: STARTED }],
      stop_recording_and_transcribe: { value: response("into the box", null) },
    });
    control.setFocus(true);
    await startRecording();
    await stopRecording();
    await settle();
    expect(controller.state.transcriptText).toBe("Into the box.");
    expect(invoked("paste_text")).toHaveLength(0);
    expect(invoked("paste_text_to_app")).toHaveLength(0);
    expect(invoked("copy_text").map((call) => call.args)).toEqual([{ text: "Into the box." }]);
    expect(controller.state.actionStatus).toBe("copied");

    // Started from another application: pasted there as usual.
    control.setFocus(false);
    control.respond("stop_recording_and_transcribe", { value: response("elsewhere") });
    await startRecording();
    await stopRecording();
    await settle();
    expect(invoked("paste_text_to_app")).toHaveLength(1);
  });

  it("treats a no-speech answer as nothing recorded", async () => {
    await startApp({ stop_recording_and_transcribe: { error: "NO_SPEECH: recording peak is below the threshold" } });
    await startRecording();
    await stopRecording();
    expect(lastOverlay()).toEqual({ kind: "cancelled", message: "Nothing recorded", hint: "No text was pasted" });
    await advance(899);
    expect(controller.state.dictation).toBe("transcribing");
    expect(windowCalls("hide", "voice-meter")).toHaveLength(0);
    await advance(1);
    expect(controller.state.dictation).toBe("idle");
    expect(windowCalls("hide", "voice-meter")).toHaveLength(1);
    expect(controller.state.errorText).toBe("");
    expect(controller.state.history).toHaveLength(0);
    expect(invoked("paste_text_to_app")).toHaveLength(0);
  });

  it("shows a transcription error shortened on the overlay and in full on screen", async () => {
    const error = "Persistent engine failed:\nthe engine exited\n\nOne-shot engine fallback also failed:\nno model";
    await startApp({ stop_recording_and_transcribe: { error } });
    await startRecording();
    await stopRecording();
    expect(controller.state.errorText).toBe(error);
    // The card says it in the interface language; the core's text stays in the error area.
    expect(lastOverlay()).toEqual({ kind: "error", message: "The recording could not be transcribed.", hint: "Check the app" });
    await advance(1699);
    expect(windowCalls("hide", "voice-meter")).toHaveLength(0);
    await advance(1);
    expect(controller.state.dictation).toBe("idle");
    expect(controller.state.recordingInfo).toBeNull();
    expect(windowCalls("hide", "voice-meter")).toHaveLength(1);
  });

  it("gives up on a transcription after ten minutes with the Ukrainian time-out text", async () => {
    await startApp({ stop_recording_and_transcribe: { hold: true } });
    await startRecording();
    await stopRecording();
    await advance(TRANSCRIBE_TIMEOUT_MS - 1);
    expect(controller.state.errorText).toBe("");
    await advance(1);
    expect(controller.state.errorText).toBe(
      "Розпізнавання не завершилось за 600 секунд. Локальний рушій розпізнавання міг зависнути або ще завантажує модель.",
    );
    await advance(1700);
    expect(controller.state.dictation).toBe("idle");
    // A late answer changes nothing.
    control.release("stop_recording_and_transcribe", { value: response("late") });
    await settle();
    expect(controller.state.history).toHaveLength(0);
  });

  it("falls back to copying when the paste fails", async () => {
    await startApp({
      stop_recording_and_transcribe: { value: response("text") },
      paste_text_to_app: { error: "Failed to raise Text Editor" },
    });
    await startRecording();
    await stopRecording();
    await settle();
    expect(invoked("copy_text")[0].args).toEqual({ text: "Text." });
    expect(controller.state.actionStatus).toBe("copied");
    expect(controller.state.errorText).toBe(
      "Automatic paste failed, but the text was copied to clipboard.\n\nFailed to raise Text Editor",
    );
    expect(controller.state.history).toHaveLength(1);
  });

  it("falls back to copying when the paste takes too long, and reports 3 seconds", async () => {
    await startApp({ stop_recording_and_transcribe: { value: response("slow") }, paste_text_to_app: { hold: true } });
    await startRecording();
    await stopRecording();
    expect(controller.state.dictation).toBe("idle");
    await advance(PASTE_TIMEOUT_MS);
    expect(controller.state.errorText).toBe(
      "Automatic paste failed, but the text was copied to clipboard.\n\nAutomatic paste did not finish within 3 seconds. Text was copied to clipboard.",
    );
  });

  it("shows the paste error alone when the copy fails too", async () => {
    await startApp({ paste_text: { error: "no display" }, copy_text: { error: "clipboard unavailable" } });
    await controller.pasteText("hello", null);
    expect(controller.state.errorText).toBe("no display");
    expect(controller.state.actionStatus).toBe("");
  });

  it("adds nothing for a blank transcript", async () => {
    await startApp({ stop_recording_and_transcribe: { value: response("  \n ") } });
    await startRecording();
    await stopRecording();
    await settle();
    expect(controller.state.transcriptText).toBe("");
    expect(controller.state.history).toHaveLength(0);
    expect(invoked("paste_text_to_app")).toHaveLength(0);
  });

  it("cancels with Escape and shows the cancelled card for 600 ms", async () => {
    await startApp();
    await startRecording();
    expect(control.press("Escape")).toBe(true);
    await settle();
    expect(invoked("cancel_recording")).toHaveLength(1);
    expect(controller.state.dictation).toBe("idle");
    expect(controller.state.elapsed).toBe(0);
    expect(control.isRegistered("Escape")).toBe(false);
    expect(lastOverlay()).toEqual({ kind: "cancelled", message: "Cancelled", hint: "No text was pasted" });
    await advance(599);
    expect(windowCalls("hide", "voice-meter")).toHaveLength(0);
    await advance(1);
    expect(windowCalls("hide", "voice-meter")).toHaveLength(1);
  });

  it("does not hide the overlay of a dictation started during the cancelled card", async () => {
    await startApp();
    await startRecording();
    control.press("Escape");
    await settle();
    expect(controller.state.dictation).toBe("idle");
    await startRecording();
    await advance(1000);
    expect(controller.state.dictation).toBe("recording");
    expect(windowCalls("hide", "voice-meter")).toHaveLength(0);
  });

  it("reports a failed start on the overlay, then in the error area, and re-reads permissions", async () => {
    await startApp({ start_recording: { error: "Microphone access denied: no default input device" } });
    control.reset();
    control.press("Control+Space");
    await settle();
    expect(controller.state.dictation).toBe("idle");
    expect(controller.state.recordingHealth).toBe("error");
    expect(lastOverlay()).toEqual({
      kind: "error",
      message: "Recording did not start: no microphone.",
      hint: "Check the app",
    });
    expect(controller.state.errorText).toBe("");
    await advance(1700);
    expect(windowCalls("hide", "voice-meter")).toHaveLength(1);
    expect(controller.state.errorText).toBe("Microphone access denied: no default input device");
    expect(invoked("permission_status")).toHaveLength(1);
    expect(control.isRegistered("Escape")).toBe(false);
  });

  it("ignores further presses while a start is under way", async () => {
    await startApp({ start_recording: { hold: true }, stop_recording_and_transcribe: { value: response("ok") } });
    control.press("Control+Space");
    await settle();
    control.press("Control+Space");
    control.press("Control+Space");
    await controller.startDictation();
    await settle();
    expect(invoked("start_recording")).toHaveLength(1);
    expect(controller.state.starting).toBe(true);
    control.release("start_recording", { value: STARTED });
    await settle();
    expect(controller.state.dictation).toBe("recording");
    expect(controller.state.starting).toBe(false);
    await stopRecording();
    await settle();
    expect(controller.state.transcriptText).toBe("Ok.");
  });

  it("refuses to start without the preset's model: the reason on the overlay, the models panel in the window", async () => {
    await startApp({ model_statuses: { value: statuses(["fast"]) } });
    control.reset();
    control.press("Control+Space");
    await settle();
    expect(invoked("start_recording")).toHaveLength(0);
    expect(controller.state.section).toBe("configuration");
    expect(controller.state.focusRequest?.panel).toBe("models");
    expect(controller.state.errorText).toBe("Install the local model for the selected mode first.");
    expect(windowCalls("show", "voice-meter")).toHaveLength(1);
    expect(lastOverlay()).toEqual({
      kind: "error",
      message: "Install a model first",
      hint: "Dorvel → Settings → Models",
    });
    await advance(1699);
    expect(windowCalls("hide", "voice-meter")).toHaveLength(0);
    await advance(1);
    expect(windowCalls("hide", "voice-meter")).toHaveLength(1);
    expect(controller.modelMissing).toBe(true);
    controller.setPreset("cool");
    expect(controller.modelMissing).toBe(false);
  });

  it("checks the model statuses first when they have not loaded yet", async () => {
    control = installStubBridge({ responses: { model_statuses: { value: statuses([]) } } });
    controller = new MainController({ languages: ["uk"] });
    await controller.startDictation();
    // One check before the refusal, one because the settings section opens.
    expect(invoked("model_statuses")).toHaveLength(2);
    expect(invoked("start_recording")).toHaveLength(0);
    expect(controller.state.errorText).toBe("Спочатку встановіть локальну модель для вибраного режиму.");
  });

  it("asks the core to load the preset's model with the start", async () => {
    await startApp({ stop_recording_and_transcribe: { value: response("hello") } });
    await startRecording();
    // With the prompt: transcribed while it is made, with what the stop would send.
    const { modePrompts, ...start } = invoked("start_recording")[0].args;
    expect(start).toEqual({
      modelMode: "quality",
      useGpu: true,
      language: "en",
      prompt: `${BasePrompt.en} Transcribe clean English text with natural punctuation.`,
    });
    // The core takes the prompt of the mode chosen for the target it finds.
    expect(modePrompts.raw).toBe(`${BasePrompt.en} Transcribe the spoken text as literally as possible.`);
    expect(Object.keys(modePrompts)).toEqual(["raw", "clean", "bullets", "email"]);
    await stopRecording();
    expect(invoked("stop_recording_and_transcribe")[0].args).toEqual(start);
  });

  it("tells the live card whether to show the words, as the setting says", async () => {
    await startApp();
    controller.setShowLiveWords(false);
    await startRecording();
    expect(lastOverlay().liveWords).toBeUndefined();
  });

  it("cancels the transcription on Escape; the next press records at once", async () => {
    await startApp({ stop_recording_and_transcribe: { hold: true } });
    await startRecording();
    await stopRecording();
    expect(control.isRegistered("Escape")).toBe(true);
    control.press("Escape");
    await settle();
    expect(invoked("cancel_transcription")).toHaveLength(1);
    expect(controller.state.dictation).toBe("idle");
    expect(lastOverlay()?.kind).toBe("cancelled");
    expect(control.isRegistered("Escape")).toBe(false);
    control.press("Control+Space");
    await settle();
    expect(invoked("start_recording")).toHaveLength(2);
    expect(controller.state.dictation).toBe("recording");
    // The cancelled stop answers late; the new recording goes on.
    control.release("stop_recording_and_transcribe", { error: "TRANSCRIPTION_CANCELLED: The transcription was cancelled." });
    await settle();
    expect(controller.state.dictation).toBe("recording");
    expect(controller.state.errorText).toBe("");
  });

  it("does nothing on the shortcut while transcribing", async () => {
    await startApp({ stop_recording_and_transcribe: { hold: true } });
    await startRecording();
    await stopRecording();
    control.press("Control+Space");
    await settle();
    expect(invoked("start_recording")).toHaveLength(1);
    expect(invoked("stop_recording_and_transcribe")).toHaveLength(1);
  });

  it("places the overlay at the saved position, fitted into the work area; one on no monitor is dropped", async () => {
    const storage = createMemoryStorage();
    // Its centre is on the screen, its right edge past it.
    storage.setItem(OVERLAY_POSITION_KEY, JSON.stringify({ x: 1500, y: 100 }));
    Object.defineProperty(globalThis, "localStorage", { value: storage, configurable: true });
    try {
      await startApp();
      await startRecording();
      expect(windowCalls("setPosition", "voice-meter").at(-1)?.args.args).toEqual({ x: 1400, y: 100 });
      controller.cancelDictation();
      await advance(700);
      storage.setItem(OVERLAY_POSITION_KEY, JSON.stringify({ x: 5000, y: 100 }));
      await startRecording();
      expect(windowCalls("setPosition", "voice-meter").at(-1)?.args.args).toEqual({ x: 700, y: 834 });
      expect(storage.getItem(OVERLAY_POSITION_KEY)).toBeNull();
    } finally {
      delete (globalThis as { localStorage?: unknown }).localStorage;
    }
  });
});

describe("settings", () => {
  it("switches the language: texts, prompt, shortcut and one save for quick changes", async () => {
    await startApp();
    await advance(450);
    control.reset();
    controller.setLanguage("uk");
    controller.setLanguage("en");
    controller.setLanguage("uk");
    await settle();
    expect(controller.state.prompt).toBe(BasePrompt.uk);
    expect(controller.state.update.status).toBe("ready");
    expect(controller.state.shortcutStatus).toBe("Control+Space увімкнено");
    const shortcutCalls = control.callsOf("shortcut").map((call) => `${call.name} ${call.args.accelerator}`);
    expect(shortcutCalls).toContain("unregister Control+Space");
    expect(control.isRegistered("Control+Space")).toBe(true);
    await advance(450);
    const saves = invoked("save_app_state");
    expect(saves).toHaveLength(1);
    expect(saves[0].args.state.language).toBe("uk");
  });

  it("keeps every setting while a dictation runs", async () => {
    await startApp();
    await startRecording();
    controller.setLanguage("uk");
    controller.setPreset("cool");
    controller.setMode("email");
    controller.setSubmitAfterPaste(true);
    controller.setKeepClipboard(true);
    await controller.setStartAtLogin(true);
    expect(controller.state).toMatchObject({
      language: "en",
      preset: "quality",
      dictationMode: "clean",
      submitAfterPaste: false,
      keepClipboard: false,
      startAtLogin: false,
    });
    expect(invoked("set_start_at_login")).toHaveLength(0);
  });
});

describe("the tray", () => {
  it("hears the language once the state is loaded, and every change of the dictation state, once each", async () => {
    await startApp({ stop_recording_and_transcribe: { value: response("hello") } });
    const told = () => invoked("set_tray_state").map((call) => `${call.args.language} ${call.args.dictation}`);
    expect(told()).toEqual(["en idle"]);
    await startRecording();
    await stopRecording();
    await advance(3000);
    controller.setLanguage("uk");
    controller.setLanguage("uk");
    expect(told()).toEqual(["en idle", "en recording", "en transcribing", "en idle", "uk idle"]);
  });

  it("a core without the command changes nothing else", async () => {
    await startApp({ set_tray_state: { error: "Unknown command: set_tray_state" } });
    await startRecording();
    expect(controller.state.errorText).toBe("");
  });
});

describe("start at login", () => {
  it("writes the login entry first and saves the setting only when that worked", async () => {
    await startApp({ set_start_at_login: [{ value: null }, { error: "Failed to create autostart folder /x: Permission denied" }] });
    await advance(450);
    control.reset();

    await controller.setStartAtLogin(true);
    expect(invoked("set_start_at_login").map((call) => call.args)).toEqual([{ enabled: true }]);
    expect(controller.state.startAtLogin).toBe(true);
    await advance(450);
    expect(invoked("save_app_state").map((call) => call.args.state.startAtLogin)).toEqual([true]);

    await controller.setStartAtLogin(false);
    expect(controller.state.startAtLogin).toBe(true);
    expect(controller.state.errorText).toBe("Failed to create autostart folder /x: Permission denied");
    await advance(450);
    expect(invoked("save_app_state")).toHaveLength(1);
  });
});

describe("developer file test", () => {
  it("transcribes a sample file through the same delivery path without touching the shortcut state", async () => {
    await startApp({ transcribe_file: { hold: true } });
    const run = controller.transcribeFile();
    await settle();
    expect(controller.state.dictation).toBe("transcribing");
    expect(controller.dictationMirror).toBe("idle");
    expect(invoked("transcribe_file")[0].args).toMatchObject({
      audioPath: "external/whisper.cpp/samples/jfk.wav",
      modelMode: "quality",
      useGpu: true,
      language: "en",
    });
    control.release("transcribe_file", { value: response("and so my fellow americans") });
    await run;
    await settle();
    expect(controller.state.dictation).toBe("idle");
    expect(controller.state.transcriptText).toBe("And so my fellow americans.");
    expect(invoked("paste_text_to_app")).toHaveLength(1);
  });
});

describe("browser preview (no bridge)", () => {
  it("treats every load as done and shows desktop-only texts", async () => {
    removeStubBridge();
    controller = new MainController({ languages: ["uk-UA"] });
    await controller.start();
    expect(controller.state).toMatchObject({
      appVersion: "dev",
      stateLoaded: true,
      statusesLoaded: true,
      modelStatuses: [],
      shortcutStatus: "Control+Space працює лише в застосунку",
    });
    controller.setLanguage("en");
    expect(controller.state.shortcutStatus).toBe("Control+Space is available in the desktop app");
    await controller.startDictation();
    expect(controller.state.dictation).toBe("idle");
    expect(controller.state.errorText).toBe("Install the local model for the selected mode first.");
    await advance(1000);
  });
});
