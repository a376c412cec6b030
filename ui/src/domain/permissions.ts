// Permission badges and details shown on the permission cards.
import { TextTable, type Language } from "../i18n/texts";
import type { PermissionStatus, RecordingHealth } from "../main/types";

export type PermissionWord = "ready" | "pending" | "checking" | "needsAccess" | "available" | "desktopOnly";

const WORDS: Record<Language, Record<PermissionWord, string>> = {
  uk: {
    ready: "Готово",
    pending: "Очікує",
    checking: "Перевіряємо",
    needsAccess: "Потрібен доступ",
    available: "Доступно",
    desktopOnly: "Лише desktop",
  },
  en: {
    ready: "Ready",
    pending: "Pending",
    checking: "Checking",
    needsAccess: "Needs access",
    available: "Available",
    desktopOnly: "Desktop only",
  },
};

export const permissionWord = (language: Language, word: PermissionWord): string => WORDS[language][word];

/** Card class of a badge text, whichever language it was written in. */
export function permissionClass(text: string): "ready" | "attention" | "pending" {
  const matches = (word: PermissionWord) => WORDS.uk[word] === text || WORDS.en[word] === text;
  if (matches("ready") || matches("available")) return "ready";
  if (matches("needsAccess")) return "attention";
  return "pending";
}

export interface PermissionContext {
  language: Language;
  inShell: boolean;
  health: RecordingHealth;
  status: PermissionStatus | null;
}

export function microphoneBadge({ language, inShell, health, status }: PermissionContext): string {
  let word: PermissionWord;
  if (health === "ready") word = "ready";
  else if (health === "error") word = "needsAccess";
  else if (!inShell) word = "desktopOnly";
  else if (!status) word = "checking";
  else if (status.microphone_permission === "authorized") word = "ready";
  else if (status.microphone_permission === "denied" || status.microphone_permission === "restricted") word = "needsAccess";
  else if (status.microphone_available) word = "available";
  else word = "needsAccess";
  return permissionWord(language, word);
}

const PERMISSION_NAMES: Record<Language, Record<string, string>> = {
  uk: { authorized: "надано", not_determined: "ще не запитували", denied: "відхилено", restricted: "обмежено" },
  en: { authorized: "granted", not_determined: "not requested yet", denied: "denied", restricted: "restricted" },
};

const DETAILS = {
  uk: {
    micReady: "Запис уже успішно запускався в цій сесії.",
    micError: "Остання спроба запису не вдалася. Перевірте доступ до мікрофона в macOS.",
    micDesktop: "Доступ до мікрофона перевіряється в desktop-версії.",
    waiting: "Очікуємо перевірку дозволів.",
    micStatus: "Дозвіл macOS: {permission}. Вхід: {detail}",
    axDesktop: "Accessibility перевіряється в desktop-версії.",
    axGranted: "Автоматичне вставляння в інші додатки готове.",
    axMissing: "Потрібно для автоматичного вставляння в інші додатки.",
  },
  en: {
    micReady: "Recording has already started successfully in this session.",
    micError: "The last recording attempt failed. Check microphone access in macOS.",
    micDesktop: "Microphone access is checked in the desktop app.",
    waiting: "Waiting for permission check.",
    micStatus: "macOS permission: {permission}. Input: {detail}",
    axDesktop: "Accessibility is checked in the desktop app.",
    axGranted: "Automatic paste into other apps is ready.",
    axMissing: "Required for automatic paste into other apps.",
  },
};

export function microphoneDetail({ language, inShell, health, status }: PermissionContext): string {
  const d = DETAILS[language];
  if (health === "ready") return d.micReady;
  if (health === "error") return d.micError;
  if (!inShell) return d.micDesktop;
  if (!status) return d.waiting;
  const permission = PERMISSION_NAMES[language][status.microphone_permission] ?? status.microphone_permission;
  return d.micStatus.replace("{permission}", permission).replace("{detail}", status.microphone_detail);
}

export function accessibilityBadge({ language, inShell, status }: PermissionContext): string {
  if (!inShell) return permissionWord(language, "desktopOnly");
  if (!status) return permissionWord(language, "checking");
  return permissionWord(language, status.accessibility_granted ? "ready" : "needsAccess");
}

export function accessibilityDetail({ language, inShell, status }: PermissionContext): string {
  const d = DETAILS[language];
  if (!inShell) return d.axDesktop;
  if (!status) return d.waiting;
  return status.accessibility_granted ? d.axGranted : d.axMissing;
}

export function shortcutBadge(language: Language, shortcutStatus: string): string {
  const t = TextTable[language];
  if (shortcutStatus.includes(t.shortcutReadySuffix)) return permissionWord(language, "ready");
  if (shortcutStatus.includes(t.shortcutUnavailable)) return permissionWord(language, "needsAccess");
  if (shortcutStatus.includes("desktop")) return permissionWord(language, "desktopOnly");
  return permissionWord(language, "checking");
}
