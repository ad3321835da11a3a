// How a message row shows its delivery state: symbol, hint and colour.
import type { DeliveryState } from "../../runtime/records";

export type ShownDelivery = Exclude<DeliveryState, "">;

export const DELIVERY: Record<ShownDelivery, { symbol: string; hint: string; tone: string }> = {
  read: { symbol: "✓✓", hint: "Read by recipient", tone: "info" },
  delivered: { symbol: "✓✓", hint: "Delivered to peer", tone: "success" },
  sent: { symbol: "✓", hint: "Sent to network", tone: "muted" },
  queued: { symbol: "●", hint: "Queued — peer is offline", tone: "warning" },
  failed: { symbol: "✗", hint: "Failed to send", tone: "danger" },
};

export const REACTION_SET = ["👍", "❤️", "😂", "😮", "😢", "🎉"] as const;
