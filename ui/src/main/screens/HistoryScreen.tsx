import { fillTemplate, TextTable } from "../../i18n/texts";
import { HISTORY_LIMIT } from "../../domain/appState";
import { formatClockTime } from "../../i18n/format";
import { historyPresetLabel } from "../../domain/presets";
import type { MainController } from "../controller";
import { useControllerState } from "../useController";
import { ErrorBox } from "../components/ErrorBox";
import { Icon } from "../components/Icon";
import { ClipboardPaste, Copy, Trash2 } from "lucide-preact";

export function HistoryScreen({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const t = TextTable[state.language];

  return (
    <div class="screen history-screen">
      <section class="card">
        <header class="panel-header">
          <h2>{t.history.title}</h2>
          <div class="panel-aside">
            <span class="note">{`${state.history.length}/${HISTORY_LIMIT}`}</span>
            <button
              type="button"
              class="button button-small"
              disabled={state.history.length === 0}
              onClick={() => controller.clearHistory()}
            >
              <Icon icon={Trash2} />
              {t.history.clear}
            </button>
          </div>
        </header>
        {state.errorText && state.errorPlace === "history" && (
          <ErrorBox text={state.errorText} language={state.language} onDismiss={() => controller.dismissError("general")} />
        )}
        {state.history.length === 0 ? (
          <div class="empty-state">
            <strong>{t.history.emptyTitle}</strong>
            <span>{t.history.emptyDescription}</span>
            <button type="button" class="button" onClick={() => controller.setSection("home")}>
              {t.history.home}
            </button>
          </div>
        ) : (
          <ul class="history-list">
            {state.history.map((item) => (
              <li key={item.id} class="history-item">
                <div class="history-head">
                  <div class="chips">
                    <span class="chip">{formatClockTime(state.language, item.createdAt)}</span>
                    <span class="chip">{historyPresetLabel(item, state.language)}</span>
                    <span class="chip">{fillTemplate(t.units.milliseconds, { count: item.durationMs })}</span>
                    {item.targetApp && <span class="chip">{item.targetApp}</span>}
                  </div>
                  <div class="history-actions">
                    <button type="button" class="button button-small" onClick={() => void controller.copyText(item.text)}>
                      <Icon icon={Copy} />
                      {t.history.copy}
                    </button>
                    <button
                      type="button"
                      class="button button-small"
                      onClick={() => void controller.repasteHistoryItem(item)}
                    >
                      <Icon icon={ClipboardPaste} />
                      {t.history.paste}
                    </button>
                  </div>
                </div>
                <p class="history-text">{item.text}</p>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
