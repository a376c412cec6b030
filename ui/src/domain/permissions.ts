// Permission badges and details shown on the permission cards, and the
// readiness rules onboarding and the status line act on.
import { fillTemplate, LANGUAGES, TextTable, type Language } from "../i18n/texts";
import { pasteWay, type DesktopCapabilities } from "./desktop";

/** The core's permission record, as `permission_status` answers it. */
export interface PermissionStatus {
  accessibility_granted: boolean;
  microphone_available: boolean;
  microphone_detail: string;
  microphone_permission: string;
}

/** What the last recording said about the microphone. */
export type RecordingHealth = "untested" | "ready" | "error";

export type PermissionWord =
  | "ready"
  | "pending"
  | "checking"
  | "needsAccess"
  | "available"
  | "desktopOnly"
  | "clipboard"
  | "viaDesktop";

export const permissionWord = (language: Language, word: PermissionWord): string =>
  TextTable[language].permissions.words[word];

/** Card class of a badge text, whichever language it was written in. "info": how this desktop works, nothing to do. */
export function permissionClass(text: string): "ready" | "attention" | "pending" | "info" {
  const matches = (word: PermissionWord) => LANGUAGES.some((language) => permissionWord(language, word) === text);
  if (matches("ready") || matches("available")) return "ready";
  if (matches("needsAccess")) return "attention";
  if (matches("clipboard") || matches("viaDesktop")) return "info";
  return "pending";
}

export interface PermissionContext {
  language: Language;
  inShell: boolean;
  health: RecordingHealth;
  status: PermissionStatus | null;
  /** What the desktop offers; null: an X11 session, as far as the interface knows. */
  capabilities?: DesktopCapabilities | null;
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

// "Computer control" is the right to send the paste keys: XTEST on X11, the
// compositor's virtual keyboard, or the desktop's remote-desktop consent.
export function accessibilityBadge({ language, inShell, status, capabilities }: PermissionContext): string {
  if (!inShell) return permissionWord(language, "desktopOnly");
  switch (pasteWay(capabilities)) {
    case "keys":
      return permissionWord(language, "ready");
    case "consent":
      return permissionWord(language, capabilities?.pasteAccess === "denied" ? "needsAccess" : "pending");
    case "clipboard":
      return permissionWord(language, "clipboard");
    case "x11":
      if (!status) return permissionWord(language, "checking");
      return permissionWord(language, status.accessibility_granted ? "ready" : "needsAccess");
  }
}

export function accessibilityDetail({ language, inShell, status, capabilities }: PermissionContext): string {
  const d = TextTable[language].permissions.details;
  if (!inShell) return d.accessibilityPreview;
  switch (pasteWay(capabilities)) {
    case "keys":
      return d.accessibilityGranted;
    case "consent":
      return d.pasteConsent;
    case "clipboard":
      return d.pasteClipboard;
    case "x11":
      if (!status) return d.waiting;
      return status.accessibility_granted ? d.accessibilityGranted : d.accessibilityMissing;
  }
}

/**
 * Whether opening the desktop's settings can change anything for pasting:
 * only where the desktop asks for consent to send the paste keys, until it
 * was given. On X11 synthetic input is the display server's to offer, not a
 * setting, so the card says what to do instead.
 */
export function accessibilityCanOpen(capabilities: DesktopCapabilities | null | undefined): boolean {
  return capabilities?.paste === "remote-desktop" && capabilities.pasteAccess !== "granted";
}

/** A recording already worked in this run, or the microphone is authorized. Outside the application, always. */
export function microphoneReady(inShell: boolean, health: RecordingHealth, status: PermissionStatus | null): boolean {
  return !inShell || health === "ready" || status?.microphone_permission === "authorized";
}

/** The paste keys can be sent to another application. Outside the application, always. */
export function pasteReady(
  inShell: boolean,
  status: PermissionStatus | null,
  capabilities: DesktopCapabilities | null = null,
): boolean {
  if (!inShell) return true;
  const way = pasteWay(capabilities);
  if (way === "x11") return status?.accessibility_granted === true;
  return way === "keys";
}

/** Nothing is left to do for pasting: it works, or this desktop only ever has the clipboard. */
export function pasteSettled(
  inShell: boolean,
  status: PermissionStatus | null,
  capabilities: DesktopCapabilities | null = null,
): boolean {
  return pasteReady(inShell, status, capabilities) || (inShell && pasteWay(capabilities) === "clipboard");
}

/** The guide's paste card: its badge and its line. */
export function guidePaste({ language, inShell, status, capabilities }: PermissionContext): { badge: string; detail: string } {
  const t = TextTable[language];
  if (pasteReady(inShell, status, capabilities ?? null)) {
    return { badge: permissionWord(language, "ready"), detail: t.onboarding.pasteReady };
  }
  switch (pasteWay(capabilities)) {
    case "clipboard":
      return { badge: permissionWord(language, "clipboard"), detail: t.permissions.details.pasteClipboard };
    case "consent":
      return { badge: permissionWord(language, "pending"), detail: t.permissions.details.pasteConsent };
    default:
      return { badge: permissionWord(language, "pending"), detail: t.onboarding.pasteWaiting };
  }
}
