// Settings: the vocabulary, the replacements and the format per application.
import { useEffect, useRef, useState } from "preact/hooks";
import { ArrowDown, ArrowUp, FileDown, FileUp, Plus, Trash2 } from "lucide-preact";
import { fillTemplate, TextTable, type Texts } from "../../i18n/texts";
import { formatCount } from "../../i18n/format";
import { MODE_KEYS, ModeTable, type ModeKey } from "../../domain/presets";
import { vocabularyFromText, vocabularyText, type SetAsideEntry } from "../../domain/userWords";
import type { MainController } from "../controller";
import type { MainState } from "../types";
import { Panel } from "../components/Panel";
import { ErrorBox } from "../components/ErrorBox";
import { Icon } from "../components/Icon";

const valueOf = (event: Event) => (event.currentTarget as HTMLInputElement).value;
const checkedOf = (event: Event) => (event.currentTarget as HTMLInputElement).checked;

function problemText(t: Texts, code: string, reason: string): string {
  const known = t.userWords.entryProblems as Record<string, string>;
  return known[code] ?? reason;
}

function setAsideText(t: Texts, entry: SetAsideEntry): string {
  const lists = t.userWords.setAsideLists as Record<string, string>;
  return fillTemplate(t.userWords.setAsideEntry, {
    list: lists[entry.list] ?? entry.list,
    position: entry.position ?? "—",
    reason: problemText(t, entry.code, entry.reason),
  });
}

function VocabularyPanel({ controller, state, disabled }: { controller: MainController; state: MainState; disabled: boolean }) {
  const t = TextTable[state.language];
  const stored = vocabularyText(state.userWords.vocabulary);
  const [draft, setDraft] = useState(stored);
  // What the core saved (or another window changed) replaces the draft
  // unless the user is in the middle of editing it.
  const edited = useRef(false);
  useEffect(() => {
    if (!edited.current) setDraft(stored);
  }, [stored]);
  const count = state.userWords.vocabulary.length;
  const changed = vocabularyText(vocabularyFromText(draft)) !== stored;
  return (
    <Panel
      id="vocabulary-panel"
      title={t.userWords.vocabularyTitle}
      aside={formatCount(state.language, count, t.userWords.vocabularyCount)}
    >
      <span class="setting-description">{t.userWords.vocabularyDescription}</span>
      <textarea
        class="transcript-box words-box"
        rows={5}
        data-testid="vocabulary"
        aria-label={t.userWords.vocabularyLabel}
        spellcheck={false}
        value={draft}
        disabled={disabled}
        onInput={(event) => {
          edited.current = true;
          setDraft((event.currentTarget as HTMLTextAreaElement).value);
        }}
      />
      <div class="result-actions">
        <button
          type="button"
          class="button button-small"
          data-testid="vocabulary-save"
          disabled={disabled || !changed}
          onClick={() => {
            edited.current = false;
            void controller.words.setVocabularyText(draft);
          }}
        >
          {t.userWords.save}
        </button>
      </div>
      {state.vocabularyLeftOut.length > 0 && (
        <p class="note words-warning" data-testid="vocabulary-left-out">
          {fillTemplate(t.userWords.leftOut, { words: state.vocabularyLeftOut.join(", ") })}
        </p>
      )}
    </Panel>
  );
}

