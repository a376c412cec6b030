// `dorvel toggle`, `dorvel stop`, `dorvel cancel` and `dorvel pause`, run from
// a key binding of the user's desktop where no application may take a global
// key: the core passes them on to the main window as this event.
import type { CycleEvent } from "./cycle";

export const DICTATION_ACTION_EVENT = "dictation-action";

export type DictationAction = "toggle" | "stop" | "cancel" | "pause";

const EVENTS: Record<DictationAction, CycleEvent> = {
  toggle: { type: "toggle" },
  stop: { type: "stop" },
  cancel: { type: "cancel" },
  // One key pauses and resumes.
  pause: { type: "togglePause" },
};

/** The cycle event of an action's payload, or null for anything else. */
export function dictationActionEvent(payload: unknown): CycleEvent | null {
  if (!payload || typeof payload !== "object") return null;
  const action = (payload as { action?: unknown }).action;
  return typeof action === "string" && Object.prototype.hasOwnProperty.call(EVENTS, action)
    ? EVENTS[action as DictationAction]
    : null;
}
