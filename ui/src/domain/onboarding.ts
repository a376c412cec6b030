// Where a newcomer stands in the first-run guide. The step is derived from
// what is true now (models, permissions), so the guide moves on by itself as
// soon as a model finishes installing or a permission is granted.
import { isModelUsable, statusFor, type ModelStatus } from "./models";
import { microphoneReady, pasteSettled } from "./permissions";
import type { DesktopCapabilities } from "./desktop";
import { presetFor, type PresetKey } from "./presets";
import type { Language } from "../i18n/texts";
import type { PermissionStatus, RecordingHealth } from "../main/types";

export type OnboardingStep = "checking" | "model" | "permissions" | "ready";

export interface OnboardingFacts {
  language: Language;
  preset: PresetKey;
  statusesLoaded: boolean;
  modelStatuses: readonly ModelStatus[];
  inShell: boolean;
  recordingHealth: RecordingHealth;
  permissionStatus: PermissionStatus | null;
  capabilities?: DesktopCapabilities | null;
}

export function onboardingStep(facts: OnboardingFacts): OnboardingStep {
  if (!facts.statusesLoaded) return "checking";
  const modelKey = presetFor(facts.language, facts.preset).modelMode;
  if (!isModelUsable(statusFor(facts.modelStatuses, modelKey))) return "model";
  const microphone = microphoneReady(facts.inShell, facts.recordingHealth, facts.permissionStatus);
  // A desktop where only the clipboard works must not keep the guide waiting.
  if (!microphone || !pasteSettled(facts.inShell, facts.permissionStatus, facts.capabilities ?? null)) return "permissions";
  return "ready";
}

/** The guide's own finishing buttons need a usable model and no install under way. */
export function canFinishOnboarding(facts: OnboardingFacts, installing: boolean): boolean {
  const modelKey = presetFor(facts.language, facts.preset).modelMode;
  return isModelUsable(statusFor(facts.modelStatuses, modelKey)) && !installing;
}

/**
 * What the guide's progress changes. It is done as soon as its last step is
 * reached, so it does not come back at the next start. Its last card stays
 * on screen for this run only when the user worked through an earlier step
 * in it; one that finds everything ready at once simply goes. The last card
 * leaves once a dictation starts.
 */
export interface GuideProgress {
  /** An earlier step (model, permissions) was shown with its facts known. */
  worked: boolean;
}

export function guideFollowUp(
  state: OnboardingFacts & {
    stateLoaded: boolean;
    stateLoadFailed: boolean;
    onboardingComplete: boolean;
    permissionsChecked: boolean;
    guideShowsReady: boolean;
    dictation: string;
  },
  progress: GuideProgress,
): { onboardingComplete?: true; guideShowsReady?: boolean } {
  if (state.guideShowsReady && state.dictation !== "idle") return { guideShowsReady: false };
  // An unreadable state file is not overwritten by a guide that found itself done.
  if (!onboardingActive(state) || !state.statusesLoaded || state.stateLoadFailed) return {};
  const step = onboardingStep(state);
  if (step === "model") progress.worked = true;
  if (!state.permissionsChecked) return {};
  if (step === "permissions") progress.worked = true;
  if (step !== "ready") return {};
  return { onboardingComplete: true, guideShowsReady: progress.worked };
}

/** Onboarding replaces the home screen once the stored state is known and the guide was never finished. */
export function onboardingActive(state: { stateLoaded: boolean; onboardingComplete: boolean }): boolean {
  return state.stateLoaded && !state.onboardingComplete;
}
