import { describe, expect, it } from "vitest";
import { countWords, failureReason, formatElapsed, isNoSpeechError, shortErrorLine } from "../src/domain/dictationText";
import { detectInitialLanguage } from "../src/i18n/detectLanguage";
import { formatBytes, isModelUsable, modelDisplayName, modelExpectedSize, type ModelStatus } from "../src/domain/models";
import { applyStoredState, isValidInstallId, makeInstallId, sanitizeHistory, type PersistedAppState } from "../src/domain/appState";
import { BasePrompt } from "../src/domain/presets";
import { fillTemplate, TextTable } from "../src/i18n/texts";
import { meterBars } from "../src/overlay/levelMeter";
import { readPageFlags } from "../src/flags";

describe("shortErrorLine", () => {
  const sixty = "x".repeat(60);
  it.each([
    ["Microphone is busy\nsecond line", "Microphone is busy"],
    ["   \nnext", "Сталася помилка"],
    ["", "Сталася помилка"],
    ["x".repeat(54), "x".repeat(54)],
    [sixty, `${"x".repeat(51)}...`],
    [`  ${"ї".repeat(55)}  `, `${"ї".repeat(51)}...`],
  ])("%j → %j", (input, expected) => {
    expect(shortErrorLine(input)).toBe(expected);
  });
});

describe("isNoSpeechError and failureReason", () => {
  it.each([
    ["NO_SPEECH: the recording holds no speech", true, "empty_recording"],
    ["RECORDING_TOO_SHORT: 120 ms", true, "empty_recording"],
    ["No speech detected in audio", true, "empty_recording"],
    ["Recording did not capture any samples", true, "empty_recording"],
    ["Recording is too short to transcribe", true, "empty_recording"],
    ["Accessibility is not granted", false, "permission"],
    ["Розпізнавання не завершилось за 600 секунд.", false, "timeout"],
    ["Model file does not exist: /x", false, "model"],
    ["Persistent whisper-server failed", false, "unknown"],
    ["no_speech in lower case", false, "unknown"],
  ])("%j", (text, noSpeech, reason) => {
    expect(isNoSpeechError(text)).toBe(noSpeech);
    expect(failureReason(text)).toBe(reason);
  });
});

