import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MainController } from "../src/main/controller";
import { BasePrompt } from "../src/domain/presets";
import { moveItem, readUserWords, vocabularyFromText, type UserWords } from "../src/domain/userWords";
import type { StubControl } from "../testing/stubBridge.js";
import { installStubBridge, PERMISSIONS_GRANTED, removeStubBridge, statuses, STORED_STATE } from "./support";

let control: StubControl;
let controller: MainController;

const settle = () => vi.advanceTimersByTimeAsync(0);
const invoked = (name: string) => control.callsOf("invoke", name);

const XTERM = { target_app: "XTerm", target_bundle_id: "debian-xterm" };

/** The core's side of the words: save_user_words replaces the lists it is given and answers all four. */
function wordsCore(initial: Partial<UserWords> = {}) {
  const words: UserWords = { vocabulary: [], replacements: [], appModes: [], setAside: [], ...initial };
  return {
    words,
    responses: {
      load_user_words: () => ({ value: structuredClone(words) }),
      save_user_words: (args: Partial<UserWords>) => {
        Object.assign(words, structuredClone(args));
        return { value: structuredClone(words) };
      },
    },
  };
}

async function startApp(responses: Record<string, unknown> = {}) {
  control = installStubBridge({
    responses: {
      load_internal_config: { value: { analyticsDisabled: false } },
      load_app_state: { value: STORED_STATE },
      model_statuses: { value: statuses(["quality"]) },
      permission_status: { value: PERMISSIONS_GRANTED },
      ...responses,
    },
  });
  controller = new MainController({ languages: ["en-US"] });
  await controller.start();
}

async function dictate() {
  control.press("Control+Space");
  await settle();
  control.press("Control+Space");
  await settle();
  await vi.advanceTimersByTimeAsync(80);
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-15T10:00:00Z"));
});

afterEach(() => {
  controller?.dispose();
  removeStubBridge();
  vi.useRealTimers();
});

describe("the core's answers", () => {
  it("keeps the usable entries of a reply and defaults the options as the core does", () => {
    expect(
      readUserWords({
        vocabulary: ["Dorvel", 7, "Оксана"],
        replacements: [
          { spoken: "дорвел", written: "Dorvel" },
          { spoken: "um", written: "", exactCase: true, wholeWords: false },
          { spoken: "no written side" },
        ],
        appModes: [
          { appId: "debian-xterm", appName: "XTerm", mode: "raw" },
          { appId: "org.gnome.Evolution", mode: "letter" },
        ],
        setAside: [{ list: "vocabulary", position: 2, code: "not-text", reason: "it is not a text" }],
      }),
    ).toEqual({
      vocabulary: ["Dorvel", "Оксана"],
      replacements: [
        { spoken: "дорвел", written: "Dorvel", exactCase: false, wholeWords: true },
        { spoken: "um", written: "", exactCase: true, wholeWords: false },
      ],
      appModes: [{ appId: "debian-xterm", appName: "XTerm", mode: "raw" }],
      setAside: [{ list: "vocabulary", position: 2, code: "not-text", reason: "it is not a text" }],
    });
    expect(readUserWords(null)).toEqual({ vocabulary: [], replacements: [], appModes: [], setAside: [] });
  });

  it.each([
    ["one a line, trimmed, blanks gone", "Dorvel\n  Оксана  \n\n", ["Dorvel", "Оксана"]],
    ["commas separate too", "GitHub, pull  request,Kyiv", ["GitHub", "pull request", "Kyiv"]],
    ["a repeat in another case is written once", "Dorvel\nDORVEL\nдорвел\nДорвел", ["Dorvel", "дорвел"]],
  ])("vocabulary text: %s", (_, text, words) => {
    expect(vocabularyFromText(text)).toEqual(words);
  });

  it.each([
    [1, -1, ["b", "a", "c"]],
    [1, 1, ["a", "c", "b"]],
    [0, -1, ["a", "b", "c"]],
    [2, 1, ["a", "b", "c"]],
  ])("moving item %i by %i", (index, by, result) => {
    expect(moveItem(["a", "b", "c"], index, by)).toEqual(result);
  });
});

