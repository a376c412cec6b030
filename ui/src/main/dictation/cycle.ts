// The dictation cycle as a pure function: a state and an event in, the next
// state and the effects to carry out out, as plain data. Nothing here talks to
// the core, the overlay or a clock; the runner (cycleRunner.ts) does, and
// reports what came of it as further events.
import { failureReason, isNoSpeechError } from "../../domain/dictationText";
import type { RecordingStarted, TranscribeResponse } from "../types";

export type CyclePhase = "idle" | "starting" | "recording" | "paused" | "transcribing";

export interface CycleState {
  phase: CyclePhase;
  /** When the recording began, moved on by every pause; null when none runs. */
  startedAt: number | null;
  /** When the current pause began. */
  pausedAt: number | null;
  info: RecordingStarted | null;
  /** The main window had the focus at the start and the core named no other target. */
  intoOwnWindow: boolean;
  /**
   * A stop or cancel that came while the start was still under way, carried
   * out as soon as the recording runs. A hold-to-talk binding (`dorvel
   * toggle` on press, `dorvel stop` on release) sends its stop then when the
   * key is only tapped.
   */
  pending: "stop" | "cancel" | null;
}

export const IDLE: CycleState = { phase: "idle", startedAt: null, pausedAt: null, info: null, intoOwnWindow: false, pending: null };

export type CycleEvent =
  // What the user asks for.
  | { type: "toggle" } // Control+Space, `dorvel toggle`
  | { type: "start" } // the Record button
  | { type: "stop" }
  | { type: "cancel" }
  | { type: "pause" }
  | { type: "resume" }
  | { type: "togglePause" } // `dorvel pause`
  // What came of the runner's requests.
  | { type: "modelMissing" }
  | { type: "started"; info: RecordingStarted; at: number; ownWindowFocused: boolean }
  | { type: "startFailed"; message: string }
  | { type: "paused"; at: number }
  | { type: "pauseFailed"; message: string }
  | { type: "resumed"; at: number }
  | { type: "resumeFailed"; message: string }
  | { type: "cancelled"; error: string | null }
  | { type: "transcribed"; response: TranscribeResponse }
  | { type: "transcriptionFailed"; message: string }
  | { type: "failureShown" };

export type OverlayNotice =
  | { kind: "recording" | "paused" | "transcribing" | "noSpeech" | "cancelled" | "modelMissing" }
  | { kind: "error"; message: string };

export type CycleEffect =
  /** result: the last text and its details; messages: error and action status; error: the error only. */
  | { type: "clear"; what: "result" | "messages" | "error" }
  | { type: "showError"; message: string }
  | { type: "health"; health: "ready" | "error" }
  | { type: "askToStart" }
  | { type: "askToPause" }
  | { type: "askToResume" }
  | { type: "askToCancel" }
  | { type: "askToCancelTranscription" }
  | { type: "askToTranscribe" }
  | { type: "refuseMissingModel" }
  | { type: "escape"; held: boolean }
  | { type: "overlayShow" }
  | { type: "overlayStatus"; notice: OverlayNotice }
  /** Shows a notice on its own card; blocking: the next effects wait until the card is gone. */
  | { type: "overlayFlash"; notice: OverlayNotice; ms: number; blocking: boolean }
  /** The notice on the card that is up, then the card goes unless a new one was shown meanwhile. */
  | { type: "overlayLinger"; notice: OverlayNotice; ms: number }
  | { type: "overlayHide" }
  | { type: "hideMainWindow" }
  | { type: "wait"; ms: number; then?: CycleEvent }
  | { type: "telemetry"; event: "recording_started" }
  | { type: "telemetry"; event: "transcription_failed"; reason: string }
  | { type: "deliver"; response: TranscribeResponse; intoOwnWindow: boolean }
  | { type: "refreshPermissions" };

export interface Transition {
  state: CycleState;
  effects: CycleEffect[];
}

