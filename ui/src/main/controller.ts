// The main view's state and the dictation cycle. The view renders from
// `state`; the shortcut handlers and the overlay's actions read the state
// mirror, which every transition updates at the same moment as the screen state.
import {
  errorText,
  invoke,
  isShell,
  listen,
  onWindowFocusChanged,
  shortcuts,
  app,
  updater,
  windows,
  type Unlisten,
} from "../shell";
import { detectInitialLanguage } from "../i18n/detectLanguage";
import {
  ESCAPE_ACCELERATOR,
  fillTemplate,
  MODEL_REQUIRED_ERROR,
  SHORTCUT_ACCELERATOR,
  SHORTCUT_REGISTERING,
  TextTable,
  type Language,
  type Texts,
} from "../i18n/texts";
import { applyStoredState, HISTORY_LIMIT, makeInstallId, type HistoryItem, type PersistedAppState } from "../domain/appState";
import { countWords, failureReason, isNoSpeechError, transcriptionTimeoutText } from "../domain/dictationText";
import { formatTranscript } from "../domain/formatTranscript";
import { isModelUsable, sanitizeModelStatuses, statusFor, type ModelDownloadProgress, type ModelStatus } from "../domain/models";
import { onboardingActive } from "../domain/onboarding";
import { formatCount } from "../i18n/format";
import {
  BasePrompt,
  composeDictationPrompt,
  DEFAULT_MODE,
  DEFAULT_PRESET,
  modeFor,
  presetFor,
  type ModelKey,
  type ModeKey,
  type PresetKey,
} from "../domain/presets";
import {
  hideOverlay,
  MAIN_LABEL,
  OVERLAY_ACTION_EVENT,
  overlayStatuses,
  sendOverlayStatus,
  showOverlay,
  type OverlayAction,
  type OverlayStatus,
} from "../overlay/overlayWindow";
import { sendTelemetry, type TelemetryEvent } from "./telemetry";
import { checkForUpdates, initialUpdatePanel, type UpdatePanelState } from "./updates";
import { ModelInstaller } from "./modelInstaller";
import { PermissionMonitor, type SettingsPane } from "./permissionMonitor";
import type { DictationState, FocusPanel, MainState, RecordingStarted, Section, TranscribeResponse } from "./types";

export const TRANSCRIBE_TIMEOUT_MS = 600000;
export const PASTE_TIMEOUT_MS = 2500;
export const ELAPSED_TICK_MS = 200;
export const TRANSCRIBING_OVERLAY_DELAY_MS = 80;
export const ERROR_OVERLAY_MS = 1700;
export const NO_SPEECH_OVERLAY_MS = 900;
export const CANCELLED_OVERLAY_MS = 600;
export const SAVE_DELAY_MS = 450;

export const DEV_SAMPLES: ReadonlyArray<{ label: string; path: string }> = [
  { label: "Clean Ukrainian", path: "external/whisper.cpp/samples/jfk.wav" },
  { label: "Work Dictation", path: "external/whisper.cpp/samples/work-dictation.wav" },
  { label: "Mixed Terms", path: "external/whisper.cpp/samples/mixed-terms.wav" },
];

const TRAY_EVENTS: ReadonlyArray<{ event: string; section: Section; panel?: FocusPanel }> = [
  { event: "open-settings", section: "configuration" },
  { event: "open-history", section: "history" },
  { event: "open-models", section: "configuration", panel: "models" },
  { event: "open-permissions", section: "configuration", panel: "permissions" },
];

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
];

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Races a command against a time limit; the command itself keeps running on time-out. */
export function invokeWithTimeout<T>(
  command: string,
  args: Record<string, unknown>,
  limitMs: number,
  message: string = transcriptionTimeoutText(limitMs),
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(message), limitMs);
    invoke<T>(command, args).then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(errorText(error));
      },
    );
  });
}

export interface ControllerOptions {
  debug?: boolean;
  languages?: readonly string[];
}

type Listener = (state: MainState) => void;

