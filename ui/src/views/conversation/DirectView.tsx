// The direct conversation with one peer: header, key bars, search panel,
// message list with file and folder cards, typing line, staged files, reply
// bar and composer. Every action goes to a session operation; the view keeps
// only presentation state.
import { useEffect, useRef, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log, reportFailure as report } from "../../runtime/log";
import { shownText, type MessageRecord } from "../../runtime/records";
import { Avatar } from "../Avatar";
import { CallBars, CallButtons } from "../call/CallViews";
import { OpenSidebarButton, useLayout } from "../main/Layout";
import { peerName } from "../main/peerNames";
import { useSessionData } from "../main/SessionData";
import { SearchPanel } from "../search/SearchPanel";
import { Composer, type ComposerHandle } from "./Composer";
import { DirectoryCard } from "./DirectoryCard";
import { FileCard } from "./FileCard";
import { FilePicker, pickInWindow, type StagedFile } from "./FilePicker";
import { MessageList, type MessageListHandle } from "./MessageList";
import { PeerInfoDialog } from "./PeerInfoDialog";
import { ReplyBar } from "./ReplyBar";
import { StagedFiles } from "./StagedFiles";
import { TransferLine } from "./TransferProgress";
import { useConversation } from "./useConversation";
import { useFileState } from "./useFileState";
import { useMessageRows } from "./useMessageRows";
import "./conversation.css";

const TYPING_MS = 2000;

