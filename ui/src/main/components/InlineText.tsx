/**
 * A text whose `backticked` parts are commands or configuration lines the
 * user types elsewhere: set as code, so they stand out from the words around
 * them and read exactly as written.
 */
export function InlineText({ text }: { text: string }) {
  const parts = text.split("`");
  return <>{parts.map((part, index) => (index % 2 === 1 ? <code key={index}>{part}</code> : part))}</>;
}
