// The tray belongs to the core, but only the interface knows the language it
// should speak and whether a dictation runs: it says so whenever either
// changes. A core without the command keeps its Ukrainian, idle menu.
import { invoke, isShell } from "../shell";
import type { Language } from "../i18n/texts";
import type { DictationState } from "./types";

export class TrayReporter {
  private last = "";

  report(state: { language: Language; dictation: DictationState; stateLoaded: boolean }): void {
    // The stored language is the one to speak; before it is known the menu waits.
    if (!isShell() || !state.stateLoaded) return;
    const key = `${state.language} ${state.dictation}`;
    if (key === this.last) return;
    this.last = key;
    invoke("set_tray_state", { language: state.language, dictation: state.dictation }).catch(() => {});
  }
}