export const TRANSCRIBING_OVERLAY_DELAY_MS = 80;
export const ERROR_OVERLAY_MS = 1700;
export const NO_SPEECH_OVERLAY_MS = 900;
export const CANCELLED_OVERLAY_MS = 600;

const stay = (state: CycleState): Transition => ({ state, effects: [] });
const active = (state: CycleState) => state.phase === "recording" || state.phase === "paused";

/** A stop or cancel during the start is kept for later; a cancel is not undone by a stop after it (a key let go after the cancel). */
function remember(state: CycleState, what: "stop" | "cancel"): Transition {
  if (state.pending === what || state.pending === "cancel") return stay(state);
  return stay({ ...state, pending: what });
}

function begin(state: CycleState): Transition {
  if (state.phase !== "idle") return stay(state);
  return { state: { ...IDLE, phase: "starting" }, effects: [{ type: "clear", what: "result" }, { type: "askToStart" }] };
}

function stop(state: CycleState): Transition {
  if (!active(state)) return stay(state);
  // Escape stays held: during the transcription it cancels that.
  return {
    state: { ...state, phase: "transcribing", pausedAt: null },
    effects: [
      { type: "clear", what: "error" },
      // The card is told first, so that its first frame on screen is already
      // this state and never the last dictation's.
      { type: "overlayStatus", notice: { kind: "transcribing" } },
      { type: "overlayShow" },
      { type: "wait", ms: TRANSCRIBING_OVERLAY_DELAY_MS },
      { type: "askToTranscribe" },
    ],
  };
}

function cancel(state: CycleState): Transition {
  if (state.phase === "transcribing") {
    // The core stops the engine at once; the cycle is free for the next
    // Control+Space without waiting for that answer, which it then ignores.
    return {
      state: IDLE,
      effects: [
        { type: "clear", what: "messages" },
        { type: "escape", held: false },
        { type: "askToCancelTranscription" },
        { type: "overlayLinger", notice: { kind: "cancelled" }, ms: CANCELLED_OVERLAY_MS },
      ],
    };
  }
  if (!active(state)) return stay(state);
  return {
    state,
    effects: [{ type: "clear", what: "messages" }, { type: "escape", held: false }, { type: "askToCancel" }],
  };
}

function started(state: CycleState, event: Extract<CycleEvent, { type: "started" }>): Transition {
  if (state.phase !== "starting") return stay(state);
  const recording: CycleState = {
    phase: "recording",
    startedAt: event.at,
    pausedAt: null,
    info: event.info,
    intoOwnWindow: event.ownWindowFocused && !event.info?.target_app,
    pending: null,
  };
  if (state.pending) {
    // Asked to end before it began: it ends now, without the recording card or Escape.
    const next = state.pending === "stop" ? stop(recording) : cancel(recording);
    return {
      state: next.state,
      effects: [{ type: "health", health: "ready" }, { type: "telemetry", event: "recording_started" }, ...next.effects],
    };
  }
  return {
    state: recording,
    effects: [
      { type: "health", health: "ready" },
      { type: "escape", held: true },
      { type: "overlayStatus", notice: { kind: "recording" } },
      { type: "overlayShow" },
      { type: "telemetry", event: "recording_started" },
    ],
  };
}

function pause(state: CycleState): Transition {
  if (state.phase !== "recording") return stay(state);
  return { state, effects: [{ type: "clear", what: "error" }, { type: "askToPause" }] };
}

function resume(state: CycleState): Transition {
  if (state.phase !== "paused") return stay(state);
  return { state, effects: [{ type: "clear", what: "error" }, { type: "askToResume" }] };
}

