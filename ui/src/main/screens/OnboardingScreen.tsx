// First-run frame on the home section. The guided permission cards and the
// model progress arrive with the onboarding work; the steps already follow the
// model and permission state so a new user is never stuck here.
import { TextTable } from "../../i18n/texts";
import { formatBytes, isModelUsable, modelSize, statusFor } from "../../domain/models";
import { presetFor } from "../../domain/presets";
import { isShell } from "../../shell";
import type { MainController } from "../controller";
import { useControllerState } from "../useController";

type Step = "checking" | "model" | "permissions" | "ready";

export function OnboardingScreen({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const t = TextTable[state.language];
  const preset = presetFor(state.language, state.preset);
  const modelStatus = statusFor(state.modelStatuses, preset.modelMode);
  const modelUsable = isModelUsable(modelStatus);
  const microphoneReady =
    !isShell() || state.recordingHealth === "ready" || state.permissionStatus?.microphone_permission === "authorized";
  const pasteReady = !isShell() || state.permissionStatus?.accessibility_granted === true;

  const step: Step = !state.statusesLoaded
    ? "checking"
    : !modelUsable
      ? "model"
      : !microphoneReady || !pasteReady
        ? "permissions"
        : "ready";
  const canFinish = modelUsable && state.downloadingKey === null;
  const chip = (current: boolean, done: boolean, label: string) => (
    <span class={`step-chip${current ? " step-chip-current" : ""}${done ? " step-chip-done" : ""}`}>{label}</span>
  );
  const errors = [state.permissionError, state.modelError, state.errorText].filter((text) => text.length > 0);

  return (
    <div class="screen onboarding-screen">
      <section class="card onboarding-hero">
        <span class="panel-caption">{t.onboarding.title}</span>
        <h2>{t.onboarding.heading}</h2>
        <p>{t.onboarding.description}</p>
        <span class={`status-pill status-${state.dictation}`}>
          <span class="status-dot" aria-hidden="true" />
          {t.status[state.dictation]}
        </span>
      </section>
      <div class="step-row">
        {chip(step === "checking" || step === "model", step !== "checking" && step !== "model", t.onboarding.steps.model)}
        {chip(step === "permissions", microphoneReady && pasteReady, t.onboarding.steps.permissions)}
        {chip(step === "ready", false, t.onboarding.steps.ready)}
      </div>
      <section class="card focus-card">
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
            <p class="model-summary">
              <strong>{modelStatus?.label || preset.modelLabel}</strong>{" "}
              {modelStatus?.exists
                ? formatBytes(modelStatus.sizeBytes)
                : `${t.onboarding.modelDownloadPrefix} ${formatBytes(modelSize(state.modelStatuses, preset.modelMode))}`}
            </p>
            <button type="button" class="button button-primary" onClick={() => controller.setSection("configuration")}>
              {t.onboarding.openModels}
            </button>
          </>
        )}
        {step === "permissions" && (
          <>
            <span class="step-number">2</span>
            <h3>{t.onboarding.permissionsTitle}</h3>
            <p>{t.onboarding.permissionsDescription}</p>
            <div class="result-actions">
              <button
                type="button"
                class="button"
                disabled={state.dictation !== "idle"}
                onClick={() => void controller.refreshPermissions()}
              >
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
            <p>{t.onboarding.readyDescription}</p>
            <div class="shortcut-preview">
              <kbd>Ctrl</kbd>
              <kbd>Space</kbd>
              <span>{state.shortcutStatus}</span>
            </div>
            <button
              type="button"
              class="button button-primary"
              disabled={!canFinish}
              onClick={() => controller.completeOnboarding()}
            >
              {t.onboarding.startDictating}
            </button>
          </>
        )}
      </section>
      {errors.length > 0 && <div class="error-area">{errors.join("\n\n")}</div>}
    </div>
  );
}
