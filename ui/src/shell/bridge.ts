// The shape of the object the native shell installs as `window.dorvelNative`
// before any page script runs (docs/bridge.md). Every method returns a promise;
// a rejection carries the error text as a plain string.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  position: Point;
  size: Size;
  workArea: { position: Point; size: Size };
  scaleFactor: number;
}

export type ShortcutState = "Pressed" | "Released";

/** An update the feed offers. */
export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string;
  date: string;
}

/** Download progress of an update, in the order the updater reports it. */
export type UpdateDownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };
export type Unlisten = () => void;

export interface DorvelNative {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  window: {
    label: string;
    call(label: string | null, op: string, args?: Record<string, unknown>): Promise<unknown>;
    onMoved(handler: (p: Point) => void): Promise<Unlisten>;
    onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten>;
  };
  monitors: {
    primary(): Promise<Monitor | null>;
    all(): Promise<Monitor[]>;
    at(x: number, y: number): Promise<Monitor | null>;
    cursorPosition(): Promise<Point>;
  };
  app: { name(): Promise<string>; version(): Promise<string>; identifier(): Promise<string> };
  shortcuts: {
    register(accelerator: string, handler: (state: ShortcutState) => void): Promise<void>;
    unregister(accelerator: string): Promise<void>;
    isRegistered(accelerator: string): Promise<boolean>;
  };
  process: { restart(): Promise<void> };
  /** Main window only. `check` resolves null when the running version is the latest. */
  updater: {
    check(): Promise<UpdateInfo | null>;
    downloadAndInstall(onEvent: (event: UpdateDownloadEvent) => void): Promise<void>;
  };
  /** The product's HTTPS origin for usage events, or null when the build has none. */
  productOrigin: string | null;
}

declare global {
  interface Window {
    dorvelNative?: DorvelNative;
  }
}
