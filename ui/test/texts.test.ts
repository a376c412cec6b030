import { describe, expect, it } from "vitest";
import { formatClockTime, formatCount } from "../src/i18n/format";
import { detectPlatform } from "../src/i18n/platform";
import { textTableFor, TextTable } from "../src/i18n/texts";
import { accessibilityDetail, microphoneBadge, microphoneDetail, permissionClass } from "../src/domain/permissions";
import { transcriptionTimeoutText } from "../src/domain/dictationText";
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
