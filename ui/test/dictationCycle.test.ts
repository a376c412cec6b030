import { describe, expect, it } from "vitest";
import {
  CANCELLED_OVERLAY_MS,
  ERROR_OVERLAY_MS,
  IDLE,
  NO_SPEECH_OVERLAY_MS,
  reduceCycle,
  type CycleEffect,
  type CycleEvent,
  type CycleState,
} from "../src/main/dictation/cycle";
import { cycleFields } from "../src/main/dictation/cycleRunner";
import { dictationActionEvent } from "../src/main/dictation/desktopActions";
import type { RecordingStarted, TranscribeResponse } from "../src/main/types";

const INFO: RecordingStarted = { sample_rate: 48000, channels: 1, target_app: "Text Editor", target_bundle_id: "org.gnome.TextEditor" };
const OWN_WINDOW: RecordingStarted = { ...INFO, target_app: null, target_bundle_id: null };
const RESPONSE: TranscribeResponse = {
  transcript: "hello",
  command: "whisper",
  duration_ms: 700,
  audio_path: "/tmp/a.wav",
  target_app: "Text Editor",
  target_bundle_id: "org.gnome.TextEditor",
};

const STARTING: CycleState = { ...IDLE, phase: "starting" };
const STOP_PENDING: CycleState = { ...STARTING, pending: "stop" };
const CANCEL_PENDING: CycleState = { ...STARTING, pending: "cancel" };
const RECORDING: CycleState = { phase: "recording", startedAt: 1000, pausedAt: null, info: INFO, intoOwnWindow: false, pending: null };
const PAUSED: CycleState = { ...RECORDING, phase: "paused", pausedAt: 5000 };
const TRANSCRIBING: CycleState = { ...RECORDING, phase: "transcribing" };
const TRANSCRIBING_OWN: CycleState = { ...TRANSCRIBING, intoOwnWindow: true };

const STATES = {
  idle: IDLE,
  starting: STARTING,
  "starting with a stop kept": STOP_PENDING,
  "starting with a cancel kept": CANCEL_PENDING,
  recording: RECORDING,
  paused: PAUSED,
  transcribing: TRANSCRIBING,
};

const ASK_TO_START: CycleEffect[] = [{ type: "clear", what: "result" }, { type: "askToStart" }];
// Escape stays held while transcribing: it cancels the transcription.
const STOP: CycleEffect[] = [
  { type: "clear", what: "error" },
  { type: "overlayStatus", notice: { kind: "transcribing" } },
  { type: "overlayShow" },
  { type: "wait", ms: 80 },
  { type: "askToTranscribe" },
];
const ASK_TO_PAUSE: CycleEffect[] = [{ type: "clear", what: "error" }, { type: "askToPause" }];
const ASK_TO_RESUME: CycleEffect[] = [{ type: "clear", what: "error" }, { type: "askToResume" }];
const ASK_TO_CANCEL: CycleEffect[] = [{ type: "clear", what: "messages" }, { type: "escape", held: false }, { type: "askToCancel" }];
const CANCEL_TRANSCRIPTION: CycleEffect[] = [
  { type: "clear", what: "messages" },
  { type: "escape", held: false },
  { type: "askToCancelTranscription" },
  { type: "overlayLinger", notice: { kind: "cancelled" }, ms: CANCELLED_OVERLAY_MS },
];
const NOTHING: CycleEffect[] = [];

type Row = [name: string, from: CycleState, event: CycleEvent, to: Partial<CycleState>, effects: CycleEffect[]];

