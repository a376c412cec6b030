// Asking the core what the permissions are: once at a time, and every second
// for a while after a settings pane was opened, so a badge turns to ready soon
// after the user grants access there. The desktop's capabilities are read
// with them: the consent to send the paste keys is one of them.
import { errorText, invoke, isShell } from "../shell";
import type { DesktopCapabilities } from "../domain/desktop";
import { CapabilityQuery } from "./capabilityQuery";
import type { MainState, PermissionStatus } from "./types";

export const PERMISSION_POLL_INTERVAL_MS = 1000;
export const PERMISSION_POLL_DURATION_MS = 20000;

export type SettingsPane = "microphone" | "accessibility";

const PANE_COMMANDS: Record<SettingsPane, string> = {
  microphone: "open_microphone_settings",
  accessibility: "open_accessibility_settings",
};

export interface PermissionHost {
  set(patch: Partial<MainState>): void;
  /** A capability record arrived (every refresh, while the core answers). */
  capabilitiesRead?(capabilities: DesktopCapabilities): void;
}

export class PermissionMonitor {
  private inFlight = false;
  private poll: ReturnType<typeof setInterval> | null = null;
  private readonly capabilities = new CapabilityQuery();

  constructor(private readonly host: PermissionHost) {}

  async refresh(): Promise<void> {
    if (!isShell()) {
      this.host.set({ permissionStatus: null, permissionError: "", permissionsChecked: true });
      return;
    }
    if (this.inFlight) return;
    this.inFlight = true;
    this.host.set({ permissionError: "" });
    try {
      await Promise.all([this.readStatus(), this.readCapabilities()]);
    } finally {
      this.inFlight = false;
      this.host.set({ permissionsChecked: true });
    }
  }

  private async readStatus(): Promise<void> {
    try {
      this.host.set({ permissionStatus: await invoke<PermissionStatus>("permission_status") });
    } catch (error) {
      // The last known status stays on screen.
      this.host.set({ permissionError: errorText(error) });
    }
  }

  private async readCapabilities(): Promise<void> {
    const record = await this.capabilities.read();
    if (!record) return;
    this.host.set({ capabilities: record });
    this.host.capabilitiesRead?.(record);
  }

  startPoll(): void {
    this.stopPoll();
    void this.refresh();
    const started = Date.now();
    const timer = setInterval(() => {
      if (Date.now() - started >= PERMISSION_POLL_DURATION_MS) {
        clearInterval(timer);
        if (this.poll === timer) this.poll = null;
        return;
      }
      void this.refresh();
    }, PERMISSION_POLL_INTERVAL_MS);
    this.poll = timer;
  }

  stopPoll(): void {
    if (this.poll) clearInterval(this.poll);
    this.poll = null;
  }

  get polling(): boolean {
    return this.poll !== null;
  }

  async openSettings(pane: SettingsPane): Promise<void> {
    this.host.set({ permissionError: "" });
    try {
      await invoke(PANE_COMMANDS[pane]);
    } catch (error) {
      this.host.set({ permissionError: errorText(error) });
      return;
    }
    this.startPoll();
  }
}
