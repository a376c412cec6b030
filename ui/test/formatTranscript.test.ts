import { describe, expect, it } from "vitest";
import { cleanBulletItem, fixRussianSpellings, formatTranscript } from "../src/domain/formatTranscript";
import { BasePrompt, composeDictationPrompt, presetForModelKey, TechnicalVocabulary, type ModeKey } from "../src/domain/presets";
import type { Language } from "../src/i18n/texts";

type Case = [mode: ModeKey, language: Language, input: string, expected: string];

describe("formatTranscript", () => {
  const cases: Case[] = [
    // clean
    ["clean", "uk", "  привіт ,  як справи  ", "Привіт, як справи."],
    ["clean", "en", "is it ready?", "Is it ready?"],
    ["clean", "en", "wait…", "Wait…"],
    ["clean", "en", "see ( the docs ) and [ notes ]", "See (the docs ) and [notes ]."],
    ["clean", "en", "2 apples ; 3 pears", "2 Apples; 3 pears."],
    ["clean", "uk", "пофиксити баг і сьэкономити", "Пофіксити баг і сьекономити."],
    // raw
    ["raw", "uk", "  фикс бага, ёлка  ", "фікс бага, йолка"],
    ["raw", "en", "  keep   As is ,ok  ", "keep   As is ,ok"],
    // bullets
    [
      "bullets",
      "en",
      "buy bread new point pick up parcel next bullet call mom",
      "- Buy bread\n- pick up parcel\n- call mom",
    ],
    [
      "bullets",
      "uk",
      "купити хліб новий пункт забрати посилку наступний пункт подзвонити",
      "- Купити хліб\n- забрати посилку\n- подзвонити",
    ],
    // The capital went to the marker word, which is removed.
    ["bullets", "en", "bullet next one point new two", "- one\n- two"],
    [
      "bullets",
      "en",
      "First thing. Second thing. Third thing. Fourth thing.",
      "- First thing\n- Second thing\n- Third thing\n- Fourth thing",
    ],
    ["bullets", "en", "milk; eggs; bread", "- Milk\n- eggs\n- bread"],
    ["bullets", "en", "call the bank also book a table", "- Call the bank\n- book a table"],
    ["bullets", "uk", "оновити залежності також ще треба написати тести", "- Оновити залежності\n- написати тести"],
    [
      "bullets",
      "en",
      "one; two; three; four; five; six; seven; eight; nine",
      "- One; two; three; four; five; six; seven; eight; nine",
    ],
    ["bullets", "uk", "купити молоко, і новий пункт задачі", "- Купити молоко\n- задачі"],
    ["bullets", "uk", "робота та новий пункт «перевірити звіт»", "- Робота\n- перевірити звіт"],
    ["bullets", "en", "the newest point of view", "- The newest point of view"],
    ["bullets", "en", "just one sentence", "- Just one sentence"],
    // email
    ["email", "en", "please send the report", "Hi,\n\nPlease send the report.\n\nThank you."],
    [
      "email",
      "en",
      "hello team the build is green. ship it",
      "Hello team the build is green. ship it.\n\nThank you.",
    ],
    ["email", "en", "can you review the pull request?", "Hi,\n\nCan you review the pull request.\n\nThank you."],
    ["email", "en", "hiking plans for friday", "Hi,\n\nHiking plans for friday.\n\nThank you."],
    ["email", "en", "good morning, all set", "Good morning, all set.\n\nThank you."],
    ["email", "uk", "надішліть звіт", "Добрий день,\n\nНадішліть звіт.\n\nДякую."],
    ["email", "uk", "добрий день колеги. звіт готовий", "Добрий день колеги. звіт готовий.\n\nДякую."],
    ["email", "uk", "вітаю! все готово", "Вітаю! все готово.\n\nДякую."],
  ];

  it.each(cases)("%s / %s: %j", (mode, language, input, expected) => {
    expect(formatTranscript(input, mode, language)).toBe(expected);
  });

  it.each(["raw", "clean", "bullets", "email"] as ModeKey[])("gives empty text for an empty transcript in %s", (mode) => {
    for (const language of ["uk", "en"] as Language[]) {
      expect(formatTranscript("", mode, language)).toBe("");
      expect(formatTranscript("  \n ", mode, language)).toBe("");
    }
  });

  it("leaves Russian letters alone in English text", () => {
    expect(formatTranscript("фикс ы", "raw", "en")).toBe("фикс ы");
  });
});

describe("fixRussianSpellings", () => {
  it.each([
    ["фикс", "фікс"],
    ["Фикс", "Фікс"],
    ["ФИКС", "ФІКС"],
    ["фиксы і фиксов", "фікси і фіксів"],
    ["пофиксити, зафиксити; фиксити", "пофіксити, зафіксити; фіксити"],
    ["багфикс хотфикс", "багфікс хотфікс"],
    ["префикс фиксация", "префикс фиксация"],
    ["фикс_1 _фикс", "фикс_1 _фикс"],
    ["подъезд ЪЕ", "подʼезд ʼЕ"],
    ["Ёж і ёлка, Эра та эхо, сыр", "Йож і йолка, Ера та ехо, сир"],
  ])("%j → %j", (input, expected) => {
    expect(fixRussianSpellings(input)).toBe(expected);
  });
});

describe("cleanBulletItem", () => {
  it.each([
    ["  - пункт це перевірити логи.", "перевірити логи"],
    ["• булет то «тест»", "тест"],
    ["* \"quoted\" ", "quoted"],
    ["зробити задачі", "зробити задачі"],
    ["зробити роботу та", "зробити роботу"],
    ["хліб, і", "хліб"],
    ["end;", "end"],
  ])("%j → %j", (input, expected) => {
    expect(cleanBulletItem(input)).toBe(expected);
  });
});

describe("composeDictationPrompt", () => {
  it("puts the custom prompt first and the mode hint after it", () => {
    expect(composeDictationPrompt(BasePrompt.en, "clean", "en")).toBe(
      `${BasePrompt.en} Transcribe clean English text with natural punctuation.`,
    );
  });

  it("trims the custom prompt and drops it when blank", () => {
    expect(composeDictationPrompt("  Terms: Dorvel.  ", "raw", "uk")).toBe(
      "Terms: Dorvel. Передай сказане максимально дослівно.",
    );
    expect(composeDictationPrompt("   ", "email", "en")).toBe("Transcribe the text as a short polite English email draft.");
  });

  it("builds the Ukrainian base prompt from its five parts and the full vocabulary", () => {
    expect(TechnicalVocabulary).toHaveLength(155);
    expect(BasePrompt.uk.startsWith("Українська диктовка для IT-спеціалістів. Зберігай")).toBe(true);
    expect(BasePrompt.uk).toContain("Релевантний словник: AI, ML, LLM,");
    expect(BasePrompt.uk).toContain("дашборд, телеметрія. Пріоритетні написання:");
    expect(BasePrompt.uk.endsWith("Next.js, Node.js.")).toBe(true);
  });
});

describe("presetForModelKey", () => {
  it.each([
    ["fast", "cool", "cool"],
    ["fast", "quality", "balanced"],
    ["max", "quality", "maxAccuracy"],
    ["quality", "quality", "quality"],
  ] as const)("model %s with current preset %s warms up %s", (model, current, expected) => {
    expect(presetForModelKey(model, current)).toBe(expected);
  });
});
