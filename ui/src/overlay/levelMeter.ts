// The 20-bar meter: a centre-weighted shape with a slow wave, scaled by the level.
export const METER_BARS = 20;

export interface Bar {
  heightPercent: number;
  opacity: number;
}

export function meterBars(level: number, recording: boolean, tick: number): Bar[] {
  const clamped = Math.min(1, Math.max(0, Number.isFinite(level) ? level : 0));
  const opacity = recording ? 0.45 + clamped * 0.55 : 0.22;
  const middle = (METER_BARS - 1) / 2;
  return Array.from({ length: METER_BARS }, (_, index) => {
    const shape = 1 - (Math.abs(index - middle) / middle) * 0.68;
    const wave = Math.sin(index * 1.1 + tick * 0.85) * 0.12;
    return { heightPercent: Math.round(10 + clamped * 74 * Math.max(0.18, shape + wave)), opacity };
  });
}