// What the user asks for, in every state: a press acts only where it means something.
const INTENTS: Row[] = [
  ["toggle from idle starts", IDLE, { type: "toggle" }, { phase: "starting" }, ASK_TO_START],
  ["toggle while starting is ignored", STARTING, { type: "toggle" }, STARTING, NOTHING],
  ["toggle while recording stops", RECORDING, { type: "toggle" }, { phase: "transcribing", startedAt: 1000 }, STOP],
  ["toggle while paused stops", PAUSED, { type: "toggle" }, { phase: "transcribing", pausedAt: null }, STOP],
  ["toggle while transcribing is ignored", TRANSCRIBING, { type: "toggle" }, TRANSCRIBING, NOTHING],
  ["Record from idle starts", IDLE, { type: "start" }, { phase: "starting" }, ASK_TO_START],
  ["Record while recording does nothing", RECORDING, { type: "start" }, RECORDING, NOTHING],
  ["stop while idle does nothing", IDLE, { type: "stop" }, IDLE, NOTHING],
  ["stop while starting is kept for when it has started", STARTING, { type: "stop" }, { pending: "stop" }, NOTHING],
  ["stop while recording", RECORDING, { type: "stop" }, { phase: "transcribing" }, STOP],
  ["stop while paused", PAUSED, { type: "stop" }, { phase: "transcribing", pausedAt: null }, STOP],
  ["stop while transcribing does nothing", TRANSCRIBING, { type: "stop" }, TRANSCRIBING, NOTHING],
  ["pause while recording asks the core", RECORDING, { type: "pause" }, RECORDING, ASK_TO_PAUSE],
  ["pause while paused does nothing", PAUSED, { type: "pause" }, PAUSED, NOTHING],
  ["resume while paused asks the core", PAUSED, { type: "resume" }, PAUSED, ASK_TO_RESUME],
  ["resume while recording does nothing", RECORDING, { type: "resume" }, RECORDING, NOTHING],
  ["togglePause while recording pauses", RECORDING, { type: "togglePause" }, RECORDING, ASK_TO_PAUSE],
  ["togglePause while paused resumes", PAUSED, { type: "togglePause" }, PAUSED, ASK_TO_RESUME],
  ["togglePause while idle does nothing", IDLE, { type: "togglePause" }, IDLE, NOTHING],
  ["togglePause while transcribing does nothing", TRANSCRIBING, { type: "togglePause" }, TRANSCRIBING, NOTHING],
  ["cancel while recording asks the core", RECORDING, { type: "cancel" }, RECORDING, ASK_TO_CANCEL],
  ["cancel while paused asks the core", PAUSED, { type: "cancel" }, PAUSED, ASK_TO_CANCEL],
  ["cancel while idle does nothing", IDLE, { type: "cancel" }, IDLE, NOTHING],
  ["cancel while starting is kept for when it has started", STARTING, { type: "cancel" }, { pending: "cancel" }, NOTHING],
  ["cancel while transcribing stops the engine and frees the cycle at once", TRANSCRIBING, { type: "cancel" }, IDLE, CANCEL_TRANSCRIPTION],
];

// Hold-to-talk: `dorvel toggle` on the key's press, `dorvel stop` on its release;
// a tap lets go before the start has been answered.
const KEPT: Row[] = [
  ["a second stop keeps the one stop", STOP_PENDING, { type: "stop" }, STOP_PENDING, NOTHING],
  ["a cancel after a kept stop wins", STOP_PENDING, { type: "cancel" }, { pending: "cancel" }, NOTHING],
  ["a stop after a kept cancel does not undo it", CANCEL_PENDING, { type: "stop" }, CANCEL_PENDING, NOTHING],
  ["a toggle forgets a kept stop: the key is held again", STOP_PENDING, { type: "toggle" }, { pending: null }, NOTHING],
  ["a toggle forgets a kept cancel", CANCEL_PENDING, { type: "toggle" }, { pending: null }, NOTHING],
  ["Record while starting leaves a kept stop alone", STOP_PENDING, { type: "start" }, STOP_PENDING, NOTHING],
  ["pause while starting leaves a kept stop alone", STOP_PENDING, { type: "togglePause" }, STOP_PENDING, NOTHING],
  [
    "started with a stop kept: transcribes at once, no recording card, no Escape",
    STOP_PENDING,
    { type: "started", info: INFO, at: 2000, ownWindowFocused: false },
    { phase: "transcribing", startedAt: 2000, pausedAt: null, info: INFO, intoOwnWindow: false, pending: null },
    [{ type: "health", health: "ready" }, { type: "telemetry", event: "recording_started" }, ...STOP],
  ],
  [
    "started with a cancel kept: cancels at once",
    CANCEL_PENDING,
    { type: "started", info: OWN_WINDOW, at: 2000, ownWindowFocused: true },
    { phase: "recording", startedAt: 2000, pausedAt: null, info: OWN_WINDOW, intoOwnWindow: true, pending: null },
    [{ type: "health", health: "ready" }, { type: "telemetry", event: "recording_started" }, ...ASK_TO_CANCEL],
  ],
  [
    "a refused start forgets a kept stop",
    STOP_PENDING,
    { type: "startFailed", message: "Microphone is busy" },
    IDLE,
    [
      { type: "health", health: "error" },
      { type: "overlayFlash", notice: { kind: "error", message: "Microphone is busy" }, ms: ERROR_OVERLAY_MS, blocking: true },
      { type: "showError", message: "Microphone is busy" },
      { type: "refreshPermissions" },
    ],
  ],
  [
    "a missing model forgets a kept cancel",
    CANCEL_PENDING,
    { type: "modelMissing" },
    IDLE,
    [
      { type: "refuseMissingModel" },
      { type: "overlayFlash", notice: { kind: "modelMissing" }, ms: ERROR_OVERLAY_MS, blocking: false },
    ],
  ],
];

