// The main view's state and what the screens can ask of it. The dictation
// cycle itself is a reducer (dictation/cycle.ts) that a runner carries out;
// this class holds the state, wires the collaborators together and keeps the
// methods the screens call.
import { errorText, invoke, isShell, updater, app } from "../shell";
import { detectInitialLanguage } from "../i18n/detectLanguage";
import { MODEL_REQUIRED_ERROR, TextTable, type Language, type Texts } from "../i18n/texts";
import { isModelUsable, sanitizeModelStatuses, statusFor, type ModelDownloadProgress, type ModelStatus } from "../domain/models";
import { dictationKey, shortcutStatusText } from "../domain/shortcut";
import { guideFollowUp, type GuideProgress } from "../domain/onboarding";
import { isModelIdleMinutes, type HistoryItem } from "../domain/appState";
import { presetFor, type ModelKey, type ModeKey, type PresetKey } from "../domain/presets";
import { OVERLAY_ACTION_EVENT, type OverlayAction } from "../overlay/overlayWindow";
import { sendTelemetry, type TelemetryEvent } from "./telemetry";
import { checkForUpdates, type UpdatePanelState } from "./updates";
import { ModelInstaller } from "./modelInstaller";
import { PermissionMonitor, type SettingsPane } from "./permissionMonitor";
import { CLEARED, DictationCycle } from "./dictation/cycleRunner";
import type { CycleEvent } from "./dictation/cycle";
import { recorder } from "./dictation/recorder";
import { DICTATION_ACTION_EVENT, dictationActionEvent } from "./dictation/desktopActions";
import { Delivery } from "./delivery";
import { UserWordsEditor } from "./userWords";
import { ElapsedTicker } from "./elapsedTicker";
import { languageFollowUps } from "./languageFollowUps";
import { OverlayMessenger } from "./overlayMessenger";
import { ShortcutKeys } from "./shortcutKeys";
import { loadAppState, loadInternalConfig, loadUpdateSource, loadVersion, type LoadHost } from "./startupLoads";
import { StateSaver } from "./stateSaver";
import { Subscriptions } from "./subscriptions";
import { TrayReporter } from "./trayReporter";
import { followDesktopTheme } from "./desktopTheme";
import { initialState } from "./initialState";
import type { ActionStatus, DictationState, FocusPanel, MainState, Section } from "./types";

export { TRANSCRIBE_TIMEOUT_MS } from "./dictation/recorder";
export { PASTE_TIMEOUT_MS } from "./delivery";
export { DEV_SAMPLES } from "./initialState";

const TRAY_EVENTS: ReadonlyArray<{ event: string; section: Section; panel?: FocusPanel }> = [
  { event: "open-settings", section: "configuration" },
  { event: "open-history", section: "history" },
  { event: "open-models", section: "configuration", panel: "models" },
  { event: "open-permissions", section: "configuration", panel: "permissions" },
];

export interface ControllerOptions {
  debug?: boolean;
  languages?: readonly string[];
}

type Listener = (state: MainState) => void;

interface StateHost {
  readonly state: MainState;
  set(patch: Partial<MainState>): void;
}

export class MainController {
  private current: MainState;
  private readonly listeners = new Set<Listener>();
  private readonly subscriptions = new Subscriptions();
  private readonly installer: ModelInstaller;
  private readonly permissions: PermissionMonitor;
  private readonly saver: StateSaver;
  private readonly ticker: ElapsedTicker;
  private readonly keys: ShortcutKeys;
  private readonly delivery: Delivery;
  /** The vocabulary, the replacements and the modes per application (Settings). */
  readonly words: UserWordsEditor;
  private readonly cycle: DictationCycle;
  private readonly tray = new TrayReporter();
  private readonly guide: GuideProgress = { worked: false };
  private appOpenSent = false;
  private desktopActionsHeard = false;
  // Whether the main window has the keyboard focus: a recording begun while
  // it has it dictates into this window.
  private windowFocused = typeof document !== "undefined" && typeof document.hasFocus === "function" && document.hasFocus();
  private focusSeq = 0;
  private disposed = false;
  readonly debug: boolean;

