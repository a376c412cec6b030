import type { Language } from "../i18n/texts";

export type PresetKey = "maxAccuracy" | "quality" | "balancedPlus" | "balanced" | "cool";
export type ModeKey = "raw" | "clean" | "bullets" | "email";
export type ModelKey = "max" | "quality" | "medium" | "fast";

/** Display order of the performance presets. */
export const PRESET_KEYS: readonly PresetKey[] = ["maxAccuracy", "quality", "balancedPlus", "balanced", "cool"];
export const MODE_KEYS: readonly ModeKey[] = ["raw", "clean", "bullets", "email"];
/** The modes the settings screen offers and the stored state may hold. */
export const SELECTABLE_MODE_KEYS: readonly ModeKey[] = ["clean", "bullets", "email"];
/** Catalogue order of the models. */
export const MODEL_KEYS: readonly ModelKey[] = ["max", "quality", "medium", "fast"];

export const DEFAULT_PRESET: PresetKey = "quality";
export const DEFAULT_MODE: ModeKey = "clean";

export interface PresetText {
  label: string;
  description: string;
}

export interface PresetModel {
  modelLabel: string;
  modelMode: ModelKey;
  useGpu: boolean;
}

export type Preset = PresetText & PresetModel;

export interface Mode {
  label: string;
  description: string;
  promptHint: string;
  preview: string;
}

/**
 * The model and processor each preset runs on, one table for every language.
 * The core keeps the same table (transcription/presets.cpp) for dictations
 * started without the interface; a test checks that the two agree.
 */
export const PRESET_MODELS: Record<PresetKey, PresetModel> = {
  maxAccuracy: { modelLabel: "large-v3-q5_0", modelMode: "max", useGpu: true },
  quality: { modelLabel: "large-v3-turbo-q5_0", modelMode: "quality", useGpu: true },
  balancedPlus: { modelLabel: "medium-q5_0", modelMode: "medium", useGpu: true },
  balanced: { modelLabel: "small", modelMode: "fast", useGpu: true },
  cool: { modelLabel: "small", modelMode: "fast", useGpu: false },
};

const PRESET_TEXTS: Record<Language, Record<PresetKey, PresetText>> = {
  uk: {
    maxAccuracy: {
      label: "Максимальна точність",
      description: "Найточніша модель для складної або змішаної диктовки.",
    },
    quality: {
      label: "Якість",
      description: "Точна Turbo-модель для довшої або важливої диктовки.",
    },
    balancedPlus: {
      label: "Точний баланс",
      description: "Краща точність без переходу на максимальну модель.",
    },
    balanced: {
      label: "Баланс",
      description: "Швидка локальна диктовка з помірним навантаженням.",
    },
    cool: {
      label: "Економний",
      description: "Менше нагрівання та споживання батареї.",
    },
  },
  en: {
    maxAccuracy: {
      label: "Max Accuracy",
      description: "The most accurate model for difficult or mixed dictation.",
    },
    quality: {
      label: "Quality",
      description: "Accurate Turbo model for longer or important dictation.",
    },
    balancedPlus: {
      label: "Balanced+",
      description: "Higher accuracy without switching to the largest model.",
    },
    balanced: {
      label: "Balanced",
      description: "Fast local dictation with moderate system load.",
    },
    cool: {
      label: "Cool",
      description: "Less heat and battery use.",
    },
  },
};

function withModels(texts: Record<PresetKey, PresetText>): Record<PresetKey, Preset> {
  return Object.fromEntries(
    PRESET_KEYS.map((key) => [key, { ...texts[key], ...PRESET_MODELS[key] }]),
  ) as Record<PresetKey, Preset>;
}

export const PresetTable: Record<Language, Record<PresetKey, Preset>> = {
  uk: withModels(PRESET_TEXTS.uk),
  en: withModels(PRESET_TEXTS.en),
};

export const ModeTable: Record<Language, Record<ModeKey, Mode>> = {
  uk: {
    raw: {
      label: "Оригінал",
      description: "Найближче до сирого результату моделі.",
      promptHint: "Передай сказане максимально дослівно.",
      preview: "Без форматування",
    },
    clean: {
      label: "Чистий текст",
      description: "Текст для чатів, нотаток і запитів до мовних моделей.",
      promptHint: "Розпізнавай чистий український текст із природною пунктуацією.",
      preview: "Відредагований абзац",
    },
    bullets: {
      label: "Список",
      description: "Форматування у пункти за голосовими маркерами.",
      promptHint:
        "Розпізнавай зміст як список нотаток. Фрази 'новий пункт', 'наступний пункт', 'новий булет' і 'наступний булет' означають початок нового пункту.",
      preview: "Пункти",
    },
    email: {
      label: "Імейл",
      description: "Чернетка короткого імейла.",
      promptHint: "Розпізнавай текст як чернетку українського листа з ввічливим тоном.",
      preview: "Чернетка листа",
    },
  },
  en: {
    raw: {
      label: "Raw",
      description: "Closest to the model output.",
      promptHint: "Transcribe the spoken text as literally as possible.",
      preview: "No formatting",
    },
    clean: {
      label: "Clean text",
      description: "Text for chats, notes, and prompts.",
      promptHint: "Transcribe clean English text with natural punctuation.",
      preview: "Edited paragraph",
    },
    bullets: {
      label: "List",
      description: "Format into bullets using spoken markers.",
      promptHint:
        "Transcribe the content as note bullets. Phrases 'new point', 'next point', 'new bullet', and 'next bullet' mean the start of a new bullet.",
      preview: "Bullets",
    },
    email: {
      label: "Email",
      description: "Short email draft.",
      promptHint: "Transcribe the text as a short polite English email draft.",
      preview: "Email draft",
    },
  },
};