function ReplacementsPanel({ controller, state, disabled }: { controller: MainController; state: MainState; disabled: boolean }) {
  const t = TextTable[state.language];
  const rules = state.userWords.replacements;
  const [spoken, setSpoken] = useState("");
  const [written, setWritten] = useState("");
  const fileInput = useRef<HTMLInputElement>(null);
  const notice = state.userWordsNotice;
  const add = () => {
    if (spoken.trim().length === 0) return;
    void controller.words.addReplacement(spoken, written);
    setSpoken("");
    setWritten("");
  };
  return (
    <Panel id="replacements-panel" title={t.userWords.replacementsTitle} aside={String(rules.length)}>
      <span class="setting-description">{t.userWords.replacementsDescription}</span>
      {rules.length === 0 ? (
        <p class="note">{t.userWords.noReplacements}</p>
      ) : (
        <ol class="words-list" data-testid="replacements">
          {rules.map((rule, index) => (
            // The place is the key: rows are edited in place and moved by the buttons.
            <li key={`${index}:${rule.spoken}`} class="replacement-row" data-testid="replacement">
              <input
                class="words-input"
                aria-label={`${t.userWords.spoken} ${index + 1}`}
                value={rule.spoken}
                disabled={disabled}
                onChange={(event) => {
                  const value = valueOf(event).trim();
                  if (value.length > 0) void controller.words.editReplacement(index, { spoken: value });
                }}
              />
              <span class="words-arrow" aria-hidden="true">
                →
              </span>
              <input
                class="words-input"
                aria-label={`${t.userWords.written} ${index + 1}`}
                placeholder={t.userWords.removes}
                value={rule.written}
                disabled={disabled}
                onChange={(event) => void controller.words.editReplacement(index, { written: valueOf(event).trim() })}
              />
              <span class="words-row-actions">
                <button
                  type="button"
                  class="button button-small button-ghost"
                  title={t.userWords.moveUp}
                  aria-label={`${t.userWords.moveUp}: ${rule.spoken}`}
                  disabled={disabled || index === 0}
                  onClick={() => void controller.words.moveReplacement(index, -1)}
                >
                  <Icon icon={ArrowUp} />
                </button>
                <button
                  type="button"
                  class="button button-small button-ghost"
                  title={t.userWords.moveDown}
                  aria-label={`${t.userWords.moveDown}: ${rule.spoken}`}
                  disabled={disabled || index === rules.length - 1}
                  onClick={() => void controller.words.moveReplacement(index, 1)}
                >
                  <Icon icon={ArrowDown} />
                </button>
                <button
                  type="button"
                  class="button button-small button-ghost"
                  title={t.userWords.remove}
                  aria-label={`${t.userWords.remove}: ${rule.spoken}`}
                  disabled={disabled}
                  onClick={() => void controller.words.removeReplacement(index)}
                >
                  <Icon icon={Trash2} />
                </button>
              </span>
              <div class="words-options">
                <label class="words-check">
                  <input
                    type="checkbox"
                    role="switch"
                    class="switch"
                    checked={rule.exactCase}
                    disabled={disabled}
                    onChange={(event) => void controller.words.editReplacement(index, { exactCase: checkedOf(event) })}
                  />
                  {t.userWords.exactCase}
                </label>
                <label class="words-check">
                  <input
                    type="checkbox"
                    role="switch"
                    class="switch"
                    checked={!rule.wholeWords}
                    disabled={disabled}
                    onChange={(event) => void controller.words.editReplacement(index, { wholeWords: !checkedOf(event) })}
                  />
                  {t.userWords.insideWords}
                </label>
              </div>
            </li>
          ))}
        </ol>
      )}
      <form
        class="replacement-new"
        onSubmit={(event) => {
          event.preventDefault();
          add();
        }}
      >
        <label class="field">
          {t.userWords.spoken}
          <input data-testid="replacement-spoken" value={spoken} disabled={disabled} onInput={(event) => setSpoken(valueOf(event))} />
        </label>
        <label class="field">
          {t.userWords.written}
          <input data-testid="replacement-written" value={written} disabled={disabled} onInput={(event) => setWritten(valueOf(event))} />
        </label>
        <button type="submit" class="button button-small" data-testid="replacement-add" disabled={disabled || spoken.trim().length === 0}>
          <Icon icon={Plus} />
          {t.userWords.add}
        </button>
      </form>
      <div class="result-actions">
        <button
          type="button"
          class="button button-small"
          data-testid="replacements-import"
          disabled={disabled || !state.userWordsLoaded}
          onClick={() => fileInput.current?.click()}
        >
          <Icon icon={FileUp} />
          {t.userWords.importFile}
        </button>
        <button
          type="button"
          class="button button-small"
          data-testid="replacements-export"
          disabled={disabled || rules.length === 0}
          onClick={() => void controller.words.exportReplacements()}
        >
          <Icon icon={FileDown} />
          {t.userWords.exportFile}
        </button>
        <span class="setting-description">{t.userWords.fileHint}</span>
        <input
          ref={fileInput}
          type="file"
          accept=".txt,text/plain"
          hidden
          onChange={async (event) => {
            const input = event.currentTarget as HTMLInputElement;
            const file = input.files?.[0];
            input.value = "";
            if (file) void controller.words.importReplacements(await file.text());
          }}
        />
      </div>
      {notice && (
        <div class="note" data-testid="replacements-notice" role="status">
          {notice.kind === "exported" ? (
            <p>{fillTemplate(t.userWords.exported, { path: notice.path })}</p>
          ) : (
            <>
              <p>{fillTemplate(t.userWords.imported, { count: notice.added })}</p>
              {notice.problems.map((problem) => (
                <p key={problem.line}>
                  {fillTemplate(t.userWords.importProblem, { line: problem.line, reason: problemText(t, problem.code, problem.reason) })}
                </p>
              ))}
            </>
          )}
        </div>
      )}
    </Panel>
  );
}

