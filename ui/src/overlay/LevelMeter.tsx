import { meterBars } from "./levelMeter";

export function LevelMeter({ level, recording, tick }: { level: number; recording: boolean; tick: number }) {
  return (
    <div class="level-meter" aria-hidden="true">
      {meterBars(level, recording, tick).map((bar, index) => (
        <span key={index} class="level-bar" style={{ height: `${bar.heightPercent}%`, opacity: bar.opacity }} />
      ))}
    </div>
  );
}
