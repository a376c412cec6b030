import { Fragment } from "preact";
import { describeError } from "../../i18n/errors";
import { TextTable, type Language } from "../../i18n/texts";
import { CircleAlert, X } from "lucide-preact";
import { Icon } from "./Icon";

// Names with hyphens (whisper-server, dorvel-engine, a file name) read as one
// word: the line may break around them, never inside them.
const HYPHENATED = /([^\s]+-[^\s]+)/;

function Detail({ text }: { text: string }) {
  return (
    <>
      {text.split(HYPHENATED).map((part, index) =>
        index % 2 === 1 && part.length <= 48 ? (
          <span key={index} class="nobreak">
            {part}
          </span>
        ) : (
          <Fragment key={index}>{part}</Fragment>
        ),
      )}
    </>
  );
}

/**
 * An error said in the interface language, with what the core reported
 * under "Details", and a button that puts it away.
 */
export function ErrorBox({
  text,
  language,
  onDismiss,
  testId,
}: {
  text: string;
  language: Language;
  onDismiss: () => void;
  testId?: string;
}) {
  const t = TextTable[language].errors;
  const error = describeError(text, language);
  return (
    <div class="error-area" role="alert" data-testid={testId} data-kind={error.kind}>
      <div class="error-head">
        <span class="error-icon">
          <Icon icon={CircleAlert} />
        </span>
        <p class="error-title">{error.title}</p>
        <button type="button" class="icon-button error-dismiss" aria-label={t.dismiss} onClick={onDismiss}>
          <Icon icon={X} />
        </button>
      </div>
      {error.detail && (
        <details class="error-details">
          <summary>{t.details}</summary>
          <p class="error-detail-text">
            <Detail text={error.detail} />
          </p>
        </details>
      )}
    </div>
  );
}
