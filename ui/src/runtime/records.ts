// The records the bridge's calls take and answer and its events push, as the
// page reads them (see shell/BRIDGE.md).

export interface IdentityRecord {
  public_key: string;
  display_name: string | null;
  fingerprint: string;
}

export interface ServerNode {
  url: string;
  version?: string;
  peerCount?: number;
  geo?: { lat: number; lng: number } | null;
}

export interface NetworkMap {
  servers?: ServerNode[];
  [field: string]: unknown;
}

export interface KeyWarning {
  oldKey: string;
  newKey: string;
}

export interface KeyRotation {
  oldPeerId: string;
  newPeerId: string;
  timestamp: number;
}

/** A peer's presence as the session shows it. */
export type Presence = "online" | "away" | "offline";

/** The view state (`session.state`, the `session.state` event). */
export interface SessionState extends FileState {
  connected: boolean;
  reconnectAttempt: number;
  hopping: boolean;
  identity: IdentityRecord | null;
  connectedPeerIds: string[];
  reconnectingPeerIds: string[];
  typingPeerIds: string[];
  /** Peers whose last presence announced a bot. */
  botPeerIds: string[];
  topology: NetworkMap | null;
  connectedServerUrl: string | null;
  peerKeyVersion: number;
  keyWarnings: Record<string, KeyWarning>;
  keyRotations: KeyRotation[];
  peerVersions: Record<string, string>;
  /** Every accepted contact's presence. */
  peerPresence: Record<string, Presence>;
  activeCall?: CallRecord | null;
  callError?: string | null;
}

/** The one call of the session (see BRIDGE.md, "Calls"). */
export interface CallRecord {
  peerId: string;
  state: "ringing" | "active";
  mediaType: "audio" | "video";
  direction: "incoming" | "outgoing";
  localStream: { id: string; tracks: { kind: string; enabled: boolean }[] } | null;
  remoteStream: { id: string; kinds: string[] } | null;
  startedAt: number | null;
  isMuted: boolean;
  isVideoOff: boolean;
  isScreenSharing: boolean;
  remoteIsScreenSharing: boolean;
}

export interface MediaDevice {
  id: string;
  label: string;
}

export interface MediaDeviceList {
  audioInputs: MediaDevice[];
  audioOutputs: MediaDevice[];
  videoInputs: MediaDevice[];
}

export interface ContactRecord {
  peerId: string;
  displayName: string;
  addedAt: number;
  status: "accepted" | "pending";
  direction: "outgoing" | "incoming";
}

export interface BlockedPeerRecord {
  peerId: string;
  /** As it was known when blocked; may be empty. */
  displayName: string;
  /** ms */
  blockedAt: number;
}

export interface GroupRecord {
  id: string;
  name: string;
  members: string[];
  creatorPeerId?: string;
  /** The group key is held, so its messages can be opened. */
  hasKey?: boolean;
}

export type DeliveryState = "" | "queued" | "sent" | "delivered" | "read" | "failed";

export interface MessageRecord {
  id: string;
  senderPeerId: string;
  senderName: string;
  recipientPeerId: string;
  body: string;
  timestamp: number;
  encrypted: boolean;
  messageType: string;
  replyTo: string;
  expiresAt: number;
  edited?: boolean;
  editedAt?: number | null;
  deliveryStatus?: number;
  deliveryState: DeliveryState;
  /** What a person sees; null when an encrypted body cannot be opened. */
  text: string | null;
  reactions: Record<string, string[]>;
}

/** The text a message row shows: the opened text, else the stored body. */
export function shownText(message: MessageRecord): string {
  return message.text ?? message.body;
}

export interface KnownKeyRecord {
  peerId: string;
  firstSeen: number;
  lastSeen: number;
  [field: string]: unknown;
}

export interface SearchResult {
  messageId: string;
  senderName: string;
  timestamp: number;
  snippet: string;
}

export interface CrashReport {
  id: string;
  timestamp: number;
  error: string;
  stack: string;
  appVersion: string;
  os: string;
  source: string;
}

export interface FileOffer {
  fileId: string;
  fileName: string;
  fileSize: number;
  fromPeerId: string;
}