function AppModesPanel({ controller, state, disabled }: { controller: MainController; state: MainState; disabled: boolean }) {
  const t = TextTable[state.language];
  const apps = state.userWords.appModes;
  const target = state.lastPasteTarget;
  const listed = target !== null && apps.some((app) => app.appId === target.appId);
  return (
    <Panel id="app-modes-panel" title={t.userWords.appsTitle} aside={ModeTable[state.language][state.dictationMode].label}>
      <span class="setting-description">{t.userWords.appsDescription}</span>
      {apps.length === 0 ? (
        <p class="note">{t.userWords.noApps}</p>
      ) : (
        <ul class="words-list" data-testid="app-modes">
          {apps.map((app) => {
            const name = app.appName || app.appId;
            return (
              <li key={app.appId} class="app-mode-row" data-testid="app-mode">
                <span class="app-mode-name">
                  <strong>{name}</strong>
                  <span class="setting-description">{app.appId}</span>
                </span>
                <select
                  class="words-select"
                  aria-label={fillTemplate(t.userWords.appModeLabel, { app: name })}
                  value={app.mode}
                  disabled={disabled}
                  onChange={(event) => void controller.words.setAppMode(app.appId, valueOf(event) as ModeKey)}
                >
                  {MODE_KEYS.map((mode) => (
                    <option key={mode} value={mode}>
                      {ModeTable[state.language][mode].label}
                    </option>
                  ))}
                </select>
                <button
                  type="button"
                  class="button button-small button-ghost"
                  title={t.userWords.remove}
                  aria-label={`${t.userWords.remove}: ${name}`}
                  disabled={disabled}
                  onClick={() => void controller.words.removeApp(app.appId)}
                >
                  <Icon icon={Trash2} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div class="result-actions">
        <button
          type="button"
          class="button button-small"
          data-testid="app-mode-add"
          disabled={disabled || target === null || listed || !state.userWordsLoaded}
          onClick={() => void controller.words.addLastTarget()}
        >
          <Icon icon={Plus} />
          {target ? fillTemplate(t.userWords.addCurrentAppNamed, { app: target.appName }) : t.userWords.addCurrentApp}
        </button>
        {target === null && <span class="setting-description">{t.userWords.noTargetYet}</span>}
      </div>
    </Panel>
  );
}

export function UserWordsPanels({ controller, state }: { controller: MainController; state: MainState }) {
  const t = TextTable[state.language];
  const disabled = state.dictation !== "idle" || !state.userWordsLoaded;
  const setAside = state.userWords.setAside;
  return (
    <>
      {state.userWordsError && (
        <ErrorBox
          text={state.userWordsLoaded ? state.userWordsError : `${t.userWords.loadFailed}\n\n${state.userWordsError}`}
          language={state.language}
          onDismiss={() => controller.words.dismissError()}
        />
      )}
      {setAside.length > 0 && (
        <div class="card words-set-aside" data-testid="words-set-aside" role="status">
          <p>{t.userWords.setAsideTitle}</p>
          <ul>
            {setAside.map((entry, index) => (
              <li key={index}>{setAsideText(t, entry)}</li>
            ))}
          </ul>
          <button type="button" class="button button-small" disabled={disabled} onClick={() => void controller.words.dismissSetAside()}>
            {t.userWords.dismissSetAside}
          </button>
        </div>
      )}
      <VocabularyPanel controller={controller} state={state} disabled={disabled} />
      <ReplacementsPanel controller={controller} state={state} disabled={disabled} />
      <AppModesPanel controller={controller} state={state} disabled={disabled} />
    </>
  );
}