export class MainController {
  private current: MainState;
  private mirror: DictationState = "idle";
  private readonly listeners = new Set<Listener>();
  private readonly cleanups: Unlisten[] = [];
  private ticker: ReturnType<typeof setInterval> | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly installer: ModelInstaller;
  private readonly permissions: PermissionMonitor;
  private appOpenSent = false;
  // Whether the main window has the keyboard focus, and whether it had it when
  // the current recording began: then the text is dictated into this window.
  private windowFocused = typeof document !== "undefined" && typeof document.hasFocus === "function" && document.hasFocus();
  private dictatingIntoOwnWindow = false;
  private focusSeq = 0;
  private overlaySession = 0;
  private disposed = false;
  readonly debug: boolean;

  constructor(options: ControllerOptions = {}) {
    this.debug = options.debug ?? false;
    const language = options.languages ? detectInitialLanguage(options.languages) : detectInitialLanguage();
    const texts = TextTable[language];
    this.current = {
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

      section: "home",
      appVersion: isShell() ? "" : "dev",
      versionLoaded: false,
      configLoaded: false,
      analyticsDisabled: false,
      stateLoaded: false,
      shortcutStatus: isShell() ? SHORTCUT_REGISTERING[language] : texts.desktopShortcutUnavailable,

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
      actionStatus: "",
      errorText: "",
      recordingHealth: "untested",
      escapeRegistered: false,

      modelStatuses: [],
      statusesLoaded: false,
      modelError: "",
      downloadingKey: null,
      downloadProgress: {},
      selectedModel: presetFor(language, DEFAULT_PRESET).modelMode,
      focusRequest: null,

      permissionStatus: null,
      permissionError: "",

      update: initialUpdatePanel(language),
      devAudioPath: DEV_SAMPLES[0].path,
    };
    const controller = this;
    const host = {
      get state() {
        return controller.current;
      },
      set: (patch: Partial<MainState>) => this.set(patch),
      // model_installed carries its own details only (the record's key and size).
      telemetry: (event: TelemetryEvent, details: Record<string, unknown>) => this.sendEvent(event, details),
      installed: (status: ModelStatus) => this.onModelInstalled(status),
    };
    this.installer = new ModelInstaller(host);
    this.permissions = new PermissionMonitor(host);
  }

  // ---- state plumbing -------------------------------------------------------

  get state(): MainState {
    return this.current;
  }

  /** The dictation state the shortcut handlers act on. */
  get dictationMirror(): DictationState {
    return this.mirror;
  }

  get texts(): Texts {
    return TextTable[this.current.language];
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<MainState>): void {
    if (this.disposed) return;
    const previous = this.current;
    this.current = { ...previous, ...patch };
    if (PERSISTED_KEYS.some((key) => key in patch && patch[key] !== previous[key])) this.scheduleSave();
    this.syncTicker();
    for (const listener of this.listeners) listener(this.current);
  }

  private setDictation(dictation: DictationState, patch: Partial<MainState> = {}): void {
    this.mirror = dictation;
    this.set({ ...patch, dictation });
  }

  private get isDictating(): boolean {
    return this.current.dictation !== "idle";
  }

  private syncTicker(): void {
    const shouldTick = this.current.dictation === "recording" && this.current.startTime !== null;
    if (shouldTick && !this.ticker) {
      this.ticker = setInterval(() => {
        if (this.current.startTime !== null) this.set({ elapsed: Date.now() - this.current.startTime });
      }, ELAPSED_TICK_MS);
    } else if (!shouldTick && this.ticker) {
      clearInterval(this.ticker);
      this.ticker = null;
    }
  }

  /** An event whose details carry the current preset, mode, language and model. */
  private telemetry(eventName: TelemetryEvent, extra: Record<string, unknown> = {}): void {
    const state = this.current;
    this.sendEvent(eventName, {
      preset: state.preset,
      dictationMode: state.dictationMode,
      language: state.language,
      modelMode: presetFor(state.language, state.preset).modelMode,
      ...extra,
    });
  }

