import type { ComponentType } from "preact";

// One icon set (Lucide), one size and one stroke everywhere; a label or an
// accessible name always goes with it, so icons are hidden from screen readers.
export type IconComponent = ComponentType<{ size?: number | string; strokeWidth?: number; class?: string }>;

export const ICON_SIZE = 16;
export const ICON_STROKE = 2;

export function Icon({ icon: Component, size = ICON_SIZE }: { icon: IconComponent; size?: number }) {
  return (
    <span class="icon" aria-hidden="true">
      <Component size={size} strokeWidth={ICON_STROKE} />
    </span>
  );
}