// What the core answered.
const ANSWERS: Row[] = [
  [
    "no usable model: back to idle, the models panel, a card that does not hold up the press",
    STARTING,
    { type: "modelMissing" },
    IDLE,
    [
      { type: "refuseMissingModel" },
      { type: "overlayFlash", notice: { kind: "modelMissing" }, ms: ERROR_OVERLAY_MS, blocking: false },
    ],
  ],
  [
    "started from another application",
    STARTING,
    { type: "started", info: INFO, at: 2000, ownWindowFocused: true },
    { phase: "recording", startedAt: 2000, pausedAt: null, info: INFO, intoOwnWindow: false },
    [
      { type: "health", health: "ready" },
      { type: "escape", held: true },
      { type: "overlayStatus", notice: { kind: "recording" } },
      { type: "overlayShow" },
      { type: "telemetry", event: "recording_started" },
    ],
  ],
  [
    "started with this window in front and no other target",
    STARTING,
    { type: "started", info: OWN_WINDOW, at: 2000, ownWindowFocused: true },
    { phase: "recording", startedAt: 2000, pausedAt: null, info: OWN_WINDOW, intoOwnWindow: true },
    [
      { type: "health", health: "ready" },
      { type: "escape", held: true },
      { type: "overlayStatus", notice: { kind: "recording" } },
      { type: "overlayShow" },
      { type: "telemetry", event: "recording_started" },
    ],
  ],
  [
    "start refused: the card first, then the error, then the permissions again",
    STARTING,
    { type: "startFailed", message: "Microphone is busy" },
    IDLE,
    [
      { type: "health", health: "error" },
      { type: "overlayFlash", notice: { kind: "error", message: "Microphone is busy" }, ms: ERROR_OVERLAY_MS, blocking: true },
      { type: "showError", message: "Microphone is busy" },
      { type: "refreshPermissions" },
    ],
  ],
  [
    "paused",
    RECORDING,
    { type: "paused", at: 5000 },
    { phase: "paused", pausedAt: 5000, startedAt: 1000 },
    [{ type: "hideMainWindow" }, { type: "overlayStatus", notice: { kind: "paused" } }],
  ],
  [
    "resumed: the pause does not count as recording time",
    PAUSED,
    { type: "resumed", at: 9000 },
    { phase: "recording", startedAt: 5000, pausedAt: null },
    [{ type: "hideMainWindow" }, { type: "overlayStatus", notice: { kind: "recording" } }],
  ],
  ["pause refused keeps recording", RECORDING, { type: "pauseFailed", message: "no" }, RECORDING, [{ type: "showError", message: "no" }]],
  ["resume refused stays paused", PAUSED, { type: "resumeFailed", message: "no" }, PAUSED, [{ type: "showError", message: "no" }]],
  [
    "cancelled",
    RECORDING,
    { type: "cancelled", error: null },
    IDLE,
    [{ type: "overlayLinger", notice: { kind: "cancelled" }, ms: CANCELLED_OVERLAY_MS }],
  ],
  [
    "cancel refused still ends the dictation, with the reason",
    PAUSED,
    { type: "cancelled", error: "Recording is not running" },
    IDLE,
    [
      { type: "showError", message: "Recording is not running" },
      { type: "overlayLinger", notice: { kind: "cancelled" }, ms: CANCELLED_OVERLAY_MS },
    ],
  ],
  [
    "transcribed: delivered as pasted text",
    TRANSCRIBING,
    { type: "transcribed", response: RESPONSE },
    IDLE,
    [{ type: "escape", held: false }, { type: "deliver", response: RESPONSE, intoOwnWindow: false }, { type: "overlayHide" }],
  ],
  [
    "transcribed into this window",
    TRANSCRIBING_OWN,
    { type: "transcribed", response: RESPONSE },
    IDLE,
    [{ type: "escape", held: false }, { type: "deliver", response: RESPONSE, intoOwnWindow: true }, { type: "overlayHide" }],
  ],
  [
    "no speech: a quiet card, no error, still busy until it is gone",
    TRANSCRIBING,
    { type: "transcriptionFailed", message: "NO_SPEECH: below the threshold" },
    TRANSCRIBING,
    [
      { type: "escape", held: false },
      { type: "overlayStatus", notice: { kind: "noSpeech" } },
      { type: "wait", ms: NO_SPEECH_OVERLAY_MS, then: { type: "failureShown" } },
    ],
  ],
  [
    "transcription failed: reported, shown, still busy until the card is gone",
    TRANSCRIBING,
    { type: "transcriptionFailed", message: "Model file does not exist: /x" },
    TRANSCRIBING,
    [
      { type: "escape", held: false },
      { type: "telemetry", event: "transcription_failed", reason: "model" },
      { type: "showError", message: "Model file does not exist: /x" },
      { type: "overlayStatus", notice: { kind: "error", message: "Model file does not exist: /x" } },
      { type: "wait", ms: ERROR_OVERLAY_MS, then: { type: "failureShown" } },
    ],
  ],
  ["the failure card is gone", TRANSCRIBING, { type: "failureShown" }, IDLE, [{ type: "overlayHide" }]],
];