describe("countWords and formatElapsed", () => {
  it.each([
    ["", 0],
    ["   \n\t ", 0],
    ["one", 1],
    ["  two   words ", 2],
    ["рядок\nі ще\tтри", 4],
  ])("countWords(%j) = %i", (text, count) => {
    expect(countWords(text)).toBe(count);
  });

  it.each([
    [0, "0:00"],
    [999, "0:00"],
    [7_900, "0:07"],
    [59_999, "0:59"],
    [60_000, "1:00"],
    [750_000, "12:30"],
    [-50, "0:00"],
  ])("formatElapsed(%i) = %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});

describe("detectInitialLanguage", () => {
  it.each([
    [["de-DE", "uk-UA", "en-US"], undefined, "uk"],
    [["fr-FR"], undefined, "en"],
    [["EN-gb", "uk"], undefined, "en"],
    [[], "UK", "uk"],
    [[], undefined, "en"],
    [["ru-RU", "pl"], undefined, "en"],
  ] as const)("%j / %j → %s", (languages, single, expected) => {
    expect(detectInitialLanguage(languages, single)).toBe(expected);
  });
});

describe("model helpers", () => {
  // Decimal units everywhere, as the desktop's file manager counts, in each language's own numbers.
  it.each([
    [0, "0 MB", "0 МБ"],
    [-5, "0 MB", "0 МБ"],
    [Number.NaN, "0 MB", "0 МБ"],
    [Number.POSITIVE_INFINITY, "0 MB", "0 МБ"],
    [13_107_200, "13.1 MB", "13,1 МБ"],
    [574_041_195, "574 MB", "574 МБ"],
    [487_601_967, "488 MB", "488 МБ"],
    [999_600_000, "1000 MB", "1000 МБ"],
    [1_081_140_203, "1.08 GB", "1,08 ГБ"],
    [12_500_000_000, "12.5 GB", "12,5 ГБ"],
  ])("formatBytes(%d) = %s / %s", (bytes, en, uk) => {
    expect(formatBytes(bytes, "en")).toBe(en);
    expect(formatBytes(bytes, "uk")).toBe(uk);
  });

  it("treats unknown keys like the small model", () => {
    expect(modelDisplayName("turbo")).toBe("Whisper Small");
    expect(modelExpectedSize("quality")).toBe(574041195);
  });

  const status = (patch: Partial<ModelStatus>): ModelStatus => ({
    key: "quality",
    label: "Whisper Large v3 Turbo",
    fileName: "ggml-large-v3-turbo-q5_0.bin",
    expectedSizeBytes: 574041195,
    exists: true,
    sizeBytes: 574041195,
    checksumVerified: false,
    checksumValid: true,
    source: "app-data",
    ...patch,
  });
  it.each([
    [undefined, false],
    [status({}), true],
    [status({ exists: false }), false],
    [status({ checksumVerified: true, checksumValid: false }), false],
    [status({ checksumVerified: false, checksumValid: false }), true],
  ])("isModelUsable %#", (record, usable) => {
    expect(isModelUsable(record)).toBe(usable);
  });
});

describe("stored state", () => {
  const item = (text: unknown, extra: Record<string, unknown> = {}) => ({
    id: 1,
    text,
    createdAt: 2,
    presetLabel: "Quality",
    durationMs: 3,
    targetApp: "Editor",
    targetBundleId: "org.editor",
    ...extra,
  });

  it("sanitises the history: drops blanks and non-objects, fills gaps, keeps ten", () => {
    const stored = [
      item(" first "),
      item("   "),
      null,
      "text",
      item(5),
      item("second", { createdAt: "yesterday", id: "x", presetLabel: 7, durationMs: null, targetApp: 1 }),
      ...Array.from({ length: 12 }, (_, index) => item(`more ${index}`)),
    ];
    const history = sanitizeHistory(stored, 999);
    expect(history).toHaveLength(10);
    expect(history[0]).toEqual(item("first"));
    expect(history[1]).toEqual({
      id: 999,
      text: "second",
      createdAt: 999,
      presetLabel: "Якість",
      durationMs: 0,
      targetApp: null,
      targetBundleId: "org.editor",
    });
    expect(history[9].text).toBe("more 7");
    expect(sanitizeHistory({ not: "a list" })).toEqual([]);
  });

  const start: PersistedAppState = {
    preset: "quality",
    dictationMode: "clean",
    language: "en",
    submitAfterPaste: false,
    keepClipboard: false,
    prompt: BasePrompt.en,
    history: [],
    onboardingComplete: false,
    installId: "install-start-0000000000",
    startAtLogin: false,
    showLiveWords: true,
    modelIdleMinutes: null,
  };
  const apply = (stored: unknown) => applyStoredState(stored, start, (language) => BasePrompt[language]);

  it("takes valid stored values and keeps the start values otherwise", () => {
    const applied = apply({
      preset: "cool",
      dictationMode: "bullets",
      language: "uk",
      submitAfterPaste: true,
      keepClipboard: true,
      prompt: "stored prompt is not read back",
      history: [item("one")],
      onboardingComplete: false,
      installId: "5f0c9c1e-0d7d-4c61-a0a4-9a3c2b9f1e77",
      startAtLogin: true,
      showLiveWords: false,
      // Not one the settings offer, but the core's to accept: kept.
      modelIdleMinutes: 30,
    });
    expect(applied).toEqual({
      preset: "cool",
      dictationMode: "bullets",
      language: "uk",
      submitAfterPaste: true,
      keepClipboard: true,
      prompt: BasePrompt.uk,
      history: [item("one")],
      onboardingComplete: true,
      installId: "5f0c9c1e-0d7d-4c61-a0a4-9a3c2b9f1e77",
      startAtLogin: true,
      showLiveWords: false,
      modelIdleMinutes: 30,
    });
    for (const modelIdleMinutes of [0, 1.5, 24 * 60 + 1, "5"]) {
      expect(
        apply({ preset: "turbo", dictationMode: "raw", language: "ru", submitAfterPaste: "yes", keepClipboard: 1, installId: "short", startAtLogin: "yes", showLiveWords: "no", modelIdleMinutes }),
      ).toEqual(start);
    }
    expect(
      apply({ preset: "turbo", dictationMode: "raw", language: "ru", submitAfterPaste: "yes", keepClipboard: 1, installId: "short", startAtLogin: "yes" }),
    ).toEqual(
      start,
    );
  });

  it.each([
    ["5f0c9c1e-0d7d-4c61-a0a4-9a3c2b9f1e77", true],
    ["install-abc-0123456789", true],
    ["x".repeat(15), false],
    ["x".repeat(81), false],
    ["has space in it here", false],
    [42, false],
  ])("isValidInstallId(%j) = %s", (value, valid) => {
    expect(isValidInstallId(value)).toBe(valid);
  });

  it("makes install identifiers that pass its own check", () => {
    expect(isValidInstallId(makeInstallId())).toBe(true);
  });
});

describe("texts", () => {
  it("holds the same keys in both languages", () => {
    const keys = (value: unknown, prefix = ""): string[] =>
      value && typeof value === "object"
        ? Object.entries(value).flatMap(([key, inner]) => keys(inner, `${prefix}${key}.`))
        : [prefix];
    expect(keys(TextTable.uk)).toEqual(keys(TextTable.en));
  });

  it("builds the accelerator into the shortcut texts and fills placeholders", () => {
    expect(TextTable.en.shortcutEnabled).toBe("Control+Space enabled");
    expect(TextTable.uk.desktopShortcutUnavailable).toBe("Control+Space працює лише в застосунку");
    expect(fillTemplate("{a} and {b}, not {c}", { a: 1, b: "two" })).toBe("1 and two, not {c}");
  });
});

describe("level meter and page flags", () => {
  it("sits at 10% in silence and peaks in the centre at full level", () => {
    expect(meterBars(0, true, 3).map((bar) => bar.heightPercent)).toEqual(Array(20).fill(10));
    const full = meterBars(1, true, 0);
    expect(full).toHaveLength(20);
    const shapeOnly = (index: number) => Math.round(10 + 74 * (1 - (Math.abs(index - 9.5) / 9.5) * 0.68));
    expect(shapeOnly(9)).toBe(81);
    expect(shapeOnly(0)).toBe(34);
    full.forEach((bar, index) => expect(Math.abs(bar.heightPercent - shapeOnly(index))).toBeLessThanOrEqual(10));
    expect(full[0].opacity).toBe(1);
    expect(meterBars(5, false, 0)[0]).toEqual({ heightPercent: meterBars(1, false, 0)[0].heightPercent, opacity: 0.22 });
  });

  it.each([
    ["?overlay=voice-meter", { overlay: true, debug: false }],
    ["?debug=1", { overlay: false, debug: true }],
    ["?overlay=other&debug=true", { overlay: false, debug: false }],
    ["", { overlay: false, debug: false }],
  ])("readPageFlags(%j)", (search, flags) => {
    expect(readPageFlags(search)).toEqual(flags);
  });
});