function transcriptionFailed(message: string): CycleEffect[] {
  if (isNoSpeechError(message)) {
    return [
      { type: "escape", held: false },
      { type: "overlayStatus", notice: { kind: "noSpeech" } },
      { type: "wait", ms: NO_SPEECH_OVERLAY_MS, then: { type: "failureShown" } },
    ];
  }
  return [
    { type: "escape", held: false },
    { type: "telemetry", event: "transcription_failed", reason: failureReason(message) },
    { type: "showError", message },
    { type: "overlayStatus", notice: { kind: "error", message } },
    { type: "wait", ms: ERROR_OVERLAY_MS, then: { type: "failureShown" } },
  ];
}

export function reduceCycle(state: CycleState, event: CycleEvent): Transition {
  switch (event.type) {
    case "toggle":
      // A press during the start after a tap's stop: the key is held again, the recording goes on.
      if (state.phase === "starting") return stay(state.pending ? { ...state, pending: null } : state);
      return state.phase === "idle" ? begin(state) : stop(state);
    case "start":
      return begin(state);
    case "stop":
      return state.phase === "starting" ? remember(state, "stop") : stop(state);
    case "pause":
      return pause(state);
    case "resume":
      return resume(state);
    case "togglePause":
      return state.phase === "paused" ? resume(state) : pause(state);
    case "cancel":
      return state.phase === "starting" ? remember(state, "cancel") : cancel(state);

    case "modelMissing":
      if (state.phase !== "starting") return stay(state);
      return {
        state: IDLE,
        effects: [
          { type: "refuseMissingModel" },
          // The press usually comes from another application, where the main
          // window cannot be seen: the reason shows where the user is looking.
          { type: "overlayFlash", notice: { kind: "modelMissing" }, ms: ERROR_OVERLAY_MS, blocking: false },
        ],
      };
    case "started":
      return started(state, event);
    case "startFailed":
      if (state.phase !== "starting") return stay(state);
      return {
        state: IDLE,
        effects: [
          { type: "health", health: "error" },
          { type: "overlayFlash", notice: { kind: "error", message: event.message }, ms: ERROR_OVERLAY_MS, blocking: true },
          { type: "showError", message: event.message },
          { type: "refreshPermissions" },
        ],
      };
    case "paused":
      if (state.phase !== "recording") return stay(state);
      return {
        state: { ...state, phase: "paused", pausedAt: event.at },
        effects: [{ type: "hideMainWindow" }, { type: "overlayStatus", notice: { kind: "paused" } }],
      };
    case "resumed": {
      if (state.phase !== "paused") return stay(state);
      const pausedFor = state.pausedAt !== null ? event.at - state.pausedAt : 0;
      return {
        state: {
          ...state,
          phase: "recording",
          startedAt: state.startedAt !== null ? state.startedAt + pausedFor : event.at,
          pausedAt: null,
        },
        effects: [{ type: "hideMainWindow" }, { type: "overlayStatus", notice: { kind: "recording" } }],
      };
    }
    case "pauseFailed":
    case "resumeFailed":
      return { state, effects: [{ type: "showError", message: event.message }] };
    case "cancelled":
      if (!active(state)) return stay(state);
      return {
        state: IDLE,
        effects: [
          ...(event.error !== null ? [{ type: "showError", message: event.error } as const] : []),
          { type: "overlayLinger", notice: { kind: "cancelled" }, ms: CANCELLED_OVERLAY_MS },
        ],
      };
    case "transcribed":
      if (state.phase !== "transcribing") return stay(state);
      return {
        state: IDLE,
        effects: [
          { type: "escape", held: false },
          { type: "deliver", response: event.response, intoOwnWindow: state.intoOwnWindow },
          { type: "overlayHide" },
        ],
      };
    case "transcriptionFailed":
      if (state.phase !== "transcribing") return stay(state);
      // The card with the outcome stays up while the cycle is still busy: a press now is ignored.
      return { state, effects: transcriptionFailed(event.message) };
    case "failureShown":
      if (state.phase !== "transcribing") return stay(state);
      return { state: IDLE, effects: [{ type: "overlayHide" }] };
  }
}