  constructor(options: ControllerOptions = {}) {
    this.debug = options.debug ?? false;
    this.current = initialState(options.languages ? detectInitialLanguage(options.languages) : detectInitialLanguage());
    const host = this.host({});
    this.installer = new ModelInstaller(
      this.host({
        // model_installed carries its own details only (the record's key and size).
        telemetry: (event: TelemetryEvent, details: Record<string, unknown>) => this.sendEvent(event, details),
      }),
    );
    this.permissions = new PermissionMonitor(this.host({ capabilitiesRead: () => this.listenForDesktopActions() }));
    this.saver = new StateSaver(host);
    this.ticker = new ElapsedTicker(
      () => this.current,
      (elapsed) => this.set({ elapsed }),
    );
    this.delivery = new Delivery(host);
    this.words = new UserWordsEditor(host);
    this.keys = new ShortcutKeys(host, {
      toggle: () => void this.dispatch({ type: "toggle" }),
      cancel: () => void this.dispatch({ type: "cancel" }),
    });
    this.cycle = new DictationCycle(
      this.host({
        modelReady: () => this.modelReady(),
        windowFocused: () => this.windowFocused,
        refuseMissingModel: () => this.refuseMissingModel(),
        refreshPermissions: () => void this.refreshPermissions(),
        telemetry: (event: TelemetryEvent, extra?: Record<string, unknown>) => this.telemetry(event, extra),
      }),
      {
        overlay: new OverlayMessenger(
          () => this.current.language,
          () => dictationKey(this.current),
          () => this.current.showLiveWords,
        ),
        keys: this.keys,
        delivery: this.delivery,
        recorder,
      },
    );
  }

  /** What a collaborator sees of the controller: the current state, a way to change it, and `extra`. */
  private host<T extends object>(extra: T): T & StateHost {
    const controller = this;
    return {
      ...extra,
      get state() {
        return controller.current;
      },
      set: (patch: Partial<MainState>) => controller.set(patch),
    };
  }

  // ---- state plumbing -------------------------------------------------------

  get state(): MainState {
    return this.current;
  }

  /** The dictation state the shortcut handlers act on. */
  get dictationMirror(): DictationState {
    return this.cycle.dictation;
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
    // An error belongs to the section it was raised in.
    if (patch.errorText && patch.errorText !== previous.errorText && patch.errorPlace === undefined) {
      patch = { ...patch, errorPlace: patch.section ?? previous.section };
    }
    let next = { ...previous, ...patch };
    const guide = guideFollowUp({ ...next, inShell: isShell() }, this.guide);
    if (Object.keys(guide).length > 0) {
      next = { ...next, ...guide };
      patch = { ...patch, ...guide };
    }
    next.shortcutStatus = shortcutStatusText(next);
    this.current = next;
    this.saver.noteChange(previous, patch);
    this.tray.report(next);
    this.ticker.sync();
    for (const listener of this.listeners) listener(this.current);
  }

  private get isDictating(): boolean {
    return this.current.dictation !== "idle";
  }

  private dispatch(event: CycleEvent): Promise<void> {
    return this.cycle.dispatch(event);
  }

  /** An event whose details carry the current preset, mode, language and model. */
  private telemetry(eventName: TelemetryEvent, extra: Record<string, unknown> = {}): void {
    const state = this.current;
    void this.sendEvent(eventName, {
      preset: state.preset,
      dictationMode: state.dictationMode,
      language: state.language,
      modelMode: presetFor(state.language, state.preset).modelMode,
      ...extra,
    });
  }

  private sendEvent(eventName: TelemetryEvent, details: Record<string, unknown>): Promise<void> {
    return sendTelemetry(this.current, eventName, details);
  }

  // ---- start-up and tear-down ----------------------------------------------

  /** Runs the start-up steps; resolves when all of them have finished. */
  async start(): Promise<void> {
    if (!isShell()) {
      this.set({ versionLoaded: true, configLoaded: true, stateLoaded: true, statusesLoaded: true, modelStatuses: [] });
      return;
    }
    this.watchFocusAndVisibility();
    const loads: LoadHost = this.host({
      scheduleSave: () => this.saver.schedule(),
      refreshPermissions: () => void this.refreshPermissions(),
    });
    const loaded = (step: Promise<void>) => step.then(() => this.maybeSendAppOpen());
    await Promise.all([
      loaded(loadVersion(loads)),
      loaded(loadInternalConfig(loads)),
      loaded(loadAppState(loads)),
      loadUpdateSource(loads),
      this.words.load(),
      this.keys.registerMain(),
      this.subscribeEvents(),
      this.refreshModelStatuses(),
      // The permission cards and the status line need an answer before the
      // user does anything, not only after the window is focused again.
      this.refreshPermissions(),
    ]);
  }

