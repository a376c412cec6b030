// What the main view does with the overlay window: place and show it, tell it
// what to display, and hide it. Every step is best-effort; a failure never
// disturbs the dictation.
import { emitTo, isShell, monitors, windows, type Monitor } from "../shell";
import type { Texts } from "../i18n/texts";
import { shortErrorLine } from "../domain/dictationText";
import { clampToWorkArea, defaultOverlayPosition, loadOverlayPosition, overlayPhysicalSize } from "./position";

export const OVERLAY_LABEL = "voice-meter";
export const MAIN_LABEL = "main";
export const OVERLAY_STATUS_EVENT = "voice-overlay-status";
export const OVERLAY_ACTION_EVENT = "voice-overlay-action";

export type OverlayKind = "recording" | "paused" | "transcribing" | "cancelled" | "error";

export interface OverlayStatus {
  kind: OverlayKind;
  message: string;
  hint?: string;
  stopLabel?: string;
  pauseLabel?: string;
  resumeLabel?: string;
  cancelLabel?: string;
}

export interface OverlayAction {
  action: "pause" | "resume";
}

export const overlayStatuses = {
  recording: (t: Texts): OverlayStatus => ({
    kind: "recording",
    message: t.overlay.recording,
    stopLabel: t.overlay.stop,
    pauseLabel: t.overlay.pause,
    cancelLabel: t.overlay.cancel,
  }),
  paused: (t: Texts): OverlayStatus => ({
    kind: "paused",
    message: t.overlay.paused,
    stopLabel: t.overlay.stop,
    resumeLabel: t.overlay.resume,
    cancelLabel: t.overlay.cancel,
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
    let all: Monitor[];
    try {
      all = await monitors.all();
    } catch {
      all = [primary];
    }
    const position = clampToWorkArea(
      loadOverlayPosition() ?? defaultOverlayPosition(primary),
      size.width,
      size.height,
      all,
    );
    await ignoreFailure(windows.setFocusable(OVERLAY_LABEL, false));
    await ignoreFailure(windows.setAlwaysOnTop(OVERLAY_LABEL, true));
    await ignoreFailure(windows.setIgnoreCursorEvents(OVERLAY_LABEL, false));
    // The shell's policy refuses size changes; the window keeps its configured size, which is this one.
    await ignoreFailure(windows.setSize(OVERLAY_LABEL, { width: Math.round(size.width), height: Math.round(size.height) }));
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
