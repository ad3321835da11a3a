// The sidebar: discovery nodes, groups, contact requests and contacts, the
// welcome panel for a new user, and the footer with the own Peer ID.
import { useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log } from "../../runtime/log";
import type { ConversationRef, ServerListing, ServerNode } from "../../runtime/records";
import { useBridgeRead, type BridgeRead } from "../../runtime/useBridgeRead";
import { APP_VERSION } from "../../version";
import { Avatar } from "../Avatar";
import { useCopy } from "../clipboard";
import { StatusDot } from "../StatusDot";
import { AddContactDialog } from "./AddContactDialog";
import { useLayout } from "./Layout";
import { NewGroupForm } from "./NewGroupForm";
import { peerName } from "./peerNames";
import { presenceOf, presenceTone } from "./presence";
import { useSessionData } from "./SessionData";

const NO_SERVERS: ServerListing = { servers: [], userAdded: [], preferred: null };

const KNOWN_SERVERS_READ: BridgeRead<ServerListing> = {
  key: "known servers",
  read: bridgeApi.servers.list,
  staleOn: { session: true },
};

function serverLabel(url: string): string {
  return url.replace(/^wss?:\/\//, "");
}

function Nodes() {
  const { state } = useSessionData();
  const { selectNode, selectedNode } = useLayout();
  const [known] = useBridgeRead(KNOWN_SERVERS_READ, NO_SERVERS);
  // The map's servers, then every known server the map lacks.
  const servers: ServerNode[] = [...(state?.topology?.servers ?? [])];
  for (const url of known.servers) if (!servers.some((server) => server.url === url)) servers.push({ url });
  servers.sort((a, b) => a.url.localeCompare(b.url));
  return (
    <section className="sidebar-section" aria-label="nodes">
      {servers.map((server) => {
        const inUse = server.url === state?.connectedServerUrl;
        return (
          <button
            type="button"
            key={server.url}
            className={`sidebar-row${selectedNode === server.url ? " selected" : ""}`}
            onClick={() => selectNode(server.url)}
          >
            <StatusDot
              tone={inUse ? "success" : state?.hopping ? "warning" : "neutral"}
              pulsing={!inUse && !!state?.hopping}
            />
            <span className="row-name">
              {serverLabel(server.url)}
              {server.version ? ` (v${server.version})` : ""}
            </span>
          </button>
        );
      })}
    </section>
  );
}

// Beside the row, since a button cannot hold another.
function ShareBotId({ peerId }: { peerId: string }) {
  const [copied, copy] = useCopy();
  return (
    <button type="button" className="small share-bot" onClick={() => copy(peerId)}>
      {copied ? "Bot ID copied!" : "Share bot ID"}
    </button>
  );
}

function UnreadBadge({ count }: { count: number }) {
  return count > 0 ? (
    <span className="badge" aria-label={`${count} unread`}>
      {count}
    </span>
  ) : null;
}

function Welcome({ peerId }: { peerId: string }) {
  const [copied, copy] = useCopy();
  return (
    <section className="welcome">
      <h3>Welcome to tessaryn</h3>
      <p>You haven't added any contacts yet. Share your peer ID to get started.</p>
      <div className="welcome-id">
        <span>Your Peer ID:</span>
        <code>{peerId.slice(0, 16)}...</code>
        <button type="button" className="small" title="Copy full peer ID" aria-label="Copy full peer ID" onClick={() => copy(peerId)}>
          {copied ? "Copied!" : "copy"}
        </button>
      </div>
      <p className="hint">Share this with friends to connect</p>
      <div className="hint">
        <p>To add contacts:</p>
        <p>1. Click the + button above</p>
        <p>2. Enter their peer ID</p>
        <p>3. Send a contact request</p>
      </div>
    </section>
  );
}

function Footer() {
  const { state } = useSessionData();
  const { settingsOpen, toggleSettings } = useLayout();
  const [copied, copy] = useCopy();
  const identity = state?.identity;
  if (!identity) return null;
  return (
    <footer className="sidebar-footer" data-testid="identity">
      <Avatar peerId={identity.public_key} size={20} />
      <span className="footer-name" data-testid="peer-id" title={`Your Peer ID: ${identity.public_key}`}>
        <span data-testid="display-name">{identity.display_name ?? "me"}</span> · <span data-testid="fingerprint">{identity.fingerprint}</span>
      </span>
      <button type="button" className="small" aria-label="Copy your peer ID" title="Copy your peer ID" onClick={() => copy(identity.public_key)}>
        {copied ? "Peer ID copied!" : "copy"}
      </button>
      <button type="button" className={`small${settingsOpen ? " active" : ""}`} aria-pressed={settingsOpen} onClick={toggleSettings}>
        Settings
      </button>
    </footer>
  );
}

export function Sidebar() {
  const data = useSessionData();
  const { state, contacts, groups, unread } = data;
  const { selectPeer, selectedPeer, toggleSidebar } = useLayout();
  const [adding, setAdding] = useState(false);
  const identity = state?.identity ?? null;
  const accepted = contacts.filter((contact) => contact.status === "accepted");
  const requests = contacts.filter((contact) => contact.status === "pending" && contact.direction === "incoming");

  const open = (conversation: string, ref: ConversationRef = { peerId: conversation }) => {
    bridgeApi.messages.clearUnread(ref).catch((failure) => log.app.warn("clearUnread failed:", failure));
    selectPeer(conversation);
  };
  const respond = (peerId: string, accepted: boolean) =>
    bridgeApi.session.respondToContactRequest({ peerId, accepted }).catch((failure) =>
      log.app.error("failed to answer contact request:", failure),
    );

  return (
    <nav className="sidebar-content" aria-label="Sidebar">
      <header className="sidebar-header">
        <span className="brand">
          tessaryn <span className="hint">v{APP_VERSION}</span>
        </span>
        <button type="button" className="icon-button" aria-label="Add contact" title="Add contact by peer ID" onClick={() => setAdding(true)}>
          +
        </button>
        <button type="button" className="icon-button" aria-label="Collapse sidebar" title="Collapse sidebar" onClick={toggleSidebar}>
          ⟨
        </button>
      </header>
      <div className="sidebar-scroll">
        <Nodes />
        {groups.length === 0 && <p className="hint sidebar-line">No peers online</p>}
        {groups.length > 0 && (
          <section className="sidebar-section">
            <h3>groups</h3>
            {groups.map((group) => {
              const count = unread[group.id] ?? 0;
              return (
                <button
                  type="button"
                  key={group.id}
                  className={`sidebar-row${selectedPeer === group.id ? " selected" : ""}`}
                  onClick={() => open(group.id, { groupId: group.id })}
                >
                  <span className={`row-name${count > 0 ? " unread" : ""}`}>{group.name}</span>
                  {count > 0 ? <UnreadBadge count={count} /> : <span className="hint">{group.members.length}</span>}
                </button>
              );
            })}
          </section>
        )}
        <NewGroupForm
          candidates={accepted
            .filter((contact) => contact.peerId !== identity?.public_key)
            .map((contact) => ({ peerId: contact.peerId, name: peerName(contact.peerId, data) }))}
        />
        {requests.length > 0 && (
          <section className="sidebar-section">
            <h3>contact requests</h3>
            {requests.map((request) => (
              <div key={request.peerId} className="sidebar-row request">
                <Avatar peerId={request.peerId} size={24} />
                <span className="row-name">{peerName(request.peerId, data)}</span>
                <button type="button" className="small" onClick={() => void respond(request.peerId, true)}>
                  accept
                </button>
                <button type="button" className="small button-secondary" onClick={() => void respond(request.peerId, false)}>
                  decline
                </button>
              </div>
            ))}
          </section>
        )}
        {accepted.length > 0 && (
          <section className="sidebar-section">
            <h3>contacts</h3>
            {accepted.map((contact) => {
              const own = contact.peerId === identity?.public_key;
              const shown = own ? "online" : presenceOf(state, contact.peerId);
              const count = unread[contact.peerId] ?? 0;
              const name = own ? `${identity?.display_name || "me"} (you)` : peerName(contact.peerId, data);
              const bot = !own && (state?.botPeerIds ?? []).includes(contact.peerId);
              return (
                <div key={contact.peerId} className="contact-entry">
                  <button
                    type="button"
                    className={`sidebar-row${selectedPeer === contact.peerId ? " selected" : ""}`}
                    onClick={() => open(contact.peerId)}
                  >
                    <span className="avatar-with-dot">
                      <Avatar peerId={contact.peerId} size={24} />
                      <StatusDot tone={presenceTone(shown)} />
                    </span>
                    <span className={`row-name${count > 0 ? " unread" : ""}`}>
                      {name}
                      {bot ? <span className="bot-mark" title="bot"> [bot]</span> : null}
                      {shown === "offline" || shown === "away" ? <span className="hint"> ({shown})</span> : null}
                    </span>
                    <UnreadBadge count={count} />
                  </button>
                  {bot && <ShareBotId peerId={contact.peerId} />}
                </div>
              );
            })}
          </section>
        )}
        {accepted.length === 0 && requests.length === 0 && groups.length === 0 && identity && (
          <Welcome peerId={identity.public_key} />
        )}
      </div>
      <Footer />
      {adding && <AddContactDialog onClose={() => setAdding(false)} />}
    </nav>
  );
}
