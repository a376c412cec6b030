// What the models panel shows for each catalogue model: its badge, its action
// button, and the progress of an install in words and as a bar.
import { fillTemplate, TextTable, type Language, type Texts } from "../i18n/texts";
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

/** What the row's button does: install, fix, copy in, cancel the install, or remove the installed file. */
export function modelActionLabel(t: Texts, status: ModelStatus | undefined, installingThis: boolean): string {
  if (installingThis) return t.models.cancel;
  if (isInstalledInAppData(status)) return t.models.remove;
  if (needsFix(status)) return t.models.fix;
  if (status?.exists) return t.models.prepare;
  return t.models.download;
}

export interface ActionContext {
  inShell: boolean;
  dictating: boolean;
  downloadingKey: ModelKey | null;
}

export function modelActionDisabled(key: ModelKey, _status: ModelStatus | undefined, context: ActionContext): boolean {
  const installingThis = context.downloadingKey === key;
  if (!context.inShell || context.dictating) return true;
  return context.downloadingKey !== null && !installingThis;
}

export interface ProgressView {
  /** Whole percent, or null for an indeterminate bar. */
  percent: number | null;
  text: string;
}

/** "about 25 s left", "about 3 min left": rounded up, minutes from a minute and a half on. */
export function formatTimeLeft(seconds: number, language: Language): string {
  const units = TextTable[language].units;
  const whole = Math.max(1, Math.ceil(seconds));
  if (whole < 90) return fillTemplate(units.secondsLeft, { count: whole });
  return fillTemplate(units.minutesLeft, { count: Math.round(whole / 60) });
}

export function formatRate(bytesPerSecond: number, language: Language): string {
  return fillTemplate(TextTable[language].units.perSecond, { size: formatBytes(bytesPerSecond, language) });
}

/**
 * The line under an install's bar: phase, percent, how much of how much, and
 * while bytes arrive, how fast and how long it will still take.
 */
export function progressView(language: Language, progress: ModelDownloadProgress, bytesPerSecond?: number): ProgressView {
  const t = TextTable[language];
  const phases = t.models.phases as Record<string, string>;
  const label = phases[progress.phase] ?? progress.phase;
  const downloaded = formatBytes(progress.downloadedBytes, language);
  const total = progress.totalBytes;
  if (typeof total === "number" && total > 0) {
    const percent = Math.min(100, Math.round((progress.downloadedBytes / total) * 100));
    const parts = [`${label} ${percent}%`, `${downloaded} ${t.models.of} ${formatBytes(total, language)}`];
    const moving = progress.phase === "downloading" || progress.phase === "copying";
    if (moving && bytesPerSecond && bytesPerSecond > 0) {
      parts.push(formatRate(bytesPerSecond, language));
      const left = (total - progress.downloadedBytes) / bytesPerSecond;
      if (left > 0) parts.push(formatTimeLeft(left, language));
    }
    return { percent, text: parts.join(" · ") };
  }
  return { percent: null, text: `${label} · ${downloaded}` };
}

/** How fast bytes arrive, over the last few seconds of progress reports. */
export class TransferRate {
  private samples: Array<{ at: number; bytes: number }> = [];

  constructor(private readonly windowMs = 4000) {}

  /** Adds a report; the rate in bytes per second, or undefined until a second has passed. */
  add(at: number, bytes: number): number | undefined {
    const last = this.samples.at(-1);
    // A new phase starts its count again (validating after downloading).
    if (last && bytes < last.bytes) this.samples = [];
    this.samples.push({ at, bytes });
    while (this.samples.length > 2 && at - this.samples[1].at >= this.windowMs) this.samples.shift();
    const first = this.samples[0];
    const elapsed = at - first.at;
    if (elapsed < 1000) return undefined;
    return ((bytes - first.bytes) * 1000) / elapsed;
  }
}
