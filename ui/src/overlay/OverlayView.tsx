// The card in the overlay window. It holds no dictation logic: it shows the
// statuses the main view sends and reports its button presses back.
import { Fragment } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { emitTo, invoke, listen, windows } from "../shell";
import { TextTable } from "../i18n/texts";
import { LevelMeter } from "./LevelMeter";
import { Pause, Play } from "lucide-preact";
import { Icon } from "../main/components/Icon";
import { startOverlayDrag } from "./drag";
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

  useEffect(() => {
    const cleanups: Array<() => void> = [];
    let gone = false;
    const keep = (unlisten: () => void) => (gone ? unlisten() : cleanups.push(unlisten));
    listen<OverlayStatus>(OVERLAY_STATUS_EVENT, (payload) => {
      if (payload && typeof payload === "object" && typeof payload.kind === "string") {
        kind.current = payload.kind;
        setStatus(payload);
      }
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

  const hideMain = () => {
    windows.hide(MAIN_LABEL).catch(() => {});
  };

  const onTransport = () => {
    hideMain();
    emitTo(MAIN_LABEL, OVERLAY_ACTION_EVENT, { action: recording ? "pause" : "resume" }).catch(() => {});
  };

  return (
    <div
      class={`overlay-card overlay-${status.kind}${live ? " overlay-live" : ""}`}
      data-testid="overlay-card"
      onPointerDown={(event) => startOverlayDrag(event as unknown as PointerEvent)}
    >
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
