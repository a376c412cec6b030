// What the status pill says while no dictation runs. "Ready" only when
// Control+Space would actually start a recording.
import { isModelUsable, statusFor, type ModelStatus } from "./models";
import { presetFor, type PresetKey } from "./presets";
import type { Language } from "../i18n/texts";
import type { DictationState, PermissionStatus, RecordingHealth } from "../main/types";

export type Readiness = "ready" | "checking" | "modelNeeded" | "installing" | "noMicrophone";

export interface ReadinessFacts {
  language: Language;
  preset: PresetKey;
  statusesLoaded: boolean;
  modelStatuses: readonly ModelStatus[];
  downloadingKey: string | null;
  recordingHealth: RecordingHealth;
  permissionStatus: PermissionStatus | null;
}

export function readiness(facts: ReadinessFacts): Readiness {
  if (!facts.statusesLoaded) return "checking";
  const modelKey = presetFor(facts.language, facts.preset).modelMode;
  if (!isModelUsable(statusFor(facts.modelStatuses, modelKey))) {
    return facts.downloadingKey === modelKey ? "installing" : "modelNeeded";
  }
  // A recording that already worked beats a status read that says otherwise.
  if (facts.recordingHealth !== "ready" && facts.permissionStatus && !facts.permissionStatus.microphone_available) {
    return "noMicrophone";
  }
  return "ready";
}

export interface StatusPill {
  /** Class suffix: "status-" + this. */
  cls: string;
  text: string;
}

export function statusPill(
  dictation: DictationState,
  facts: ReadinessFacts,
  texts: { status: Record<DictationState, string>; readiness: Record<Exclude<Readiness, "ready">, string> },
): StatusPill {
  if (dictation !== "idle") return { cls: dictation, text: texts.status[dictation] };
  const ready = readiness(facts);
  if (ready === "ready") return { cls: "idle", text: texts.status.idle };
  const cls = ready === "checking" || ready === "installing" ? "pending" : "attention";
  return { cls, text: texts.readiness[ready] };
}