// Answers that arrive when the cycle has moved on change nothing.
const LATE: Row[] = [
  ["a start answer outside a start", RECORDING, { type: "started", info: INFO, at: 1, ownWindowFocused: false }, RECORDING, NOTHING],
  ["a refused start outside a start", IDLE, { type: "startFailed", message: "x" }, IDLE, NOTHING],
  ["a missing model outside a start", RECORDING, { type: "modelMissing" }, RECORDING, NOTHING],
  ["a pause answer after the stop", TRANSCRIBING, { type: "paused", at: 1 }, TRANSCRIBING, NOTHING],
  ["a resume answer while recording", RECORDING, { type: "resumed", at: 1 }, RECORDING, NOTHING],
  ["a cancel answer after the stop", TRANSCRIBING, { type: "cancelled", error: null }, TRANSCRIBING, NOTHING],
  ["a transcript while idle", IDLE, { type: "transcribed", response: RESPONSE }, IDLE, NOTHING],
  ["a transcription failure while recording", RECORDING, { type: "transcriptionFailed", message: "x" }, RECORDING, NOTHING],
  [
    "the cancelled transcription's answer after the next recording started",
    RECORDING,
    { type: "transcriptionFailed", message: "TRANSCRIPTION_CANCELLED: The transcription was cancelled." },
    RECORDING,
    NOTHING,
  ],
  ["a failure card ending while idle", IDLE, { type: "failureShown" }, IDLE, NOTHING],
];

describe("dictation cycle reducer", () => {
  it.each([...INTENTS, ...KEPT, ...ANSWERS, ...LATE])("%s", (_name, from, event, to, effects) => {
    const next = reduceCycle(from, event);
    expect(next.state).toEqual({ ...from, ...to });
    expect(next.effects).toEqual(effects);
  });

  it("never changes the state it was given", () => {
    for (const state of Object.values(STATES)) {
      const copy = structuredClone(state);
      for (const [, , event] of [...INTENTS, ...KEPT, ...ANSWERS, ...LATE]) reduceCycle(state, event);
      expect(state).toEqual(copy);
    }
  });

  it("walks a whole dictation from press to idle", () => {
    const events: CycleEvent[] = [
      { type: "toggle" },
      { type: "started", info: INFO, at: 100, ownWindowFocused: false },
      { type: "togglePause" },
      { type: "paused", at: 600 },
      { type: "togglePause" },
      { type: "resumed", at: 1600 },
      { type: "toggle" },
      { type: "transcribed", response: RESPONSE },
    ];
    const phases: string[] = [];
    let state = IDLE;
    for (const event of events) {
      state = reduceCycle(state, event).state;
      phases.push(`${state.phase}@${state.startedAt}`);
    }
    expect(phases).toEqual([
      "starting@null",
      "recording@100",
      "recording@100",
      "paused@100",
      "paused@100",
      "recording@1100",
      "transcribing@1100",
      "idle@null",
    ]);
  });
});