export interface DirOffer {
  dirId: string;
  dirName: string;
  files: { name: string; size: number }[];
  fromPeerId: string;
}

export interface TransferRecord {
  fileId: string;
  fileName: string;
  fileSize: number;
  peerId: string;
  direction: "send" | "receive";
  status: "pending" | "transferring" | "complete" | "error" | "interrupted";
  progress: number;
  savedPath: string;
  bytesDone?: number;
  bytesPerSecond?: number | null;
  secondsLeft?: number | null;
}

/** The offers and transfers in flight, as the `files` event pushes them. */
export interface FileState {
  fileOffers: FileOffer[];
  dirOffers: DirOffer[];
  fileTransfers: TransferRecord[];
}

/** What `list_directory` answers per entry. */
export interface FileEntry {
  name: string;
  size: number;
  is_dir: boolean;
  path: string;
}

/** A release the update check offered (`updater.check`). */
export interface UpdateRelease {
  version: string;
  notes: string;
  pubDate: string;
}

/** What the main window announces (`update.notice`, the `update` event). */
export interface UpdateNotice {
  version: string | null;
  dismissed: boolean;
  update: UpdateRelease | null;
}

/** The conversations a `messages` event says changed (every one when `all`). */
export interface MessagesChange {
  all: boolean;
  peerIds: string[];
  groupIds: string[];
}

/** Unread counts by conversation: a peer ID or a group ID. */
export type UnreadCounts = Record<string, number>;

/** The direct conversation (`peerId`) or the group (`groupId`) a call acts on. */
export type ConversationRef = { peerId: string } | { groupId: string };

/** A contact request awaiting an answer (the `contactRequest` event). */
export interface ContactRequest {
  peerId: string;
  displayName: string;
}

/** A desktop notification the engine showed (the `notification` event). */
export type DesktopNotification =
  | { kind: "message"; title: string; body: string }
  | { kind: "contactRequest" | "contactAccepted"; title: string; body: string; displayName: string; peerId: string };

export type Theme = "light" | "dark";

export type CrashSource = "window-error" | "unhandled-rejection" | "ui-error-boundary";

export type LogChannel = "crypto" | "webrtc" | "sync" | "tofu" | "db" | "file" | "auth" | "discovery" | "dev" | "app";

export type LogLevel = "debug" | "info" | "warn" | "error";

/** The preferences the page owns (`preferences.get`, `preferences.set`). */
export type PagePreference = "tessaryn:sidebar" | "tessaryn:notifications" | "tessaryn:sounds" | "tessaryn:update-endpoint";

/** The discovery servers this installation knows (`servers.list`). */
export interface ServerListing {
  servers: string[];
  /** The servers the user added, which only the user removes. */
  userAdded: string[];
  preferred: string | null;
}

/** The default discovery server's `/health` (`discovery.health`). */
export interface DiscoveryHealth {
  nodes: number;
  peers: number;
}

/** The process's memory, the main loop's lateness and the session's counters (`engine.stats`). */
export interface EngineStats {
  rssKb: number;
  hwmKb: number;
  loopLag: { periodMs: number; ticks: number; maxMs: number; p99Ms: number; over50Ms: number };
  counters: Record<string, number>;
}

/** The chosen audio devices, null for the system default (`call.audioDeviceIds`). */
export interface AudioDeviceIds {
  audioInputDeviceId: string | null;
  audioOutputDeviceId: string | null;
}

/** The media counters of a peer's link (`call.stats`). */
export interface CallStats {
  audioPacketsSent: number;
  audioPacketsReceived: number;
  videoPacketsSent: number;
  videoPacketsReceived: number;
  videoFramesDecoded: number;
  remoteAudioLevel: number | null;
  mediaSections: number;
}

/** A file of a directory offer we make (`session.sendDirOffer`). */
export interface OfferedDirFile {
  name: string;
  path: string;
  size: number;
}

/** What `rotate_identity` answers: the announcement the old identity signed. */
export interface IdentityRotation {
  old_public_key: string;
  new_public_key: string;
  signature: string;
}
