import { describe, expect, it } from "vitest";
import { formatClockTime, formatCount } from "../src/i18n/format";
import { detectPlatform } from "../src/i18n/platform";
import { textTableFor, TextTable } from "../src/i18n/texts";
import { accessibilityDetail, microphoneBadge, microphoneDetail, permissionClass } from "../src/domain/permissions";
import { transcriptionTimeoutText } from "../src/domain/dictationText";
import { describeError } from "../src/i18n/errors";
import { ModeTable, PresetTable } from "../src/domain/presets";
import type { PermissionStatus } from "../src/main/types";

const strings = (value: unknown, path = ""): Array<[string, string]> =>
  typeof value === "string"
    ? [[path, value]]
    : value && typeof value === "object"
      ? Object.entries(value).flatMap(([key, inner]) => strings(inner, path ? `${path}.${key}` : key))
      : [];

describe("numbers agree with their nouns", () => {
  it.each([
    ["uk", 1, "1 секунду"],
    ["uk", 2, "2 секунди"],
    ["uk", 4, "4 секунди"],
    ["uk", 5, "5 секунд"],
    ["uk", 11, "11 секунд"],
    ["uk", 21, "21 секунду"],
    ["uk", 22, "22 секунди"],
    ["uk", 600, "600 секунд"],
    ["en", 1, "1 second"],
    ["en", 3, "3 seconds"],
  ] as const)("%s %i", (language, count, text) => {
    expect(formatCount(language, count, TextTable[language].units.seconds)).toBe(text);
  });

  it("says the paste and transcription limits in agreeing forms", () => {
    expect(transcriptionTimeoutText(600000)).toBe(
      "Розпізнавання не завершилось за 600 секунд. Локальний рушій розпізнавання міг зависнути або ще завантажує модель.",
    );
    expect(transcriptionTimeoutText(3000)).toContain("за 3 секунди.");
  });
});

describe("history times in the interface language", () => {
  // Vitest runs with TZ=UTC (vite.config.ts).
  const afternoon = Date.UTC(2026, 11, 15, 14, 5, 7);
  it.each([
    ["uk", "14:05:07"],
    ["en", "02:05:07 PM"],
  ] as const)("%s", (language, text) => {
    expect(formatClockTime(language, afternoon).replace(/\s/g, " ")).toBe(text);
  });
});

describe("words of the platform", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", "linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)", "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "linux"],
    ["", "linux"],
  ] as const)("%s", (agent, platform) => {
    expect(detectPlatform(agent)).toBe(platform);
  });

  const linux = textTableFor("linux");
  const macos = textTableFor("macos");

  it("keeps the same keys in both languages on both platforms", () => {
    const keys = strings(macos.en).map(([path]) => path);
    for (const table of [macos.uk, linux.en, linux.uk]) expect(strings(table).map(([path]) => path)).toEqual(keys);
  });

  it("never speaks of the Mac, macOS or System Settings off macOS", () => {
    for (const language of ["uk", "en"] as const) {
      const mentions = strings(linux[language]).filter(([, text]) => /\bMac\b|macOS|System Settings|Системн/.test(text));
      expect(mentions).toEqual([]);
    }
    expect(macos.en.models.checkingDescription).toContain("this Mac");
    expect(macos.uk.onboarding.permissionsDescription).toContain("macOS");
  });
});

describe("permission details on Linux", () => {
  const status = (patch: Partial<PermissionStatus>): PermissionStatus => ({
    accessibility_granted: true,
    microphone_available: true,
    microphone_detail: "Dorvel-Test-Microphone: 48000 Hz / 2 ch",
    microphone_permission: "authorized",
    ...patch,
  });
  const context = (language: "uk" | "en", patch: Partial<PermissionStatus> = {}) => ({
    language,
    inShell: true,
    health: "untested" as const,
    status: status(patch),
  });

  it.each([
    ["uk", {}, "Звуковий сервер: підключено. Вхід: Dorvel-Test-Microphone: 48000 Hz / 2 ch"],
    [
      "uk",
      { microphone_permission: "unavailable: Connection refused", microphone_available: false, microphone_detail: "No default input device found" },
      "Звуковий сервер: недоступно. Вхід: типовий пристрій введення не знайдено",
    ],
    ["en", {}, "Sound server: connected. Input: Dorvel-Test-Microphone: 48000 Hz / 2 ch"],
    ["en", { microphone_permission: "unknown(7)" }, "Sound server: unknown(7). Input: Dorvel-Test-Microphone: 48000 Hz / 2 ch"],
  ] as const)("%s %#", (language, patch, text) => {
    expect(microphoneDetail(context(language, patch))).toBe(text);
  });

  it("badges and their card classes in either language", () => {
    expect(microphoneBadge(context("uk", { microphone_permission: "unavailable: x", microphone_available: false }))).toBe(
      "Потрібен доступ",
    );
    expect(permissionClass("Потрібен доступ")).toBe("attention");
    expect(permissionClass("Available")).toBe("ready");
    expect(permissionClass("Лише в застосунку")).toBe("pending");
    expect(accessibilityDetail({ ...context("uk"), inShell: false })).toBe("Керування компʼютером перевіряється в застосунку.");
  });
});

