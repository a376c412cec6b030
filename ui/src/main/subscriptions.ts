// The main view's subscriptions to the core's events and to its own window,
// all ended together when the view goes away.
import { listen, onWindowFocusChanged, type Unlisten } from "../shell";

export class Subscriptions {
  private readonly cleanups: Unlisten[] = [];
  private ended = false;

  /** Subscribes to a core event; a subscription that fails only loses that reaction. */
  async listen<T>(event: string, handler: (payload: T) => void): Promise<void> {
    try {
      this.keep(await listen<T>(event, handler));
    } catch {
      // Nothing to undo.
    }
  }

  async onFocusChanged(handler: (focused: boolean) => void): Promise<void> {
    try {
      this.keep(await onWindowFocusChanged(handler));
    } catch {
      // The focus then counts as unknown.
    }
  }

  /** Calls the handler whenever the page becomes visible again. */
  onVisible(handler: () => void): void {
    if (typeof document === "undefined") return;
    const onVisibility = () => {
      if (document.visibilityState !== "hidden") handler();
    };
    document.addEventListener("visibilitychange", onVisibility);
    this.keep(() => document.removeEventListener("visibilitychange", onVisibility));
  }

  /** Keeps what ends a subscription made elsewhere. */
  add(cleanup: Unlisten): void {
    this.keep(cleanup);
  }

  end(): void {
    this.ended = true;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
  }

  private keep(cleanup: Unlisten): void {
    if (this.ended) cleanup();
    else this.cleanups.push(cleanup);
  }
}