  private sendEvent(eventName: TelemetryEvent, details: Record<string, unknown>): void {
    sendTelemetry(this.current, eventName, details);
  }

  // ---- start-up and tear-down ----------------------------------------------

  /** Runs the start-up steps; resolves when all of them have finished. */
  async start(): Promise<void> {
    if (!isShell()) {
      this.set({ versionLoaded: true, configLoaded: true, stateLoaded: true, statusesLoaded: true, modelStatuses: [] });
      return;
    }
    this.watchFocusAndVisibility();
    await Promise.all([
      this.loadVersion(),
      this.loadInternalConfig(),
      this.loadAppState(),
      this.registerMainShortcut(),
      this.subscribeEvents(),
      this.refreshModelStatuses(),
      // The permission cards and the status line need an answer before the
      // user does anything, not only after the window is focused again.
      this.refreshPermissions(),
    ]);
  }

  dispose(): void {
    if (isShell()) {
      void shortcuts.unregister(SHORTCUT_ACCELERATOR).catch(() => {});
      if (this.current.escapeRegistered) void shortcuts.unregister(ESCAPE_ACCELERATOR).catch(() => {});
    }
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.permissions.stopPoll();
    this.installer.dispose();
    if (this.ticker) clearInterval(this.ticker);
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.ticker = null;
    this.saveTimer = null;
    this.disposed = true;
    this.listeners.clear();
  }

  private maybeSendAppOpen(): void {
    const state = this.current;
    if (this.appOpenSent || !state.versionLoaded || !state.configLoaded || !state.stateLoaded) return;
    this.appOpenSent = true;
    this.telemetry("app_open");
  }

  private async loadVersion(): Promise<void> {
    let version: string;
    try {
      version = await app.version();
    } catch {
      console.error("Failed to load app version");
      version = "unknown";
    }
    this.set({ appVersion: version, versionLoaded: true });
    this.maybeSendAppOpen();
  }

  private async loadInternalConfig(): Promise<void> {
    let analyticsDisabled = false;
    try {
      const config = await invoke<{ analyticsDisabled?: unknown }>("load_internal_config");
      analyticsDisabled = config?.analyticsDisabled === true;
    } catch {
      console.error("Failed to load internal config");
    }
    this.set({ analyticsDisabled, configLoaded: true });
    this.maybeSendAppOpen();
  }

  private async loadAppState(): Promise<void> {
    try {
      const stored = await invoke<unknown>("load_app_state");
      const detected = this.current.language;
      const applied = applyStoredState(stored, this.current, (language) => BasePrompt[language]);
      // The stored language only relabels what is on screen: the shortcut is being registered right now.
      const followUps = applied.language !== detected ? this.languageFollowUps(detected, applied.language) : {};
      const selectedModel = presetFor(applied.language, applied.preset).modelMode;
      this.set({ ...followUps, ...applied, selectedModel, stateLoaded: true });
      // Loading counts as a change: the sanitised record is written back once.
      this.scheduleSave();
      // The guide is on screen now; what it shows about permissions must be current.
      if (onboardingActive(this.current)) void this.refreshPermissions();
    } catch (error) {
      // The stored file is left alone until the user changes something.
      this.set({ errorText: errorText(error), stateLoaded: true });
    }
    this.maybeSendAppOpen();
  }

  private async subscribeEvents(): Promise<void> {
    const subscribe = async <T>(event: string, handler: (payload: T) => void) => {
      try {
        const unlisten = await listen<T>(event, handler);
        if (this.disposed) unlisten();
        else this.cleanups.push(unlisten);
      } catch {
        // A missing subscription only loses that reaction.
      }
    };
    await Promise.all([
      ...TRAY_EVENTS.map(({ event, section, panel }) =>
        subscribe(event, () => {
          this.setSection(section);
          if (panel === "models") void this.refreshModelStatuses();
          if (panel === "permissions") void this.refreshPermissions();
          if (panel) this.focusPanel(panel);
        }),
      ),
      subscribe<OverlayAction>(OVERLAY_ACTION_EVENT, (payload) => {
        if (payload?.action === "pause") void this.pauseDictation();
        else if (payload?.action === "resume") void this.resumeDictation();
      }),
      subscribe<ModelDownloadProgress>("model-download-progress", (payload) => this.installer.onProgress(payload)),
    ]);
  }

