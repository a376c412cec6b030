import { useEffect } from "preact/hooks";
import { LANGUAGES, TextTable, fillTemplate } from "../../i18n/texts";
import { DEFAULT_MODEL_IDLE_MINUTES, MODEL_IDLE_CHOICES } from "../../domain/appState";
import { formatBytes, isModelUsable, modelDisplayName, modelSize, statusFor } from "../../domain/models";
import { ModeTable, PRESET_KEYS, PresetTable, SELECTABLE_MODE_KEYS } from "../../domain/presets";
import {
  accessibilityBadge,
  accessibilityCanOpen,
  accessibilityDetail,
  microphoneBadge,
  microphoneDetail,
  permissionClass,
} from "../../domain/permissions";
import { shortcutBadge, shortcutDetail } from "../../domain/shortcut";
import { isShell, productOrigin } from "../../shell";
import type { MainController } from "../controller";
import type { MainState } from "../types";
import { useControllerState } from "../useController";
import { OptionGroup, type Option } from "../components/OptionGroup";
import { Panel } from "../components/Panel";
import { PermissionCard, type PermissionCardProps } from "../components/PermissionCard";
import { ErrorBox } from "../components/ErrorBox";
import { Icon } from "../components/Icon";
import { RefreshCw } from "lucide-preact";
import { ModelsPanel } from "./ModelsPanel";
import { UpdatesPanelBody } from "./UpdatesPanel";
import { UserWordsPanels } from "./UserWordsPanels";

