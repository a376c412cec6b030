import type { ComponentChildren } from "preact";
import { LANGUAGES, TextTable, type Texts } from "../../i18n/texts";
import {
  formatBytes,
  isModelUsable,
  modelDisplayName,
  modelName,
  modelSize,
  statusFor,
  type ModelStatus,
} from "../../domain/models";
import { MODEL_KEYS, ModeTable, PRESET_KEYS, PresetTable, SELECTABLE_MODE_KEYS, type ModelKey } from "../../domain/presets";
import {
  accessibilityBadge,
  accessibilityDetail,
  microphoneBadge,
  microphoneDetail,
  permissionClass,
  shortcutBadge,
} from "../../domain/permissions";
import { isShell } from "../../shell";
import type { MainController } from "../controller";
import { useControllerState } from "../useController";

function Panel(props: { title: string; aside?: ComponentChildren; children: ComponentChildren; class?: string }) {
  return (
    <section class={`card settings-panel ${props.class ?? ""}`}>
      <header class="panel-header">
        <h2>{props.title}</h2>
        {props.aside !== undefined && <div class="panel-aside">{props.aside}</div>}
      </header>
      {props.children}
    </section>
  );
}

function OptionCard(props: {
  active: boolean;
  disabled: boolean;
  title: string;
  description: string;
  meta?: string;
  tooltip?: string;
  onSelect: () => void;
  testId?: string;
}) {
  return (
    <button
      type="button"
      class={`option-card${props.active ? " option-card-active" : ""}`}
      aria-pressed={props.active}
      disabled={props.disabled}
      title={props.tooltip}
      data-testid={props.testId}
      onClick={props.onSelect}
    >
      <span class="option-title">{props.title}</span>
      <span class="option-description">{props.description}</span>
      {props.meta && <span class="option-meta">{props.meta}</span>}
    </button>
  );
}

function modelBadge(t: Texts, status: ModelStatus | undefined, installing: boolean): { text: string; cls: string } {
  if (installing) return { text: t.models.installing, cls: "pending" };
  if (status?.exists && status.checksumVerified && !status.checksumValid) return { text: t.models.fixRequired, cls: "attention" };
  if (status?.exists && status.source === "app-data") return { text: t.models.ready, cls: "ready" };
  if (status?.exists) return { text: t.models.available, cls: "ready" };
  return { text: t.models.installRequired, cls: "attention" };
}

