// The discovery server's state as the setup page shows it.

export type ServerStatus =
  | { kind: "connecting" }
  | { kind: "online"; nodes: number; peers: number }
  | { kind: "offline" };

function counted(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}

export function serverStatusText(status: ServerStatus): string {
  switch (status.kind) {
    case "connecting":
      return "connecting...";
    case "online":
      return `${counted(status.nodes, "node")}, ${counted(status.peers, "peer")} online`;
    case "offline":
      return "offline";
  }
}
