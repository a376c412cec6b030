// Asking the core what the desktop lets Dorvel do. A core that does not know
// the question (or answers something that is not a capability record) will
// not learn it while it runs, so it is not asked again; any other failure
// keeps the last answer and asks again next time.
import { errorText, invoke, isShell } from "../shell";
import { readCapabilities, type DesktopCapabilities } from "../domain/desktop";

export const CAPABILITIES_COMMAND = "desktop_capabilities";
const UNKNOWN_COMMAND = `Unknown command: ${CAPABILITIES_COMMAND}`;

export class CapabilityQuery {
  private answered = true;

  /** The record, or undefined when there is no (new) answer. */
  async read(): Promise<DesktopCapabilities | undefined> {
    if (!isShell() || !this.answered) return undefined;
    try {
      const record = readCapabilities(await invoke<unknown>(CAPABILITIES_COMMAND));
      if (!record) this.answered = false;
      return record ?? undefined;
    } catch (error) {
      if (errorText(error) === UNKNOWN_COMMAND) this.answered = false;
      return undefined;
    }
  }
}
