// The models panel of the settings section: which catalogue models are on
// disk, installing one with its progress, cancel and retry.
import { useEffect, useState } from "preact/hooks";
import { TextTable } from "../../i18n/texts";
import { formatBytes, isModelUsable, modelFileName, modelName, modelSize, statusFor } from "../../domain/models";
import { modelActionDisabled, modelActionLabel, modelBadge } from "../../domain/modelPanel";
import { MODEL_KEYS } from "../../domain/presets";
import { isShell } from "../../shell";
import { isCancelledInstallError } from "../modelInstaller";
import type { MainController } from "../controller";
import { useControllerState } from "../useController";
import { ModelProgress } from "../components/ModelProgress";
import { Panel } from "../components/Panel";

export function ModelsPanel({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const t = TextTable[state.language];
  // Whoever asked for this panel wants to choose a model: show the list.
  // The request is spent once the settings have scrolled here, so it is
  // read when the panel appears and whenever a new one comes.
  const request = state.focusRequest;
  const [open, setOpen] = useState(() => request?.panel === "models");
  const inShell = isShell();
  const dictating = state.dictation !== "idle";
  const usableCount = MODEL_KEYS.filter((key) => isModelUsable(statusFor(state.modelStatuses, key))).length;
  useEffect(() => {
    if (request?.panel === "models") setOpen(true);
  }, [request?.seq]);

  const selected = state.selectedModel;
  const selectedStatus = statusFor(state.modelStatuses, selected);
  const selectedProgress = state.downloadProgress[selected];
  const context = { inShell, dictating, downloadingKey: state.downloadingKey };

  const notice = state.modelError ? (
    isCancelledInstallError(state.modelError) ? (
      <div class="notice" role="status" data-testid="models-notice">
        <span>{t.models.cancelled}</span>
      </div>
    ) : (
      <div class="notice notice-attention" role="alert" data-testid="models-notice">
        <span>{t.models.failed}</span>
        <button
          type="button"
          class="button button-small"
          disabled={state.downloadingKey !== null}
          onClick={() => void controller.installModel(selected)}
        >
          {t.models.retry}
        </button>
      </div>
    )
  ) : null;

  return (
    <Panel
      id="models-panel"
      title={t.models.title}
      aside={<span data-testid="models-ready-count">{`${usableCount}/${MODEL_KEYS.length} ${t.models.readyCount}`}</span>}
      class="models-panel"
    >
      {notice}
      {!state.statusesLoaded ? (
        <div class="empty-state">
          <strong>{t.models.checkingTitle}</strong>
          <span>{t.models.checkingDescription}</span>
        </div>
      ) : (
        <details
          class="model-picker"
          open={open}
          onToggle={(event) => setOpen((event.currentTarget as HTMLDetailsElement).open)}
        >
          <summary class="model-summary-line" data-testid="models-summary">
            <span class="model-summary-text">
              <strong>{modelName(state.modelStatuses, selected)}</strong>
              <span class="model-summary-meta">
                {`${t.models.about[selected].for} · ${formatBytes(modelSize(state.modelStatuses, selected))}`}
              </span>
            </span>
            <ModelBadgeView badge={modelBadge(t, selectedStatus, !!selectedProgress)} />
          </summary>
          <ul class="model-list">
            {MODEL_KEYS.map((key) => {
              const status = statusFor(state.modelStatuses, key);
              const about = t.models.about[key];
              const installingThis = state.downloadingKey === key;
              return (
                <li
                  key={key}
                  class={`model-row${key === selected ? " model-dropdown-row-active" : ""}`}
                  data-testid={`model-row-${key}`}
                >
                  <button
                    type="button"
                    class="model-main"
                    title={about.description}
                    aria-pressed={key === selected}
                    onClick={() => controller.selectModel(key)}
                  >
                    <span class="model-title-line">
                      <span class="model-name">{modelName(state.modelStatuses, key)}</span>
                      <span class="model-size">{formatBytes(modelSize(state.modelStatuses, key))}</span>
                    </span>
                    <span class="model-for">{about.for}</span>
                    <span class="model-description">{about.description}</span>
                    <span class="model-file">{status?.fileName || modelFileName(key)}</span>
                  </button>
                  <div class="model-actions">
                    <ModelBadgeView badge={modelBadge(t, status, !!state.downloadProgress[key])} />
                    <button
                      type="button"
                      class="button button-small model-action"
                      data-testid={`model-action-${key}`}
                      disabled={modelActionDisabled(key, status, context)}
                      onClick={() => void controller.modelAction(key)}
                    >
                      {modelActionLabel(t, status, installingThis)}
                    </button>
                  </div>
                </li>
              );
            })}
          </ul>
        </details>
      )}
      {selectedProgress && <ModelProgress t={t} progress={selectedProgress} />}
    </Panel>
  );
}

function ModelBadgeView({ badge }: { badge: { text: string; cls: string } }) {
  return <span class={`badge model-status-${badge.cls}`}>{badge.text}</span>;
}
