// Permission badges and details shown on the permission cards, and the
// readiness rules onboarding and the status line act on.
import { fillTemplate, LANGUAGES, TextTable, type Language } from "../i18n/texts";
import type { PermissionStatus, RecordingHealth } from "../main/types";

export type PermissionWord = "ready" | "pending" | "checking" | "needsAccess" | "available" | "desktopOnly";

export const permissionWord = (language: Language, word: PermissionWord): string =>
  TextTable[language].permissions.words[word];

/** Card class of a badge text, whichever language it was written in. */
export function permissionClass(text: string): "ready" | "attention" | "pending" {
  const matches = (word: PermissionWord) => LANGUAGES.some((language) => permissionWord(language, word) === text);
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

/** The permission state in words; a state the interface does not know is shown as the core reported it. */
function permissionName(language: Language, permission: string): string {
  const values = TextTable[language].permissions.values;
  if (permission.startsWith("unavailable")) return values.unavailable;
  return (values as Record<string, string>)[permission] ?? permission;
}

// The core describes the input device in English; its two fixed sentences are
// said in the interface language, a device's own name stays as it is.
function inputName(language: Language, detail: string): string {
  const inputs = TextTable[language].permissions.inputs;
  if (detail === "No default input device found") return inputs.noDevice;
  if (detail.startsWith("Input device found, but config is unavailable")) return inputs.noConfig;
  return detail;
}

export function microphoneDetail({ language, inShell, health, status }: PermissionContext): string {
  const d = TextTable[language].permissions.details;
  if (health === "ready") return d.microphoneReady;
  if (health === "error") return d.microphoneFailed;
  if (!inShell) return d.microphonePreview;
  if (!status) return d.waiting;
  return fillTemplate(d.microphoneStatus, {
    permission: permissionName(language, status.microphone_permission),
    detail: inputName(language, status.microphone_detail),
  });
}

export function accessibilityBadge({ language, inShell, status }: PermissionContext): string {
  if (!inShell) return permissionWord(language, "desktopOnly");
  if (!status) return permissionWord(language, "checking");
  return permissionWord(language, status.accessibility_granted ? "ready" : "needsAccess");
}

export function accessibilityDetail({ language, inShell, status }: PermissionContext): string {
  const d = TextTable[language].permissions.details;
  if (!inShell) return d.accessibilityPreview;
  if (!status) return d.waiting;
  return status.accessibility_granted ? d.accessibilityGranted : d.accessibilityMissing;
}

export function shortcutBadge(language: Language, shortcutStatus: string): string {
  const t = TextTable[language];
  if (shortcutStatus.includes(t.shortcutReadySuffix)) return permissionWord(language, "ready");
  if (shortcutStatus.includes(t.shortcutUnavailable)) return permissionWord(language, "needsAccess");
  if (shortcutStatus.includes("desktop")) return permissionWord(language, "desktopOnly");
  return permissionWord(language, "checking");
}

/** A recording already worked in this run, or the microphone is authorized. Outside the application, always. */
export function microphoneReady(inShell: boolean, health: RecordingHealth, status: PermissionStatus | null): boolean {
  return !inShell || health === "ready" || status?.microphone_permission === "authorized";
}

export function pasteReady(inShell: boolean, status: PermissionStatus | null): boolean {
  return !inShell || status?.accessibility_granted === true;
}
