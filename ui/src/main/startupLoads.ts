// What the main view reads from the core once at start: the version, the
// internal configuration and the stored settings with the history.
import { app, errorText, invoke } from "../shell";
import { applyStoredState } from "../domain/appState";
import { onboardingActive } from "../domain/onboarding";
import { BasePrompt, presetFor } from "../domain/presets";
import { languageFollowUps } from "./languageFollowUps";
import type { MainState } from "./types";
import { readUpdateSource, type UpdateSource } from "./updates";

export interface LoadHost {
  readonly state: MainState;
  set(patch: Partial<MainState>): void;
  scheduleSave(): void;
  refreshPermissions(): void;
}

export async function loadVersion(host: LoadHost): Promise<void> {
  let version: string;
  try {
    version = await app.version();
  } catch {
    console.error("Failed to load app version");
    version = "unknown";
  }
  host.set({ appVersion: version, versionLoaded: true });
}

export async function loadInternalConfig(host: LoadHost): Promise<void> {
  // A file that cannot be read or parsed may be the one that turned analytics
  // off: they stay off.
  let analyticsDisabled = true;
  try {
    const config = await invoke<{ analyticsDisabled?: unknown }>("load_internal_config");
    analyticsDisabled = config?.analyticsDisabled !== false;
  } catch {
    console.error("Failed to load internal config");
  }
  host.set({ analyticsDisabled, configLoaded: true });
}

/** Where updates come from decides whether the panel offers a check at all. */
export async function loadUpdateSource(host: LoadHost): Promise<void> {
  let source: UpdateSource = "unknown";
  try {
    source = readUpdateSource(await invoke<unknown>("update_source"));
  } catch {
    // An older core: the check itself will say.
  }
  host.set({ update: { ...host.state.update, source } });
}

export async function loadAppState(host: LoadHost): Promise<void> {
  try {
    const stored = await invoke<unknown>("load_app_state");
    const detected = host.state.language;
    const applied = applyStoredState(stored, host.state, (language) => BasePrompt[language]);
    // The stored language only relabels what is on screen: the shortcut is being registered right now.
    const followUps = applied.language !== detected ? languageFollowUps(host.state, detected, applied.language) : {};
    const selectedModel = presetFor(applied.language, applied.preset).modelMode;
    host.set({ ...followUps, ...applied, selectedModel, stateLoaded: true });
    // Loading counts as a change: the sanitised record is written back once.
    host.scheduleSave();
    // The guide is on screen now; what it shows about permissions must be current.
    if (onboardingActive(host.state)) host.refreshPermissions();
  } catch (error) {
    // The stored file is left alone until the user changes something.
    host.set({ errorText: errorText(error), stateLoaded: true, stateLoadFailed: true });
  }
}
