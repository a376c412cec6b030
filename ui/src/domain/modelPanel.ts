// What the models panel shows for each catalogue model: its badge, its action
// button, and the progress of an install in words and as a bar.
import type { Texts } from "../i18n/texts";
import { formatBytes, isInstalledInAppData, type ModelDownloadProgress, type ModelStatus } from "./models";
import type { ModelKey } from "./presets";

export type BadgeClass = "ready" | "pending" | "attention";

export interface ModelBadge {
  text: string;
  cls: BadgeClass;
}

const needsFix = (status: ModelStatus | undefined) =>
  !!status?.exists && status.checksumVerified && !status.checksumValid;

export function modelBadge(t: Texts, status: ModelStatus | undefined, hasProgress: boolean): ModelBadge {
  if (hasProgress) return { text: t.models.installing, cls: "pending" };
  if (needsFix(status)) return { text: t.models.fixRequired, cls: "attention" };
  if (status?.exists && status.source === "app-data") return { text: t.models.ready, cls: "ready" };
  if (status?.exists) return { text: t.models.available, cls: "ready" };
  return { text: t.models.installRequired, cls: "attention" };
}

export function modelActionLabel(t: Texts, status: ModelStatus | undefined, installingThis: boolean): string {
  if (installingThis) return t.models.cancel;
  if (isInstalledInAppData(status)) return t.models.done;
  if (needsFix(status)) return t.models.fix;
  if (status?.exists) return t.models.prepare;
  return t.models.download;
}

export interface ActionContext {
  inShell: boolean;
  dictating: boolean;
  downloadingKey: ModelKey | null;
}

export function modelActionDisabled(key: ModelKey, status: ModelStatus | undefined, context: ActionContext): boolean {
  const installingThis = context.downloadingKey === key;
  if (!context.inShell || context.dictating) return true;
  if (context.downloadingKey !== null && !installingThis) return true;
  return !installingThis && isInstalledInAppData(status);
}

export interface ProgressView {
  /** Whole percent, or null for an indeterminate bar. */
  percent: number | null;
  text: string;
}

export function progressView(t: Texts, progress: ModelDownloadProgress): ProgressView {
  const phases = t.models.phases as Record<string, string>;
  const label = phases[progress.phase] ?? progress.phase;
  const downloaded = formatBytes(progress.downloadedBytes);
  const total = progress.totalBytes;
  if (typeof total === "number" && total > 0) {
    const percent = Math.min(100, Math.round((progress.downloadedBytes / total) * 100));
    return { percent, text: `${label} ${percent}% / ${downloaded} ${t.models.of} ${formatBytes(total)}` };
  }
  return { percent: null, text: `${label} / ${downloaded}` };
}
