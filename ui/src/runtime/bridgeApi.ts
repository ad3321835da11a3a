// Every call the page makes of the engine, typed: the facilities, session
// operations, calls and store reads of shell/BRIDGE.md and the native commands
// the page uses. Arguments are the named arguments the bridge takes; a call
// resolves with its result and rejects with the engine's error text. No call
// name is spelled anywhere else.
import { call } from "./bridge";
import type {
  AudioDeviceIds,
  BlockedPeerRecord,
  CallStats,
  ContactRecord,
  ConversationRef,
  CrashReport,
  CrashSource,
  DiscoveryHealth,
  EngineStats,
  FileEntry,
  GroupRecord,
  IdentityRotation,
  KnownKeyRecord,
  LogChannel,
  LogLevel,
  MediaDeviceList,
  MessageRecord,
  OfferedDirFile,
  PagePreference,
  Presence,
  SearchResult,
  ServerListing,
  SessionState,
  Theme,
  UnreadCounts,
  UpdateNotice,
  UpdateRelease,
} from "./records";

/** The call `name`, taking `Args` and answering `Result`. */
function op<Result, Args extends object | void = void>(name: string): (args: Args) => Promise<Result> {
  return (args) => call<Result>(name, args ?? {});
}

type PeerId = { peerId: string };
type GroupId = { groupId: string };
type PeerMessage = PeerId & { messageId: string };
type GroupMessage = GroupId & { messageId: string };

