// The models panel of the settings section: which catalogue models are on
// disk, installing one with its progress in its own row, cancel and retry,
// and removing an installed one after the user confirmed it.
import { useEffect, useRef, useState } from "preact/hooks";
import { fillTemplate, TextTable, type Texts } from "../../i18n/texts";
import {
  formatBytes,
  isInstalledInAppData,
  isModelUsable,
  modelFileName,
  modelName,
  modelSize,
  statusFor,
} from "../../domain/models";
import { modelActionDisabled, modelActionLabel, modelBadge } from "../../domain/modelPanel";
import { MODEL_KEYS, presetFor, type ModelKey } from "../../domain/presets";
import { isShell } from "../../shell";
import { isCancelledInstallError } from "../modelInstaller";
import type { MainController } from "../controller";
import type { MainState } from "../types";
import { useControllerState } from "../useController";
import { ModelProgress } from "../components/ModelProgress";
import { Panel } from "../components/Panel";
import { Icon } from "../components/Icon";
import { ChevronRight } from "lucide-preact";

export function ModelsPanel({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const t = TextTable[state.language];
  // Whoever asked for this panel wants to choose a model: show the list.
  // The request is spent once the settings have scrolled here, so it is
  // read when the panel appears and whenever a new one comes.
  const request = state.focusRequest;
  const [open, setOpen] = useState(() => request?.panel === "models");
  const [confirming, setConfirming] = useState<ModelKey | null>(null);
  const inShell = isShell();
  const dictating = state.dictation !== "idle";
  const usableCount = MODEL_KEYS.filter((key) => isModelUsable(statusFor(state.modelStatuses, key))).length;
  useEffect(() => {
    if (request?.panel === "models") setOpen(true);
  }, [request?.seq]);

  // The group is named after the model the chosen mode dictates with.
  const inUse = presetFor(state.language, state.preset).modelMode;
  const inUseStatus = statusFor(state.modelStatuses, inUse);
  const context = { inShell, dictating, downloadingKey: state.downloadingKey };
  // A status list that could not be read concerns no row in particular.
  const listFailed = state.modelError !== "" && state.modelErrorKey === null;

  const onAction = (key: ModelKey) => {
    if (state.downloadingKey !== key && isInstalledInAppData(statusFor(state.modelStatuses, key))) setConfirming(key);
    else void controller.modelAction(key);
  };

  return (
    <Panel
      id="models-panel"
      title={t.models.title}
      aside={<span data-testid="models-ready-count">{`${usableCount}/${MODEL_KEYS.length} ${t.models.readyCount}`}</span>}
      class="models-panel"
    >
      {listFailed && (
        <div class="notice notice-attention" role="alert" data-testid="models-notice">
          <span>{t.models.failed}</span>
          <button type="button" class="button button-small" onClick={() => void controller.refreshModelStatuses()}>
            {t.models.retry}
          </button>
        </div>
      )}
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
            <span class="model-summary-chevron">
              <Icon icon={ChevronRight} />
            </span>
            <span class="model-summary-text">
              <strong>{modelName(state.modelStatuses, inUse)}</strong>
              <span class="model-summary-meta">
                {`${t.models.about[inUse].for} · ${formatBytes(modelSize(state.modelStatuses, inUse), state.language)}`}
              </span>
            </span>
            <ModelBadgeView badge={modelBadge(t, inUseStatus, !!state.downloadProgress[inUse])} />
          </summary>
          <ul class="model-list">
            {MODEL_KEYS.map((key) => (
              <ModelRow
                key={key}
                modelKey={key}
                state={state}
                t={t}
                active={key === inUse}
                disabled={modelActionDisabled(key, statusFor(state.modelStatuses, key), context)}
                onAction={() => onAction(key)}
                onRetry={() => void controller.installModel(key)}
              />
            ))}
          </ul>
        </details>
      )}
      <RemoveDialog
        t={t}
        state={state}
        modelKey={confirming}
        onClose={() => setConfirming(null)}
        onRemove={(key) => {
          setConfirming(null);
          void controller.removeModel(key);
        }}
      />
    </Panel>
  );
}

