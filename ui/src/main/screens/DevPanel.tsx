import { DEV_SAMPLES, type MainController } from "../controller";
import { useControllerState } from "../useController";

/** Developer file test, shown with ?debug=1. English only. */
export function DevPanel({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const showDiagnostics = !!(state.lastAudioPath || state.lastTargetApp || state.lastCommand);

  return (
    <section class="card dev-panel" data-testid="dev-panel">
      <header class="panel-header">
        <h2>Dev File Test</h2>
      </header>
      <label class="field">
        <span>Audio file path</span>
        <input
          type="text"
          spellcheck={false}
          value={state.devAudioPath}
          onInput={(event) => controller.setDevAudioPath((event.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <div class="result-actions">
        {DEV_SAMPLES.map((sample) => (
          <button key={sample.path} type="button" class="button button-small" onClick={() => controller.setDevAudioPath(sample.path)}>
            {sample.label}
          </button>
        ))}
      </div>
      <div class="result-actions">
        <button
          type="button"
          class="button button-primary"
          disabled={state.dictation !== "idle" || state.devAudioPath.trim().length === 0}
          onClick={() => void controller.transcribeFile()}
        >
          Transcribe File
        </button>
      </div>
      {showDiagnostics && (
        <details class="diagnostics">
          <summary>Diagnostics</summary>
          <p>{`Last audio: ${state.lastAudioPath}`}</p>
          <p>{`Paste target: ${state.lastTargetApp ?? ""}`}</p>
          <pre>
            <code>{state.lastCommand}</code>
          </pre>
        </details>
      )}
    </section>
  );
}
