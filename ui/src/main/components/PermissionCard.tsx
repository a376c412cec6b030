import { permissionClass } from "../../domain/permissions";
import { InlineText } from "./InlineText";

export interface PermissionCardProps {
  title: string;
  badge: string;
  detail: string;
  action?: { label: string; onClick: () => void; disabled?: boolean };
  testId?: string;
}

export function PermissionCard({ title, badge, detail, action, testId }: PermissionCardProps) {
  const cls = permissionClass(badge);
  return (
    <div class={`permission-card permission-${cls}`} data-testid={testId}>
      <div class="permission-head">
        <strong>{title}</strong>
        <span class={`badge badge-${cls}`}>{badge}</span>
      </div>
      <p>
        <InlineText text={detail} />
      </p>
      {action && (
        <button type="button" class="button button-small permission-action" disabled={action.disabled} onClick={action.onClick}>
          {action.label}
        </button>
      )}
    </div>
  );
}