function ModelRow(props: {
  modelKey: ModelKey;
  state: MainState;
  t: Texts;
  active: boolean;
  disabled: boolean;
  onAction: () => void;
  onRetry: () => void;
}) {
  const { modelKey: key, state, t } = props;
  const status = statusFor(state.modelStatuses, key);
  const about = t.models.about[key];
  const progress = state.downloadProgress[key];
  const error = state.modelErrorKey === key ? state.modelError : "";
  const nameId = `model-name-${key}`;
  // An install begun at the bottom edge of the window shows its progress
  // without the user scrolling for it.
  const statusLine = useRef<HTMLDivElement>(null);
  const installing = !!progress;
  useEffect(() => {
    if (installing) statusLine.current?.scrollIntoView({ block: "nearest" });
  }, [installing]);
  return (
    <li
      class={`model-row${props.active ? " model-dropdown-row-active" : ""}`}
      data-testid={`model-row-${key}`}
      aria-labelledby={nameId}
    >
      <div class="model-main">
        <span class="model-title-line">
          <span class="model-name" id={nameId}>
            {modelName(state.modelStatuses, key)}
          </span>
          <span class="model-size">{formatBytes(modelSize(state.modelStatuses, key), state.language)}</span>
        </span>
        <span class="model-for">{about.for}</span>
        <span class="model-description">{about.description}</span>
        <span class="model-file">{status?.fileName || modelFileName(key)}</span>
      </div>
      <div class="model-actions">
        <ModelBadgeView badge={modelBadge(t, status, !!progress)} />
        <button
          type="button"
          class="button button-small model-action"
          data-testid={`model-action-${key}`}
          aria-describedby={nameId}
          disabled={props.disabled}
          onClick={props.onAction}
        >
          {modelActionLabel(t, status, state.downloadingKey === key)}
        </button>
      </div>
      {/* The install's progress, and what came of it, stay in the row: nothing above it moves. */}
      {progress ? (
        <div class="model-row-status" ref={statusLine}>
          <ModelProgress language={state.language} progress={progress} speed={state.downloadSpeed[key]} />
        </div>
      ) : error ? (
        <div class="model-row-status" data-testid="models-notice">
          {isCancelledInstallError(error) ? (
            <span class="model-row-note" role="status">
              {t.models.cancelled}
            </span>
          ) : (
            <span class="model-row-note model-row-note-attention" role="alert">
              {state.modelErrorKind === "remove" ? t.models.removeFailed : t.models.failed}
              {state.modelErrorKind === "install" && (
                <button
                  type="button"
                  class="button button-small"
                  disabled={state.downloadingKey !== null || state.dictation !== "idle"}
                  onClick={props.onRetry}
                >
                  {t.models.retry}
                </button>
              )}
            </span>
          )}
        </div>
      ) : null}
    </li>
  );
}

/** Asks before an installed model's file is deleted; Escape or Keep leaves it. */
function RemoveDialog(props: {
  t: Texts;
  state: MainState;
  modelKey: ModelKey | null;
  onClose: () => void;
  onRemove: (key: ModelKey) => void;
}) {
  const { t, state, modelKey: key } = props;
  const dialog = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    if (key && !element.open) element.showModal();
    if (!key && element.open) element.close();
  }, [key]);
  const preset = presetFor(state.language, state.preset);
  return (
    <dialog
      ref={dialog}
      class="confirm-dialog"
      data-testid="remove-model-dialog"
      aria-labelledby="remove-model-title"
      onClose={props.onClose}
    >
      {key && (
        <form method="dialog" class="confirm-body">
          <h3 id="remove-model-title">{fillTemplate(t.models.removeTitle, { model: modelName(state.modelStatuses, key) })}</h3>
          <p>
            {fillTemplate(t.models.removeDescription, {
              size: formatBytes(statusFor(state.modelStatuses, key)?.sizeBytes ?? modelSize(state.modelStatuses, key), state.language),
            })}
          </p>
          {preset.modelMode === key && <p class="confirm-warning">{fillTemplate(t.models.removeInUse, { preset: preset.label })}</p>}
          <div class="confirm-actions">
            <button type="submit" class="button" value="keep" autofocus>
              {t.models.keep}
            </button>
            <button
              type="button"
              class="button button-danger"
              data-testid="remove-model-confirm"
              onClick={() => props.onRemove(key)}
            >
              {t.models.remove}
            </button>
          </div>
        </form>
      )}
    </dialog>
  );
}

function ModelBadgeView({ badge }: { badge: { text: string; cls: string } }) {
  return <span class={`badge model-status-${badge.cls}`}>{badge.text}</span>;
}
