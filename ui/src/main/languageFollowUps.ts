// What else changes with the language: the base prompt, and texts already on
// screen that were written in the old language. (The shortcut line follows by
// itself: it is worded from the registration whenever the state changes.)
import { TextTable, type Language } from "../i18n/texts";
import { BasePrompt } from "../domain/presets";
import type { MainState } from "./types";

export function languageFollowUps(state: MainState, from: Language, to: Language): Partial<MainState> {
  const before = TextTable[from];
  const after = TextTable[to];
  const patch: Partial<MainState> = { prompt: BasePrompt[to] };
  if (state.update.statusText === before.updates.ready) {
    patch.update = { ...state.update, statusText: after.updates.ready };
  }
  return patch;
}
