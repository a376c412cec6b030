// What the shortcut line and the shortcut card say, from how the
// registration went and how this desktop hears global keys.
import { SHORTCUT_KEY_CAP, SHORTCUT_REGISTERING, TextTable, type Language } from "../i18n/texts";
import type { DesktopCapabilities, DesktopName } from "./desktop";
import { permissionWord } from "./permissions";

export type ShortcutRegistration =
  | { kind: "preview" }
  | { kind: "registering" }
  | { kind: "enabled" }
  | { kind: "failed"; error: string };

export interface ShortcutFacts {
  language: Language;
  shortcutRegistration: ShortcutRegistration;
  capabilities: DesktopCapabilities | null;
}

/**
 * The desktop lets no application take a global key: registering was
 * expected to fail, and the user binds `dorvel toggle` instead.
 */
export function bindsInDesktop({ shortcutRegistration, capabilities }: ShortcutFacts): boolean {
  return shortcutRegistration.kind === "failed" && capabilities?.shortcut === "command";
}

export function shortcutStatusText(facts: ShortcutFacts): string {
  const t = TextTable[facts.language];
  const registration = facts.shortcutRegistration;
  switch (registration.kind) {
    case "preview":
      return t.desktopShortcutUnavailable;
    case "registering":
      return SHORTCUT_REGISTERING[facts.language];
    case "enabled":
      // Through the desktop's dialog the user may have picked another key.
      return facts.capabilities?.shortcut === "portal" ? t.shortcutBinding.portalSet : t.shortcutEnabled;
    case "failed":
      return bindsInDesktop(facts) ? t.shortcutBinding.bindCommand : `${t.shortcutUnavailable}: ${registration.error}`;
  }
}

export function shortcutBadge(facts: ShortcutFacts): string {
  const word = (() => {
    switch (facts.shortcutRegistration.kind) {
      case "preview":
        return "desktopOnly" as const;
      case "registering":
        return "checking" as const;
      case "enabled":
        return "ready" as const;
      case "failed":
        return bindsInDesktop(facts) ? ("viaDesktop" as const) : ("needsAccess" as const);
    }
  })();
  return permissionWord(facts.language, word);
}

const HOW_TO: Record<DesktopName, "gnome" | "kde" | "sway" | "other"> = {
  gnome: "gnome",
  kde: "kde",
  sway: "sway",
  hyprland: "other",
  other: "other",
};

/** The shortcut card: how to bind the command on this desktop, else the status line. */
export function shortcutDetail(facts: ShortcutFacts): string {
  if (!bindsInDesktop(facts)) return shortcutStatusText(facts);
  const binding = TextTable[facts.language].shortcutBinding;
  return `${binding.howTo[HOW_TO[facts.capabilities!.desktop]]} ${binding.moreCommands}`;
}

/**
 * What starts and stops a dictation here. controlSpace: Control+Space and
 * Escape, held by Dorvel itself (also where no record says otherwise);
 * desktopShortcut: the shortcut the user confirmed in the desktop's dialog,
 * perhaps another key, and no Escape; toggleCommand: a key the user bound to
 * `dorvel toggle`, as on a desktop whose dialog refused the shortcut.
 */
export type DictationKey = "controlSpace" | "desktopShortcut" | "toggleCommand";

export function dictationKey({ shortcutRegistration, capabilities }: Omit<ShortcutFacts, "language">): DictationKey {
  switch (capabilities?.shortcut) {
    case "portal":
      return shortcutRegistration.kind === "failed" ? "toggleCommand" : "desktopShortcut";
    case "command":
      return "toggleCommand";
    default:
      return "controlSpace";
  }
}

/** The key's name on the home screen; a command comes in backticks, to be set as code. */
export function dictationKeyName(facts: ShortcutFacts): string {
  const key = dictationKey(facts);
  return key === "controlSpace" ? SHORTCUT_KEY_CAP : TextTable[facts.language].shortcutBinding.keyName[key];
}
