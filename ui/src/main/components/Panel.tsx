import type { ComponentChildren } from "preact";

/** A titled card of the settings section; its heading labels what it holds. */
export function Panel(props: {
  id?: string;
  title: string;
  aside?: ComponentChildren;
  children: ComponentChildren;
  class?: string;
}) {
  const headingId = props.id ? `${props.id}-title` : undefined;
  return (
    <section id={props.id} aria-labelledby={headingId} class={`card settings-panel ${props.class ?? ""}`}>
      <header class="panel-header">
        <h2 id={headingId}>{props.title}</h2>
        {props.aside !== undefined && <div class="panel-aside">{props.aside}</div>}
      </header>
      {props.children}
    </section>
  );
}
