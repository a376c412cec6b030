// Numbers and times in the interface language: Ukrainian nouns agree with
// their number ("1 секунду", "3 секунди", "5 секунд").
import type { Language } from "./texts";

export type PluralForms = Partial<Record<Intl.LDMLPluralRule, string>> & { other: string };

const rules = new Map<Language, Intl.PluralRules>();

function pluralRules(language: Language): Intl.PluralRules {
  let found = rules.get(language);
  if (!found) {
    found = new Intl.PluralRules(language);
    rules.set(language, found);
  }
  return found;
}

/** "3 секунди", "21 секунду", "1 second": the count and its noun in the agreeing form. */
export function formatCount(language: Language, count: number, forms: PluralForms): string {
  const noun = forms[pluralRules(language).select(count)] ?? forms.other;
  return `${count} ${noun}`;
}

const numberFormats = new Map<string, Intl.NumberFormat>();

/** A number with exactly `digits` decimals, in the language's own way ("1.08", "1,08"). */
export function formatNumber(value: number, digits: number, language: Language): string {
  const key = `${language}/${digits}`;
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(language, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false });
    numberFormats.set(key, format);
  }
  return format.format(value);
}

/** A clock time with seconds, written the way the interface language writes it. */
export function formatClockTime(language: Language, milliseconds: number): string {
  return new Intl.DateTimeFormat(language, { hour: "2-digit", minute: "2-digit", second: "2-digit" }).format(
    new Date(milliseconds),
  );
}