describe("the desktop's key bindings (dorvel toggle, stop, cancel, pause)", () => {
  type ActionRow = [action: string, from: keyof typeof STATES, to: Partial<CycleState>, effects: CycleEffect[]];
  const ROWS: ActionRow[] = [
    ["toggle", "idle", { phase: "starting" }, ASK_TO_START],
    ["toggle", "starting", STARTING, NOTHING],
    ["toggle", "recording", { phase: "transcribing" }, STOP],
    ["toggle", "paused", { phase: "transcribing", pausedAt: null }, STOP],
    ["toggle", "transcribing", TRANSCRIBING, NOTHING],
    ["stop", "idle", IDLE, NOTHING],
    ["stop", "starting", { pending: "stop" }, NOTHING],
    ["stop", "recording", { phase: "transcribing" }, STOP],
    ["stop", "paused", { phase: "transcribing", pausedAt: null }, STOP],
    ["stop", "transcribing", TRANSCRIBING, NOTHING],
    ["cancel", "idle", IDLE, NOTHING],
    ["cancel", "starting", { pending: "cancel" }, NOTHING],
    ["cancel", "recording", RECORDING, ASK_TO_CANCEL],
    ["cancel", "paused", PAUSED, ASK_TO_CANCEL],
    ["cancel", "transcribing", IDLE, CANCEL_TRANSCRIPTION],
    ["toggle", "starting with a stop kept", { pending: null }, NOTHING],
    ["pause", "idle", IDLE, NOTHING],
    ["pause", "starting", STARTING, NOTHING],
    ["pause", "recording", RECORDING, ASK_TO_PAUSE],
    ["pause", "paused", PAUSED, ASK_TO_RESUME],
    ["pause", "transcribing", TRANSCRIBING, NOTHING],
  ];
  it.each(ROWS)("%s while %s", (action, phase, to, effects) => {
    const from = STATES[phase];
    const event = dictationActionEvent({ action });
    expect(event).not.toBeNull();
    expect(reduceCycle(from, event!)).toEqual({ state: { ...from, ...to }, effects });
  });

  it.each([null, "toggle", { action: "resume" }, { action: 3 }, { action: "toString" }, {}])("ignores %j", (payload) => {
    expect(dictationActionEvent(payload)).toBeNull();
  });
});

describe("the cycle on screen", () => {
  it.each([
    ["a start shows as idle with the starting flag", IDLE, STARTING, { dictation: "idle", starting: true, recordingInfo: null }],
    [
      "a fresh recording starts the timer at zero",
      STARTING,
      RECORDING,
      { dictation: "recording", starting: false, recordingInfo: INFO, startTime: 1000, pauseStart: null, elapsed: 0 },
    ],
    ["a pause keeps the timer where it was", RECORDING, PAUSED, { dictation: "paused", pauseStart: 5000 }],
    ["a resume keeps the timer where it was", PAUSED, RECORDING, { dictation: "recording", pauseStart: null }],
    ["transcribing keeps the target and the time", RECORDING, TRANSCRIBING, { dictation: "transcribing", recordingInfo: INFO }],
    ["idle clears everything", TRANSCRIBING, IDLE, { dictation: "idle", recordingInfo: null, startTime: null, elapsed: 0 }],
  ] as const)("%s", (_name, from, to, fields) => {
    const shown = cycleFields(from, to);
    expect(shown).toMatchObject(fields);
    if (!("elapsed" in fields)) expect(shown).not.toHaveProperty("elapsed");
  });
});
