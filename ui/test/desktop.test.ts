// Desktops that hear keys and take pastes their own way (Wayland): the
// capability record, the words it leads to, and the controller against the
// stub bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MainController } from "../src/main/controller";
import { readCapabilities, type DesktopCapabilities } from "../src/domain/desktop";
import { accessibilityBadge, accessibilityCanOpen, accessibilityDetail, guidePaste } from "../src/domain/permissions";
import { onboardingStep, type OnboardingFacts } from "../src/domain/onboarding";
import {
  dictationKey,
  dictationKeyName,
  shortcutBadge,
  shortcutDetail,
  shortcutStatusText,
  type ShortcutRegistration,
} from "../src/domain/shortcut";
import { overlayStatusFor } from "../src/main/overlayMessenger";
import { TextTable } from "../src/i18n/texts";
import type { ModelStatus } from "../src/domain/models";
import type { StubControl } from "../testing/stubBridge.js";
import { installStubBridge, PERMISSIONS_GRANTED, removeStubBridge, statuses, STORED_STATE } from "./support";

const X11: DesktopCapabilities = {
  session: "x11",
  desktop: "other",
  shortcut: "grab",
  paste: "xtest",
  pasteAccess: "granted",
  clipboard: "x11",
  overlay: "x11",
};
const GNOME: DesktopCapabilities = {
  session: "wayland",
  desktop: "gnome",
  shortcut: "command",
  paste: "none",
  pasteAccess: "denied",
  clipboard: "window-focus",
  overlay: "window",
};
const SWAY: DesktopCapabilities = { ...GNOME, desktop: "sway", paste: "virtual-keyboard", pasteAccess: "granted", clipboard: "data-control", overlay: "layer-shell" };
const KDE: DesktopCapabilities = { ...GNOME, desktop: "kde", shortcut: "portal", paste: "remote-desktop", pasteAccess: "not_determined", clipboard: "portal" };

describe("capability record", () => {
  it.each([
    ["a full record", GNOME, GNOME],
    ["a desktop without a name of ours is another desktop", { ...SWAY, desktop: "niri" }, { ...SWAY, desktop: "other" }],
    ["a paste method the interface does not know", { ...GNOME, paste: "uinput" }, null],
    ["a missing field", { ...GNOME, pasteAccess: undefined }, null],
    ["no record at all", null, null],
    ["a list", [GNOME], null],
    ["text", "wayland", null],
  ])("%s", (_name, value, expected) => {
    expect(readCapabilities(value)).toEqual(expected);
  });
});

describe("the computer control card and the guide's paste card", () => {
  const context = (capabilities: DesktopCapabilities | null, granted = false) => ({
    language: "en" as const,
    inShell: true,
    health: "untested" as const,
    status: { ...PERMISSIONS_GRANTED, accessibility_granted: granted },
    capabilities,
  });
  const en = TextTable.en;
  it.each([
    // On X11 no settings pane gives synthetic input: the card says what to do, with no Open.
    ["no record: XTEST as before", null, false, "Needs access", en.permissions.details.accessibilityMissing, false],
    ["X11 with XTEST", X11, true, "Ready", en.permissions.details.accessibilityGranted, false],
    ["virtual keyboard", SWAY, false, "Ready", en.permissions.details.accessibilityGranted, false],
    ["remote desktop, never asked", KDE, false, "Pending", en.permissions.details.pasteConsent, true],
    ["remote desktop, refused", { ...KDE, pasteAccess: "denied" }, false, "Needs access", en.permissions.details.pasteConsent, true],
    ["remote desktop, allowed", { ...KDE, pasteAccess: "granted" }, false, "Ready", en.permissions.details.accessibilityGranted, false],
    ["no synthetic keys at all", GNOME, true, "Clipboard", en.permissions.details.pasteClipboard, false],
  ] as const)("%s", (_name, capabilities, granted, badge, detail, canOpen) => {
    expect(accessibilityBadge(context(capabilities, granted))).toBe(badge);
    expect(accessibilityDetail(context(capabilities, granted))).toBe(detail);
    expect(accessibilityCanOpen(capabilities)).toBe(canOpen);
  });

  it.each([
    [SWAY, "Ready", en.onboarding.pasteReady],
    [KDE, "Pending", en.permissions.details.pasteConsent],
    [GNOME, "Clipboard", en.permissions.details.pasteClipboard],
    [null, "Pending", TextTable.en.onboarding.pasteWaiting],
  ])("guide card %#", (capabilities, badge, detail) => {
    expect(guidePaste(context(capabilities))).toEqual({ badge, detail });
  });

  const facts = (capabilities: DesktopCapabilities | null, micPermission = "authorized"): OnboardingFacts => ({
    language: "en",
    preset: "quality",
    statusesLoaded: true,
    modelStatuses: statuses(["quality"]) as ModelStatus[],
    inShell: true,
    recordingHealth: "untested",
    permissionStatus: { ...PERMISSIONS_GRANTED, accessibility_granted: false, microphone_permission: micPermission },
    capabilities,
  });
  it.each([
    ["clipboard only does not hold the guide up", GNOME, "authorized", "ready"],
    ["clipboard only, the microphone still unconfirmed", GNOME, "not_determined", "permissions"],
    ["the consent not given yet", KDE, "authorized", "permissions"],
    ["the consent given", { ...KDE, pasteAccess: "granted" }, "authorized", "ready"],
    ["virtual keyboard, whatever XTEST says", SWAY, "authorized", "ready"],
    ["no record and no XTEST", null, "authorized", "permissions"],
  ] as const)("guide step: %s", (_name, capabilities, mic, step) => {
    expect(onboardingStep(facts(capabilities, mic))).toBe(step);
  });
});