  private watchFocusAndVisibility(): void {
    void onWindowFocusChanged((focused) => {
      this.windowFocused = focused;
      if (focused) void this.refreshPermissions();
    }).then(
      (unlisten) => (this.disposed ? unlisten() : this.cleanups.push(unlisten)),
      () => {},
    );
    if (typeof document !== "undefined") {
      const onVisibility = () => {
        if (document.visibilityState !== "hidden") void this.refreshPermissions();
      };
      document.addEventListener("visibilitychange", onVisibility);
      this.cleanups.push(() => document.removeEventListener("visibilitychange", onVisibility));
    }
  }

  // ---- shortcuts -------------------------------------------------------------

  private async registerMainShortcut(): Promise<void> {
    if (!isShell()) {
      this.set({ shortcutStatus: this.texts.desktopShortcutUnavailable });
      return;
    }
    try {
      await shortcuts.register(SHORTCUT_ACCELERATOR, (state) => {
        if (state === "Pressed") void this.toggleDictation();
      });
      this.set({ shortcutStatus: this.texts.shortcutEnabled });
    } catch (error) {
      this.set({ shortcutStatus: `${this.texts.shortcutUnavailable}: ${errorText(error)}` });
    }
  }

  private async registerEscape(): Promise<void> {
    if (this.current.escapeRegistered || !isShell()) return;
    this.set({ escapeRegistered: true });
    try {
      await shortcuts.register(ESCAPE_ACCELERATOR, (state) => {
        if (state !== "Pressed") return;
        if (this.mirror === "recording" || this.mirror === "paused") void this.cancelDictation();
      });
    } catch {
      // Without Escape the dictation can still be cancelled from the screen.
      this.set({ escapeRegistered: false });
    }
  }

  private async unregisterEscape(): Promise<void> {
    if (!this.current.escapeRegistered) return;
    this.set({ escapeRegistered: false });
    try {
      await shortcuts.unregister(ESCAPE_ACCELERATOR);
    } catch {
      // Nothing more to do: the grab is gone or never took.
    }
  }

  // ---- navigation and settings ----------------------------------------------

  setSection(section: Section): void {
    const previous = this.current.section;
    this.set({ section });
    if (section === "configuration" && previous !== "configuration") {
      void this.refreshPermissions();
      void this.refreshModelStatuses();
    }
  }

  /** Switches the interface and dictation language; only while no dictation runs. */
  setLanguage(language: Language): void {
    const previous = this.current.language;
    if (this.isDictating || language === previous) return;
    this.set({ language, ...this.languageFollowUps(previous, language) });
    if (isShell()) void this.reregisterMainShortcut();
  }

  /** What else changes with the language: the base prompt and texts that still show the old language. */
  private languageFollowUps(from: Language, to: Language): Partial<MainState> {
    const before = TextTable[from];
    const after = TextTable[to];
    const patch: Partial<MainState> = { prompt: BasePrompt[to] };
    if (this.current.update.statusText === before.updates.ready) {
      patch.update = { ...this.current.update, statusText: after.updates.ready };
    }
    const status = this.current.shortcutStatus;
    if (status === SHORTCUT_REGISTERING[from]) patch.shortcutStatus = SHORTCUT_REGISTERING[to];
    else if (status === before.shortcutEnabled) patch.shortcutStatus = after.shortcutEnabled;
    else if (status === before.desktopShortcutUnavailable) patch.shortcutStatus = after.desktopShortcutUnavailable;
    else if (status.startsWith(before.shortcutUnavailable)) {
      patch.shortcutStatus = after.shortcutUnavailable + status.slice(before.shortcutUnavailable.length);
    }
    return patch;
  }