export const bridgeApi = {
  bridge: {
    version: op<number>("bridge.version"),
  },
  theme: {
    current: op<Theme>("theme.current"),
    toggle: op<Theme>("theme.toggle"),
  },
  crash: {
    capture: op<null, { error: string; stack: string; source: CrashSource }>("crash.capture"),
  },
  log: {
    write: op<null, { channel: LogChannel; level: LogLevel; values: unknown[] }>("log.write"),
  },
  preferences: {
    get: op<string | null, { key: PagePreference }>("preferences.get"),
    set: op<null, { key: PagePreference; value: string }>("preferences.set"),
  },
  page: {
    setVisible: op<null, { visible: boolean }>("page.setVisible"),
  },
  dialog: {
    /** The chosen paths (none when cancelled); null without a window. */
    open: op<string[] | null, { multiple?: boolean; directory?: boolean; title?: string }>("dialog.open"),
  },
  servers: {
    list: op<ServerListing>("servers.list"),
    add: op<ServerListing, { url: string }>("servers.add"),
    remove: op<ServerListing, { url: string }>("servers.remove"),
    resetKnown: op<ServerListing>("servers.resetKnown"),
    clearPreferred: op<ServerListing>("servers.clearPreferred"),
  },
  discovery: {
    health: op<DiscoveryHealth>("discovery.health"),
  },
  updater: {
    check: op<UpdateRelease | null>("updater.check"),
  },
  update: {
    notice: op<UpdateNotice>("update.notice"),
    dismiss: op<null>("update.dismiss"),
  },
  engine: {
    stats: op<EngineStats, { reset?: boolean }>("engine.stats"),
  },
  session: {
    state: op<SessionState>("session.state"),
    getPeerPresence: op<Presence, PeerId>("session.getPeerPresence"),
    getPeerX25519Key: op<string | null, PeerId>("session.getPeerX25519Key"),
    switchNode: op<null, { url: string }>("session.switchNode"),
    dismissKeyWarning: op<null, PeerId>("session.dismissKeyWarning"),
    /** `peerId` is the old peer ID. */
    dismissKeyRotation: op<null, PeerId>("session.dismissKeyRotation"),
    broadcastKeyRotation: op<null, { oldPublicKey: string; newPublicKey: string; signature: string }>(
      "session.broadcastKeyRotation",
    ),
    /** The new message's ID, or null when nothing was stored. */
    sendChatMessage: op<string | null, PeerId & { text: string; replyTo: string | null }>("session.sendChatMessage"),
    sendTypingIndicator: op<null, PeerId & { typing: boolean }>("session.sendTypingIndicator"),
    sendReadReceipts: op<null, PeerId>("session.sendReadReceipts"),
    sendGroupReadReceipts: op<null, GroupId>("session.sendGroupReadReceipts"),
    retryMessage: op<null, PeerMessage>("session.retryMessage"),
    sendReaction: op<null, PeerMessage & { emoji: string }>("session.sendReaction"),
    sendEditMessage: op<null, PeerMessage & { newText: string }>("session.sendEditMessage"),
    sendDeleteMessage: op<null, PeerMessage>("session.sendDeleteMessage"),
    createGroup: op<GroupRecord, { name: string; memberPeerIds: string[] }>("session.createGroup"),
    /** The new message's ID, or null for an unknown group. */
    sendGroupMessage: op<string | null, GroupId & { text: string; replyTo: string | null }>("session.sendGroupMessage"),
    sendGroupReaction: op<null, GroupMessage & { emoji: string }>("session.sendGroupReaction"),
    sendGroupEditMessage: op<null, GroupMessage & { newText: string }>("session.sendGroupEditMessage"),
    sendGroupDeleteMessage: op<null, GroupMessage>("session.sendGroupDeleteMessage"),
    removeGroupMember: op<null, GroupId & PeerId>("session.removeGroupMember"),
    leaveGroup: op<null, GroupId>("session.leaveGroup"),
    sendContactRequest: op<null, PeerId>("session.sendContactRequest"),
    respondToContactRequest: op<null, PeerId & { accepted: boolean }>("session.respondToContactRequest"),
    /** The new file ID, or null when the file was not found or refused. */
    sendFileOffer: op<string | null, PeerId & { path: string }>("session.sendFileOffer"),
    /** The new directory ID, or null when refused; without `files`, the files the folder holds. */
    sendDirOffer: op<string | null, PeerId & { path: string; files?: OfferedDirFile[] | null }>("session.sendDirOffer"),
    acceptFileOffer: op<null, PeerId & { fileId: string }>("session.acceptFileOffer"),
    requestFileFromDir: op<null, PeerId & { dirId: string; fileName: string }>("session.requestFileFromDir"),
  },
  call: {
    start: op<null, PeerId & { mediaType: "audio" | "video" }>("call.start"),
    accept: op<null, PeerId>("call.accept"),
    reject: op<null, PeerId>("call.reject"),
    end: op<null>("call.end"),
    toggleMute: op<null>("call.toggleMute"),
    toggleCamera: op<null>("call.toggleCamera"),
    toggleScreenShare: op<null>("call.toggleScreenShare"),
    devices: op<MediaDeviceList>("call.devices"),
    audioDeviceIds: op<AudioDeviceIds>("call.audioDeviceIds"),
    /** A null or empty `deviceId` is the system default. */
    setAudioDeviceId: op<null, { which: "input" | "output"; deviceId: string | null }>("call.setAudioDeviceId"),
    stats: op<CallStats, PeerId>("call.stats"),
  },
  contacts: {
    list: op<ContactRecord[]>("contacts.list"),
    remove: op<null, PeerId>("contacts.remove"),
    block: op<null, PeerId>("contacts.block"),
    unblock: op<null, PeerId>("contacts.unblock"),
    blocked: op<BlockedPeerRecord[]>("contacts.blocked"),
  },
  groups: {
    list: op<GroupRecord[]>("groups.list"),
  },
  messages: {
    /** Oldest first; with `limit` only the newest that many. */
    conversation: op<MessageRecord[], PeerId & { limit?: number }>("messages.conversation"),
    groupConversation: op<MessageRecord[], GroupId & { limit?: number }>("messages.groupConversation"),
    unread: op<UnreadCounts>("messages.unread"),
    clearUnread: op<null, ConversationRef>("messages.clearUnread"),
    deleteConversation: op<null, PeerId>("messages.deleteConversation"),
    clearAll: op<null>("messages.clearAll"),
  },
  /** Native commands of the command registry, by their own names. */
  commands: {
    has_identity: op<boolean>("has_identity"),
    has_stored_username: op<boolean>("has_stored_username"),
    needs_migration: op<boolean>("needs_migration"),
    is_unlocked: op<boolean>("is_unlocked"),
    setup_identity: op<null, { username: string; password: string; displayName: string }>("setup_identity"),
    unlock_identity: op<null, { password: string; username: string | null }>("unlock_identity"),
    migrate_identity: op<null, { password: string; username: string | null }>("migrate_identity"),
    rotate_identity: op<IdentityRotation, { currentPassword: string; newUsername: string; newPassword: string }>(
      "rotate_identity",
    ),
    update_display_name: op<null, { displayName: string }>("update_display_name"),
    reset_identity: op<null>("reset_identity"),
    db_get_known_key: op<KnownKeyRecord | null, PeerId>("db_get_known_key"),
    db_clear_known_keys: op<null>("db_clear_known_keys"),
    db_search_messages: op<SearchResult[], { query: string; limit?: number }>("db_search_messages"),
    db_get_crash_reporting_enabled: op<boolean>("db_get_crash_reporting_enabled"),
    db_set_crash_reporting_enabled: op<null, { enabled: boolean }>("db_set_crash_reporting_enabled"),
    db_get_crash_reports: op<CrashReport[]>("db_get_crash_reports"),
    db_clear_crash_reports: op<null>("db_clear_crash_reports"),
    list_directory: op<FileEntry[], { path: string }>("list_directory"),
    /** The engine's desktop directory, where received files arrive. */
    get_downloads_dir: op<string>("get_downloads_dir"),
  },
} as const;
