// The recording timer on screen: ticks while a recording runs, stands still
// during a pause.
import type { MainState } from "./types";

export const ELAPSED_TICK_MS = 200;

export class ElapsedTicker {
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly state: () => MainState,
    private readonly setElapsed: (elapsed: number) => void,
  ) {}

  /** Starts or stops ticking to match the state. */
  sync(): void {
    const { dictation, startTime } = this.state();
    const shouldTick = dictation === "recording" && startTime !== null;
    if (shouldTick && !this.timer) {
      this.timer = setInterval(() => {
        const started = this.state().startTime;
        if (started !== null) this.setElapsed(Date.now() - started);
      }, ELAPSED_TICK_MS);
    } else if (!shouldTick && this.timer) {
      this.stop();
    }
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }
}
