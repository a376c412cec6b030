// The updates panel's state and the user-started check: ask the updater,
// download and install what it offers with progress, then relaunch.
import { errorText, type UpdateDownloadEvent, type UpdateInfo } from "../shell";
import { fillTemplate, TextTable, type Language } from "../i18n/texts";
import { formatBytes } from "../domain/models";
import type { TelemetryEvent } from "./telemetry";

export interface UpdatePanelState {
  statusText: string;
  /** A check, download or install runs. */
  checking: boolean;
  /** The version the current check found, or "". */
  foundVersion: string;
  /** 0..100, or null for an indeterminate bar. */
  progressPercent: number | null;
  /** "" while no download runs or has run. */
  progressText: string;
  error: string;
}

/** How much of a failure's text `update_failed` carries. */
export const UPDATE_FAILED_MESSAGE_LIMIT = 180;

/** How long the relaunch waits for the update_installed event to leave. */
export const EVENT_FLUSH_LIMIT_MS = 2000;

const PROGRESS_SEPARATOR: Record<Language, string> = { uk: " з ", en: " of " };

export function initialUpdatePanel(language: Language): UpdatePanelState {
  return {
    statusText: TextTable[language].updates.ready,
    checking: false,
    foundVersion: "",
    progressPercent: null,
    progressText: "",
    error: "",
  };
}

/** The notice line: the status, and the found version in brackets. */
export function updateNotice(panel: UpdatePanelState): string {
  return panel.foundVersion ? `${panel.statusText} (${panel.foundVersion})` : panel.statusText;
}

/** The first `limit` characters (code points, so no character is cut in half). */
export function cutText(text: string, limit: number): string {
  const characters = Array.from(text);
  return characters.length <= limit ? text : characters.slice(0, limit).join("");
}

export function updateFailedDetails(message: string, foundVersion: string): Record<string, unknown> {
  const details: Record<string, unknown> = { message: cutText(message, UPDATE_FAILED_MESSAGE_LIMIT) };
  if (foundVersion) details.version = foundVersion;
  return details;
}

/** Follows the download events with two counters, downloaded and total. */
export class DownloadProgress {
  private downloaded = 0;
  private total = 0;

  apply(event: UpdateDownloadEvent, language: Language): Pick<UpdatePanelState, "progressPercent" | "progressText"> {
    const texts = TextTable[language].updates;
    const of = PROGRESS_SEPARATOR[language];
    if (event.event === "Started") {
      this.downloaded = 0;
      const length = event.data?.contentLength;
      this.total = typeof length === "number" && length > 0 ? length : 0;
      return this.total > 0
        ? { progressPercent: 0, progressText: `${formatBytes(0, language)}${of}${formatBytes(this.total, language)}` }
        : { progressPercent: null, progressText: texts.downloadingUnknown };
    }
    if (event.event === "Progress") {
      const chunk = event.data?.chunkLength;
      this.downloaded += typeof chunk === "number" && chunk > 0 ? chunk : 0;
      if (this.total > 0) {
        return {
          progressPercent: Math.min(100, Math.round((this.downloaded / this.total) * 100)),
          progressText: `${formatBytes(this.downloaded, language)}${of}${formatBytes(this.total, language)}`,
        };
      }
      return { progressPercent: null, progressText: formatBytes(this.downloaded, language) };
    }
    return { progressPercent: 100, progressText: texts.downloaded };
  }
}

export interface UpdateFlow {
  panel(): UpdatePanelState;
  setPanel(patch: Partial<UpdatePanelState>): void;
  /** The interface language at this moment: each text is set in it. */
  language(): Language;
  /** Settles once the event has left (or could not); never rejects. */
  send(eventName: TelemetryEvent, details: Record<string, unknown>): Promise<void> | void;
  check(): Promise<UpdateInfo | null>;
  downloadAndInstall(onEvent: (event: UpdateDownloadEvent) => void): Promise<void>;
  relaunch(): Promise<void>;
}

/** The Check button. The caller leaves it alone outside the application. */
export async function checkForUpdates(flow: UpdateFlow): Promise<void> {
  if (flow.panel().checking) return;
  const texts = () => TextTable[flow.language()].updates;
  flow.setPanel({
    error: "",
    progressPercent: null,
    progressText: "",
    foundVersion: "",
    statusText: texts().checking,
    checking: true,
  });
  flow.send("update_checked", { language: flow.language() });
  try {
    const update = await flow.check();
    if (!update) {
      flow.setPanel({ statusText: texts().latest });
      return;
    }
    const version = String(update.version);
    flow.setPanel({ foundVersion: version, statusText: fillTemplate(texts().available, { version }) });
    flow.send("update_available", { version });
    const progress = new DownloadProgress();
    await flow.downloadAndInstall((event) => flow.setPanel(progress.apply(event, flow.language())));
    const installedSent = flow.send("update_installed", { version });
    flow.setPanel({ statusText: texts().installedRestarting });
    // The relaunch replaces the whole process, network process included, so
    // a request still in flight would be lost; wait for it, but never let a
    // slow server hold the new version back for long.
    await Promise.race([installedSent, new Promise((resolve) => setTimeout(resolve, EVENT_FLUSH_LIMIT_MS))]);
    await flow.relaunch();
  } catch (error) {
    const message = errorText(error);
    flow.setPanel({ error: message, statusText: texts().failed });
    flow.send("update_failed", updateFailedDetails(message, flow.panel().foundVersion));
  } finally {
    flow.setPanel({ checking: false });
  }
}
