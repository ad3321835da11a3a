// The UI bridge's WebSocket: calls by name and the events the engine pushes.
// The token arrives once in the address fragment and is kept for this tab
// only, so reloads and in-page navigation keep working. Views reach it through
// the typed calls of bridgeApi.ts and the typed events of bridgeEvents.ts.

type Pending = { resolve: (value: unknown) => void; reject: (error: string) => void };

const TOKEN_KEY = "bridge-token";
const TOKEN_IN_FRAGMENT = /(?:^#|&)token=([0-9a-f]{64})(?:&|$)/;

let socket: WebSocket | null = null;
let opening: Promise<WebSocket> | null = null;
let nextId = 1;
const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<(data: unknown) => void>>();

let token: string | null | undefined;

function readToken(): string | null {
  if (token !== undefined) return token;
  const match = TOKEN_IN_FRAGMENT.exec(window.location.hash);
  if (match) {
    window.sessionStorage.setItem(TOKEN_KEY, match[1]);
    // Keep the secret out of the visible address and the history.
    window.history.replaceState(window.history.state, "", window.location.pathname + window.location.search);
  }
  token = window.sessionStorage.getItem(TOKEN_KEY);
  return token;
}

function failAll(reason: string): void {
  for (const entry of pending.values()) entry.reject(reason);
  pending.clear();
}

function open(): Promise<WebSocket> {
  if (socket && socket.readyState === WebSocket.OPEN) return Promise.resolve(socket);
  if (opening) return opening;
  opening = new Promise<WebSocket>((resolve, reject) => {
    const ws = new WebSocket(`ws://${window.location.host}/bridge?token=${token}`);
    ws.onopen = () => {
      socket = ws;
      opening = null;
      resolve(ws);
    };
    ws.onmessage = (event) => {
      const answer = JSON.parse(String(event.data)) as {
        id: number;
        ok: boolean;
        result?: unknown;
        error?: string;
        event?: string;
        data?: unknown;
      };
      if (typeof answer.event === "string") {
        for (const listener of listeners.get(answer.event) ?? []) listener(answer.data ?? null);
        return;
      }
      const entry = pending.get(answer.id);
      if (!entry) return;
      pending.delete(answer.id);
      if (answer.ok) entry.resolve(answer.result ?? null);
      else entry.reject(answer.error ?? "unknown error");
    };
    ws.onclose = () => {
      if (socket === ws) socket = null;
      if (opening) {
        opening = null;
        reject("the engine refused the connection");
      }
      failAll("the connection to the engine closed");
    };
  });
  return opening;
}

/**
 * Calls an engine command or facility by name. Resolves with its JSON result;
 * rejects with its error text.
 */
export async function call<T = unknown>(name: string, args: object = {}): Promise<T> {
  if (!readToken()) throw `the shell is not available: cannot call ${name}`;
  const ws = await open();
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: (value) => resolve(value as T), reject });
    ws.send(JSON.stringify({ id, call: name, args }));
  });
}

/** An address the engine serves only with the token; null outside the shell. */
function guardedAddress(route: string, params: Record<string, string>): string | null {
  const held = readToken();
  if (!held) return null;
  return `${route}?${new URLSearchParams({ ...params, token: held }).toString()}`;
}

/** The address of a finished transfer's file, for an image preview. */
export function assetAddress(path: string): string | null {
  return guardedAddress("/received-file", { path });
}

/**
 * The address of the running call's pictures (what we send, or what the peer
 * sends) as a stream an <img> plays; it ends with the call.
 */
export function callVideoAddress(peerId: string, side: "local" | "remote"): string | null {
  return guardedAddress("/call-video", { peer: peerId, side });
}

/**
 * Listens to an engine event by name; answers the function that stops
 * listening. Opens the connection, since events only reach an open one.
 */
export function onEvent(name: string, listener: (data: unknown) => void): () => void {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(listener);
  if (readToken()) open().catch(() => {});
  return () => set!.delete(listener);
}
