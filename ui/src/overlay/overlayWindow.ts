// What the main view does with the overlay window: place and show it, tell it
// what to display, and hide it. Every step is best-effort; a failure never
// disturbs the dictation.
import { emitTo, isShell, monitors, windows, type Monitor } from "../shell";
import { ESCAPE_KEY_CAP, SHORTCUT_KEY_CAP, type Texts } from "../i18n/texts";
import { shortErrorLine } from "../domain/dictationText";
import type { DictationKey } from "../domain/shortcut";
import {
  clampToWorkArea,
  defaultOverlayPosition,
  forgetOverlayPosition,
  isOnAMonitor,
  loadOverlayPosition,
  overlayPhysicalSize,
} from "./position";

export const OVERLAY_LABEL = "voice-meter";
export const MAIN_LABEL = "main";
export const OVERLAY_STATUS_EVENT = "voice-overlay-status";
export const OVERLAY_ACTION_EVENT = "voice-overlay-action";

export type OverlayKind = "recording" | "paused" | "transcribing" | "cancelled" | "error";

/** A key cap on the live card and what that key does. */
export interface OverlayKeyHint {
  key: string;
  action: string;
}

export interface OverlayStatus {
  kind: OverlayKind;
  message: string;
  hint?: string;
  /** The keys that act on a running dictation on this desktop, in the order shown. */
  keys?: OverlayKeyHint[];
  pauseLabel?: string;
  resumeLabel?: string;
  /** On a live card: show the words heard so far, and how to say the engine is behind ("{seconds}"). */
  liveWords?: { behind: string };
}

export interface OverlayAction {
  action: "pause" | "resume";
}

function liveKeys(t: Texts, key: DictationKey): OverlayKeyHint[] {
  if (key === "controlSpace") {
    return [
      { key: SHORTCUT_KEY_CAP, action: t.overlay.stop },
      { key: ESCAPE_KEY_CAP, action: t.overlay.cancel },
    ];
  }
  // Dorvel holds no key of its own here: the user's shortcut stops, and no
  // Escape is taken (a key bound to `dorvel cancel` is the user's to know).
  return [{ key: t.overlay.ownShortcut, action: t.overlay.stop }];
}

export const overlayStatuses = {
  recording: (t: Texts, key: DictationKey = "controlSpace", words = false): OverlayStatus => ({
    kind: "recording",
    message: t.overlay.recording,
    keys: liveKeys(t, key),
    pauseLabel: t.overlay.pause,
    ...(words ? { liveWords: { behind: t.overlay.behind } } : {}),
  }),
  paused: (t: Texts, key: DictationKey = "controlSpace", words = false): OverlayStatus => ({
    kind: "paused",
    message: t.overlay.paused,
    keys: liveKeys(t, key),
    resumeLabel: t.overlay.resume,
    ...(words ? { liveWords: { behind: t.overlay.behind } } : {}),
  }),
  transcribing: (t: Texts): OverlayStatus => ({
    kind: "transcribing",
    message: t.overlay.transcribing,
    hint: t.overlay.transcribingHint,
  }),
  noSpeech: (t: Texts): OverlayStatus => ({ kind: "cancelled", message: t.overlay.noSpeech, hint: t.overlay.cancelledHint }),
  cancelled: (t: Texts): OverlayStatus => ({
    kind: "cancelled",
    message: t.overlay.cancelled,
    hint: t.overlay.cancelledHint,
  }),
  modelMissing: (t: Texts): OverlayStatus => ({
    kind: "error",
    message: t.overlay.modelMissing,
    hint: t.overlay.modelMissingHint,
  }),
  error: (t: Texts, error: string): OverlayStatus => ({
    kind: "error",
    message: shortErrorLine(error),
    hint: t.overlay.errorHint,
  }),
};

async function ignoreFailure(step: Promise<unknown>): Promise<void> {
  try {
    await step;
  } catch {
    // Best-effort: the overlay is a convenience and the dictation never waits on it.
  }
}

export async function showOverlay(): Promise<void> {
  if (!isShell()) return;
  try {
    const labels = await windows.list();
    if (!labels.includes(OVERLAY_LABEL)) return;
    const primary = await monitors.primary();
    if (!primary) return;
    const size = overlayPhysicalSize(primary);
    let all: Monitor[] | null;
    try {
      all = await monitors.all();
    } catch {
      all = null;
    }
    let saved = loadOverlayPosition();
    // A spot on a monitor that has gone is no longer the user's choice: the
    // card comes back to its default place and stays there until dragged.
    if (saved && all && !isOnAMonitor(saved, size.width, size.height, all)) {
      forgetOverlayPosition();
      saved = null;
    }
    const position = clampToWorkArea(saved ?? defaultOverlayPosition(primary), size.width, size.height, all ?? [primary]);
    await ignoreFailure(windows.setFocusable(OVERLAY_LABEL, false));
    await ignoreFailure(windows.setAlwaysOnTop(OVERLAY_LABEL, true));
    // Whether it takes clicks is the status's to say, and the status is sent
    // before the card is shown.
    // The shell's policy refuses size changes; the window keeps its configured size, which is this one.
    await ignoreFailure(windows.setSize(OVERLAY_LABEL, { width: Math.round(size.width), height: Math.round(size.height) }));
    // A card the last dictation's words grew starts a new one at its own height.
    await ignoreFailure(windows.setHeight(OVERLAY_LABEL, Math.round(size.height)));
    await windows.setPosition(OVERLAY_LABEL, position);
    await windows.show(OVERLAY_LABEL);
  } catch {
    // The overlay is a convenience; dictation goes on without it.
  }
}

export async function sendOverlayStatus(status: OverlayStatus): Promise<void> {
  if (!isShell()) return;
  const interactive = status.kind === "recording" || status.kind === "paused";
  try {
    await windows.setIgnoreCursorEvents(OVERLAY_LABEL, !interactive);
  } catch {
    // Clicks may then not pass through; the status still goes out.
  }
  try {
    await emitTo(OVERLAY_LABEL, OVERLAY_STATUS_EVENT, status);
  } catch {
    // Nobody to tell.
  }
}

export async function hideOverlay(): Promise<void> {
  if (!isShell()) return;
  // Both steps are tried: a window that keeps taking clicks must still disappear.
  await ignoreFailure(windows.setIgnoreCursorEvents(OVERLAY_LABEL, true));
  await ignoreFailure(windows.hide(OVERLAY_LABEL));
}
