// The Settings' editor of the user's words. Every change is sent to the core
// at once, with only the list it changed, and the core's answer (the lists
// as saved, with what it set aside) replaces what is on screen. Saves go one
// after another, so a quick second change never lands before the first.
import { errorText, invoke } from "../shell";
import {
  EMPTY_USER_WORDS,
  moveItem,
  readUserWords,
  vocabularyFromText,
  withApp,
  type AppMode,
  type ReplacementRule,
  type UserWords,
} from "../domain/userWords";
import type { ModeKey } from "../domain/presets";
import type { MainState } from "./types";

export interface UserWordsHost {
  readonly state: MainState;
  set(patch: Partial<MainState>): void;
}

type ListKey = "vocabulary" | "replacements" | "appModes" | "setAside";

export class UserWordsEditor {
  private queue: Promise<void> = Promise.resolve();

  constructor(private readonly host: UserWordsHost) {}

  private get words(): UserWords {
    return this.host.state.userWords;
  }

  async load(): Promise<void> {
    try {
      const answer = await invoke<unknown>("load_user_words");
      this.host.set({ userWords: readUserWords(answer), userWordsLoaded: true, userWordsError: "" });
    } catch (error) {
      // The file could not be read: nothing is written over it from here
      // until it can.
      this.host.set({ userWords: EMPTY_USER_WORDS, userWordsLoaded: false, userWordsError: errorText(error) });
    }
  }

  /** Shows the change at once and saves it; the core's answer then stands. */
  private save<K extends ListKey>(key: K, value: UserWords[K]): Promise<void> {
    if (!this.host.state.userWordsLoaded) return Promise.resolve();
    this.host.set({ userWords: { ...this.words, [key]: value }, userWordsNotice: null });
    const step = this.queue.then(async () => {
      try {
        const answer = await invoke<unknown>("save_user_words", { [key]: value });
        this.host.set({ userWords: readUserWords(answer), userWordsError: "" });
      } catch (error) {
        // What is on screen goes back to what the file holds, and the
        // failure stays in view.
        await this.load();
        this.host.set({ userWordsError: errorText(error) });
      }
    });
    this.queue = step;
    return step;
  }

  setVocabularyText(text: string): Promise<void> {
    return this.save("vocabulary", vocabularyFromText(text));
  }

  addReplacement(spoken: string, written: string): Promise<void> {
    if (spoken.trim().length === 0) return Promise.resolve();
    const rule: ReplacementRule = { spoken: spoken.trim(), written: written.trim(), exactCase: false, wholeWords: true };
    return this.save("replacements", [...this.words.replacements, rule]);
  }

  editReplacement(index: number, change: Partial<ReplacementRule>): Promise<void> {
    const rules = this.words.replacements;
    if (index < 0 || index >= rules.length) return Promise.resolve();
    return this.save(
      "replacements",
      rules.map((rule, at) => (at === index ? { ...rule, ...change } : rule)),
    );
  }

  removeReplacement(index: number): Promise<void> {
    return this.save(
      "replacements",
      this.words.replacements.filter((_, at) => at !== index),
    );
  }

  moveReplacement(index: number, by: number): Promise<void> {
    return this.save("replacements", moveItem(this.words.replacements, index, by));
  }

  /** The application last dictated into joins the list, with the global mode until the user picks another. */
  addLastTarget(): Promise<void> {
    const target = this.host.state.lastPasteTarget;
    if (!target) return Promise.resolve();
    return this.save("appModes", withApp(this.words.appModes, target.appId, target.appName, this.host.state.dictationMode));
  }

  setAppMode(appId: string, mode: ModeKey): Promise<void> {
    const apps: AppMode[] = this.words.appModes.map((app) => (app.appId === appId ? { ...app, mode } : app));
    return this.save("appModes", apps);
  }

  removeApp(appId: string): Promise<void> {
    return this.save(
      "appModes",
      this.words.appModes.filter((app) => app.appId !== appId),
    );
  }

  dismissError(): void {
    this.host.set({ userWordsError: "" });
  }

  /** The entries the core kept aside are let go: the user has seen them. */
  dismissSetAside(): Promise<void> {
    return this.save("setAside", []);
  }

  async importReplacements(text: string): Promise<void> {
    if (!this.host.state.userWordsLoaded) return;
    await this.queue;
    try {
      const answer = await invoke<{ added?: unknown; problems?: unknown }>("import_replacements", { text });
      const problems = Array.isArray(answer?.problems)
        ? answer.problems
            .filter((problem): problem is { line: number; code?: unknown; reason?: unknown } => typeof problem?.line === "number")
            .map((problem) => ({ line: problem.line, code: String(problem.code ?? ""), reason: String(problem.reason ?? "") }))
        : [];
      this.host.set({
        userWords: readUserWords(answer),
        userWordsError: "",
        userWordsNotice: { kind: "imported", added: typeof answer?.added === "number" ? answer.added : 0, problems },
      });
    } catch (error) {
      this.host.set({ userWordsError: errorText(error), userWordsNotice: null });
    }
  }

  async exportReplacements(): Promise<void> {
    await this.queue;
    try {
      const answer = await invoke<{ path?: unknown }>("export_replacements", { toFile: true });
      this.host.set({
        userWordsError: "",
        userWordsNotice: { kind: "exported", path: typeof answer?.path === "string" ? answer.path : "" },
      });
    } catch (error) {
      this.host.set({ userWordsError: errorText(error), userWordsNotice: null });
    }
  }
}
