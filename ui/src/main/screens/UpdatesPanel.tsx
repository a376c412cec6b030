import { TextTable } from "../../i18n/texts";
import type { MainController } from "../controller";
import { canCheckForUpdates, updateNotice, updateProgress } from "../updates";
import { useControllerState } from "../useController";
import { ErrorBox } from "../components/ErrorBox";
import { InlineText } from "../components/InlineText";
import { Icon } from "../components/Icon";
import { RefreshCw } from "lucide-preact";

/**
 * The inside of the updates panel: the state of a check and its button,
 * progress and error; or, where a check could only fail, why there is none.
 */
export function UpdatesPanelBody({ controller }: { controller: MainController }) {
  const state = useControllerState(controller);
  const t = TextTable[state.language].updates;
  const panel = state.update;
  if (!canCheckForUpdates(panel.source)) {
    const source = panel.source as keyof typeof t.source;
    return (
      <div class="updates-body">
        <p class="notice-line" data-testid="update-status">
          <InlineText text={t.source[source]} />
        </p>
      </div>
    );
  }
  const progress = updateProgress(panel, state.language);
  return (
    <div class="updates-body">
      {/* A failure is said once, in its box. */}
      {!panel.error && (
        <p class="notice-line" data-testid="update-status">
          {updateNotice(panel, state.language)}
        </p>
      )}
      {panel.error && (
        <ErrorBox
          text={panel.error}
          language={state.language}
          testId="update-error"
          onDismiss={() => controller.dismissError("update")}
        />
      )}
      <button
        type="button"
        class="button"
        data-testid="update-check"
        disabled={panel.checking || state.dictation !== "idle"}
        onClick={() => void controller.checkForUpdates()}
      >
        <Icon icon={RefreshCw} />
        {panel.checking ? t.checkingButton : t.check}
      </button>
      {progress && (
        <div class="update-progress" data-testid="update-progress">
          <div
            class={`update-progress-track${progress.percent === null ? " update-progress-indeterminate" : ""}`}
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress.percent ?? undefined}
            aria-valuetext={progress.text}
          >
            <div class="update-progress-fill" style={progress.percent === null ? undefined : { width: `${progress.percent}%` }} />
          </div>
          <span class="update-progress-text">{progress.text}</span>
        </div>
      )}
    </div>
  );
}
