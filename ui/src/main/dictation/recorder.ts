// The core's recording commands, each answering with a value: what it gave,
// or the error text it refused with.
import { errorText, invoke } from "../../shell";
import { composeDictationPrompt, MODE_KEYS, presetFor, type ModeKey } from "../../domain/presets";
import { dictationModeFor } from "../../domain/userWords";
import { invokeWithTimeout } from "../timedInvoke";
import type { MainState, RecordingStarted, TranscribeResponse } from "../types";

export const TRANSCRIBE_TIMEOUT_MS = 600000;

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string };

async function outcome<T>(request: Promise<T>): Promise<Outcome<T>> {
  try {
    return { ok: true, value: await request };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

/** Model, GPU and language of a dictation, from the current settings. */
export function engineArguments(state: MainState): Record<string, unknown> {
  const preset = presetFor(state.language, state.preset);
  return { modelMode: preset.modelMode, useGpu: preset.useGpu, language: state.language };
}

/** The same and the prompt for `mode`: a transcription's arguments. */
export function dictationArguments(state: MainState, mode: ModeKey = state.dictationMode): Record<string, unknown> {
  return {
    ...engineArguments(state),
    prompt: composeDictationPrompt(state.prompt, mode, state.language),
  };
}

/**
 * The start's arguments: the paste target is found by the start itself, so
 * the core is given the prompt of every mode and takes the one chosen for
 * that application (the global mode's when there is none).
 */
export function startArguments(state: MainState): Record<string, unknown> {
  const modePrompts = Object.fromEntries(
    MODE_KEYS.map((mode) => [mode, composeDictationPrompt(state.prompt, mode, state.language)]),
  );
  return { ...dictationArguments(state), modePrompts };
}

/** The mode the dictation under way is formatted for: the target's, else the global one. */
export function recordingMode(state: MainState): ModeKey {
  return dictationModeFor(state.recordingInfo?.dictation_mode, state.dictationMode);
}

export const recorder = {
  // With the engine's arguments, a model that is not loaded loads while the
  // user speaks; with the prompt too, the recording is transcribed while it
  // is made, so the stop waits only for its last piece. The settings cannot
  // change during a dictation, so these are the stop's arguments as well.
  start: (state: MainState) => outcome(invoke<RecordingStarted>("start_recording", startArguments(state))),
  cancelTranscription: () => outcome(invoke("cancel_transcription")),
  pause: () => outcome(invoke("pause_recording")),
  resume: () => outcome(invoke("resume_recording")),
  cancel: () => outcome(invoke("cancel_recording")),
  stopAndTranscribe: (state: MainState) =>
    outcome(
      invokeWithTimeout<TranscribeResponse>(
        "stop_recording_and_transcribe",
        dictationArguments(state, recordingMode(state)),
        TRANSCRIBE_TIMEOUT_MS,
      ),
    ),
  transcribeFile: (state: MainState, audioPath: string) =>
    outcome(
      invokeWithTimeout<TranscribeResponse>(
        "transcribe_file",
        { audioPath, ...dictationArguments(state) },
        TRANSCRIBE_TIMEOUT_MS,
      ),
    ),
};

export type Recorder = typeof recorder;
