import type { PersistedAppState } from "../domain/appState";
import type { DesktopCapabilities } from "../domain/desktop";
import type { ShortcutRegistration } from "../domain/shortcut";
export type { PermissionStatus, RecordingHealth } from "../domain/permissions";
import type { ModelDownloadProgress, ModelStatus } from "../domain/models";
import type { PermissionStatus, RecordingHealth } from "../domain/permissions";
import type { ModeKey, ModelKey } from "../domain/presets";
import type { UserWords } from "../domain/userWords";
import type { UpdatePanelState } from "./updates";

export type DictationState = "idle" | "recording" | "paused" | "transcribing";
export type ActionStatus = "" | "copied" | "pasted" | "onClipboard";
export type Section = "home" | "configuration" | "history";
/** A settings panel something asked to bring into view. */
export type FocusPanel = "models" | "permissions";

export const SECTIONS: readonly Section[] = ["home", "configuration", "history"];

export interface RecordingStarted {
  sample_rate: number;
  channels: number;
  target_app: string | null;
  target_bundle_id: string | null;
  device_name?: string;
  /** The mode the user chose for the target application; null or absent: the global mode. */
  dictation_mode?: ModeKey | null;
}

export interface TranscribeResponse {
  transcript: string;
  command: string;
  duration_ms: number;
  audio_path: string;
  target_app: string | null;
  target_bundle_id: string | null;
  /** Words of the vocabulary the model could not be given: the list was longer than its prompt. */
  vocabulary_left_out?: string[];
  /** The transcript before the user's replacements. */
  heard?: string;
  dictation_mode?: ModeKey | null;
}

export interface MainState extends PersistedAppState {
  section: Section;

  appVersion: string;
  versionLoaded: boolean;
  configLoaded: boolean;
  analyticsDisabled: boolean;
  stateLoaded: boolean;
  /** The stored state could not be read: nothing is written back until the user changes a setting. */
  stateLoadFailed: boolean;
  shortcutRegistration: ShortcutRegistration;
  /** The shortcut line, in words: follows the registration, the desktop and the language. */
  shortcutStatus: string;
  /** What the desktop lets Dorvel do; null until the core said, or when it cannot. */
  capabilities: DesktopCapabilities | null;

  dictation: DictationState;
  /** A start is under way: `start_recording` has been asked but has not answered yet. */
  starting: boolean;
  recordingInfo: RecordingStarted | null;
  startTime: number | null;
  pauseStart: number | null;
  elapsed: number;
  transcriptText: string;
  lastCommand: string;
  lastDurationMs: number | null;
  lastAudioPath: string;
  lastTargetApp: string | null;
  /** The application last dictated into, kept past the next start: Settings offers to give it a mode of its own. */
  lastPasteTarget: { appId: string; appName: string } | null;
  /** What the last copy or paste did, as a key: shown in the language of the moment. */
  actionStatus: ActionStatus;
  errorText: string;
  /** The section the error was raised in: it is shown there, not on the others. */
  errorPlace: Section;
  recordingHealth: RecordingHealth;
  escapeRegistered: boolean;

  modelStatuses: ModelStatus[];
  statusesLoaded: boolean;
  modelError: string;
  /** The model the error is about, shown in its row; null: the status list could not be read. */
  modelErrorKey: ModelKey | null;
  /** What failed for that model. */
  modelErrorKind: "install" | "remove" | null;
  downloadingKey: ModelKey | null;
  downloadProgress: Partial<Record<ModelKey, ModelDownloadProgress>>;
  /** Bytes per second of the transfer under way, once it can be told. */
  downloadSpeed: Partial<Record<ModelKey, number>>;
  /** The model the models panel shows; follows the preset's model. */
  selectedModel: ModelKey;
  /** The latest request to bring a settings panel into view; `seq` tells repeated requests apart. */
  focusRequest: { panel: FocusPanel; seq: number } | null;

  permissionStatus: PermissionStatus | null;
  permissionError: string;
  /** The first permission query (with the desktop's capabilities) has answered. */
  permissionsChecked: boolean;
  /**
   * The guide reached its last step in this run and is done, but stays on
   * the home screen until the user starts a dictation or goes elsewhere, so
   * its last card is seen.
   */
  guideShowsReady: boolean;

  update: UpdatePanelState;

  /** The vocabulary, the replacements and the modes per application, as the core last answered. */
  userWords: UserWords;
  userWordsLoaded: boolean;
  /** A failed load, save, import or export of the user's words. */
  userWordsError: string;
  /** What the last import or export did, in the language of the moment. */
  userWordsNotice: UserWordsNotice | null;
  /** The vocabulary the last dictation's model was not given. */
  vocabularyLeftOut: string[];

  devAudioPath: string;
}

export type UserWordsNotice =
  | { kind: "imported"; added: number; problems: Array<{ line: number; code: string; reason: string }> }
  | { kind: "exported"; path: string };