export const TechnicalVocabulary: readonly string[] = [
  "AI", "ML", "LLM", "ChatGPT", "OpenAI", "GPT", "Claude", "Gemini", "Copilot", "prompt", "prompt engineering",
  "застосунок", "апка", "macOS", "Windows", "Linux", "Chrome", "Slack", "Notion", "Figma", "Jira", "Linear", "Git",
  "GitHub", "GitLab", "branch", "commit", "merge", "rebase", "pull request", "PR", "code review", "issue", "ticket",
  "frontend", "backend", "full-stack", "API", "SDK", "CLI", "HTTP", "HTTPS", "REST", "GraphQL", "JSON", "YAML",
  "OAuth", "DNS", "JavaScript", "TypeScript", "Python", "Rust", "Swift", "SQL", "Bash", "PowerShell", "React",
  "Next.js", "Node.js", "Vite", "Tauri", "SwiftUI", "Tailwind", "shadcn", "Docker", "Kubernetes", "AWS", "GCP",
  "Azure", "Cloudflare", "Vercel", "Netlify", "Firebase", "Supabase", "PostgreSQL", "Redis", "SQLite", "D1", "R2",
  "Workers", "Pages", "CI/CD", "pipeline", "workflow", "staging", "production", "prod", "dev", "QA", "unit test",
  "integration test", "e2e test", "regression", "bug", "feature", "refactoring", "migration", "MVP", "release",
  "deploy", "deployment", "rollback", "hotfix", "build", "bundle", "DMG", "notarization", "code signing", "Keychain",
  "telemetry", "analytics", "dashboard", "privacy", "opt-out", "updater", "accessibility", "microphone permissions",
  "global shortcut", "voice overlay", "Whisper", "whisper.cpp", "Large V3 Turbo", "деплой", "білд", "реліз", "фіча",
  "баг", "фікс", "фікси", "фіксів", "фіксити", "пофіксити", "зафіксити", "багфікс", "таска", "бранч", "коміт",
  "мердж", "ребейз", "пул реквест", "код-ревʼю", "беклог", "спринт", "продакшн", "стейджинг", "фронтенд", "бекенд",
  "фулстек", "пайплайн", "воркфлоу", "хотфікс", "ролбек", "апдейт", "дашборд", "телеметрія",
];

export const BasePrompt: Record<Language, string> = {
  en: "English dictation. Technical terms: app, macOS, Windows, Tauri, Rust, Whisper, whisper.cpp, GitHub, API, pull request, Large V3 Turbo.",
  uk: [
    "Українська диктовка для IT-спеціалістів.",
    "Зберігай англомовні технічні терміни, назви продуктів, команд, фреймворків і скорочення латинкою, якщо їх так сказали.",
    "Не перекладай і не вигадуй технічні терміни, яких не було в мовленні.",
    `Релевантний словник: ${TechnicalVocabulary.join(", ")}.`,
    "Пріоритетні написання: GitHub, pull request, code review, Windows build, whisper.cpp, TypeScript, React, Next.js, Node.js.",
  ].join(" "),
};

export function isPresetKey(value: unknown): value is PresetKey {
  return typeof value === "string" && (PRESET_KEYS as readonly string[]).includes(value);
}

export function isModeKey(value: unknown): value is ModeKey {
  return typeof value === "string" && (MODE_KEYS as readonly string[]).includes(value);
}

export function isSelectableModeKey(value: unknown): value is ModeKey {
  return typeof value === "string" && (SELECTABLE_MODE_KEYS as readonly string[]).includes(value);
}

export function isModelKey(value: unknown): value is ModelKey {
  return typeof value === "string" && (MODEL_KEYS as readonly string[]).includes(value);
}

export function presetFor(language: Language, preset: PresetKey): Preset {
  return PresetTable[language][preset];
}

/**
 * The label a history entry shows, in `language`: from its preset's key, or
 * for an entry of an older version, the label it kept if that is a preset's
 * label in either language; any other label is shown as it was saved.
 */
export function historyPresetLabel(item: { preset?: PresetKey; presetLabel: string }, language: Language): string {
  if (item.preset) return PresetTable[language][item.preset].label;
  for (const from of ["uk", "en"] as const) {
    const key = PRESET_KEYS.find((preset) => PresetTable[from][preset].label === item.presetLabel);
    if (key) return PresetTable[language][key].label;
  }
  return item.presetLabel;
}

export function modeFor(language: Language, mode: ModeKey): Mode {
  return ModeTable[language][mode];
}

/**
 * The preset used to warm up a freshly installed model: the current preset when
 * it runs that model, else the first preset in display order that does.
 */
export function presetForModelKey(modelKey: ModelKey, current: PresetKey): PresetKey | null {
  if (PresetTable.en[current].modelMode === modelKey) return current;
  return PRESET_KEYS.find((key) => PresetTable.en[key].modelMode === modelKey) ?? null;
}

/** The initial prompt sent with every dictation: the custom prompt, then the mode's hint. */
export function composeDictationPrompt(customPrompt: string, mode: ModeKey, language: Language): string {
  return [customPrompt.trim(), ModeTable[language][mode].promptHint].filter((part) => part.length > 0).join(" ");
}
