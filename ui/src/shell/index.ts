// The only module that talks to the native side. Everything else in the
// interface goes through these helpers, so a plain browser (no bridge: preview
// mode) and the tests (a scripted stub bridge) need nothing special elsewhere.
import type {
  DorvelNative,
  Monitor,
  Point,
  ShortcutState,
  Size,
  Unlisten,
  UpdateDownloadEvent,
  UpdateInfo,
} from "./bridge";

export type * from "./bridge";

const PREVIEW_ERROR = "Desktop only";
const noop: Unlisten = () => {};

function bridge(): DorvelNative | undefined {
  if (typeof window === "undefined") return undefined;
  return window.dorvelNative;
}

function requireBridge(): DorvelNative {
  const native = bridge();
  if (!native) throw PREVIEW_ERROR;
  return native;
}

/** True when the page runs inside the application (the bridge is present). */
export function isShell(): boolean {
  return bridge() !== undefined;
}

/** The native side rejects with plain strings; anything else is turned into one. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) {
    return String((error as { message: unknown }).message);
  }
  return String(error);
}

async function call<T>(run: (native: DorvelNative) => Promise<T>): Promise<T> {
  try {
    return await run(requireBridge());
  } catch (error) {
    throw errorText(error);
  }
}

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return call((native) => native.invoke(command, args) as Promise<T>);
}

/** Subscribes to an event; outside the application it is a no-op subscription. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const native = bridge();
  if (!native) return noop;
  return native.listen(event, (payload) => handler(payload as T));
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  return call((native) => native.emitTo(label, event, payload));
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return call((native) => native.emit(event, payload));
}

// ---- windows ---------------------------------------------------------------

/** Label of the window this page runs in, or null outside the application. */
export function currentWindowLabel(): string | null {
  return bridge()?.window.label ?? null;
}

/** Runs a window operation; label null means the current window. */
export function windowOp<T = unknown>(label: string | null, op: string, args?: Record<string, unknown>): Promise<T> {
  return call((native) => native.window.call(label, op, args) as Promise<T>);
}

export const windows = {
  show: (label: string | null) => windowOp<null>(label, "show"),
  hide: (label: string | null) => windowOp<null>(label, "hide"),
  setPosition: (label: string | null, position: Point) =>
    windowOp<null>(label, "setPosition", { x: position.x, y: position.y }),
  /** Only a window that may grow honours it (the overlay), within its bounds; its top-left corner stays. */
  setHeight: (label: string | null, height: number) => windowOp<null>(label, "setHeight", { height }),
  setSize: (label: string | null, size: Size) =>
    windowOp<null>(label, "setSize", { width: size.width, height: size.height }),
  setAlwaysOnTop: (label: string | null, value: boolean) => windowOp<null>(label, "setAlwaysOnTop", { value }),
  setFocusable: (label: string | null, value: boolean) => windowOp<null>(label, "setFocusable", { value }),
  setIgnoreCursorEvents: (label: string | null, value: boolean) =>
    windowOp<null>(label, "setIgnoreCursorEvents", { value }),
  outerPosition: (label: string | null) => windowOp<Point>(label, "outerPosition"),
  outerSize: (label: string | null) => windowOp<Size>(label, "outerSize"),
  scaleFactor: (label: string | null) => windowOp<number>(label, "scaleFactor"),
  list: () => windowOp<string[]>(null, "list"),
};

export async function onWindowMoved(handler: (position: Point) => void): Promise<Unlisten> {
  const native = bridge();
  if (!native) return noop;
  return native.window.onMoved(handler);
}

export async function onWindowFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten> {
  const native = bridge();
  if (!native) return noop;
  return native.window.onFocusChanged(handler);
}

// ---- monitors --------------------------------------------------------------

export const monitors = {
  primary: () => call<Monitor | null>((native) => native.monitors.primary()),
  all: () => call<Monitor[]>((native) => native.monitors.all()),
  at: (x: number, y: number) => call<Monitor | null>((native) => native.monitors.at(x, y)),
  cursorPosition: () => call<Point>((native) => native.monitors.cursorPosition()),
};

// ---- global shortcuts ------------------------------------------------------

export const shortcuts = {
  register: (accelerator: string, handler: (state: ShortcutState) => void) =>
    call<void>((native) => native.shortcuts.register(accelerator, handler)),
  unregister: (accelerator: string) => call<void>((native) => native.shortcuts.unregister(accelerator)),
  isRegistered: (accelerator: string) => call<boolean>((native) => native.shortcuts.isRegistered(accelerator)),
};

// ---- application -----------------------------------------------------------

export const app = {
  name: () => call<string>((native) => native.app.name()),
  version: () => call<string>((native) => native.app.version()),
  identifier: () => call<string>((native) => native.app.identifier()),
  restart: () => call<void>((native) => native.process.restart()),
};

// ---- updates and usage events ------------------------------------------------

export const updater = {
  check: () => call<UpdateInfo | null>((native) => native.updater.check()),
  downloadAndInstall: (onEvent: (event: UpdateDownloadEvent) => void) =>
    call<void>((native) => native.updater.downloadAndInstall(onEvent)),
};

/** Where usage events go; null outside the application and in builds without one. */
export function productOrigin(): string | null {
  return bridge()?.productOrigin ?? null;
}
