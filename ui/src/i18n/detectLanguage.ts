import type { Language } from "./texts";

/**
 * Picks the interface language from the web view's preferred languages: the
 * first entry starting with "en" or "uk" wins, and anything else means English.
 */
export function detectInitialLanguage(
  languages: readonly string[] | undefined = typeof navigator !== "undefined" ? navigator.languages : undefined,
  single: string | undefined = typeof navigator !== "undefined" ? navigator.language : undefined,
): Language {
  const list = languages && languages.length > 0 ? languages : single ? [single] : [];
  for (const entry of list) {
    const lower = entry.toLowerCase();
    if (lower.startsWith("en")) return "en";
    if (lower.startsWith("uk")) return "uk";
  }
  return "en";
}