export function DirectView({ peerId }: { peerId: string }) {
  const data = useSessionData();
  const { state, contacts, unread } = data;
  const { closeView } = useLayout();
  const localPeerId = state?.identity?.public_key ?? "";
  const ownName = state?.identity?.display_name || "you";
  const messages = useConversation(peerId, state?.peerKeyVersion ?? 0);
  const name = peerName(peerId, data, messages);
  const contact = contacts.find((entry) => entry.peerId === peerId);
  const linked = !!state?.connectedPeerIds.includes(peerId);

  const [confirmClear, setConfirmClear] = useState(false);
  const [peerInfo, setPeerInfo] = useState(false);
  const [searching, setSearching] = useState(false);
  const [encrypted, setEncrypted] = useState(false);
  const [staged, setStaged] = useState<StagedFile[]>([]);
  const [picking, setPicking] = useState(false);
  const files = useFileState();
  const typingTimer = useRef<number | undefined>(undefined);
  const composer = useRef<ComposerHandle>(null);
  const list = useRef<MessageListHandle>(null);
  const receipted = useRef<string | null>(null);
  const isOwn = (message: MessageRecord) =>
    message.senderPeerId === localPeerId &&
    (message.recipientPeerId !== message.senderPeerId || message.deliveryState !== "");
  const { text, setText, replyTo, setReplyTo, renderRow, send } = useMessageRows(
    peerId,
    messages,
    { localPeerId, isOwn, senderOf: (message, own) => (own ? ownName : message.senderName) },
    {
      edit: (messageId, newText) =>
        bridgeApi.session.sendEditMessage({ peerId, messageId, newText }).catch(report("sendEditMessage")),
      remove: (messageId) => bridgeApi.session.sendDeleteMessage({ peerId, messageId }).catch(report("sendDeleteMessage")),
      react: (messageId, emoji) => bridgeApi.session.sendReaction({ peerId, messageId, emoji }).catch(report("sendReaction")),
      retry: (messageId) => bridgeApi.session.retryMessage({ peerId, messageId }).catch(report("retryMessage")),
    },
    composer,
  );

  // Unread reset and read receipts, skipped when nothing new came from the peer.
  const reachBottom = () => {
    const newest = [...messages].reverse().find((message) => message.senderPeerId === peerId)?.id ?? null;
    if ((unread[peerId] ?? 0) === 0 && newest === receipted.current) return;
    receipted.current = newest;
    bridgeApi.messages.clearUnread({ peerId }).catch(report("clearUnread"));
    bridgeApi.session.sendReadReceipts({ peerId }).catch(report("sendReadReceipts"));
  };

  const stopTyping = () => {
    window.clearTimeout(typingTimer.current);
    typingTimer.current = undefined;
  };

  // Another conversation: fresh per-conversation state.
  useEffect(() => {
    receipted.current = null;
    setConfirmClear(false);
    setPeerInfo(false);
    bridgeApi.messages.clearUnread({ peerId }).catch(report("clearUnread"));
    bridgeApi.session.sendReadReceipts({ peerId }).catch(report("sendReadReceipts"));
    setStaged([]);
    return stopTyping;
  }, [peerId]);

  useEffect(() => {
    let current = true;
    bridgeApi.session.getPeerX25519Key({ peerId })
      .then((key) => current && setEncrypted(!!key))
      .catch(() => current && setEncrypted(false));
    return () => {
      current = false;
    };
  }, [peerId, state?.peerKeyVersion]);

  const stage = (chosen: StagedFile[]) =>
    setStaged((now) => [...now, ...chosen.filter((file) => !now.some((held) => held.path === file.path))]);

  const attachFiles = () =>
    pickInWindow()
      .then((chosen) => (chosen ? stage(chosen) : setPicking(true)))
      .catch((failure) => log.file.warn("failed to stage files", failure));

  const typing = (value: boolean) =>
    bridgeApi.session.sendTypingIndicator({ peerId, typing: value }).catch(report("sendTypingIndicator"));

  const onChange = (value: string) => {
    setText(value);
    stopTyping();
    if (value.trim()) {
      void typing(true);
      typingTimer.current = window.setTimeout(() => void typing(false), TYPING_MS);
    } else {
      void typing(false);
    }
  };

  const sendMessage = () => {
    const sent = send((body, replyTo) =>
      bridgeApi.session.sendChatMessage({ peerId, text: body, replyTo }).catch(report("sendChatMessage")),
    );
    if (!sent) return;
    stopTyping();
    void typing(false);
  };

  const accept = (fileId: string) => bridgeApi.session.acceptFileOffer({ peerId, fileId }).catch(report("acceptFileOffer"));
  const rowOrCard = (message: MessageRecord) =>
    message.messageType === "file-offer" ? (
      <FileCard
        message={message}
        own={isOwn(message)}
        senderName={name}
        transfers={files.fileTransfers}
        offers={files.fileOffers}
        onAccept={accept}
      />
    ) : (
      renderRow(message)
    );
  const folders = files.dirOffers.filter((offer) => offer.fromPeerId === peerId);
  // Transfers no offer card in this conversation shows.
  const loose = files.fileTransfers.filter(
    (transfer) =>
      transfer.peerId === peerId &&
      !messages.some((message) => message.messageType === "file-offer" && shownText(message).includes(transfer.fileId)),
  );

  const sendStaged = async () => {
    const chosen = staged;
    setStaged([]);
    for (const file of chosen) {
      try {
        const fileId = await bridgeApi.session.sendFileOffer({ peerId, path: file.path });
        if (!fileId) log.app.error("failed to send file offer", file.name);
      } catch (failure) {
        log.app.error("failed to send file offer", failure);
      }
    }
  };

  const warning = state?.keyWarnings[peerId];
  const rotations = (state?.keyRotations ?? []).filter((rotation) => rotation.oldPeerId === peerId);
  const version = state?.peerVersions[peerId];

  return (
    <section className="view conversation" aria-label={`Conversation with ${name}`}>
      <header className="view-header">
        <OpenSidebarButton />
        <button type="button" className="avatar-button" aria-label={`View peer info for ${name}`} onClick={() => setPeerInfo(true)}>
          <span className="avatar-with-dot">
            <Avatar peerId={peerId} size={24} />
            <span className={`status-dot ${linked ? "success" : "warning"}`} aria-hidden="true" />
          </span>
        </button>
        <strong className="title">{name}</strong>
        {encrypted && (
          <span className="badge wide-only" title={"End-to-end encrypted\nX25519 key exchange · ChaCha20-Poly1305 AEAD\nOnly you and this peer can read these messages."}>
            encrypted
          </span>
        )}
        {version && <span className="hint wide-only">v{version}</span>}
        {!linked && <span className="badge warning wide-only">offline</span>}
        <span className="spacer" />
        {linked && contact?.status === "pending" && contact.direction === "outgoing" && (
          <span className="hint wide-only">requested</span>
        )}
        {linked && !contact && (
          <button
            type="button"
            className="small wide-only"
            onClick={() => bridgeApi.session.sendContactRequest({ peerId }).catch(report("sendContactRequest"))}
          >
            Add contact
          </button>
        )}
        <CallButtons peerId={peerId} linked={linked} state={state} />
        <button type="button" className="icon-button" aria-label="Search messages" aria-pressed={searching} onClick={() => setSearching((open) => !open)}>
          ⌕
        </button>
        {confirmClear ? (
          <span className="confirm">
            delete?
            <button
              type="button"
              className="small danger"
              onClick={() => {
                bridgeApi.messages.deleteConversation({ peerId }).catch(report("deleteConversation"));
                setConfirmClear(false);
              }}
            >
              yes
            </button>
            <button type="button" className="small button-secondary" onClick={() => setConfirmClear(false)}>
              no
            </button>
          </span>
        ) : (
          <button type="button" className="icon-button" aria-label="Clear chat" onClick={() => setConfirmClear(true)}>
            ⌫
          </button>
        )}
        <button type="button" className="icon-button" aria-label="Close conversation" onClick={closeView}>
          ×
        </button>
      </header>
      {searching && (
        <SearchPanel
          onChoose={(messageId) => {
            setSearching(false);
            list.current?.showMessage(messageId);
          }}
          onClose={() => setSearching(false)}
        />
      )}
      {warning && (
        <div className="bar warning" role="status">
          <span>{name}'s encryption key has changed</span>
          <button type="button" className="small" onClick={() => setPeerInfo(true)}>
            verify
          </button>
          <button type="button" className="small" onClick={() => bridgeApi.session.dismissKeyWarning({ peerId }).catch(report("dismissKeyWarning"))}>
            acknowledge
          </button>
        </div>
      )}
      {rotations.map((rotation) => (
        <div key={rotation.newPeerId} className="bar info" role="status">
          <span>
            {name} rotated their identity keys (new ID:{rotation.newPeerId.slice(0, 8)}...)
          </span>
          <button type="button" className="small" onClick={() => bridgeApi.session.dismissKeyRotation({ peerId }).catch(report("dismissKeyRotation"))}>
            acknowledge
          </button>
        </div>
      ))}
      <CallBars peerId={peerId} name={name} state={state} />
      <MessageList
        ref={list}
        conversation={peerId}
        messages={messages}
        isOwn={isOwn}
        renderRow={rowOrCard}
        onReachBottom={reachBottom}
        empty={folders.length === 0 && <p className="empty hint">No messages yet. Say something.</p>}
        after={
          <>
            {folders.map((offer) => (
              <DirectoryCard
                key={offer.dirId}
                offer={offer}
                peerName={name}
                onDownload={(fileName) =>
                  bridgeApi.session.requestFileFromDir({ peerId, dirId: offer.dirId, fileName }).catch(report("requestFileFromDir"))
                }
              />
            ))}
            {loose.map((transfer) => (
              <TransferLine key={transfer.fileId} transfer={transfer} />
            ))}
          </>
        }
      />
      <div className="typing-line hint" aria-live="polite">
        {state?.typingPeerIds.includes(peerId) ? `${name} is typing...` : ""}
      </div>
      {replyTo && (
        <ReplyBar
          sender={replyTo.senderPeerId === localPeerId ? "yourself" : replyTo.senderName}
          text={shownText(replyTo)}
          onCancel={() => setReplyTo(null)}
        />
      )}
      <StagedFiles
        files={staged}
        onRemove={(path) => setStaged((now) => now.filter((file) => file.path !== path))}
        onSend={() => void sendStaged()}
      />
      <Composer
        ref={composer}
        before={
          <button type="button" className="icon-button" aria-label="Attach files" onClick={attachFiles}>
            +
          </button>
        }
        name={name}
        text={text}
        onChange={onChange}
        onSend={sendMessage}
        sendButton={
          <button type="submit" className="icon-button send" aria-label="Send message">
            ➤
          </button>
        }
      />
      {picking && (
        <FilePicker
          onPick={stage}
          onClose={() => setPicking(false)}
        />
      )}
      {peerInfo && <PeerInfoDialog peerId={peerId} name={name} onClose={() => setPeerInfo(false)} />}
    </section>
  );
}
