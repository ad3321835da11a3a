// A small filled circle in one of the four status colours.
export type StatusTone = "success" | "warning" | "danger" | "neutral";

export function StatusDot({ tone, pulsing = false }: { tone: StatusTone; pulsing?: boolean }) {
  return <span className={`status-dot ${tone}${pulsing ? " pulsing" : ""}`} aria-hidden="true" />;
}