  private async reregisterMainShortcut(): Promise<void> {
    await this.unregisterEscape();
    try {
      await shortcuts.unregister(SHORTCUT_ACCELERATOR);
    } catch {
      // Registering again below reports the outcome.
    }
    await this.registerMainShortcut();
  }

  setPreset(preset: PresetKey): void {
    if (this.isDictating) return;
    this.set({ preset, selectedModel: presetFor(this.current.language, preset).modelMode });
  }

  /** The model the models panel shows in its summary and acts on for Retry. */
  selectModel(selectedModel: ModelKey): void {
    this.set({ selectedModel });
  }

  /** Brings a panel of the settings section into view (the tray's models and permissions items). */
  focusPanel(panel: FocusPanel): void {
    this.focusSeq += 1;
    this.set({ focusRequest: { panel, seq: this.focusSeq } });
  }

  /** Onboarding's "Open models": the settings section, scrolled to the models panel. */
  openModels(): void {
    this.setSection("configuration");
    this.focusPanel("models");
  }

  setMode(dictationMode: ModeKey): void {
    if (!this.isDictating) this.set({ dictationMode });
  }

  setSubmitAfterPaste(submitAfterPaste: boolean): void {
    if (!this.isDictating) this.set({ submitAfterPaste });
  }

  setKeepClipboard(keepClipboard: boolean): void {
    if (!this.isDictating) this.set({ keepClipboard });
  }

  /** The login entry is written first; the setting changes only when that worked. */
  async setStartAtLogin(startAtLogin: boolean): Promise<void> {
    if (isShell()) {
      try {
        await invoke("set_start_at_login", { enabled: startAtLogin });
      } catch (error) {
        this.set({ errorText: errorText(error) });
        return;
      }
    }
    this.set({ startAtLogin });
  }

  setTranscriptText(transcriptText: string): void {
    this.set({ transcriptText });
  }

  setDevAudioPath(devAudioPath: string): void {
    this.set({ devAudioPath });
  }

  clearHistory(): void {
    this.set({ history: [] });
  }

  completeOnboarding(): void {
    this.set({ onboardingComplete: true });
  }

  // ---- updates -------------------------------------------------------------------

  /** The updates panel's Check button: check, download, install, relaunch. */
  async checkForUpdates(): Promise<void> {
    if (!isShell()) return;
    await checkForUpdates({
      panel: () => this.current.update,
      setPanel: (patch: Partial<UpdatePanelState>) => this.set({ update: { ...this.current.update, ...patch } }),
      language: () => this.current.language,
      send: (eventName, details) => this.sendEvent(eventName, details),
      check: () => updater.check(),
      downloadAndInstall: (onEvent) => updater.downloadAndInstall(onEvent),
      relaunch: () => app.restart(),
    });
  }

  // ---- saving ----------------------------------------------------------------

