// The first-run guide on the home section: model, permissions, ready.
import { fillTemplate, TextTable } from "../../i18n/texts";
import { formatBytes, modelSize, statusFor } from "../../domain/models";
import { canFinishOnboarding, onboardingStep, type OnboardingFacts } from "../../domain/onboarding";
import {
  accessibilityCanOpen,
  guidePaste,
  microphoneReady,
  pasteSettled,
  permissionWord,
} from "../../domain/permissions";
import { presetFor } from "../../domain/presets";
import { pasteWay } from "../../domain/desktop";
import { isShell } from "../../shell";
import type { MainController } from "../controller";
import { useControllerState } from "../useController";
import { ModelProgress } from "../components/ModelProgress";
import { PermissionCard } from "../components/PermissionCard";
import { StatusPillView } from "../components/StatusPillView";
import { InlineText } from "../components/InlineText";
import { ErrorBox } from "../components/ErrorBox";

export function OnboardingScreen({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const t = TextTable[state.language];
  const inShell = isShell();
  const preset = presetFor(state.language, state.preset);
  const modelStatus = statusFor(state.modelStatuses, preset.modelMode);
  const facts: OnboardingFacts = {
    language: state.language,
    preset: state.preset,
    statusesLoaded: state.statusesLoaded,
    modelStatuses: state.modelStatuses,
    inShell,
    recordingHealth: state.recordingHealth,
    permissionStatus: state.permissionStatus,
    capabilities: state.capabilities,
  };
  const step = onboardingStep(facts);
  const micReady = microphoneReady(inShell, state.recordingHealth, state.permissionStatus);
  const pasteDone = pasteSettled(inShell, state.permissionStatus, state.capabilities);
  const paste = guidePaste({
    language: state.language,
    inShell,
    health: state.recordingHealth,
    status: state.permissionStatus,
    capabilities: state.capabilities,
  });
  // Through the desktop's own binding or dialog the key may be another one.
  const plainShortcut = state.capabilities === null || state.capabilities.shortcut === "grab";
  const canFinish = canFinishOnboarding(facts, state.downloadingKey !== null);
  const progress = state.downloadProgress[preset.modelMode];
  const dictating = state.dictation !== "idle";

  const chip = (current: boolean, done: boolean, label: string) => (
    <li
      class={`step-chip${current ? " step-chip-current" : ""}${done ? " step-chip-done" : ""}`}
      aria-current={current ? "step" : undefined}
    >
      {label}
    </li>
  );
  // Each failure its own box, said in the interface language, each one closable.
  const errors: Array<{ text: string; which: "permission" | "model" | "general" }> = [
    { text: state.permissionError, which: "permission" as const },
    { text: state.modelError, which: "model" as const },
    { text: state.errorPlace === "home" ? state.errorText : "", which: "general" as const },
  ].filter((error) => error.text.length > 0);
  const word = (ready: boolean) => permissionWord(state.language, ready ? "ready" : "pending");

  return (
    <div class="screen onboarding-screen" data-testid="onboarding" data-step={step}>
      <section class="card onboarding-hero">
        <span class="panel-caption">{t.onboarding.title}</span>
        <h2>{t.onboarding.heading}</h2>
        <p>{t.onboarding.description}</p>
        <StatusPillView state={state} />
      </section>
      <ol class="step-row">
        {chip(step === "checking" || step === "model", step !== "checking" && step !== "model", t.onboarding.steps.model)}
        {chip(step === "permissions", micReady && pasteDone, t.onboarding.steps.permissions)}
        {chip(step === "ready", false, t.onboarding.steps.ready)}
      </ol>
      <section class="card focus-card" aria-live="polite">
        {step === "checking" && (
          <>
            <span class="step-number">1</span>
            <h3>{t.onboarding.checkingTitle}</h3>
            <p>{t.onboarding.checkingDescription}</p>
          </>
        )}
        {step === "model" && (
          <>
            <span class="step-number">1</span>
            <h3>{t.onboarding.modelTitle}</h3>
            <p>{t.onboarding.modelDescription}</p>
            <p class="model-summary" data-testid="onboarding-model">
              <strong>{modelStatus?.label || preset.modelLabel}</strong>
              <span>
                {modelStatus?.exists
                  ? formatBytes(modelStatus.sizeBytes, state.language)
                  : fillTemplate(t.onboarding.modelDownload, {
                      size: formatBytes(modelSize(state.modelStatuses, preset.modelMode), state.language),
                    })}
              </span>
            </p>
            {progress && <ModelProgress language={state.language} progress={progress} speed={state.downloadSpeed[preset.modelMode]} />}
            <button type="button" class="button button-primary" data-testid="onboarding-open-models" onClick={() => controller.openModels()}>
              {t.onboarding.openModels}
            </button>
          </>
        )}
        {step === "permissions" && (
          <>
            <span class="step-number">2</span>
            <h3>{t.onboarding.permissionsTitle}</h3>
            <p>{t.onboarding.permissionsDescription}</p>
            <div class="option-grid option-grid-2 permission-grid onboarding-permissions">
              <PermissionCard
                testId="onboarding-microphone"
                title={t.onboarding.microphoneTitle}
                badge={word(micReady)}
                detail={micReady ? t.onboarding.microphoneReady : t.onboarding.microphoneWaiting}
                action={
                  micReady
                    ? undefined
                    : { label: t.permissions.open, onClick: () => void controller.openPermissionSettings("microphone") }
                }
              />
              <PermissionCard
                testId="onboarding-paste"
                title={t.onboarding.pasteTitle}
                badge={paste.badge}
                detail={paste.detail}
                action={
                  accessibilityCanOpen(state.capabilities) && !pasteDone
                    ? { label: t.permissions.open, onClick: () => void controller.openPermissionSettings("accessibility") }
                    : undefined
                }
              />
            </div>
            <div class="result-actions">
              <button type="button" class="button" disabled={dictating} onClick={() => void controller.refreshPermissions()}>
                {t.onboarding.refresh}
              </button>
              <button
                type="button"
                class="button button-primary"
                disabled={!canFinish}
                onClick={() => controller.completeOnboarding()}
              >
                {t.onboarding.goToDictation}
              </button>
            </div>
          </>
        )}
        {step === "ready" && (
          <>
            <span class="step-number">3</span>
            <h3>{t.onboarding.readyTitle}</h3>
            <p>{pasteWay(state.capabilities) === "clipboard" ? t.onboarding.readyDescriptionClipboard : t.onboarding.readyDescription}</p>
            <div class="shortcut-preview">
              {plainShortcut && (
                <>
                  <kbd>Ctrl</kbd>
                  <kbd>Space</kbd>
                </>
              )}
              <span>
                <InlineText text={state.shortcutStatus} />
              </span>
            </div>
            <button
              type="button"
              class="button button-primary"
              data-testid="onboarding-start"
              disabled={!canFinish || dictating || state.starting}
              onClick={() => void controller.startFromGuide()}
            >
              {t.onboarding.startDictating}
            </button>
          </>
        )}
      </section>
      {errors.map((error) => (
        <ErrorBox
          key={error.which}
          text={error.text}
          language={state.language}
          onDismiss={() => controller.dismissError(error.which)}
        />
      ))}
    </div>
  );
}