describe("a dictation with the user's words", () => {
  it("uses the mode chosen for the target: its prompt for the stop and its formatting, and names the left-out words", async () => {
    await startApp({
      ...wordsCore().responses,
      start_recording: { value: { sample_rate: 16000, channels: 1, ...XTERM, dictation_mode: "raw" } },
      stop_recording_and_transcribe: {
        value: {
          transcript: "  ls  -la in Dorvel ",
          heard: "ls -la in дорвел",
          command: "c",
          duration_ms: 5,
          audio_path: "",
          ...XTERM,
          vocabulary_left_out: ["Оксана"],
          dictation_mode: "raw",
        },
      },
    });
    await dictate();
    expect(invoked("stop_recording_and_transcribe")[0].args.prompt).toBe(
      `${BasePrompt.en} Transcribe the spoken text as literally as possible.`,
    );
    // Raw: trimmed, neither a capital nor a full stop added, as the global "clean" would.
    expect(controller.state.transcriptText).toBe("ls  -la in Dorvel");
    expect(invoked("paste_text_to_app")[0].args.text).toBe("ls  -la in Dorvel");
    expect(controller.state.vocabularyLeftOut).toEqual(["Оксана"]);
    expect(controller.state.lastPasteTarget).toEqual({ appId: "debian-xterm", appName: "XTerm" });
  });

  it("without a mode for the target, the global one formats it", async () => {
    await startApp({
      start_recording: { value: { sample_rate: 16000, channels: 1, ...XTERM, dictation_mode: null } },
      stop_recording_and_transcribe: {
        value: { transcript: "ls in dorvel", command: "c", duration_ms: 5, audio_path: "", ...XTERM, dictation_mode: null },
      },
    });
    await dictate();
    expect(invoked("stop_recording_and_transcribe")[0].args.prompt).toContain("Transcribe clean English text");
    expect(controller.state.transcriptText).toBe("Ls in dorvel.");
  });

  it("pastes a history entry again through the replacements, or as stored when the core cannot", async () => {
    await startApp({ apply_replacements: [{ value: { text: "Ask Dorvel." } }, { error: "Unknown command: apply_replacements" }] });
    const item = {
      id: 1,
      createdAt: 1,
      text: "Ask дорвел.",
      presetLabel: "Quality",
      durationMs: 1,
      targetApp: "Mousepad",
      targetBundleId: "org.xfce.mousepad",
    };
    await controller.repasteHistoryItem(item);
    await controller.repasteHistoryItem(item);
    expect(invoked("apply_replacements").map((call) => call.args)).toEqual([{ text: "Ask дорвел." }, { text: "Ask дорвел." }]);
    expect(invoked("paste_text_to_app").map((call) => [call.args.text, call.args.targetBundleId, call.args.submitAfterPaste])).toEqual([
      ["Ask Dorvel.", "org.xfce.mousepad", false],
      ["Ask дорвел.", "org.xfce.mousepad", false],
    ]);
  });
});