describe("the Ukrainian interface speaks Ukrainian", () => {
  const linux = textTableFor("linux");
  // Names that stay as they are: the product, keys, desktops, models, the
  // language option "English"; commands are set in backticks and skipped.
  const NAMES = new Set([
    "Dorvel", "Control", "Space", "Ctrl", "Esc", "Enter", "V", "GNOME", "KDE", "Plasma", "sway", "X11", "XTEST",
    "Whisper", "Turbo", "English",
  ]);
  const everyText = [
    ...strings(linux.uk),
    ...strings(PresetTable.uk).filter(([path]) => !/modelLabel|modelMode/.test(path)),
    ...strings(ModeTable.uk).filter(([path]) => !path.endsWith("promptHint")),
  ];

  it("has no Latin words but names and commands", () => {
    const foreign = everyText.flatMap(([path, text]) =>
      (text.replace(/`[^`]*`|\{\w+\}/g, "").match(/[A-Za-z][A-Za-z0-9]*/g) ?? [])
        .filter((word) => !NAMES.has(word))
        .map((word) => `${path}: ${word}`),
    );
    expect(foreign).toEqual([]);
  });

  it("has no slang, no clipped words and no Latin units", () => {
    const bad = everyText.filter(([, text]) => /хоткей|скас\.|десктоп|треї|\b[MG]B\b/i.test(text));
    expect(bad).toEqual([]);
  });

  it("puts a mode's name in quotes after a preposition instead of breaking its case", () => {
    const labels = Object.values(PresetTable.uk).map((preset) => preset.label);
    const bare = everyText.filter(([, text]) => labels.some((label) => new RegExp(`(Для|режиму|режимів) ${label}`).test(text)));
    expect(bare).toEqual([]);
  });
});

describe("errors are said in the interface language", () => {
  it.each([
    ["Failed to connect to the sound server: Connection refused", "recordingFailed", "Запис не почався: мікрофон недоступний.", "Recording did not start: no microphone."],
    ["Persistent engine failed:\nthe engine exited", "transcriptionFailed", "Не вдалося розпізнати запис.", "The recording could not be transcribed."],
    ["Recording is already running", "recordingBusy", "Запис уже триває.", "A recording is already running."],
    ["Failed to write clipboard: no owner", "clipboard", "Не вдалося покласти текст у буфер обміну.", "Could not put the text on the clipboard."],
    ["Failed to parse app state from /x/app-state.json: missing field `prompt`", "stateRead", "Не вдалося прочитати збережені налаштування й історію. Файл залишено без змін.", "Could not read the saved settings and history. The file was left as it is."],
    ["Failed to write autostart entry /x: Permission denied (os error 13)", "startAtLogin", "Не вдалося змінити запуск під час входу.", "Could not change start at login."],
    ["Something nobody planned for", "unknown", "Щось пішло не так.", "Something went wrong."],
  ] as const)("%s", (raw, kind, uk, en) => {
    expect(describeError(raw, "uk")).toEqual({ kind, title: uk, detail: raw.trim() });
    expect(describeError(raw, "en")).toEqual({ kind, title: en, detail: raw.trim() });
  });

  it("says the interface's own failures again in the current language", () => {
    const raisedInEnglish = `${TextTable.en.result.autoPasteFailed}\n\nPaste was not taken: the window is gone`;
    expect(describeError(raisedInEnglish, "uk")).toEqual({
      kind: "pasteFailed",
      title: TextTable.uk.result.autoPasteFailed,
      detail: "Paste was not taken: the window is gone",
    });
    // The transcription's time-out is raised in Ukrainian; in English it is English.
    expect(describeError(transcriptionTimeoutText(600000), "en").title).toBe(
      "Transcription did not finish within 600 seconds. The local speech engine may have stopped responding or is still loading the model.",
    );
    expect(describeError("Install the local model for the selected mode first.", "uk")).toEqual({
      kind: "modelRequired",
      title: "Спочатку встановіть локальну модель для вибраного режиму.",
      detail: null,
    });
    expect(describeError(TextTable.uk.models.cancelled, "en").title).toBe("Model installation cancelled.");
  });
});
