// Where the overlay card sits: its default spot above the bottom of the primary
// work area, the position the user dragged it to, and fitting it on screen.
import type { Monitor, Point } from "../shell";

export const OVERLAY_WIDTH = 520;
export const OVERLAY_HEIGHT = 96;
export const OVERLAY_BOTTOM_GAP = 120;
export const OVERLAY_POSITION_KEY = "dorvel.voiceOverlay.position.v1";

export interface PhysicalSize {
  width: number;
  height: number;
}

export function overlayPhysicalSize(monitor: Monitor): PhysicalSize {
  const scale = monitor.scaleFactor || 1;
  return { width: OVERLAY_WIDTH * scale, height: OVERLAY_HEIGHT * scale };
}

/** Centred horizontally, its bottom edge 120 points above the bottom of the work area. */
export function defaultOverlayPosition(monitor: Monitor): Point {
  const scale = monitor.scaleFactor || 1;
  const { width, height } = overlayPhysicalSize(monitor);
  const area = monitor.workArea;
  return {
    x: Math.round(area.position.x + (area.size.width - width) / 2),
    y: Math.round(area.position.y + area.size.height - height - OVERLAY_BOTTOM_GAP * scale),
  };
}

function contains(monitor: Monitor, point: Point): boolean {
  const area = monitor.workArea;
  return (
    point.x >= area.position.x &&
    point.x <= area.position.x + area.size.width &&
    point.y >= area.position.y &&
    point.y <= area.position.y + area.size.height
  );
}

/** Whether a window of this size at `position` has its centre on one of the monitors' work areas. */
export function isOnAMonitor(position: Point, width: number, height: number, monitors: readonly Monitor[]): boolean {
  const centre = { x: position.x + width / 2, y: position.y + height / 2 };
  return monitors.some((monitor) => contains(monitor, centre));
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

/** Keeps a window of the given size inside the work area of the monitor holding its centre. */
export function clampToWorkArea(position: Point, width: number, height: number, monitors: readonly Monitor[]): Point {
  if (monitors.length === 0) return position;
  const centre = { x: position.x + width / 2, y: position.y + height / 2 };
  const monitor = monitors.find((candidate) => contains(candidate, centre)) ?? monitors[0];
  const area = monitor.workArea;
  const x = clamp(position.x, area.position.x, Math.max(area.position.x, area.position.x + area.size.width - width));
  const y = clamp(position.y, area.position.y, Math.max(area.position.y, area.position.y + area.size.height - height));
  return { x: Math.round(x), y: Math.round(y) };
}

function storage(): Storage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

export function loadOverlayPosition(): Point | null {
  try {
    const raw = storage()?.getItem(OVERLAY_POSITION_KEY);
    if (raw == null) return null;
    const value = JSON.parse(raw) as unknown;
    if (!value || typeof value !== "object") return null;
    const { x, y } = value as Record<string, unknown>;
    if (typeof x !== "number" || typeof y !== "number" || !Number.isFinite(x) || !Number.isFinite(y)) return null;
    return { x: Math.round(x), y: Math.round(y) };
  } catch {
    return null;
  }
}

/** Drops the saved position: the next show uses the default spot. */
export function forgetOverlayPosition(): void {
  try {
    storage()?.removeItem(OVERLAY_POSITION_KEY);
  } catch {
    // Nothing saved then either.
  }
}

/**
 * Keeps where the user dragged the card. Only a drag comes here: where the
 * window manager put the window, or a spot off every monitor, is never the
 * user's choice.
 */
export function saveOverlayPosition(position: Point): void {
  try {
    storage()?.setItem(OVERLAY_POSITION_KEY, JSON.stringify({ x: Math.round(position.x), y: Math.round(position.y) }));
  } catch {
    // A full or unavailable storage only means the default position next time.
  }
}
