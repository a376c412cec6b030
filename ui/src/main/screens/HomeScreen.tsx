import { fillTemplate, TextTable } from "../../i18n/texts";
import { formatCount } from "../../i18n/format";
import { countWords, formatElapsed } from "../../domain/dictationText";
import { formatBytes, modelName, modelSize } from "../../domain/models";
import { modeFor, presetFor } from "../../domain/presets";
import { dictationKeyName } from "../../domain/shortcut";
import { InlineText } from "../components/InlineText";
import { ErrorBox } from "../components/ErrorBox";
import { Icon } from "../components/Icon";
import { ClipboardPaste, Copy, Mic, Square, X } from "lucide-preact";
import type { MainController } from "../controller";
import { useControllerState } from "../useController";

export function HomeScreen({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const t = TextTable[state.language];
  const preset = presetFor(state.language, state.preset);
  const mode = modeFor(state.language, state.dictationMode);
  const words = state.history.reduce((sum, item) => sum + countWords(item.text), 0);
  const modelMissing = controller.modelMissing;
  const active = state.dictation === "recording" || state.dictation === "paused";
  const hasText = state.transcriptText.trim().length > 0;
  const keyName = <InlineText text={dictationKeyName(state)} />;

  return (
    <div class="screen home-screen">
      {state.errorText && state.errorPlace === "home" && (
        <ErrorBox
          text={state.errorText}
          language={state.language}
          testId="error-area"
          onDismiss={() => controller.dismissError("general")}
        />
      )}
      <section class="card stats-card" aria-label={t.nav.home}>
        <div class="stat">
          <strong class="stat-value" data-testid="stat-key">
            {keyName}
          </strong>
          <span class="stat-caption">{t.stats.startRecording}</span>
        </div>
        <div class="stat">
          <strong class="stat-value" data-testid="stat-words">
            {words}
          </strong>
          <span class="stat-caption">{t.stats.sessionWords}</span>
        </div>
        <div class="stat">
          <strong class="stat-value" data-testid="stat-history">
            {state.history.length}
          </strong>
          <span class="stat-caption">{t.stats.historyItems}</span>
        </div>
        <div class="stat">
          <strong class="stat-value">{mode.label}</strong>
          <span class="stat-caption">{preset.label}</span>
        </div>
      </section>

      {modelMissing && (
        <section class="notice notice-attention model-notice" data-testid="model-notice">
          <p>
            {fillTemplate(t.modelMissing.notice, {
              preset: preset.label,
              model: modelName(state.modelStatuses, preset.modelMode),
              size: formatBytes(modelSize(state.modelStatuses, preset.modelMode), state.language),
            })}
          </p>
          <button type="button" class="button" onClick={() => controller.openModels()}>
            {t.modelMissing.openModels}
          </button>
        </section>
      )}

      <section class="card dictation-panel">
        <div class="dictation-main">
          <span class={`panel-caption status-text-${state.dictation}`}>{t.status[state.dictation]}</span>
          <div class="timer" data-testid="timer">
            {formatElapsed(state.elapsed)}
          </div>
          <div class="chips">
            <span class="chip" data-testid="key-chip">
              {keyName}
            </span>
            <span class="chip">{mode.label}</span>
            {state.recordingInfo && (
              <span class="chip" data-testid="format-chip">
                {fillTemplate(t.units.audioFormat, {
                  rate: state.recordingInfo.sample_rate,
                  channels: formatCount(state.language, state.recordingInfo.channels, t.units.channels),
                })}
              </span>
            )}
          </div>
        </div>
        <div class="dictation-actions">
          <button
            type="button"
            class="button button-primary"
            data-testid="record"
            disabled={state.dictation !== "idle" || state.starting || modelMissing}
            onClick={() => void controller.startDictation()}
          >
            <Icon icon={Mic} />
            {t.recording.record}
          </button>
          <button
            type="button"
            class="button"
            data-testid="stop"
            disabled={!active}
            onClick={() => void controller.stopAndTranscribe()}
          >
            <Icon icon={Square} />
            {t.recording.stop}
          </button>
          <button
            type="button"
            class="button button-ghost"
            data-testid="cancel"
            disabled={!active}
            onClick={() => void controller.cancelDictation()}
          >
            <Icon icon={X} />
            {t.recording.cancel}
          </button>
        </div>
      </section>

      <section class="card result-panel">
        <header class="panel-header">
          <h2 id="result-title">{t.result.title}</h2>
          <div class="chips">
            <span class="chip">{mode.label}</span>
            <span class="chip">{preset.label}</span>
            {state.lastDurationMs !== null && (
              <span class="chip">{fillTemplate(t.units.milliseconds, { count: state.lastDurationMs })}</span>
            )}
            <span class="live-slot" role="status">
              {state.actionStatus && (
                <span class="chip chip-ready" data-testid="action-status">
                  {t.result[state.actionStatus]}
                </span>
              )}
            </span>
          </div>
        </header>
        <textarea
          class="transcript-box"
          rows={7}
          data-testid="transcript"
          aria-label={t.result.boxLabel}
          placeholder={t.result.placeholder}
          value={state.transcriptText}
          onInput={(event) => controller.setTranscriptText((event.currentTarget as HTMLTextAreaElement).value)}
        />
        <div class="result-actions">
          <button type="button" class="button" disabled={!hasText} onClick={() => void controller.copyText()}>
            <Icon icon={Copy} />
            {t.result.copy}
          </button>
          <button
            type="button"
            class="button"
            disabled={!hasText}
            onClick={() => void controller.pasteText(state.transcriptText, state.lastTargetApp, null, false)}
          >
            <Icon icon={ClipboardPaste} />
            {t.result.paste}
          </button>
        </div>
      </section>
    </div>
  );
}
