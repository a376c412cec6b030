// The global keys: Control+Space for the whole run, Escape only while a
// dictation can be cancelled.
import { errorText, isShell, shortcuts } from "../shell";
import { ESCAPE_ACCELERATOR, SHORTCUT_ACCELERATOR } from "../i18n/texts";
import type { MainState } from "./types";

export interface ShortcutHost {
  readonly state: MainState;
  set(patch: Partial<MainState>): void;
}

export interface ShortcutHandlers {
  /** Control+Space went down. */
  toggle(): void;
  /** Escape went down. */
  cancel(): void;
}

export class ShortcutKeys {
  constructor(
    private readonly host: ShortcutHost,
    private readonly handlers: ShortcutHandlers,
  ) {}

  async registerMain(): Promise<void> {
    if (!isShell()) {
      this.host.set({ shortcutRegistration: { kind: "preview" } });
      return;
    }
    try {
      await shortcuts.register(SHORTCUT_ACCELERATOR, (state) => {
        if (state === "Pressed") this.handlers.toggle();
      });
      this.host.set({ shortcutRegistration: { kind: "enabled" } });
    } catch (error) {
      this.host.set({ shortcutRegistration: { kind: "failed", error: errorText(error) } });
    }
  }

  async reregisterMain(): Promise<void> {
    await this.releaseEscape();
    try {
      await shortcuts.unregister(SHORTCUT_ACCELERATOR);
    } catch {
      // Registering again below reports the outcome.
    }
    await this.registerMain();
  }

  async holdEscape(): Promise<void> {
    if (this.host.state.escapeRegistered || !isShell()) return;
    this.host.set({ escapeRegistered: true });
    try {
      await shortcuts.register(ESCAPE_ACCELERATOR, (state) => {
        if (state === "Pressed") this.handlers.cancel();
      });
    } catch {
      // Without Escape the dictation can still be cancelled from the screen.
      this.host.set({ escapeRegistered: false });
    }
  }

  async releaseEscape(): Promise<void> {
    if (!this.host.state.escapeRegistered) return;
    this.host.set({ escapeRegistered: false });
    try {
      await shortcuts.unregister(ESCAPE_ACCELERATOR);
    } catch {
      // Nothing more to do: the grab is gone or never took.
    }
  }

  /** Lets go of both keys when the view goes away. */
  releaseAll(): void {
    if (!isShell()) return;
    void shortcuts.unregister(SHORTCUT_ACCELERATOR).catch(() => {});
    if (this.host.state.escapeRegistered) void shortcuts.unregister(ESCAPE_ACCELERATOR).catch(() => {});
  }
}
