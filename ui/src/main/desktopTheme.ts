// The desktop's light or dark preference, as the shell tells it: the page is
// drawn in it (the style sheet's light palette). A web view that paints
// without a render device reports no preference to the page, so the shell
// says it: once when asked, and again whenever the desktop changes it.
// Without a word from the shell (a browser, the tests) the style sheet
// follows prefers-color-scheme by itself.
import { listen, windowOp, type Unlisten } from "../shell";

export const DESKTOP_THEME_EVENT = "desktop-theme";

export function showDesktopTheme(theme: unknown): void {
  if (typeof document === "undefined") return;
  if (theme === "dark" || theme === "light") document.documentElement.dataset.theme = theme;
}

/** Asks for the preference and follows its changes; returns what stops following. */
export async function followDesktopTheme(): Promise<Unlisten> {
  const unlisten = await listen<unknown>(DESKTOP_THEME_EVENT, showDesktopTheme).catch(() => () => {});
  windowOp<string>(null, "theme").then(showDesktopTheme, () => {});
  return unlisten;
}