export function SettingsScreen({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const t = TextTable[state.language];
  const dictating = state.dictation !== "idle";
  const inShell = isShell();
  const permissionContext = {
    language: state.language,
    inShell,
    health: state.recordingHealth,
    status: state.permissionStatus,
  };
  const usableCount = MODEL_KEYS.filter((key) => isModelUsable(statusFor(state.modelStatuses, key))).length;

  const permissionCards = [
    {
      title: t.permissions.microphoneTitle,
      badge: microphoneBadge(permissionContext),
      detail: microphoneDetail(permissionContext),
    },
    {
      title: t.permissions.accessibilityTitle,
      badge: accessibilityBadge(permissionContext),
      detail: accessibilityDetail(permissionContext),
    },
    {
      title: t.permissions.shortcutTitle,
      badge: shortcutBadge(state.language, state.shortcutStatus),
      detail: state.shortcutStatus,
    },
  ];

  return (
    <div class="screen settings-screen">
      {state.errorText && (
        <div class="error-area" role="alert">
          {state.errorText}
        </div>
      )}

      <Panel title={t.language.title} aside={t.language.current}>
        <div class="option-grid option-grid-2 language-grid">
          {LANGUAGES.map((code) => (
            <OptionCard
              key={code}
              testId={`language-${code}`}
              active={state.language === code}
              disabled={dictating}
              title={t.language.options[code].label}
              description={t.language.options[code].description}
              onSelect={() => controller.setLanguage(code)}
            />
          ))}
        </div>
      </Panel>

      <Panel
        title={t.pasteAutomation.title}
        aside={state.submitAfterPaste ? t.pasteAutomation.enabled : t.pasteAutomation.disabled}
      >
        <label class="toggle-row">
          <span class="toggle-text">
            <strong>{t.pasteAutomation.submitTitle}</strong>
            <span>{t.pasteAutomation.submitDescription}</span>
          </span>
          <input
            type="checkbox"
            checked={state.submitAfterPaste}
            disabled={dictating}
            onChange={(event) => controller.setSubmitAfterPaste((event.currentTarget as HTMLInputElement).checked)}
          />
        </label>
      </Panel>

      <Panel
        title={t.startAtLogin.title}
        aside={state.startAtLogin ? t.pasteAutomation.enabled : t.pasteAutomation.disabled}
      >
        <label class="toggle-row">
          <span class="toggle-text">
            <strong>{t.startAtLogin.toggleTitle}</strong>
            <span>{t.startAtLogin.description}</span>
          </span>
          <input
            type="checkbox"
            data-testid="start-at-login"
            checked={state.startAtLogin}
            onChange={(event) => {
              const input = event.currentTarget as HTMLInputElement;
              const wanted = input.checked;
              // The box shows the setting, not the click, until the entry is written.
              input.checked = state.startAtLogin;
              void controller.setStartAtLogin(wanted);
            }}
          />
        </label>
      </Panel>

      <Panel title={t.formatTitle} aside={ModeTable[state.language][state.dictationMode].preview}>
        <div class="option-grid option-grid-3 mode-grid">
          {SELECTABLE_MODE_KEYS.map((key) => (
            <OptionCard
              key={key}
              testId={`mode-${key}`}
              active={state.dictationMode === key}
              disabled={dictating}
              title={ModeTable[state.language][key].label}
              description={ModeTable[state.language][key].description}
              onSelect={() => controller.setMode(key)}
            />
          ))}
        </div>
      </Panel>

      <Panel title={t.performanceTitle} aside={t.local}>
        <div class="option-grid option-grid-3 preset-grid">
          {PRESET_KEYS.map((key) => {
            const preset = PresetTable[state.language][key];
            const modelKey: ModelKey = preset.modelMode;
            const available = !state.statusesLoaded || isModelUsable(statusFor(state.modelStatuses, modelKey));
            const sizeLine = `${modelDisplayName(modelKey)} · ${formatBytes(modelSize(state.modelStatuses, modelKey))}`;
            return (
              <OptionCard
                key={key}
                testId={`preset-${key}`}
                active={state.preset === key}
                disabled={dictating || !available}
                title={preset.label}
                description={preset.description}
                meta={available ? sizeLine : `${sizeLine} · ${t.models.needsDownload}`}
                tooltip={available ? undefined : sizeLine}
                onSelect={() => controller.setPreset(key)}
              />
            );
          })}
        </div>
      </Panel>

      <Panel title={t.models.title} aside={`${usableCount}/4 ${t.models.readyCount}`} class="models-panel">
        {state.modelError && <div class="notice notice-attention">{t.models.failed}</div>}
        {!state.statusesLoaded ? (
          <div class="empty-state">
            <strong>{t.models.checkingTitle}</strong>
            <span>{t.models.checkingDescription}</span>
          </div>
        ) : (
          <ul class="model-list">
            {MODEL_KEYS.map((key) => {
              const status = statusFor(state.modelStatuses, key);
              const badge = modelBadge(t, status, !!state.downloadProgress[key]);
              return (
                <li key={key} class="model-row">
                  <span class="model-name">{modelName(state.modelStatuses, key)}</span>
                  <span class="model-size">{formatBytes(modelSize(state.modelStatuses, key))}</span>
                  <span class={`badge model-status-${badge.cls}`}>{badge.text}</span>
                </li>
              );
            })}
          </ul>
        )}
      </Panel>

      <Panel
        title={t.permissions.title}
        aside={
          <button
            type="button"
            class="button button-small"
            disabled={dictating}
            onClick={() => void controller.refreshPermissions()}
          >
            {t.permissions.refresh}
          </button>
        }
      >
        <div class="option-grid option-grid-3 permission-grid">
          {permissionCards.map((card) => (
            <div key={card.title} class={`permission-card permission-${permissionClass(card.badge)}`}>
              <div class="permission-head">
                <strong>{card.title}</strong>
                <span class={`badge badge-${permissionClass(card.badge)}`}>{card.badge}</span>
              </div>
              <p>{card.detail}</p>
            </div>
          ))}
        </div>
        {state.permissionError && <div class="error-area">{state.permissionError}</div>}
      </Panel>

      <Panel title={t.updates.title} aside={`${t.updates.version} ${state.appVersion || "..."}`}>
        <p class="notice-line">{state.updateStatusText}</p>
        {/* Checking and installing updates arrives with the updater work. */}
        <button type="button" class="button" disabled>
          {t.updates.check}
        </button>
      </Panel>
    </div>
  );
}
