// The card in the overlay window. It holds no dictation logic: it shows the
// statuses the main view sends and reports its button presses back.
import { Fragment } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { emitTo, invoke, listen, windows } from "../shell";
import { TextTable, fillTemplate } from "../i18n/texts";
import { LevelMeter } from "./LevelMeter";
import { Pause, Play } from "lucide-preact";
import { Icon } from "../main/components/Icon";
import { startOverlayDrag } from "./drag";
import { LIVE_TRANSCRIPTION_EVENT, NO_WORDS, behindBy, cardHeight, growOverlayTo, readLiveWords, type LiveWords } from "./liveWords";
import { MAIN_LABEL, OVERLAY_ACTION_EVENT, OVERLAY_STATUS_EVENT, overlayStatuses, type OverlayStatus } from "./overlayWindow";

export const LEVEL_POLL_MS = 50;

export function OverlayView() {
  const [status, setStatus] = useState<OverlayStatus>(() => overlayStatuses.recording(TextTable.uk));
  const [level, setLevel] = useState(0);
  const [tick, setTick] = useState(0);
  // The kind as of the last status event. Effects run only after the next
  // paint, so the poll timer checks this before asking for a level: once the
  // card has left "recording", not one more poll goes out.
  const kind = useRef(status.kind);
  const [words, setWords] = useState<LiveWords>(NO_WORDS);
  const wordsRef = useRef<HTMLDivElement>(null);
  const [wordsHeight, setWordsHeight] = useState(0);

  useEffect(() => {
    const cleanups: Array<() => void> = [];
    let gone = false;
    const keep = (unlisten: () => void) => (gone ? unlisten() : cleanups.push(unlisten));
    listen<OverlayStatus>(OVERLAY_STATUS_EVENT, (payload) => {
      if (payload && typeof payload === "object" && typeof payload.kind === "string") {
        const live = (k: string) => k === "recording" || k === "paused";
        // A new dictation starts with no words; a pause keeps them.
        if (payload.kind === "recording" && !live(kind.current)) setWords(NO_WORDS);
        kind.current = payload.kind;
        setStatus(payload);
      }
    }).then(keep, () => {});
    listen<unknown>(LIVE_TRANSCRIPTION_EVENT, (payload) => {
      const heard = readLiveWords(payload);
      // Words of a dictation that has ended never reach the next card.
      if (heard && (kind.current === "recording" || kind.current === "paused")) setWords(heard);
    }).then(keep, () => {});
    return () => {
      gone = true;
      cleanups.forEach((cleanup) => cleanup());
    };
  }, []);

  const recording = status.kind === "recording";

  useEffect(() => {
    if (!recording) {
      setLevel(0);
      return;
    }
    let active = true;
    const timer = setInterval(() => {
      if (kind.current !== "recording") return;
      setTick((value) => value + 1);
      const current = () => active && kind.current === "recording";
      invoke<{ level?: unknown }>("recording_level").then(
        (result) => {
          if (current()) setLevel(typeof result?.level === "number" ? result.level : 0);
        },
        () => {
          if (current()) setLevel(0);
        },
      );
    }, LEVEL_POLL_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, [recording]);

  const live = status.kind === "recording" || status.kind === "paused";
  const behind = behindBy(words);
  const showWords = live && status.liveWords !== undefined && (words.text !== "" || behind !== null);

  // The card grows upward to the words' last lines, and back once they go.
  useLayoutEffect(() => {
    const element = wordsRef.current;
    setWordsHeight(showWords && element ? element.scrollHeight : 0);
  }, [showWords, words, status]);
  useEffect(() => {
    void growOverlayTo(cardHeight(wordsHeight));
  }, [wordsHeight]);

  const hideMain = () => {
    windows.hide(MAIN_LABEL).catch(() => {});
  };

  const onTransport = () => {
    hideMain();
    emitTo(MAIN_LABEL, OVERLAY_ACTION_EVENT, { action: recording ? "pause" : "resume" }).catch(() => {});
  };

  return (
    <div
      class={`overlay-card overlay-${status.kind}${live ? " overlay-live" : ""}${showWords ? " overlay-with-words" : ""}`}
      data-testid="overlay-card"
      onPointerDown={(event) => startOverlayDrag(event as unknown as PointerEvent)}
    >
      {showWords && (
        <div class="overlay-words" data-testid="overlay-words" aria-live="polite">
          <div ref={wordsRef} class="overlay-words-text">
            {words.text}
            {status.kind === "recording" && <span class="overlay-words-pending"> …</span>}
            {behind !== null && (
              <div class="overlay-behind">{fillTemplate(status.liveWords?.behind ?? "", { seconds: behind })}</div>
            )}
          </div>
        </div>
      )}
      {live ? (
        <>
          <button
            type="button"
            class={`transport-button${recording ? " transport-recording" : ""}`}
            data-overflow-ok=""
            aria-label={recording ? status.pauseLabel : status.resumeLabel}
            onMouseDown={(event) => {
              event.preventDefault();
              hideMain();
            }}
            onClick={onTransport}
          >
            <Icon icon={recording ? Pause : Play} size={18} />
          </button>
          <LevelMeter level={recording ? level : 0} recording={recording} tick={tick} />
          <div class="overlay-status">
            <div class="overlay-message">{status.message}</div>
            <div class="overlay-shortcuts">
              {(status.keys ?? []).map((hint, index) => (
                <Fragment key={index}>
                  {index > 0 && <span class="overlay-dot">·</span>}
                  <kbd>{hint.key}</kbd>
                  <span>{hint.action}</span>
                </Fragment>
              ))}
            </div>
          </div>
        </>
      ) : (
        <>
          <span class={`overlay-glyph glyph-${status.kind}`} aria-hidden="true" />
          <div class="overlay-status">
            <div class="overlay-message">{status.message}</div>
            {status.hint && <div class="overlay-hint">{status.hint}</div>}
          </div>
        </>
      )}
    </div>
  );
}
