// What else changes with the language: the base prompt, and texts already on
// screen that were written in the old language.
import { SHORTCUT_REGISTERING, TextTable, type Language } from "../i18n/texts";
import { BasePrompt } from "../domain/presets";
import type { MainState } from "./types";

export function languageFollowUps(state: MainState, from: Language, to: Language): Partial<MainState> {
  const before = TextTable[from];
  const after = TextTable[to];
  const patch: Partial<MainState> = { prompt: BasePrompt[to] };
  if (state.update.statusText === before.updates.ready) {
    patch.update = { ...state.update, statusText: after.updates.ready };
  }
  const status = state.shortcutStatus;
  if (status === SHORTCUT_REGISTERING[from]) patch.shortcutStatus = SHORTCUT_REGISTERING[to];
  else if (status === before.shortcutEnabled) patch.shortcutStatus = after.shortcutEnabled;
  else if (status === before.desktopShortcutUnavailable) patch.shortcutStatus = after.desktopShortcutUnavailable;
  else if (status.startsWith(before.shortcutUnavailable)) {
    patch.shortcutStatus = after.shortcutUnavailable + status.slice(before.shortcutUnavailable.length);
  }
  return patch;
}