  dispose(): void {
    this.keys.releaseAll();
    this.subscriptions.end();
    this.permissions.stopPoll();
    this.installer.dispose();
    this.ticker.stop();
    this.saver.dispose();
    this.disposed = true;
    this.listeners.clear();
  }

  private maybeSendAppOpen(): void {
    const state = this.current;
    if (this.appOpenSent || !state.versionLoaded || !state.configLoaded || !state.stateLoaded) return;
    this.appOpenSent = true;
    this.telemetry("app_open");
  }

  private async subscribeEvents(): Promise<void> {
    const events = this.subscriptions;
    await Promise.all([
      followDesktopTheme().then((unlisten) => events.add(unlisten)),
      ...TRAY_EVENTS.map(({ event, section, panel }) =>
        events.listen(event, () => {
          this.setSection(section);
          if (panel === "models") void this.refreshModelStatuses();
          if (panel === "permissions") void this.refreshPermissions();
          if (panel) this.focusPanel(panel);
        }),
      ),
      events.listen<OverlayAction>(OVERLAY_ACTION_EVENT, (payload) => {
        if (payload?.action === "pause") void this.pauseDictation();
        else if (payload?.action === "resume") void this.resumeDictation();
      }),
      events.listen<ModelDownloadProgress>("model-download-progress", (payload) => this.installer.onProgress(payload)),
    ]);
  }

  // A core that reports the desktop's capabilities also passes on `dorvel
  // toggle` and its siblings; an older one never sends them. The shell holds
  // events sent before the first listener, so none is lost meanwhile.
  private listenForDesktopActions(): void {
    if (this.desktopActionsHeard) return;
    this.desktopActionsHeard = true;
    void this.subscriptions.listen(DICTATION_ACTION_EVENT, (payload) => {
      const event = dictationActionEvent(payload);
      if (event) void this.dispatch(event);
    });
  }

  private watchFocusAndVisibility(): void {
    void this.subscriptions.onFocusChanged((focused) => {
      this.windowFocused = focused;
      if (focused) void this.refreshPermissions();
    });
    this.subscriptions.onVisible(() => void this.refreshPermissions());
  }

  // ---- navigation and settings ----------------------------------------------

  setSection(section: Section): void {
    const previous = this.current.section;
    this.set({ section });
    if (section === "configuration" && previous !== "configuration") {
      void this.refreshPermissions();
      void this.refreshModelStatuses();
      // `dorvel invoke` or another window may have changed them meanwhile.
      void this.words.load();
    }
  }

