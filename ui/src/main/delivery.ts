// Where a transcript goes: the result box, the history, and the application
// the user dictated into (pasted) or the clipboard: where the desktop lets no
// application send keys, and whenever a paste fails.
import { errorText, invoke } from "../shell";
import { fillTemplate, TextTable } from "../i18n/texts";
import { HISTORY_LIMIT, type HistoryItem } from "../domain/appState";
import { formatTranscript } from "../domain/formatTranscript";
import { presetFor } from "../domain/presets";
import { formatCount } from "../i18n/format";
import { invokeWithTimeout } from "./timedInvoke";
import type { ActionStatus, MainState, TranscribeResponse } from "./types";

export const PASTE_TIMEOUT_MS = 2500;

export interface DeliveryHost {
  readonly state: MainState;
  set(patch: Partial<MainState>): void;
}

export class Delivery {
  constructor(private readonly host: DeliveryHost) {}

  private get texts() {
    return TextTable[this.host.state.language];
  }

  /**
   * Formats, shows, records and passes on a transcript; returns the formatted text.
   * intoOwnWindow: the text was dictated into this very window, where it is
   * already in the result box and a paste would put it there a second time;
   * the clipboard still gets it, for wherever it goes next.
   */
  deliver(response: TranscribeResponse, intoOwnWindow: boolean): string {
    const state = this.host.state;
    const text = formatTranscript(response.transcript ?? "", state.dictationMode, state.language);
    const patch: Partial<MainState> = {
      transcriptText: text,
      lastCommand: response.command ?? "",
      lastDurationMs: typeof response.duration_ms === "number" ? response.duration_ms : null,
      lastAudioPath: response.audio_path ?? "",
      lastTargetApp: response.target_app ?? null,
    };
    const trimmed = text.trim();
    if (trimmed.length > 0) {
      const now = Date.now();
      const item: HistoryItem = {
        id: now,
        createdAt: now,
        text: trimmed,
        presetLabel: presetFor(state.language, state.preset).label,
        preset: state.preset,
        durationMs: typeof response.duration_ms === "number" ? response.duration_ms : 0,
        targetApp: response.target_app ?? null,
        targetBundleId: response.target_bundle_id ?? null,
      };
      patch.history = [item, ...state.history].slice(0, HISTORY_LIMIT);
    }
    this.host.set(patch);
    if (trimmed.length > 0) {
      if (intoOwnWindow) void this.copy(text);
      else void this.paste(text, response.target_app ?? null, response.target_bundle_id ?? null, state.submitAfterPaste);
    }
    return text;
  }

  async paste(text: string, targetApp: string | null, targetBundleId: string | null, submitAfterPaste: boolean): Promise<void> {
    if (this.host.state.capabilities?.paste === "none") {
      // No application may send keys on this desktop: the user pastes, and is told so.
      await this.copy(text, "onClipboard");
      return;
    }
    this.host.set({ actionStatus: "", errorText: "" });
    const { keepClipboard, language } = this.host.state;
    const texts = this.texts;
    const timeoutText = fillTemplate(texts.result.autoPasteTimeout, {
      seconds: formatCount(language, Math.round(PASTE_TIMEOUT_MS / 1000), texts.units.seconds),
    });
    try {
      if (targetApp) {
        await invokeWithTimeout(
          "paste_text_to_app",
          { text, targetApp, targetBundleId, submitAfterPaste, keepClipboard },
          PASTE_TIMEOUT_MS,
          timeoutText,
        );
      } else {
        await invokeWithTimeout("paste_text", { text, submitAfterPaste, keepClipboard }, PASTE_TIMEOUT_MS, timeoutText);
      }
      this.host.set({ actionStatus: "pasted" });
    } catch (error) {
      const pasteError = errorText(error);
      const copied = await this.copy(text);
      this.host.set({ errorText: copied ? `${this.texts.result.autoPasteFailed}\n\n${pasteError}` : pasteError });
    }
  }

  /** Puts text on the clipboard; returns the status shown, or null when the copy failed. */
  async copy(text: string, label: ActionStatus = "copied"): Promise<ActionStatus | null> {
    this.host.set({ actionStatus: "", errorText: "" });
    try {
      await invoke("copy_text", { text });
      this.host.set({ actionStatus: label });
      return label;
    } catch (error) {
      this.host.set({ errorText: errorText(error) });
      return null;
    }
  }
}
