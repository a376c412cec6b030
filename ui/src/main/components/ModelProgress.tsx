import type { Language } from "../../i18n/texts";
import type { ModelDownloadProgress } from "../../domain/models";
import { progressView } from "../../domain/modelPanel";

/** The bar and the line under an install: determinate when the size is known, with speed and time left. */
export function ModelProgress({
  language,
  progress,
  speed,
}: {
  language: Language;
  progress: ModelDownloadProgress;
  speed?: number;
}) {
  const view = progressView(language, progress, speed);
  return (
    <div class="model-progress" data-testid="model-progress">
      <div
        class={`progress-track${view.percent === null ? " progress-indeterminate" : ""}`}
        data-overflow-ok=""
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={view.percent ?? undefined}
        aria-valuetext={view.text}
      >
        <span class="progress-fill" style={view.percent === null ? undefined : { width: `${view.percent}%` }} />
      </div>
      <span class="progress-text">{view.text}</span>
    </div>
  );
}
