// A group of option cards that behaves as a radio group: one tab stop, arrow
// keys move the choice, Home and End jump to the ends. Disabled cards are
// skipped.
import { useRef } from "preact/hooks";

export interface Option<K extends string> {
  key: K;
  title: string;
  description: string;
  meta?: string;
  /** Shown in an attention colour after the meta line (for example, a model to download first). */
  warning?: string;
  tooltip?: string;
  disabled?: boolean;
}

const NEXT_KEYS = ["ArrowRight", "ArrowDown"];
const PREVIOUS_KEYS = ["ArrowLeft", "ArrowUp"];

export function OptionGroup<K extends string>(props: {
  labelledBy: string;
  options: ReadonlyArray<Option<K>>;
  value: K;
  disabled?: boolean;
  onSelect: (key: K) => void;
  class?: string;
  testIdPrefix: string;
}) {
  const refs = useRef(new Map<K, HTMLButtonElement>());
  const enabled = props.options.filter((option) => !props.disabled && !option.disabled);
  // The tab stop sits on the chosen card, or on the first one that can be chosen.
  const tabStop = enabled.some((option) => option.key === props.value) ? props.value : enabled[0]?.key;

  const onKeyDown = (event: KeyboardEvent, key: K) => {
    const index = enabled.findIndex((option) => option.key === key);
    let target: Option<K> | undefined;
    if (NEXT_KEYS.includes(event.key)) target = enabled[(index + 1) % enabled.length];
    else if (PREVIOUS_KEYS.includes(event.key)) target = enabled[(index - 1 + enabled.length) % enabled.length];
    else if (event.key === "Home") target = enabled[0];
    else if (event.key === "End") target = enabled[enabled.length - 1];
    if (!target) return;
    event.preventDefault();
    props.onSelect(target.key);
    refs.current.get(target.key)?.focus();
  };

  return (
    <div role="radiogroup" aria-labelledby={props.labelledBy} class={`option-grid ${props.class ?? ""}`}>
      {props.options.map((option) => {
        const checked = option.key === props.value;
        return (
          <button
            key={option.key}
            ref={(element) => {
              if (element) refs.current.set(option.key, element);
              else refs.current.delete(option.key);
            }}
            type="button"
            role="radio"
            aria-checked={checked}
            tabIndex={option.key === tabStop ? 0 : -1}
            class={`option-card${checked ? " option-card-active" : ""}`}
            disabled={props.disabled || option.disabled}
            title={option.tooltip}
            data-testid={`${props.testIdPrefix}-${option.key}`}
            onClick={() => props.onSelect(option.key)}
            onKeyDown={(event) => onKeyDown(event as unknown as KeyboardEvent, option.key)}
          >
            <span class="option-title">{option.title}</span>
            <span class="option-description">{option.description}</span>
            {(option.meta || option.warning) && (
              <span class="option-meta">
                {option.meta}
                {option.warning && <span class="option-warning">{` · ${option.warning}`}</span>}
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}