  private scheduleSave(): void {
    if (!isShell() || !this.current.stateLoaded || this.disposed) return;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      void this.saveState();
    }, SAVE_DELAY_MS);
  }

  private async saveState(): Promise<void> {
    const state = this.current;
    const record: PersistedAppState = {
      preset: state.preset,
      dictationMode: state.dictationMode,
      language: state.language,
      submitAfterPaste: state.submitAfterPaste,
      keepClipboard: state.keepClipboard,
      prompt: state.prompt,
      history: state.history,
      onboardingComplete: state.onboardingComplete,
      installId: state.installId,
      startAtLogin: state.startAtLogin,
    };
    try {
      await invoke("save_app_state", { state: record });
    } catch (error) {
      this.set({ errorText: errorText(error) });
    }
  }

  // ---- models and permissions -----------------------------------------------

  async refreshModelStatuses(): Promise<ModelStatus[]> {
    if (!isShell()) {
      this.set({ modelStatuses: [], modelError: "", statusesLoaded: true });
      return [];
    }
    this.set({ modelError: "" });
    let list: ModelStatus[] = [];
    try {
      list = sanitizeModelStatuses(await invoke<unknown>("model_statuses"));
      this.set({ modelStatuses: list });
    } catch (error) {
      this.set({ modelError: errorText(error) });
    }
    this.set({ statusesLoaded: true });
    return list;
  }

  refreshPermissions(): Promise<void> {
    return this.permissions.refresh();
  }

  /** Opens the desktop's settings for a permission, then watches for the change for a while. */
  openPermissionSettings(pane: SettingsPane): Promise<void> {
    return this.permissions.openSettings(pane);
  }

  installModel(key: ModelKey): Promise<void> {
    return this.installer.install(key);
  }

  cancelModelInstall(): Promise<void> {
    return this.installer.cancel();
  }

  /** The action button of a model row: cancel this model's install, or install it. */
  modelAction(key: ModelKey): Promise<void> {
    this.selectModel(key);
    return this.current.downloadingKey === key ? this.cancelModelInstall() : this.installModel(key);
  }

  private onModelInstalled(status: ModelStatus): void {
    // A newcomer who went to the models panel from the guide comes back to it,
    // now one step further.
    const state = this.current;
    if (onboardingActive(state) && status.key === presetFor(state.language, state.preset).modelMode) {
      this.setSection("home");
    }
  }

  /** True when the model notice is shown: statuses known and the preset's model unusable. */
  get modelMissing(): boolean {
    const state = this.current;
    if (!state.statusesLoaded) return false;
    return !isModelUsable(statusFor(state.modelStatuses, presetFor(state.language, state.preset).modelMode));
  }

  // ---- the dictation cycle ------------------------------------------------------

  async toggleDictation(): Promise<void> {
    if (this.mirror === "idle") await this.startDictation();
    else if (this.mirror === "recording" || this.mirror === "paused") await this.stopAndTranscribe();
  }

  private clearLastResult(): Partial<MainState> {
    return {
      errorText: "",
      actionStatus: "",
      transcriptText: "",
      lastCommand: "",
      lastDurationMs: null,
      lastAudioPath: "",
      lastTargetApp: null,
    };
  }

  private refuseForMissingModel(): void {
    this.setSection("configuration");
    this.focusPanel("models");
    this.set({ errorText: MODEL_REQUIRED_ERROR[this.current.language] });
    // The shortcut is usually pressed in another application, where the main
    // window cannot be seen: the reason shows where the user is looking.
    void this.flashOverlay(overlayStatuses.modelMissing(this.texts));
  }

  /** Shows a notice on the overlay for as long as an error stays there. */
  private async flashOverlay(status: OverlayStatus): Promise<void> {
    const session = await this.showDictationOverlay();
    await sendOverlayStatus(status);
    await sleep(ERROR_OVERLAY_MS);
    await this.hideOverlayIfCurrent(session);
  }

  async startDictation(): Promise<void> {
    // A press while a start is under way must not start a second recording, nor
    // let the core's "already running" refusal reset the first one's state.
    if (this.mirror !== "idle" || this.current.starting) return;
    this.set({ ...this.clearLastResult(), starting: true });
    try {
      const modelKey = presetFor(this.current.language, this.current.preset).modelMode;
      if (this.current.statusesLoaded) {
        if (!isModelUsable(statusFor(this.current.modelStatuses, modelKey))) return this.refuseForMissingModel();
      } else {
        const list = await this.refreshModelStatuses();
        if (!list.some((status) => status.key === modelKey && status.exists)) return this.refuseForMissingModel();
      }

      let info: RecordingStarted;
      try {
        info = await invoke<RecordingStarted>("start_recording");
      } catch (error) {
        await this.onStartFailed(errorText(error));
        return;
      }
      this.dictatingIntoOwnWindow = this.windowFocused && !info?.target_app;
      this.setDictation("recording", {
        recordingInfo: info,
        recordingHealth: "ready",
        pauseStart: null,
        startTime: Date.now(),
        elapsed: 0,
        starting: false,
      });
      await this.registerEscape();
      await this.showDictationOverlay();
      await sendOverlayStatus(overlayStatuses.recording(this.texts));
      this.telemetry("recording_started");
    } finally {
      if (this.current.starting) this.set({ starting: false });
    }
  }

  private async onStartFailed(message: string): Promise<void> {
    this.setDictation("idle", { recordingHealth: "error" });
    await this.flashOverlay(overlayStatuses.error(this.texts, message));
    this.set({ errorText: message });
    void this.refreshPermissions();
  }

  private async showDictationOverlay(): Promise<number> {
    const session = ++this.overlaySession;
    await showOverlay();
    return session;
  }

  /** A delayed hide must not hide the overlay of a dictation that started meanwhile. */
  private async hideOverlayIfCurrent(session: number): Promise<void> {
    if (session === this.overlaySession) await hideOverlay();
  }

  private async hideMainWindow(): Promise<void> {
    try {
      await windows.hide(MAIN_LABEL);
    } catch {
      // The main window may already be hidden.
    }
  }

  async pauseDictation(): Promise<void> {
    if (this.mirror !== "recording") return;
    this.set({ errorText: "" });
    try {
      await invoke("pause_recording");
    } catch (error) {
      this.set({ errorText: errorText(error) });
      return;
    }
    this.setDictation("paused", { pauseStart: Date.now() });
    await this.hideMainWindow();
    await sendOverlayStatus(overlayStatuses.paused(this.texts));
  }

  async resumeDictation(): Promise<void> {
    if (this.mirror !== "paused") return;
    this.set({ errorText: "" });
    try {
      await invoke("resume_recording");
    } catch (error) {
      this.set({ errorText: errorText(error) });
      return;
    }
    const { startTime, pauseStart } = this.current;
    const pausedFor = pauseStart !== null ? Date.now() - pauseStart : 0;
    this.setDictation("recording", {
      startTime: startTime !== null ? startTime + pausedFor : Date.now(),
      pauseStart: null,
    });
    await this.hideMainWindow();
    await sendOverlayStatus(overlayStatuses.recording(this.texts));
  }

  private dictationArguments(): Record<string, unknown> {
    const state = this.current;
    const preset = presetFor(state.language, state.preset);
    return {
      modelMode: preset.modelMode,
      useGpu: preset.useGpu,
      language: state.language,
      prompt: composeDictationPrompt(state.prompt, state.dictationMode, state.language),
    };
  }

  async stopAndTranscribe(): Promise<void> {
    if (this.mirror !== "recording" && this.mirror !== "paused") return;
    this.set({ errorText: "", pauseStart: null });
    void this.unregisterEscape();
    this.setDictation("transcribing");
    const session = await this.showDictationOverlay();
    await sendOverlayStatus(overlayStatuses.transcribing(this.texts));
    await sleep(TRANSCRIBING_OVERLAY_DELAY_MS);
    try {
      const response = await invokeWithTimeout<TranscribeResponse>(
        "stop_recording_and_transcribe",
        this.dictationArguments(),
        TRANSCRIBE_TIMEOUT_MS,
      );
      const text = this.deliverTranscript(response);
      if (text.trim().length > 0) {
        this.telemetry("transcription_succeeded", {
          durationMs: response.duration_ms,
          wordCount: countWords(text),
          textLength: text.length,
        });
      }
    } catch (error) {
      const message = errorText(error);
      if (isNoSpeechError(message)) {
        await sendOverlayStatus(overlayStatuses.noSpeech(this.texts));
        await sleep(NO_SPEECH_OVERLAY_MS);
      } else {
        this.telemetry("transcription_failed", { reason: failureReason(message) });
        this.set({ errorText: message });
        await sendOverlayStatus(overlayStatuses.error(this.texts, message));
        await sleep(ERROR_OVERLAY_MS);
      }
    } finally {
      this.setDictation("idle", { startTime: null, recordingInfo: null, elapsed: 0, pauseStart: null });
      await this.hideOverlayIfCurrent(session);
    }
  }

  /** Formats, shows, records and pastes a transcript; returns the formatted text. */
  deliverTranscript(response: TranscribeResponse): string {
    const state = this.current;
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
        durationMs: typeof response.duration_ms === "number" ? response.duration_ms : 0,
        targetApp: response.target_app ?? null,
        targetBundleId: response.target_bundle_id ?? null,
      };
      patch.history = [item, ...state.history].slice(0, HISTORY_LIMIT);
    }
    this.set(patch);
    if (trimmed.length > 0) {
      if (this.dictatingIntoOwnWindow) {
        // Dictated into this very window: the text is already in the result
        // box, and a paste would put it there a second time. The clipboard
        // still gets it, for wherever it goes next.
        void this.copyText(text);
      } else {
        void this.pasteText(text, response.target_app ?? null, response.target_bundle_id ?? null, state.submitAfterPaste);
      }
    }
    this.dictatingIntoOwnWindow = false;
    return text;
  }

  async pasteText(
    text: string = this.current.transcriptText,
    targetApp: string | null = this.current.lastTargetApp,
    targetBundleId: string | null = null,
    submitAfterPaste = false,
  ): Promise<void> {
    this.set({ actionStatus: "", errorText: "" });
    const { keepClipboard } = this.current;
    const timeoutText = fillTemplate(this.texts.result.autoPasteTimeout, {
      seconds: formatCount(this.current.language, Math.round(PASTE_TIMEOUT_MS / 1000), this.texts.units.seconds),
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
      this.set({ actionStatus: this.texts.result.pasted });
    } catch (error) {
      const pasteError = errorText(error);
      const copied = await this.copyText(text, this.texts.result.copied);
      this.set({ errorText: copied ? `${this.texts.result.autoPasteFailed}\n\n${pasteError}` : pasteError });
    }
  }

  async copyText(text: string = this.current.transcriptText, label: string = this.texts.result.copied): Promise<string | null> {
    this.set({ actionStatus: "", errorText: "" });
    try {
      await invoke("copy_text", { text });
      this.set({ actionStatus: label });
      return label;
    } catch (error) {
      this.set({ errorText: errorText(error) });
      return null;
    }
  }

  async cancelDictation(): Promise<void> {
    if (this.mirror !== "recording" && this.mirror !== "paused") return;
    this.set({ errorText: "", actionStatus: "" });
    void this.unregisterEscape();
    try {
      await invoke("cancel_recording");
    } catch (error) {
      this.set({ errorText: errorText(error) });
    } finally {
      this.setDictation("idle", { startTime: null, recordingInfo: null, elapsed: 0, pauseStart: null });
      const session = this.overlaySession;
      await sendOverlayStatus(overlayStatuses.cancelled(this.texts));
      await sleep(CANCELLED_OVERLAY_MS);
      await this.hideOverlayIfCurrent(session);
    }
  }

  /** Developer panel: transcribes a file on disk through the same delivery path. */
  async transcribeFile(): Promise<void> {
    const audioPath = this.current.devAudioPath.trim();
    if (this.isDictating || audioPath.length === 0) return;
    this.set({ ...this.clearLastResult(), dictation: "transcribing" });
    try {
      const response = await invokeWithTimeout<TranscribeResponse>(
        "transcribe_file",
        { audioPath, ...this.dictationArguments() },
        TRANSCRIBE_TIMEOUT_MS,
      );
      this.deliverTranscript(response);
    } catch (error) {
      this.set({ errorText: errorText(error) });
    } finally {
      this.set({ dictation: this.mirror });
    }
  }
}

export function modeLabel(state: MainState): string {
  return modeFor(state.language, state.dictationMode).label;
}

export function presetLabel(state: MainState): string {
  return presetFor(state.language, state.preset).label;
}
