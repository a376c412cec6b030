// The words heard so far, as the core reports them while the user speaks,
// and how tall the card grows to show their last lines.
import { windows } from "../shell";
import { OVERLAY_HEIGHT } from "./position";

export const LIVE_TRANSCRIPTION_EVENT = "live-transcription";
/** The tallest the card grows (the shell allows no more). */
export const OVERLAY_MAX_HEIGHT = 184;
/**
 * A piece is at most 24 s of speech before it is cut, so more than this
 * waiting for the engine means pieces queue: the engine is not keeping up.
 */
export const BEHIND_SECONDS = 30;

export interface LiveWords {
  text: string;
  behindSeconds: number;
}

export const NO_WORDS: LiveWords = { text: "", behindSeconds: 0 };

/** A payload of the core's event, or null when it is not one. */
export function readLiveWords(payload: unknown): LiveWords | null {
  if (!payload || typeof payload !== "object") return null;
  const { text, behindSeconds } = payload as Record<string, unknown>;
  if (typeof text !== "string") return null;
  const behind = typeof behindSeconds === "number" && Number.isFinite(behindSeconds) ? Math.max(0, behindSeconds) : 0;
  return { text: text.trim(), behindSeconds: behind };
}

/** The seconds to name when the engine is behind, else null. */
export function behindBy(words: LiveWords): number | null {
  return words.behindSeconds > BEHIND_SECONDS ? Math.round(words.behindSeconds) : null;
}

/** The card's height for words that need `wordsHeight` points, within its bounds. */
export function cardHeight(wordsHeight: number): number {
  if (!(wordsHeight > 0)) return OVERLAY_HEIGHT;
  return Math.min(OVERLAY_MAX_HEIGHT, OVERLAY_HEIGHT + Math.ceil(wordsHeight));
}

/**
 * Makes the overlay window `height` points tall with its bottom edge where it
 * was, so the card grows upward from the row the user sees. Best-effort: a
 * shell that keeps the height leaves the card as it is.
 */
export async function growOverlayTo(height: number): Promise<void> {
  try {
    const [position, size, scale] = await Promise.all([
      windows.outerPosition(null),
      windows.outerSize(null),
      windows.scaleFactor(null),
    ]);
    const target = Math.round(height * (scale || 1));
    if (target === size.height) return;
    await windows.setHeight(null, target);
    await windows.setPosition(null, { x: position.x, y: position.y + size.height - target });
  } catch {
    // The words are clipped to the card as it is.
  }
}