describe("shortcut line and card", () => {
  const failed: ShortcutRegistration = { kind: "failed", error: "Global shortcuts are not available on this desktop" };
  const enabled: ShortcutRegistration = { kind: "enabled" };
  it.each([
    ["grab", "en", enabled, X11, "Control+Space enabled", "Ready"],
    ["no record", "en", failed, null, "Shortcut unavailable: Global shortcuts are not available on this desktop", "Needs access"],
    ["portal, maybe another key", "en", enabled, KDE, "Shortcut set in the desktop's settings", "Ready"],
    ["portal refused: an error as on X11", "en", failed, KDE, "Shortcut unavailable: Global shortcuts are not available on this desktop", "Needs access"],
    ["command: calm", "en", failed, GNOME, "Bind `dorvel toggle` to a key in the keyboard settings", "Via desktop"],
    ["command in Ukrainian", "uk", failed, GNOME, "Призначте клавішу для `dorvel toggle` у налаштуваннях клавіатури", "Через систему"],
    ["command, still registering", "en", { kind: "registering" }, GNOME, "Registering shortcut...", "Checking"],
  ] as const)("%s", (_name, language, shortcutRegistration, capabilities, line, badge) => {
    const facts = { language, shortcutRegistration, capabilities };
    expect(shortcutStatusText(facts)).toBe(line);
    expect(shortcutBadge(facts)).toBe(badge);
  });

  // What the home screen names as the key, and what the live overlay card offers.
  it.each([
    ["no record", enabled, null, "controlSpace", "Ctrl+Space", "Ctrl+Space", "Ctrl+Space stop · Esc cancel", "Ctrl+Space стоп · Esc скасувати"],
    ["X11 grab", enabled, X11, "controlSpace", "Ctrl+Space", "Ctrl+Space", "Ctrl+Space stop · Esc cancel", "Ctrl+Space стоп · Esc скасувати"],
    ["X11 grab refused", failed, X11, "controlSpace", "Ctrl+Space", "Ctrl+Space", "Ctrl+Space stop · Esc cancel", "Ctrl+Space стоп · Esc скасувати"],
    ["portal set", enabled, KDE, "desktopShortcut", "Your shortcut", "Ваша комбінація", "your shortcut stop", "ваша комбінація стоп"],
    ["portal still asking", { kind: "registering" }, KDE, "desktopShortcut", "Your shortcut", "Ваша комбінація", "your shortcut stop", "ваша комбінація стоп"],
    ["portal refused", failed, KDE, "toggleCommand", "`dorvel toggle`", "`dorvel toggle`", "your shortcut stop", "ваша комбінація стоп"],
    ["command", failed, GNOME, "toggleCommand", "`dorvel toggle`", "`dorvel toggle`", "your shortcut stop", "ваша комбінація стоп"],
  ] as const)("the dictation key: %s", (_name, shortcutRegistration, capabilities, key, en, uk, cardEn, cardUk) => {
    expect(dictationKey({ shortcutRegistration, capabilities })).toBe(key);
    expect(dictationKeyName({ language: "en", shortcutRegistration, capabilities })).toBe(en);
    expect(dictationKeyName({ language: "uk", shortcutRegistration, capabilities })).toBe(uk);
    const card = (language: "en" | "uk", kind: "recording" | "paused") =>
      overlayStatusFor(language, { kind }, key)
        .keys!.map((hint) => `${hint.key} ${hint.action}`)
        .join(" · ");
    for (const kind of ["recording", "paused"] as const) {
      expect(card("en", kind)).toBe(cardEn);
      expect(card("uk", kind)).toBe(cardUk);
    }
  });

  it.each([
    [GNOME, "Settings → Keyboard → Keyboard Shortcuts → Custom Shortcuts"],
    [{ ...GNOME, desktop: "kde" }, "KDE's settings → Keyboard → Shortcuts → Add New → Command"],
    [{ ...GNOME, desktop: "sway" }, "`bindsym --release Ctrl+space exec dorvel stop`"],
    [{ ...GNOME, desktop: "hyprland" }, "In its keyboard settings, bind a key to the command `dorvel toggle`."],
  ] as const)("the card tells how to bind it on %j", (capabilities, part) => {
    const detail = shortcutDetail({ language: "en", shortcutRegistration: failed, capabilities });
    expect(detail).toContain(part);
    expect(detail).toContain("`dorvel cancel` and `dorvel pause`");
  });
});

