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

/** Onboarding replaces the home screen once the stored state is known and the guide was never finished. */
export function onboardingActive(state: { stateLoaded: boolean; onboardingComplete: boolean }): boolean {
  return state.stateLoaded && !state.onboardingComplete;
}
