// Anonymous usage events. The transport (a keep-alive POST of the event to the
// product's telemetry endpoint) arrives with the updates-and-telemetry work;
// until then the gate is in place and nothing leaves the application.
import { isShell } from "../shell";

export type TelemetryEvent =
  | "app_open"
  | "recording_started"
  | "transcription_succeeded"
  | "transcription_failed"
  | "model_installed"
  | "update_checked"
  | "update_available"
  | "update_installed"
  | "update_failed";

export interface TelemetryContext {
  installId: string;
  analyticsDisabled: boolean;
}

export function sendTelemetry(
  context: TelemetryContext,
  _eventName: TelemetryEvent,
  _details: Record<string, unknown>,
): void {
  if (!isShell() || !context.installId || context.analyticsDisabled) return;
  // Transport not wired yet: see the note at the top of this file.
}
