// Moving the frameless overlay window by dragging its card. The shell refuses
// native window dragging, so the window follows the cursor in small steps.
import { isShell, monitors, windows, type Monitor, type Point } from "../shell";
import { OVERLAY_HEIGHT, clampToWorkArea, isOnAMonitor, saveOverlayPosition } from "./position";

export const DRAG_STEP_MS = 16;
const NO_DRAG_SELECTOR = "button, a, input, textarea, select, [data-no-drag]";

let endActiveDrag: (() => void) | null = null;

export function startOverlayDrag(event: PointerEvent): void {
  if (!isShell() || event.button !== 0) return;
  const target = event.target as Element | null;
  if (target?.closest?.(NO_DRAG_SELECTOR)) return;
  event.preventDefault();
  endActiveDrag?.();

  const element = event.currentTarget as Element | null;
  try {
    element?.setPointerCapture?.(event.pointerId);
  } catch {
    // Without capture the drag still follows the cursor through the timer.
  }

  // The end listeners go in first, so a release during the initial reads still ends the drag.
  let ended = false;
  let timer: ReturnType<typeof setInterval> | null = null;
  let startWindow: Point | null = null;
  let lastPosition: Point | null = null;
  let size: { width: number; height: number } | null = null;
  let screens: Monitor[] = [];
  let scale = 1;
  const end = () => {
    if (ended) return;
    ended = true;
    if (timer) clearInterval(timer);
    window.removeEventListener("pointerup", end);
    window.removeEventListener("pointercancel", end);
    window.removeEventListener("blur", end);
    if (endActiveDrag === end) endActiveDrag = null;
    // A press that never moved the card chose no place; neither did one whose
    // spot cannot be told to be on a monitor.
    if (lastPosition && size && isOnAMonitor(lastPosition, size.width, size.height, screens)) {
      // Kept as the spot of the card without words: a card grown upward by
      // them puts its row, which the user placed, at the same height.
      saveOverlayPosition({ x: lastPosition.x, y: lastPosition.y + size.height - Math.round(OVERLAY_HEIGHT * scale) });
    }
  };
  endActiveDrag = end;
  window.addEventListener("pointerup", end);
  window.addEventListener("pointercancel", end);
  window.addEventListener("blur", end);

  void (async () => {
    let startCursor: Point;
    try {
      [startCursor, startWindow, size, screens, scale] = await Promise.all([
        monitors.cursorPosition(),
        windows.outerPosition(null),
        windows.outerSize(null),
        monitors.all().catch(() => [] as Monitor[]),
        windows.scaleFactor(null).catch(() => 1),
      ]);
    } catch {
      end();
      return;
    }
    if (ended) return;
    const origin = startWindow;
    const windowSize = size;
    let busy = false;
    timer = setInterval(async () => {
      if (ended || busy) return;
      busy = true;
      try {
        const cursor = await monitors.cursorPosition();
        let next = { x: origin.x + cursor.x - startCursor.x, y: origin.y + cursor.y - startCursor.y };
        if (screens.length > 0) next = clampToWorkArea(next, windowSize.width, windowSize.height, screens);
        if (!ended && (next.x !== origin.x || next.y !== origin.y || lastPosition)) {
          await windows.setPosition(null, next);
          lastPosition = next;
        }
      } catch {
        // One missed step is invisible; the next one catches up.
      } finally {
        busy = false;
      }
    }, DRAG_STEP_MS);
  })();
}
