// Installing a catalogue model from the interface: one install at a time, its
// progress from the core's events, cancel, and the warm-up once it is on disk.
import { errorText, invoke, isShell } from "../shell";
import { TextTable } from "../i18n/texts";
import { modelExpectedSize, type ModelDownloadProgress, type ModelStatus } from "../domain/models";
import { TransferRate } from "../domain/modelPanel";
import { isModelKey, MODEL_KEYS, presetFor, presetForModelKey, type ModelKey } from "../domain/presets";
import type { MainState } from "./types";
import type { TelemetryEvent } from "./telemetry";

export const MODEL_DOWNLOAD_CANCELLED = "MODEL_DOWNLOAD_CANCELLED";
/** How long a finished install's progress stays on screen. */
export const PROGRESS_LINGER_MS = 1200;

export interface InstallerHost {
  readonly state: MainState;
  set(patch: Partial<MainState>): void;
  telemetry(event: TelemetryEvent, extra: Record<string, unknown>): void;
}

/** The status list with one record replaced (or added), in catalogue order. */
export function withStatus(list: readonly ModelStatus[], status: ModelStatus): ModelStatus[] {
  return [...list.filter((entry) => entry.key !== status.key), status].sort(
    (a, b) => MODEL_KEYS.indexOf(a.key) - MODEL_KEYS.indexOf(b.key),
  );
}

export const NO_MODEL_ERROR = { modelError: "", modelErrorKey: null, modelErrorKind: null } as const;

/** A cancelled install reads as a neutral notice, not as a failure. */
export function isCancelledInstallError(text: string): boolean {
  return /скасовано|cancelled/i.test(text);
}

export class ModelInstaller {
  private readonly lingering = new Map<ModelKey, ReturnType<typeof setTimeout>>();
  private readonly rates = new Map<ModelKey, TransferRate>();

  constructor(private readonly host: InstallerHost) {}

  /** A "model-download-progress" payload; progress of keys outside the catalogue is ignored. */
  onProgress(payload: ModelDownloadProgress | null | undefined): void {
    if (!payload || !isModelKey(payload.key)) return;
    const state = this.host.state;
    const rate = this.rates.get(payload.key)?.add(Date.now(), payload.downloadedBytes);
    const downloadSpeed = { ...state.downloadSpeed };
    if (rate === undefined) delete downloadSpeed[payload.key];
    else downloadSpeed[payload.key] = rate;
    this.host.set({ downloadProgress: { ...state.downloadProgress, [payload.key]: payload }, downloadSpeed });
  }

  async install(key: ModelKey): Promise<void> {
    const state = this.host.state;
    if (!isShell() || state.downloadingKey !== null) return;
    // A previous install's progress still fading out is replaced right away.
    this.clearLingering(key);
    const placeholder: ModelDownloadProgress = {
      key,
      phase: "downloading",
      downloadedBytes: 0,
      totalBytes: modelExpectedSize(key),
    };
    this.rates.set(key, new TransferRate());
    const { [key]: _oldSpeed, ...downloadSpeed } = state.downloadSpeed;
    this.host.set({
      ...NO_MODEL_ERROR,
      downloadingKey: key,
      downloadProgress: { ...state.downloadProgress, [key]: placeholder },
      downloadSpeed,
    });
    try {
      const status = await invoke<ModelStatus>("download_model", { modelKey: key });
      if (status && isModelKey(status.key)) {
        this.host.set({ modelStatuses: withStatus(this.host.state.modelStatuses, status) });
        if (status.exists) this.afterInstall(status);
      }
    } catch (error) {
      const text = errorText(error);
      const language = this.host.state.language;
      this.host.set({
        modelError: text.includes(MODEL_DOWNLOAD_CANCELLED) ? TextTable[language].models.cancelled : text,
        modelErrorKey: key,
        modelErrorKind: "install",
      });
    } finally {
      this.rates.delete(key);
      const { [key]: _speed, ...downloadSpeed } = this.host.state.downloadSpeed;
      this.host.set({ downloadingKey: null, downloadSpeed });
      this.lingering.set(
        key,
        setTimeout(() => {
          this.lingering.delete(key);
          const { [key]: _gone, ...rest } = this.host.state.downloadProgress;
          this.host.set({ downloadProgress: rest });
        }, PROGRESS_LINGER_MS),
      );
    }
  }

  async cancel(): Promise<void> {
    const key = this.host.state.downloadingKey;
    if (!isShell() || key === null) return;
    try {
      await invoke("cancel_model_download");
    } catch (error) {
      this.host.set({ modelError: errorText(error), modelErrorKey: key, modelErrorKind: "install" });
    }
  }

  /** Deletes an installed model's file; the list then says what is left of it. Not during an install. */
  async remove(key: ModelKey): Promise<void> {
    if (!isShell() || this.host.state.downloadingKey !== null) return;
    this.host.set(NO_MODEL_ERROR);
    try {
      const status = await invoke<ModelStatus>("remove_model", { modelKey: key });
      if (status && isModelKey(status.key)) this.host.set({ modelStatuses: withStatus(this.host.state.modelStatuses, status) });
    } catch (error) {
      this.host.set({ modelError: errorText(error), modelErrorKey: key, modelErrorKind: "remove" });
    }
  }

  dispose(): void {
    for (const timer of this.lingering.values()) clearTimeout(timer);
    this.lingering.clear();
  }

  private clearLingering(key: ModelKey): void {
    const timer = this.lingering.get(key);
    if (timer) clearTimeout(timer);
    this.lingering.delete(key);
  }

  // The user stays where they are: on the models panel the row turns ready,
  // and the guide on the home screen moves on by itself.
  private afterInstall(status: ModelStatus): void {
    this.host.telemetry("model_installed", { modelMode: status.key, sizeBytes: status.sizeBytes });
    const { preset: current, language } = this.host.state;
    const presetKey = presetForModelKey(status.key, current);
    if (presetKey) {
      const preset = presetFor(language, presetKey);
      // The first dictation with a fresh model should not wait for it to load.
      invoke("warmup_model", { modelMode: preset.modelMode, useGpu: preset.useGpu, language }).catch(() => {});
    }
  }
}
