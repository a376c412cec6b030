// The main view's state before anything has been read from the core.
import { isShell } from "../shell";
import type { Language } from "../i18n/texts";
import { makeInstallId } from "../domain/appState";
import { EMPTY_USER_WORDS } from "../domain/userWords";
import { BasePrompt, DEFAULT_MODE, DEFAULT_PRESET, presetFor } from "../domain/presets";
import { shortcutStatusText, type ShortcutRegistration } from "../domain/shortcut";
import { initialUpdatePanel } from "./updates";
import type { MainState } from "./types";

export const DEV_SAMPLES: ReadonlyArray<{ label: string; path: string }> = [
  { label: "Clean Ukrainian", path: "external/whisper.cpp/samples/jfk.wav" },
  { label: "Work Dictation", path: "external/whisper.cpp/samples/work-dictation.wav" },
  { label: "Mixed Terms", path: "external/whisper.cpp/samples/mixed-terms.wav" },
];

export function initialState(language: Language): MainState {
  const shortcutRegistration: ShortcutRegistration = { kind: isShell() ? "registering" : "preview" };
  return {
    preset: DEFAULT_PRESET,
    dictationMode: DEFAULT_MODE,
    language,
    submitAfterPaste: false,
    keepClipboard: false,
    prompt: BasePrompt[language],
    history: [],
    onboardingComplete: false,
    installId: makeInstallId(),
    startAtLogin: false,
    showLiveWords: true,
    modelIdleMinutes: null,

    section: "home",
    appVersion: isShell() ? "" : "dev",
    versionLoaded: false,
    configLoaded: false,
    analyticsDisabled: false,
    stateLoaded: false,
    stateLoadFailed: false,
    shortcutRegistration,
    shortcutStatus: shortcutStatusText({ language, shortcutRegistration, capabilities: null }),
    capabilities: null,

    dictation: "idle",
    starting: false,
    recordingInfo: null,
    startTime: null,
    pauseStart: null,
    elapsed: 0,
    transcriptText: "",
    lastCommand: "",
    lastDurationMs: null,
    lastAudioPath: "",
    lastTargetApp: null,
    lastPasteTarget: null,
    actionStatus: "",
    errorPlace: "home",
    errorText: "",
    recordingHealth: "untested",
    escapeRegistered: false,

    modelStatuses: [],
    statusesLoaded: false,
    modelError: "",
    modelErrorKey: null,
    modelErrorKind: null,
    downloadingKey: null,
    downloadProgress: {},
    downloadSpeed: {},
    selectedModel: presetFor(language, DEFAULT_PRESET).modelMode,
    focusRequest: null,

    permissionStatus: null,
    permissionError: "",
    permissionsChecked: false,
    guideShowsReady: false,

    update: initialUpdatePanel(),
    userWords: EMPTY_USER_WORDS,
    userWordsLoaded: false,
    userWordsError: "",
    userWordsNotice: null,
    vocabularyLeftOut: [],

    devAudioPath: DEV_SAMPLES[0].path,
  };
}