/** One switch of the settings section: a title, what it does, and its value. */
export interface ToggleSetting {
  id: string;
  title: string;
  description: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

function ToggleRow({ setting, disabled }: { setting: ToggleSetting; disabled: boolean }) {
  const titleId = `${setting.id}-title`;
  const descriptionId = `${setting.id}-description`;
  return (
    <label class="toggle-row">
      <span class="toggle-text">
        <strong id={titleId}>{setting.title}</strong>
        <span id={descriptionId}>{setting.description}</span>
      </span>
      <input
        type="checkbox"
        role="switch"
        class="switch"
        data-testid={setting.id}
        aria-labelledby={titleId}
        aria-describedby={descriptionId}
        checked={setting.checked}
        disabled={disabled}
        onChange={(event) => setting.onChange((event.currentTarget as HTMLInputElement).checked)}
      />
    </label>
  );
}

/** The switches of the paste panel; further options of how text is delivered go here. */
function pasteSettings(controller: MainController, state: MainState): ToggleSetting[] {
  const t = TextTable[state.language];
  return [
    {
      id: "submit-after-paste",
      title: t.pasteAutomation.submitTitle,
      description: t.pasteAutomation.submitDescription,
      checked: state.submitAfterPaste,
      onChange: (checked) => controller.setSubmitAfterPaste(checked),
    },
    {
      id: "keep-clipboard",
      title: t.pasteAutomation.keepClipboardTitle,
      description: t.pasteAutomation.keepClipboardDescription,
      checked: state.keepClipboard,
      onChange: (checked) => controller.setKeepClipboard(checked),
    },
  ];
}

// Brings the requested panel into view once it is on screen, once: the
// request is spent then, so coming back to the settings later starts at
// the top with the models list closed.
function useFocusRequest(controller: MainController, state: MainState) {
  const request = state.focusRequest;
  useEffect(() => {
    if (!request) return;
    // After the next frame: the panel may open its list first (the models
    // panel does), and the scroll must reach its grown height.
    const frame = requestAnimationFrame(() => {
      document.getElementById(`${request.panel}-panel`)?.scrollIntoView({ block: "start", behavior: "smooth" });
      controller.focusServed(request.seq);
    });
    return () => cancelAnimationFrame(frame);
  }, [request?.seq]);
}

export function SettingsScreen({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const t = TextTable[state.language];
  const dictating = state.dictation !== "idle";
  const inShell = isShell();
  // A build without the product's origin has nowhere to send usage events.
  const sendsEvents = !inShell || productOrigin() !== null;
  useFocusRequest(controller, state);

  const permissionContext = {
    language: state.language,
    inShell,
    health: state.recordingHealth,
    status: state.permissionStatus,
    capabilities: state.capabilities,
  };
  const openAction = (pane: "microphone" | "accessibility") =>
    inShell ? { label: t.permissions.open, onClick: () => void controller.openPermissionSettings(pane) } : undefined;
  const permissionCards: PermissionCardProps[] = [
    {
      testId: "permission-microphone",
      title: t.permissions.microphoneTitle,
      badge: microphoneBadge(permissionContext),
      detail: microphoneDetail(permissionContext),
      // Nothing to open for a microphone that works.
      action: permissionClass(microphoneBadge(permissionContext)) === "ready" ? undefined : openAction("microphone"),
    },
    {
      testId: "permission-accessibility",
      title: t.permissions.accessibilityTitle,
      badge: accessibilityBadge(permissionContext),
      detail: accessibilityDetail(permissionContext),
      action: accessibilityCanOpen(state.capabilities) ? openAction("accessibility") : undefined,
    },
    {
      testId: "permission-shortcut",
      title: t.permissions.shortcutTitle,
      badge: shortcutBadge(state),
      detail: shortcutDetail(state),
    },
  ];

  const languageOptions: Option<(typeof LANGUAGES)[number]>[] = LANGUAGES.map((code) => ({
    key: code,
    title: t.language.options[code].label,
    description: t.language.options[code].description,
  }));
  // A time set by hand in the file is shown beside the offered ones.
  const idleChoices = [...MODEL_IDLE_CHOICES, state.modelIdleMinutes ?? DEFAULT_MODEL_IDLE_MINUTES]
    .filter((minutes, index, all) => all.indexOf(minutes) === index)
    .sort((a, b) => a - b);
  const idleOptions = idleChoices.map((minutes) => ({
    key: String(minutes),
    title: minutes === 60 ? t.whileSpeaking.hour : fillTemplate(t.whileSpeaking.minutes, { count: minutes }),
    description: "",
  }));
  const modeOptions = SELECTABLE_MODE_KEYS.map((key) => ({
    key,
    title: ModeTable[state.language][key].label,
    description: ModeTable[state.language][key].description,
  }));
  const presetOptions = PRESET_KEYS.map((key) => {
    const preset = PresetTable[state.language][key];
    const available = !state.statusesLoaded || isModelUsable(statusFor(state.modelStatuses, preset.modelMode));
    const sizeLine = `${modelDisplayName(preset.modelMode)} · ${formatBytes(modelSize(state.modelStatuses, preset.modelMode), state.language)}`;
    return {
      key,
      title: preset.label,
      description: preset.description,
      meta: sizeLine,
      warning: available ? undefined : t.models.needsDownload,
      tooltip: available ? undefined : sizeLine,
      disabled: !available,
    };
  });

  return (
    <div class="screen settings-screen">
      {state.errorText && state.errorPlace === "configuration" && (
        <ErrorBox text={state.errorText} language={state.language} onDismiss={() => controller.dismissError("general")} />
      )}

      <Panel id="language-panel" title={t.language.title} aside={t.language.current}>
        <OptionGroup
          labelledBy="language-panel-title"
          testIdPrefix="language"
          class="option-grid-2 language-grid"
          options={languageOptions}
          value={state.language}
          disabled={dictating}
          onSelect={(code) => controller.setLanguage(code)}
        />
      </Panel>

      {/* The switches show their own state: a summary beside the title could only repeat one of them. */}
      <Panel id="paste-panel" title={t.pasteAutomation.title}>
        <div class="toggle-list">
          {pasteSettings(controller, state).map((setting) => (
            <ToggleRow key={setting.id} setting={setting} disabled={dictating} />
          ))}
        </div>
      </Panel>

      <Panel id="speaking-panel" title={t.whileSpeaking.title}>
        <div class="toggle-list">
          <ToggleRow
            setting={{
              id: "show-live-words",
              title: t.whileSpeaking.liveWordsTitle,
              description: t.whileSpeaking.liveWordsDescription,
              checked: state.showLiveWords,
              onChange: (checked) => controller.setShowLiveWords(checked),
            }}
            disabled={dictating}
          />
        </div>
        <div class="setting-block">
          <strong id="model-idle-title">{t.whileSpeaking.idleTitle}</strong>
          <span class="setting-description">{t.whileSpeaking.idleDescription}</span>
          <OptionGroup
            labelledBy="model-idle-title"
            testIdPrefix="model-idle"
            class="option-grid-4 idle-grid"
            options={idleOptions}
            value={String(state.modelIdleMinutes ?? DEFAULT_MODEL_IDLE_MINUTES)}
            disabled={dictating}
            onSelect={(key) => controller.setModelIdleMinutes(Number(key))}
          />
        </div>
      </Panel>

      <Panel id="startup-panel" title={t.startAtLogin.title}>
        <div class="toggle-list">
          <ToggleRow
            setting={{
              id: "start-at-login",
              title: t.startAtLogin.toggleTitle,
              description: t.startAtLogin.description,
              checked: state.startAtLogin,
              // A refused change re-renders the box back to the setting.
              onChange: (checked) => void controller.setStartAtLogin(checked),
            }}
            disabled={dictating}
          />
        </div>
      </Panel>

      <Panel id="format-panel" title={t.formatTitle} aside={ModeTable[state.language][state.dictationMode].label}>
        <OptionGroup
          labelledBy="format-panel-title"
          testIdPrefix="mode"
          class="option-grid-3 mode-grid"
          options={modeOptions}
          value={state.dictationMode}
          disabled={dictating}
          onSelect={(key) => controller.setMode(key)}
        />
      </Panel>

      <UserWordsPanels controller={controller} state={state} />

      <Panel id="performance-panel" title={t.performanceTitle} aside={t.local}>
        <OptionGroup
          labelledBy="performance-panel-title"
          testIdPrefix="preset"
          class="option-grid-3 preset-grid"
          options={presetOptions}
          value={state.preset}
          disabled={dictating}
          onSelect={(key) => controller.setPreset(key)}
        />
      </Panel>

      <ModelsPanel controller={controller} />

      <Panel
        id="permissions-panel"
        title={t.permissions.title}
        aside={
          <button
            type="button"
            class="button button-small"
            disabled={dictating}
            onClick={() => void controller.refreshPermissions()}
          >
            <Icon icon={RefreshCw} />
            {t.permissions.refresh}
          </button>
        }
      >
        <div class="option-grid option-grid-3 permission-grid">
          {permissionCards.map((card) => (
            <PermissionCard key={card.testId} {...card} />
          ))}
        </div>
        {state.permissionError && (
          <ErrorBox
            text={state.permissionError}
            language={state.language}
            onDismiss={() => controller.dismissError("permission")}
          />
        )}
      </Panel>

      <Panel id="privacy-panel" title={t.privacy.title}>
        <div class="toggle-list">
          <ToggleRow
            setting={{
              id: "send-statistics",
              title: t.privacy.analyticsTitle,
              description: sendsEvents ? t.privacy.analyticsDescription : t.privacy.noOrigin,
              checked: sendsEvents && !state.analyticsDisabled,
              onChange: (checked) => void controller.setAnalyticsEnabled(checked),
            }}
            disabled={dictating || !state.configLoaded || !sendsEvents}
          />
        </div>
      </Panel>

      <Panel id="updates-panel" title={t.updates.title} aside={`${t.updates.version} ${state.appVersion || "..."}`}>
        <UpdatesPanelBody controller={controller} />
      </Panel>
    </div>
  );
}
