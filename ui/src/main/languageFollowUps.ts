// What else changes with the language: the base prompt. (Texts on screen
// follow by themselves: the state holds keys and numbers, and the shortcut
// line is worded from the registration whenever the state changes.)
import type { Language } from "../i18n/texts";
import { BasePrompt } from "../domain/presets";
import type { MainState } from "./types";

export function languageFollowUps(_state: MainState, _from: Language, to: Language): Partial<MainState> {
  return { prompt: BasePrompt[to] };
}