// ---- the controller against the stub bridge ---------------------------------------

const STARTED = { sample_rate: 48000, channels: 1, target_app: "Text Editor", target_bundle_id: "org.gnome.TextEditor" };
const RESPONSE = {
  transcript: "hello there",
  command: "whisper",
  duration_ms: 500,
  audio_path: "/tmp/a.wav",
  target_app: "Text Editor",
  target_bundle_id: "org.gnome.TextEditor",
};
const NO_GRAB = "Global shortcuts are not available on this desktop";

let control: StubControl;
let controller: MainController;
const settle = () => vi.advanceTimersByTimeAsync(0);
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const invoked = (name: string) => control.callsOf("invoke", name);
const action = async (name: string) => {
  control.fire("dictation-action", { action: name });
  await settle();
};

async function startApp(responses: Record<string, unknown>, language = "en") {
  control = installStubBridge({
    responses: {
      load_app_state: { value: { ...STORED_STATE, language } },
      model_statuses: { value: statuses(["quality"]) },
      permission_status: { value: PERMISSIONS_GRANTED },
      start_recording: { value: STARTED },
      stop_recording_and_transcribe: { value: RESPONSE },
      ...responses,
    },
  });
  controller = new MainController({ languages: ["en-US"] });
  await controller.start();
  await settle();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  controller?.dispose();
  removeStubBridge();
  vi.useRealTimers();
});

describe("on a desktop without global keys or synthetic input", () => {
  const gnome = { desktop_capabilities: { value: GNOME }, "shortcut:register:Control+Space": { error: NO_GRAB } };

  it("says calmly how to bind the command, in the language shown", async () => {
    await startApp(gnome);
    expect(controller.state.shortcutStatus).toBe("Bind `dorvel toggle` to a key in the keyboard settings");
    expect(controller.state.errorText).toBe("");
    controller.setLanguage("uk");
    await settle();
    expect(controller.state.shortcutStatus).toBe("Призначте клавішу для `dorvel toggle` у налаштуваннях клавіатури");
  });

  it("runs the whole cycle from the desktop's key bindings and leaves the text on the clipboard", async () => {
    await startApp(gnome);
    const cardKeys = () => control.callsOf("emitTo", "voice-overlay-status").at(-1)?.args.payload.keys;
    await action("toggle");
    expect(controller.state.dictation).toBe("recording");
    expect(cardKeys()).toEqual([{ key: "your shortcut", action: "stop" }]);
    await action("pause");
    expect(controller.state.dictation).toBe("paused");
    expect(cardKeys()).toEqual([{ key: "your shortcut", action: "stop" }]);
    await action("pause");
    expect(controller.state.dictation).toBe("recording");
    await action("stop");
    expect(controller.state.dictation).toBe("transcribing");
    await action("toggle");
    await advance(80);
    expect(invoked("start_recording")).toHaveLength(1);
    expect(controller.state.dictation).toBe("idle");
    expect(controller.state.transcriptText).toBe("Hello there.");
    expect(invoked("paste_text_to_app")).toHaveLength(0);
    expect(invoked("paste_text")).toHaveLength(0);
    expect(invoked("copy_text").map((call) => call.args)).toEqual([{ text: "Hello there." }]);
    expect(controller.state.actionStatus).toBe("onClipboard");
    expect(controller.state.errorText).toBe("");

    // The Paste button copies as well: nothing here may say "Pasted".
    await controller.pasteText("again", "Text Editor");
    expect(controller.state.actionStatus).toBe("onClipboard");
    expect(invoked("paste_text_to_app")).toHaveLength(0);

    await action("toggle");
    await action("cancel");
    expect(invoked("cancel_recording")).toHaveLength(1);
    expect(controller.state.dictation).toBe("idle");
    await action("stop");
    await action("cancel");
    await action("dance");
    expect(invoked("stop_recording_and_transcribe")).toHaveLength(1);
    expect(invoked("cancel_recording")).toHaveLength(1);
  });

  it("hold-to-talk: a release that comes while the start is under way still ends the recording", async () => {
    await startApp({ ...gnome, start_recording: { hold: true } });
    const overlayKinds = () => control.callsOf("emitTo", "voice-overlay-status").map((call) => call.args.payload.kind);

    // A tap: pressed and let go before the core has answered the start.
    await action("toggle");
    await action("stop");
    expect(invoked("stop_recording_and_transcribe")).toHaveLength(0);
    control.release("start_recording", { value: STARTED });
    await settle();
    expect(controller.state.dictation).toBe("transcribing");
    await advance(80);
    expect(invoked("stop_recording_and_transcribe")).toHaveLength(1);
    expect(controller.state.dictation).toBe("idle");
    expect(controller.state.transcriptText).toBe("Hello there.");
    expect(overlayKinds()).toEqual(["transcribing"]);
    expect(control.isRegistered("Escape")).toBe(false);

    // Let go, then held again before the start was answered: it records until the next release.
    await action("toggle");
    await action("stop");
    await action("toggle");
    control.release("start_recording", { value: STARTED });
    await settle();
    expect(controller.state.dictation).toBe("recording");
    await action("stop");
    await advance(80);
    expect(invoked("stop_recording_and_transcribe")).toHaveLength(2);
    expect(controller.state.dictation).toBe("idle");

    // `dorvel cancel` during the start, and the key let go after it: cancelled, nothing transcribed.
    await action("toggle");
    await action("cancel");
    await action("stop");
    control.release("start_recording", { value: STARTED });
    await settle();
    expect(invoked("cancel_recording")).toHaveLength(1);
    expect(invoked("stop_recording_and_transcribe")).toHaveLength(2);
    expect(controller.state.dictation).toBe("idle");
    await advance(600);

    // A refused start forgets the stop: the next dictation runs until it is stopped.
    await action("toggle");
    await action("stop");
    control.release("start_recording", { error: "Microphone is busy" });
    await settle();
    await advance(1700);
    expect(controller.state.errorText).toBe("Microphone is busy");
    await action("toggle");
    control.release("start_recording", { value: STARTED });
    await settle();
    expect(controller.state.dictation).toBe("recording");
    expect(invoked("stop_recording_and_transcribe")).toHaveLength(2);
  });

  it("opens the models panel on toggle when no usable model is installed", async () => {
    await startApp({ ...gnome, model_statuses: { value: statuses([]) } });
    await action("toggle");
    expect(invoked("start_recording")).toHaveLength(0);
    expect(controller.state.section).toBe("configuration");
    expect(controller.state.focusRequest?.panel).toBe("models");
    await advance(1700);
  });
});

