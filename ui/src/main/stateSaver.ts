// Writing the settings and history back to the core: a short while after the
// last change, so a quick series of changes is one write.
import { errorText, invoke, isShell } from "../shell";
import type { PersistedAppState } from "../domain/appState";
import type { MainState } from "./types";

export const SAVE_DELAY_MS = 450;

const PERSISTED_KEYS: ReadonlyArray<keyof PersistedAppState> = [
  "preset",
  "dictationMode",
  "language",
  "submitAfterPaste",
  "keepClipboard",
  "prompt",
  "history",
  "onboardingComplete",
  "installId",
  "startAtLogin",
  "showLiveWords",
  "modelIdleMinutes",
];

export interface SaverHost {
  readonly state: MainState;
  set(patch: Partial<MainState>): void;
}

export function persistedRecord(state: MainState): PersistedAppState {
  return Object.fromEntries(PERSISTED_KEYS.map((key) => [key, state[key]])) as unknown as PersistedAppState;
}

export class StateSaver {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;

  constructor(private readonly host: SaverHost) {}

  /** Schedules a write when the patch changed something that is saved. */
  noteChange(previous: MainState, patch: Partial<MainState>): void {
    if (PERSISTED_KEYS.some((key) => key in patch && patch[key] !== previous[key])) this.schedule();
  }

  schedule(): void {
    if (!isShell() || !this.host.state.stateLoaded || this.stopped) return;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.save();
    }, SAVE_DELAY_MS);
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.stopped = true;
  }

  private async save(): Promise<void> {
    try {
      await invoke("save_app_state", { state: persistedRecord(this.host.state) });
    } catch (error) {
      this.host.set({ errorText: errorText(error) });
    }
  }
}
