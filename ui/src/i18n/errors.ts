// What went wrong, said in the interface language. The core names what
// failed in English ("Failed to connect to the sound server: ..."), and the
// interface's own failures are texts of the language they were raised in;
// stored and passed on, an error stays that text. Shown, it is sorted by
// what it is about, and that kind is said in the current language, with the
// original text kept as the details for whoever needs them.
import { fillTemplate, MODEL_REQUIRED_ERROR, TextTable, type Language } from "./texts";
import { formatCount } from "./format";

export type ErrorKind =
  | "modelRequired"
  | "pasteFailed"
  | "pasteTimeout"
  | "pasteNotAllowed"
  | "transcriptionTimeout"
  | "transcriptionFailed"
  | "recordingBusy"
  | "recordingFailed"
  | "clipboard"
  | "stateRead"
  | "stateWrite"
  | "startAtLogin"
  | "settingsPane"
  | "telemetrySetting"
  | "modelInstall"
  | "modelCancelled"
  | "modelRemove"
  | "updateFailed"
  | "unknown";

export interface DescribedError {
  kind: ErrorKind;
  /** What happened, in the interface language. */
  title: string;
  /** The text as it came, when it says more than the title. */
  detail: string | null;
}

// The interface's own texts, in both languages, come first; then the core's
// by what they name. The first match wins.
const CORE_KINDS: ReadonlyArray<[RegExp, ErrorKind]> = [
  [/^Recording is already running/, "recordingBusy"],
  [/^(Auto-paste|Submit after paste) needs permission|^Automatic paste is not possible/, "pasteNotAllowed"],
  [/^Failed to (read|parse) app state/, "stateRead"],
  [/^(Failed to write app state|Could not resolve app state)/, "stateWrite"],
  [/autostart/i, "startAtLogin"],
  [/internal config/i, "telemetrySetting"],
  [/^(Update |An update check|The updater|Failed to restart)/, "updateFailed"],
  [/MODEL_DOWNLOAD_CANCELLED/, "modelCancelled"],
  [/^(Model download failed|Failed to start model download|Checksum|Failed to remove incomplete model|Unsupported model key)/, "modelInstall"],
  [/^Failed to remove .*\.bin|is not installed in/, "modelRemove"],
  [/settings application|^Failed to open the .*settings|^No .*settings/i, "settingsPane"],
  [/clipboard|selection|^Nothing to copy/i, "clipboard"],
  [/paste/i, "pasteFailed"],
  [
    /^(Transcription|Persistent engine|Failed to start dorvel-engine|Timed out waiting for dorvel-engine|Model file does not exist|The model|Unsupported language)/,
    "transcriptionFailed",
  ],
  [
    /microphone|sound server|audio input|input device|input stream|default input|^Recording|^Failed to (create|write|finalize) WAV/i,
    "recordingFailed",
  ],
];

function uiKind(text: string): ErrorKind | null {
  for (const language of ["uk", "en"] as const) {
    const t = TextTable[language];
    if (text === MODEL_REQUIRED_ERROR[language]) return "modelRequired";
    if (text === t.models.cancelled) return "modelCancelled";
    if (text.startsWith(t.result.autoPasteFailed)) return "pasteFailed";
    if (text.startsWith(t.result.autoPasteTimeout.split("{seconds}")[0])) return "pasteTimeout";
    if (text.startsWith(t.errors.transcriptionTimeout.split("{seconds}")[0])) return "transcriptionTimeout";
  }
  return null;
}

/** The seconds a time-out text names, said again in the current language. */
function seconds(text: string, language: Language): string {
  const count = Number(/(\d+)/.exec(text)?.[1] ?? 0);
  return formatCount(language, count, TextTable[language].units.seconds);
}

export function describeError(raw: string, language: Language): DescribedError {
  const text = raw.trim();
  const t = TextTable[language];
  const own = uiKind(text);
  if (own === "modelRequired") return { kind: own, title: MODEL_REQUIRED_ERROR[language], detail: null };
  if (own === "modelCancelled") return { kind: own, title: t.models.cancelled, detail: null };
  if (own === "pasteTimeout") {
    return { kind: own, title: fillTemplate(t.result.autoPasteTimeout, { seconds: seconds(text, language) }), detail: null };
  }
  if (own === "transcriptionTimeout") {
    return { kind: own, title: fillTemplate(t.errors.transcriptionTimeout, { seconds: seconds(text, language) }), detail: null };
  }
  if (own === "pasteFailed") {
    // The paste's own reason follows after a blank line.
    const reason = text.split(/\n\s*\n/).slice(1).join("\n\n").trim();
    return { kind: own, title: t.result.autoPasteFailed, detail: reason || null };
  }
  const kind = CORE_KINDS.find(([pattern]) => pattern.test(text))?.[1] ?? "unknown";
  if (kind === "modelCancelled") return { kind, title: t.models.cancelled, detail: null };
  const title =
    kind === "modelInstall"
      ? t.models.failed
      : kind === "modelRemove"
        ? t.models.removeFailed
        : kind === "updateFailed"
          ? t.updates.failed
          : t.errors[kind as keyof typeof t.errors];
  return { kind, title, detail: text.length > 0 ? text : null };
}