describe("capabilities over time", () => {
  it("re-reads the consent while polling after the desktop's dialog was asked for", async () => {
    await startApp({
      desktop_capabilities: [{ value: KDE }, { value: KDE }, { value: { ...KDE, pasteAccess: "granted" } }],
    });
    expect(controller.state.shortcutStatus).toBe("Shortcut set in the desktop's settings");
    expect(controller.state.capabilities?.pasteAccess).toBe("not_determined");
    await controller.openPermissionSettings("accessibility");
    expect(invoked("open_accessibility_settings")).toHaveLength(1);
    await advance(1000);
    expect(controller.state.capabilities?.pasteAccess).toBe("granted");
  });

  it("an older core: asked once, never listened to for actions, X11 ways throughout", async () => {
    await startApp({
      desktop_capabilities: { error: "Unknown command: desktop_capabilities" },
      stop_recording_and_transcribe: { value: RESPONSE },
    });
    await controller.refreshPermissions();
    expect(invoked("desktop_capabilities")).toHaveLength(1);
    expect(control.listenerCount("dictation-action")).toBe(0);
    expect(controller.state.capabilities).toBeNull();
    expect(controller.state.shortcutStatus).toBe("Control+Space enabled");
    control.press("Control+Space");
    await settle();
    control.press("Control+Space");
    await advance(80);
    expect(invoked("paste_text_to_app")).toHaveLength(1);
    expect(controller.state.actionStatus).toBe("pasted");
  });

  it("a passing failure keeps the last record and asks again", async () => {
    await startApp({ desktop_capabilities: [{ value: SWAY }, { error: "Display connection lost" }, { value: GNOME }] });
    expect(control.listenerCount("dictation-action")).toBe(1);
    await controller.refreshPermissions();
    expect(controller.state.capabilities).toEqual(SWAY);
    await controller.refreshPermissions();
    expect(controller.state.capabilities).toEqual(GNOME);
    expect(control.listenerCount("dictation-action")).toBe(1);
  });

  it("keeps the copy fallback when the desktop's paste keys fail", async () => {
    await startApp({ desktop_capabilities: { value: SWAY }, paste_text_to_app: { error: "The compositor closed the virtual keyboard" } });
    await action("toggle");
    await action("toggle");
    await advance(80);
    expect(invoked("copy_text")).toHaveLength(1);
    expect(controller.state.actionStatus).toBe("copied");
    expect(controller.state.errorText).toBe(
      "Automatic paste failed, but the text was copied to clipboard.\n\nThe compositor closed the virtual keyboard",
    );
  });
});
