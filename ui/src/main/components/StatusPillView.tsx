import { TextTable } from "../../i18n/texts";
import { statusPill } from "../../domain/readiness";
import type { MainState } from "../types";

/** The dictation state, or while idle whether a dictation could start at all. Announced when it changes. */
export function StatusPillView({ state, testId }: { state: MainState; testId?: string }) {
  const pill = statusPill(state.dictation, state, TextTable[state.language]);
  return (
    <span class={`status-pill status-${pill.cls}`} role="status" data-testid={testId}>
      <span class="status-dot" aria-hidden="true" />
      {pill.text}
    </span>
  );
}