  /** Switches the interface and dictation language; only while no dictation runs. */
  setLanguage(language: Language): void {
    const previous = this.current.language;
    if (this.isDictating || language === previous) return;
    this.set({ language, ...languageFollowUps(this.current, previous, language) });
    if (isShell()) void this.keys.reregisterMain();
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

  /** The settings screen brought the panel into view: the request is spent, later visits start at the top. */
  focusServed(seq: number): void {
    if (this.current.focusRequest?.seq === seq) this.set({ focusRequest: null });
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

  setShowLiveWords(showLiveWords: boolean): void {
    if (!this.isDictating) this.set({ showLiveWords });
  }

  setModelIdleMinutes(modelIdleMinutes: number): void {
    if (!this.isDictating && isModelIdleMinutes(modelIdleMinutes)) this.set({ modelIdleMinutes });
  }

  /** The login entry is written first; the setting changes only when that worked. */
  async setStartAtLogin(startAtLogin: boolean): Promise<void> {
    if (this.isDictating) return;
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

  /** The usage-events switch, written to the internal configuration first; the setting changes only when that worked. */
  async setAnalyticsEnabled(enabled: boolean): Promise<void> {
    if (this.isDictating) return;
    if (isShell()) {
      try {
        await invoke("save_internal_config", { analyticsDisabled: !enabled });
      } catch (error) {
        this.set({ errorText: errorText(error) });
        return;
      }
    }
    this.set({ analyticsDisabled: !enabled });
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
    this.set({ onboardingComplete: true, guideShowsReady: false });
  }

  /** The guide's last button: the guide is done, and the first dictation begins right here. */
  startFromGuide(): Promise<void> {
    this.completeOnboarding();
    return this.startDictation();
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

  // ---- models and permissions -----------------------------------------------

  async refreshModelStatuses(): Promise<ModelStatus[]> {
    if (!isShell()) {
      this.set({ modelStatuses: [], modelError: "", statusesLoaded: true });
      return [];
    }
    // A refresh leaves a row's own message (a cancelled or failed install) where it is.
    if (this.current.modelErrorKey === null) this.set({ modelError: "" });
    let list: ModelStatus[] = [];
    try {
      list = sanitizeModelStatuses(await invoke<unknown>("model_statuses"));
      this.set({ modelStatuses: list });
    } catch (error) {
      this.set({ modelError: errorText(error), modelErrorKey: null, modelErrorKind: null });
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

  /**
   * The action button of a model row: cancel this model's install, or install
   * it. An installed model's button removes it, which the panel asks the user
   * to confirm first (removeModel).
   */
  modelAction(key: ModelKey): Promise<void> {
    this.selectModel(key);
    return this.current.downloadingKey === key ? this.cancelModelInstall() : this.installModel(key);
  }

  /** Deletes an installed model from the data folder, freeing its disk space. */
  removeModel(key: ModelKey): Promise<void> {
    if (this.isDictating) return Promise.resolve();
    this.selectModel(key);
    return this.installer.remove(key);
  }

  /** True when the model notice is shown: statuses known and the preset's model unusable. */
  get modelMissing(): boolean {
    const state = this.current;
    if (!state.statusesLoaded) return false;
    return !isModelUsable(statusFor(state.modelStatuses, presetFor(state.language, state.preset).modelMode));
  }

  /** Whether a dictation may start with the preset's model; reads the statuses first when they are not known yet. */
  private async modelReady(): Promise<boolean> {
    const modelKey = presetFor(this.current.language, this.current.preset).modelMode;
    if (this.current.statusesLoaded) return isModelUsable(statusFor(this.current.modelStatuses, modelKey));
    const list = await this.refreshModelStatuses();
    return list.some((status) => status.key === modelKey && status.exists);
  }

  private refuseMissingModel(): void {
    this.setSection("configuration");
    this.focusPanel("models");
    this.set({ errorText: MODEL_REQUIRED_ERROR[this.current.language] });
  }

  // ---- the dictation cycle ------------------------------------------------------

  toggleDictation(): Promise<void> {
    return this.dispatch({ type: "toggle" });
  }

  startDictation(): Promise<void> {
    return this.dispatch({ type: "start" });
  }

  pauseDictation(): Promise<void> {
    return this.dispatch({ type: "pause" });
  }

  resumeDictation(): Promise<void> {
    return this.dispatch({ type: "resume" });
  }

  stopAndTranscribe(): Promise<void> {
    return this.dispatch({ type: "stop" });
  }

  cancelDictation(): Promise<void> {
    return this.dispatch({ type: "cancel" });
  }

  pasteText(
    text: string = this.current.transcriptText,
    targetApp: string | null = this.current.lastTargetApp,
    targetBundleId: string | null = null,
    submitAfterPaste = false,
  ): Promise<void> {
    return this.delivery.paste(text, targetApp, targetBundleId, submitAfterPaste);
  }

  /** Pastes a history entry again into the application it was dictated into. */
  repasteHistoryItem(item: HistoryItem): Promise<void> {
    return this.delivery.repaste(item.text, item.targetApp, item.targetBundleId);
  }

  copyText(text: string = this.current.transcriptText): Promise<ActionStatus | null> {
    return this.delivery.copy(text);
  }

  /** Closes an error box: the general one, the permissions' or the update's. */
  dismissError(which: "general" | "permission" | "update" | "model"): void {
    if (which === "general") this.set({ errorText: "" });
    else if (which === "permission") this.set({ permissionError: "" });
    else if (which === "update") this.set({ update: { ...this.current.update, error: "", status: "ready" } });
    else this.set({ modelError: "", modelErrorKey: null, modelErrorKind: null });
  }

  /** Developer panel: transcribes a file on disk through the same delivery path. */
  async transcribeFile(): Promise<void> {
    const audioPath = this.current.devAudioPath.trim();
    if (this.isDictating || audioPath.length === 0) return;
    this.set({ ...CLEARED.result, dictation: "transcribing" });
    const answer = await recorder.transcribeFile(this.current, audioPath);
    if (answer.ok) this.delivery.deliver(answer.value, false);
    else this.set({ errorText: answer.error });
    this.set({ dictation: this.cycle.dictation });
  }
}
