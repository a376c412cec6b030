// What the main window tells the overlay during a dictation. Each show opens a
// new card session; a card's delayed hide only goes through while no newer
// card was shown, so a notice fading out never hides the next dictation's card.
import { TextTable, type Language } from "../i18n/texts";
import { describeError } from "../i18n/errors";
import type { DictationKey } from "../domain/shortcut";
import { hideOverlay, overlayStatuses, sendOverlayStatus, showOverlay, type OverlayStatus } from "../overlay/overlayWindow";
import type { OverlayNotice } from "./dictation/cycle";
import { sleep } from "./timedInvoke";

export function overlayStatusFor(
  language: Language,
  notice: OverlayNotice,
  key: DictationKey = "controlSpace",
  words = false,
): OverlayStatus {
  const texts = TextTable[language];
  switch (notice.kind) {
    case "error":
      // Said on the card as the main window says it, in the interface language.
      return overlayStatuses.error(texts, describeError(notice.message, language).title);
    case "recording":
    case "paused":
      return overlayStatuses[notice.kind](texts, key, words);
    default:
      return overlayStatuses[notice.kind](texts);
  }
}

export class OverlayMessenger {
  private session = 0;

  constructor(
    private readonly language: () => Language,
    /** What stops the dictation on this desktop, as the live card names it. */
    private readonly key: () => DictationKey = () => "controlSpace",
    /** Whether the live card shows the words heard so far. */
    private readonly words: () => boolean = () => false,
  ) {}

  async show(): Promise<number> {
    const session = ++this.session;
    await showOverlay();
    return session;
  }

  status(notice: OverlayNotice): Promise<void> {
    return sendOverlayStatus(overlayStatusFor(this.language(), notice, this.key(), this.words()));
  }

  /** A card of its own for a notice, up for `ms`. */
  async flash(notice: OverlayNotice, ms: number): Promise<void> {
    await this.status(notice);
    const session = await this.show();
    await sleep(ms);
    await this.hideIf(session);
  }

  /** The notice on the card that is up, then that card goes. */
  async linger(notice: OverlayNotice, ms: number): Promise<void> {
    const session = this.session;
    await this.status(notice);
    await sleep(ms);
    await this.hideIf(session);
  }

  hide(): Promise<void> {
    return hideOverlay();
  }

  private async hideIf(session: number): Promise<void> {
    if (session === this.session) await hideOverlay();
  }
}