describe("editing the words in Settings", () => {
  it("saves only the list that changed, in order, and shows what the core saved", async () => {
    const core = wordsCore({ vocabulary: ["Dorvel"] });
    await startApp(core.responses);
    expect(controller.state.userWords.vocabulary).toEqual(["Dorvel"]);

    const words = controller.words;
    // Quick changes, none awaited: each save waits for the one before.
    void words.setVocabularyText("Dorvel\nОксана, Kyiv");
    void words.addReplacement(" дорвел ", " Dorvel ");
    void words.addReplacement("pull request", "PR");
    void words.addReplacement("   ", "ignored");
    void words.moveReplacement(1, -1);
    await words.editReplacement(1, { exactCase: true });
    expect(invoked("save_user_words").map((call) => Object.keys(call.args))).toEqual([
      ["vocabulary"],
      ["replacements"],
      ["replacements"],
      ["replacements"],
      ["replacements"],
    ]);
    expect(core.words.vocabulary).toEqual(["Dorvel", "Оксана", "Kyiv"]);
    expect(core.words.replacements).toEqual([
      { spoken: "pull request", written: "PR", exactCase: false, wholeWords: true },
      { spoken: "дорвел", written: "Dorvel", exactCase: true, wholeWords: true },
    ]);
    expect(controller.state.userWords).toEqual(core.words);

    await words.removeReplacement(0);
    expect(core.words.replacements.map((rule) => rule.spoken)).toEqual(["дорвел"]);
  });

  it("adds the application dictated into with the global mode, once, and changes or removes its mode", async () => {
    const core = wordsCore();
    await startApp({
      ...core.responses,
      start_recording: { value: { sample_rate: 16000, channels: 1, ...XTERM } },
      stop_recording_and_transcribe: { value: { transcript: "x", command: "c", duration_ms: 5, audio_path: "", ...XTERM } },
    });
    await controller.words.addLastTarget();
    expect(invoked("save_user_words")).toHaveLength(0);

    await dictate();
    await controller.words.addLastTarget();
    await controller.words.addLastTarget();
    expect(core.words.appModes).toEqual([{ appId: "debian-xterm", appName: "XTerm", mode: "clean" }]);
    await controller.words.setAppMode("debian-xterm", "raw");
    expect(core.words.appModes[0].mode).toBe("raw");
    await controller.words.removeApp("debian-xterm");
    expect(core.words.appModes).toEqual([]);
  });

  it("writes nothing over words it could not read, and reloads after a failed save", async () => {
    await startApp({ load_user_words: { error: "Failed to parse app state from /d/app-state.json: bad" } });
    expect(controller.state.userWordsError).toContain("Failed to parse app state");
    await controller.words.setVocabularyText("Dorvel");
    expect(invoked("save_user_words")).toHaveLength(0);

    controller.dispose();
    removeStubBridge();
    await startApp({
      load_user_words: { value: { vocabulary: ["Dorvel"] } },
      save_user_words: { error: "Failed to write app state to /d/app-state.json: read-only" },
    });
    await controller.words.setVocabularyText("Dorvel\nОксана");
    expect(controller.state.userWordsError).toContain("read-only");
    expect(controller.state.userWords.vocabulary).toEqual(["Dorvel"]);
    expect(invoked("load_user_words")).toHaveLength(2);
  });

  it("imports a file's text and reports its unusable lines; exports to a file and says where", async () => {
    await startApp({
      ...wordsCore().responses,
      import_replacements: {
        value: {
          vocabulary: [],
          replacements: [{ spoken: "пр", written: "PR" }],
          appModes: [],
          setAside: [],
          added: 1,
          problems: [{ line: 2, code: "no-arrow", reason: "there is no arrow" }],
        },
      },
      export_replacements: { value: { text: "пр => PR\n", path: "/home/u/Downloads/dorvel-replacements.txt" } },
    });
    await controller.words.importReplacements("пр => PR\nbroken\n");
    expect(invoked("import_replacements")[0].args).toEqual({ text: "пр => PR\nbroken\n" });
    expect(controller.state.userWords.replacements).toEqual([{ spoken: "пр", written: "PR", exactCase: false, wholeWords: true }]);
    expect(controller.state.userWordsNotice).toEqual({
      kind: "imported",
      added: 1,
      problems: [{ line: 2, code: "no-arrow", reason: "there is no arrow" }],
    });
    await controller.words.exportReplacements();
    expect(invoked("export_replacements")[0].args).toEqual({ toFile: true });
    expect(controller.state.userWordsNotice).toEqual({ kind: "exported", path: "/home/u/Downloads/dorvel-replacements.txt" });
  });
});
