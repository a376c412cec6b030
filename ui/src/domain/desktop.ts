// What the desktop lets Dorvel do, as the core reports it (`desktop_capabilities`):
// how Control+Space is heard, how the paste keys are sent, and whether the
// desktop's consent for them was given. Without a record (an older core, the
// browser preview) the interface keeps to what an X11 session offers.

export type DesktopSession = "x11" | "wayland" | "none";
export type DesktopName = "gnome" | "kde" | "sway" | "hyprland" | "other";
/** grab: an X11 key grab; portal: the desktop's GlobalShortcuts dialog; command: only a key binding of the user's running `dorvel toggle`. */
export type ShortcutRoute = "grab" | "portal" | "command";
/** none: no application may send keys here, the text only goes to the clipboard. */
export type PasteRoute = "xtest" | "virtual-keyboard" | "remote-desktop" | "none";
export type PasteAccess = "granted" | "not_determined" | "denied";
export type ClipboardRoute = "x11" | "data-control" | "portal" | "window-focus";
export type OverlayRoute = "x11" | "layer-shell" | "window";

export interface DesktopCapabilities {
  session: DesktopSession;
  desktop: DesktopName;
  shortcut: ShortcutRoute;
  paste: PasteRoute;
  pasteAccess: PasteAccess;
  clipboard: ClipboardRoute;
  overlay: OverlayRoute;
}

const FIELDS = {
  session: ["x11", "wayland", "none"],
  shortcut: ["grab", "portal", "command"],
  paste: ["xtest", "virtual-keyboard", "remote-desktop", "none"],
  pasteAccess: ["granted", "not_determined", "denied"],
  clipboard: ["x11", "data-control", "portal", "window-focus"],
  overlay: ["x11", "layer-shell", "window"],
} as const;
const DESKTOPS: readonly DesktopName[] = ["gnome", "kde", "sway", "hyprland", "other"];

/**
 * The record from the core's answer, or null when it is not one. A desktop
 * the interface has no name for is "other"; any other field it does not know
 * makes the record unreadable, since guessing how to paste would be worse
 * than keeping to X11's ways.
 */
export function readCapabilities(value: unknown): DesktopCapabilities | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const out: Record<string, string> = {};
  for (const [field, allowed] of Object.entries(FIELDS)) {
    const entry = record[field];
    if (typeof entry !== "string" || !(allowed as readonly string[]).includes(entry)) return null;
    out[field] = entry;
  }
  const desktop = record.desktop;
  out.desktop = typeof desktop === "string" && (DESKTOPS as readonly string[]).includes(desktop) ? desktop : "other";
  return out as unknown as DesktopCapabilities;
}

/**
 * How a transcript reaches another application here.
 * keys: the paste keys can be sent now; consent: they can once the desktop's
 * dialog has been answered yes; clipboard: never, the user pastes; x11: as an
 * X11 session does, which the permission status tells (XTEST).
 */
export type PasteWay = "keys" | "consent" | "clipboard" | "x11";

export function pasteWay(capabilities: DesktopCapabilities | null | undefined): PasteWay {
  switch (capabilities?.paste) {
    case "virtual-keyboard":
      return "keys";
    case "remote-desktop":
      return capabilities.pasteAccess === "granted" ? "keys" : "consent";
    case "none":
      return "clipboard";
    default:
      return "x11";
  }
}
