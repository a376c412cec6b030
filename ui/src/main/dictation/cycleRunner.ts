// Carries out the dictation cycle: feeds events to the reducer, shows its
// state on screen and performs its effects one after the other, reporting
// what came of each request to the core as the next event.
import { windows } from "../../shell";
import { countWords } from "../../domain/dictationText";
import { MAIN_LABEL } from "../../overlay/overlayWindow";
import type { TelemetryEvent } from "../telemetry";
import { sleep } from "../timedInvoke";
import type { DictationState, MainState } from "../types";
import type { Delivery } from "../delivery";
import type { OverlayMessenger } from "../overlayMessenger";
import type { ShortcutKeys } from "../shortcutKeys";
import { IDLE, reduceCycle, type CycleEffect, type CycleEvent, type CycleState } from "./cycle";
import type { Recorder } from "./recorder";

export interface CycleHost {
  readonly state: MainState;
  set(patch: Partial<MainState>): void;
  /** Whether the preset's model can be used now; may have to ask the core first. */
  modelReady(): Promise<boolean>;
  windowFocused(): boolean;
  /** Opens the models panel and says why nothing was recorded. */
  refuseMissingModel(): void;
  refreshPermissions(): void;
  telemetry(event: TelemetryEvent, extra?: Record<string, unknown>): void;
}

export interface CycleParts {
  overlay: OverlayMessenger;
  keys: Pick<ShortcutKeys, "holdEscape" | "releaseEscape">;
  delivery: Pick<Delivery, "deliver">;
  recorder: Recorder;
}

/** What a new dictation, a new message or a new error clears from the screen. */
export const CLEARED: Record<"result" | "messages" | "error", Partial<MainState>> = {
  result: {
    errorText: "",
    actionStatus: "",
    transcriptText: "",
    lastCommand: "",
    lastDurationMs: null,
    lastAudioPath: "",
    lastTargetApp: null,
  },
  messages: { errorText: "", actionStatus: "" },
  error: { errorText: "" },
};

/** The screen's dictation fields for a cycle state; a start shows the starting flag, not a state of its own. */
export function cycleFields(previous: CycleState, next: CycleState): Partial<MainState> {
  const fields: Partial<MainState> = {
    dictation: next.phase === "starting" ? "idle" : next.phase,
    starting: next.phase === "starting",
    recordingInfo: next.info,
    startTime: next.startedAt,
    pauseStart: next.pausedAt,
  };
  if (next.phase === "idle" || (previous.phase === "starting" && next.phase === "recording")) fields.elapsed = 0;
  return fields;
}

async function hideMainWindow(): Promise<void> {
  try {
    await windows.hide(MAIN_LABEL);
  } catch {
    // The main window may already be hidden.
  }
}

export class DictationCycle {
  private current: CycleState = IDLE;

  constructor(
    private readonly host: CycleHost,
    private readonly parts: CycleParts,
  ) {}

  /** The dictation state the keys and the overlay's actions act on. */
  get dictation(): DictationState {
    return this.current.phase === "starting" ? "idle" : this.current.phase;
  }

  /** Resolves once the event and everything it led to have been carried out. */
  async dispatch(event: CycleEvent): Promise<void> {
    const previous = this.current;
    const { state, effects } = reduceCycle(previous, event);
    if (state !== previous) {
      this.current = state;
      this.host.set(cycleFields(previous, state));
    }
    for (const effect of effects) await this.perform(effect);
  }

  private async perform(effect: CycleEffect): Promise<void> {
    const { host } = this;
    const { overlay, keys, recorder } = this.parts;
    switch (effect.type) {
      case "clear":
        return host.set(CLEARED[effect.what]);
      case "showError":
        return host.set({ errorText: effect.message });
      case "health":
        return host.set({ recordingHealth: effect.health });
      case "askToStart":
        return this.askToStart();
      case "askToPause": {
        const answer = await recorder.pause();
        return this.dispatch(answer.ok ? { type: "paused", at: Date.now() } : { type: "pauseFailed", message: answer.error });
      }
      case "askToResume": {
        const answer = await recorder.resume();
        return this.dispatch(answer.ok ? { type: "resumed", at: Date.now() } : { type: "resumeFailed", message: answer.error });
      }
      case "askToCancel": {
        const answer = await recorder.cancel();
        return this.dispatch({ type: "cancelled", error: answer.ok ? null : answer.error });
      }
      case "askToCancelTranscription":
        // What the stop then answers (the cancellation) reaches a cycle that
        // has moved on, and changes nothing.
        void recorder.cancelTranscription();
        return;
      case "askToTranscribe": {
        const answer = await recorder.stopAndTranscribe(host.state);
        return this.dispatch(
          answer.ok ? { type: "transcribed", response: answer.value } : { type: "transcriptionFailed", message: answer.error },
        );
      }
      case "refuseMissingModel":
        return host.refuseMissingModel();
      case "escape":
        // Letting go of Escape never holds up the stop or the cancel.
        if (effect.held) return keys.holdEscape();
        void keys.releaseEscape();
        return;
      case "overlayShow":
        await overlay.show();
        return;
      case "overlayStatus":
        return overlay.status(effect.notice);
      case "overlayFlash":
        if (effect.blocking) return overlay.flash(effect.notice, effect.ms);
        void overlay.flash(effect.notice, effect.ms);
        return;
      case "overlayLinger":
        return overlay.linger(effect.notice, effect.ms);
      case "overlayHide":
        return overlay.hide();
      case "hideMainWindow":
        return hideMainWindow();
      case "wait":
        await sleep(effect.ms);
        if (effect.then) await this.dispatch(effect.then);
        return;
      case "telemetry":
        return effect.event === "transcription_failed"
          ? host.telemetry(effect.event, { reason: effect.reason })
          : host.telemetry(effect.event);
      case "deliver": {
        const text = this.parts.delivery.deliver(effect.response, effect.intoOwnWindow);
        if (text.trim().length > 0) {
          host.telemetry("transcription_succeeded", {
            durationMs: effect.response.duration_ms,
            wordCount: countWords(text),
            textLength: text.length,
          });
        }
        return;
      }
      case "refreshPermissions":
        host.refreshPermissions();
        return;
    }
  }

  private async askToStart(): Promise<void> {
    if (!(await this.host.modelReady())) return this.dispatch({ type: "modelMissing" });
    const answer = await this.parts.recorder.start(this.host.state);
    if (!answer.ok) return this.dispatch({ type: "startFailed", message: answer.error });
    return this.dispatch({ type: "started", info: answer.value, at: Date.now(), ownWindowFocused: this.host.windowFocused() });
  }
}
