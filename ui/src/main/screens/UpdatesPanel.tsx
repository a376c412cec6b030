import { TextTable } from "../../i18n/texts";
import type { MainController } from "../controller";
import { updateNotice } from "../updates";
import { useControllerState } from "../useController";

/** The inside of the updates panel: notice, Check button, progress and error. */
export function UpdatesPanelBody({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const t = TextTable[state.language].updates;
  const panel = state.update;
  const percent = panel.progressPercent;
  return (
    <div class="updates-body">
      <p class="notice-line" data-testid="update-status">
        {updateNotice(panel)}
      </p>
      <button
        type="button"
        class="button"
        data-testid="update-check"
        disabled={panel.checking || state.dictation !== "idle"}
        onClick={() => void controller.checkForUpdates()}
      >
        {panel.checking ? t.checkingButton : t.check}
      </button>
      {panel.progressText && (
        <div class="update-progress" data-testid="update-progress">
          <div
            class={`update-progress-track${percent === null ? " update-progress-indeterminate" : ""}`}
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent ?? undefined}
          >
            <div class="update-progress-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
          </div>
          <span class="update-progress-text">{panel.progressText}</span>
        </div>
      )}
      {panel.error && (
        <div class="error-area update-error" role="alert" data-testid="update-error">
          {panel.error}
        </div>
      )}
    </div>
  );
}
