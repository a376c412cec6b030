// The updates panel's state and the user-started check: ask the updater,
// download and install what it offers with progress, then relaunch.
import { errorText, type UpdateDownloadEvent, type UpdateInfo } from "../shell";
import { fillTemplate, TextTable, type Language } from "../i18n/texts";
import { formatBytes } from "../domain/models";
import type { TelemetryEvent } from "./telemetry";

export type UpdateStatus = "ready" | "checking" | "latest" | "available" | "installedRestarting" | "failed";

/**
 * Where this copy's updates come from (the core's update_source): "feed"
 * can be checked here; a system package is updated by its package manager;
 * a copy in a build folder cannot replace itself; a build without a feed has
 * nothing to check. "unknown": an older core, or the browser preview.
 */
export type UpdateSource = "feed" | "package" | "unbundled" | "none" | "unknown";
const SOURCES: readonly UpdateSource[] = ["feed", "package", "unbundled", "none"];

export function readUpdateSource(value: unknown): UpdateSource {
  const source = (value as { source?: unknown } | null)?.source;
  return SOURCES.includes(source as UpdateSource) ? (source as UpdateSource) : "unknown";
}

/** Whether the panel offers a check: only where one can succeed, or where the core did not say. */
export function canCheckForUpdates(source: UpdateSource): boolean {
  return source === "feed" || source === "unknown";
}

/** Bytes of the download under way, counted from the updater's events. */
export interface UpdateDownload {
  downloaded: number;
  /** 0 when the length was not announced. */
  total: number;
  finished: boolean;
}

// Keys and numbers, not texts: what the panel says follows the language.
export interface UpdatePanelState {
  status: UpdateStatus;
  /** A check, download or install runs. */
  checking: boolean;
  /** The version the current check found, or "". */
  foundVersion: string;
  /** null while no download runs or has run. */
  download: UpdateDownload | null;
  error: string;
  source: UpdateSource;
}

/** How long the relaunch waits for the update_installed event to leave. */
export const EVENT_FLUSH_LIMIT_MS = 2000;

const PROGRESS_SEPARATOR: Record<Language, string> = { uk: " з ", en: " of " };

export function initialUpdatePanel(): UpdatePanelState {
  return { status: "ready", checking: false, foundVersion: "", download: null, error: "", source: "unknown" };
}

/** The notice line: the status in words, and the found version in brackets where the words do not name it. */
export function updateNotice(panel: UpdatePanelState, language: Language): string {
  const texts = TextTable[language].updates;
  const words = panel.status === "available" ? fillTemplate(texts.available, { version: panel.foundVersion }) : texts[panel.status];
  return panel.foundVersion && panel.status !== "available" ? `${words} (${panel.foundVersion})` : words;
}

/** The bar and its line: determinate once the length is known. */
export function updateProgress(
  panel: UpdatePanelState,
  language: Language,
): { percent: number | null; text: string } | null {
  const download = panel.download;
  if (!download) return null;
  const texts = TextTable[language].updates;
  if (download.finished) return { percent: 100, text: texts.downloaded };
  const of = PROGRESS_SEPARATOR[language];
  if (download.total > 0) {
    return {
      percent: Math.min(100, Math.round((download.downloaded / download.total) * 100)),
      text: `${formatBytes(download.downloaded, language)}${of}${formatBytes(download.total, language)}`,
    };
  }
  return {
    percent: null,
    text: download.downloaded > 0 ? formatBytes(download.downloaded, language) : texts.downloadingUnknown,
  };
}

/**
 * Which step of an update failed, as `update_failed` reports it. Only these
 * fixed words leave the machine: a failure's own text can hold addresses and
 * paths, and a path under the home folder carries the user's name.
 */
export type UpdateFailureReason = "check" | "download" | "signature" | "install" | "restart" | "unknown";

const FAILURE_PREFIXES: ReadonlyArray<[string, UpdateFailureReason]> = [
  ["Update check failed", "check"],
  ["Update download failed", "download"],
  ["Update signature check failed", "signature"],
  ["Update install failed", "install"],
  ["Failed to restart", "restart"],
];

export function updateFailureReason(message: string): UpdateFailureReason {
  for (const [prefix, reason] of FAILURE_PREFIXES) {
    if (message.startsWith(prefix)) return reason;
  }
  return "unknown";
}

/** A release number as the updater names versions (1.2.3, 1.3.0-rc.1): nothing else is reported. */
const RELEASE_VERSION = /^\d{1,9}(\.\d{1,9}){0,3}(-[0-9A-Za-z]+(\.[0-9A-Za-z]+)*)?$/;

export function updateFailedDetails(message: string, foundVersion: string): Record<string, unknown> {
  const details: Record<string, unknown> = { reason: updateFailureReason(message) };
  if (RELEASE_VERSION.test(foundVersion)) details.version = foundVersion;
  return details;
}

/** Follows the download events with two counters, downloaded and total. */
export function nextDownload(download: UpdateDownload | null, event: UpdateDownloadEvent): UpdateDownload {
  if (event.event === "Started") {
    const length = event.data?.contentLength;
    return { downloaded: 0, total: typeof length === "number" && length > 0 ? length : 0, finished: false };
  }
  const current = download ?? { downloaded: 0, total: 0, finished: false };
  if (event.event === "Progress") {
    const chunk = event.data?.chunkLength;
    return { ...current, downloaded: current.downloaded + (typeof chunk === "number" && chunk > 0 ? chunk : 0) };
  }
  return { ...current, finished: true };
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
  flow.setPanel({ error: "", download: null, foundVersion: "", status: "checking", checking: true });
  flow.send("update_checked", { language: flow.language() });
  try {
    const update = await flow.check();
    if (!update) {
      flow.setPanel({ status: "latest" });
      return;
    }
    const version = String(update.version);
    flow.setPanel({ foundVersion: version, status: "available" });
    flow.send("update_available", { version });
    await flow.downloadAndInstall((event) => flow.setPanel({ download: nextDownload(flow.panel().download, event) }));
    const installedSent = flow.send("update_installed", { version });
    flow.setPanel({ status: "installedRestarting" });
    // The relaunch replaces the whole process, network process included, so
    // a request still in flight would be lost; wait for it, but never let a
    // slow server hold the new version back for long.
    await Promise.race([installedSent, new Promise((resolve) => setTimeout(resolve, EVENT_FLUSH_LIMIT_MS))]);
    await flow.relaunch();
  } catch (error) {
    const message = errorText(error);
    flow.setPanel({ error: message, status: "failed" });
    flow.send("update_failed", updateFailedDetails(message, flow.panel().foundVersion));
  } finally {
    flow.setPanel({ checking: false });
  }
}
