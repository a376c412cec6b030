// Anonymous usage events: one JSON object per event, posted to the product's
// own origin and keyed by the random install identifier. Fire and forget: the
// result is never waited for, and a failure is neither shown nor retried.
import { isShell, productOrigin } from "../shell";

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

export const TELEMETRY_PATH = "/api/telemetry";
export const TELEMETRY_PRODUCT = "dorvel";
export const TELEMETRY_PLATFORM = "linux";

export interface TelemetryContext {
  installId: string;
  /** Whether internal-config.json has been read: nothing is sent before. */
  configLoaded: boolean;
  /** True also when internal-config.json could not be read or parsed. */
  analyticsDisabled: boolean;
  /** Empty while the version is loading. */
  appVersion: string;
}

export interface TelemetryBody {
  product: string;
  platform: string;
  version: string;
  installId: string;
  eventName: TelemetryEvent;
  details: Record<string, unknown>;
}

export function telemetryBody(
  context: TelemetryContext,
  eventName: TelemetryEvent,
  details: Record<string, unknown>,
): TelemetryBody {
  return {
    product: TELEMETRY_PRODUCT,
    platform: TELEMETRY_PLATFORM,
    version: context.appVersion || "unknown",
    installId: context.installId,
    eventName,
    details,
  };
}

/**
 * Sends one usage event; the promise settles once the request has ended
 * either way (at once when nothing is sent), so a caller about to replace
 * the process can wait for it. It never rejects.
 */
export function sendTelemetry(
  context: TelemetryContext,
  eventName: TelemetryEvent,
  details: Record<string, unknown>,
): Promise<void> {
  // Until the file has said otherwise, the user may have turned analytics off.
  if (!isShell() || !context.installId || !context.configLoaded || context.analyticsDisabled) {
    return Promise.resolve();
  }
  const origin = productOrigin();
  if (!origin) return Promise.resolve();
  try {
    // keep-alive: an event sent just before the page goes away still
    // arrives when the page alone is unloaded.
    return fetch(`${origin}${TELEMETRY_PATH}`, {
      method: "POST",
      mode: "cors",
      keepalive: true,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(telemetryBody(context, eventName, details)),
    }).then(
      () => undefined,
      () => undefined,
    );
  } catch {
    // A page without fetch, or a refused request: usage events are optional.
    return Promise.resolve();
  }
}
