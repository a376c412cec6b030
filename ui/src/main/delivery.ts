// Where a transcript goes: the result box, the history, and the application
// the user dictated into (pasted) or the clipboard: where the desktop lets no
// application send keys, and whenever a paste fails.
import { errorText, invoke } from "../shell";
import { fillTemplate, TextTable } from "../i18n/texts";
import { HISTORY_LIMIT, type HistoryItem } from "../domain/appState";
import { formatTranscript } from "../domain/formatTranscript";
import { presetFor } from "../domain/presets";
import { dictationModeFor } from "../domain/userWords";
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
    // The core has applied the user's replacements; the mode is the one
    // chosen for the application dictated into, else the global one.
    const mode = dictationModeFor(response.dictation_mode, state.dictationMode);
    const text = formatTranscript(response.transcript ?? "", mode, state.language);
    const patch: Partial<MainState> = {
      transcriptText: text,
      lastCommand: response.command ?? "",
      lastDurationMs: typeof response.duration_ms === "number" ? response.duration_ms : null,
      lastAudioPath: response.audio_path ?? "",
      lastTargetApp: response.target_app ?? null,
      vocabularyLeftOut: Array.isArray(response.vocabulary_left_out)
        ? response.vocabulary_left_out.filter((word): word is string => typeof word === "string")
        : [],
    };
    if (response.target_bundle_id) {
      patch.lastPasteTarget = { appId: response.target_bundle_id, appName: response.target_app ?? response.target_bundle_id };
    }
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

  /**
   * A transcript pasted again from the history goes through the user's
   * replacements as a dictation does, so one added since takes effect; the
   * rules change nothing a second time. An older core without the command,
   * or one that fails, pastes the text as it was.
   */
  async repaste(text: string, targetApp: string | null, targetBundleId: string | null): Promise<void> {
    let replaced = text;
    try {
      const answer = await invoke<{ text?: unknown }>("apply_replacements", { text });
      if (typeof answer?.text === "string") replaced = answer.text;
    } catch {
      // As it was stored.
    }
    return this.paste(replaced, targetApp, targetBundleId, false);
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
