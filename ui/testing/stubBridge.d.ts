import type { DorvelNative, Monitor, Point, Size } from "../src/shell/bridge";

export type ResponseSpec =
  | { value?: unknown; error?: string; delayMs?: number; hold?: boolean }
  | ((args: unknown) => ResponseSpec | undefined);

export interface StubConfig {
  label?: string;
  version?: string;
  productOrigin?: string | null;
  responses?: Record<string, ResponseSpec | ResponseSpec[]>;
  monitors?: Monitor[];
  cursor?: Point;
  windowPosition?: Point;
  windowSize?: Size;
  windowLabels?: string[];
}

export interface RecordedCall {
  kind: string;
  name: string;
  args: any;
}

export interface StubControl {
  calls: RecordedCall[];
  respond(key: string, spec: ResponseSpec | ResponseSpec[]): void;
  release(key: string, spec: ResponseSpec): void;
  heldCount(key: string): number;
  fire(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  press(accelerator: string, state?: "Pressed" | "Released"): boolean;
  isRegistered(accelerator: string): boolean;
  updaterEvent(event: unknown): void;
  moveWindow(position: Point): void;
  setFocus(focused: boolean): void;
  setCursor(position: Point): void;
  /** Every call so far, in the order made. */
  log(): RecordedCall[];
  callsOf(kind: string, name?: string): RecordedCall[];
  commands(): string[];
  reset(): void;
}

export function createStubBridge(config?: StubConfig): { bridge: DorvelNative; control: StubControl };
