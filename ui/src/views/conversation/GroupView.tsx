// The conversation of a group: header with the member toggle and the
// encryption badge, the member list, the message list, reply bar and
// composer. Every action goes to a session operation on the group.
import { useEffect, useRef, useState } from "react";
import { bridgeApi } from "../../runtime/bridgeApi";
import { log, reportFailure as report } from "../../runtime/log";
import { shownText, type GroupRecord, type MessageRecord } from "../../runtime/records";
import { OpenSidebarButton, useLayout } from "../main/Layout";
import { peerName } from "../main/peerNames";
import { useSessionData } from "../main/SessionData";
import { Composer, type ComposerHandle } from "./Composer";
import { GroupMembers } from "./GroupMembers";
import { MessageList } from "./MessageList";
import { ReplyBar } from "./ReplyBar";
import { useGroupConversation } from "./useConversation";
import { useMessageRows } from "./useMessageRows";
import "./conversation.css";

const ENCRYPTED_HINT =
  "End-to-end encrypted\nShared group key · ChaCha20-Poly1305 AEAD\nOnly group members can read these messages. Key is rotated when members are removed.";

export function GroupView({ group }: { group: GroupRecord }) {
  const data = useSessionData();
  const { state, unread } = data;
  const { closeView } = useLayout();
  const groupId = group.id;
  const localPeerId = state?.identity?.public_key ?? "";
  const ownName = state?.identity?.display_name || "you";
  const messages = useGroupConversation(groupId, !!group.hasKey);
  const [showMembers, setShowMembers] = useState(false);
  const composer = useRef<ComposerHandle>(null);
  const receipted = useRef<string | null>(null);
  const nameOf = (peerId: string) => (peerId === localPeerId ? ownName : peerName(peerId, data, messages));
  const isOwn = (message: MessageRecord) => message.senderPeerId === localPeerId;
  const { text, setText, replyTo, setReplyTo, renderRow, send } = useMessageRows(
    groupId,
    messages,
    { localPeerId, isOwn, senderOf: (message) => nameOf(message.senderPeerId) },
    {
      edit: (messageId, newText) =>
        bridgeApi.session.sendGroupEditMessage({ groupId, messageId, newText }).catch(report("sendGroupEditMessage")),
      remove: (messageId) =>
        bridgeApi.session.sendGroupDeleteMessage({ groupId, messageId }).catch(report("sendGroupDeleteMessage")),
      react: (messageId, emoji) =>
        bridgeApi.session.sendGroupReaction({ groupId, messageId, emoji }).catch(report("sendGroupReaction")),
    },
    composer,
  );

  const markRead = () => {
    receipted.current = [...messages].reverse().find((message) => !isOwn(message))?.id ?? null;
    bridgeApi.messages.clearUnread({ groupId }).catch(report("clearUnread"));
    bridgeApi.session.sendGroupReadReceipts({ groupId }).catch(report("sendGroupReadReceipts"));
  };
  // At the bottom of the list: only when something new came from the others.
  const reachBottom = () => {
    const newest = [...messages].reverse().find((message) => !isOwn(message))?.id ?? null;
    if ((unread[groupId] ?? 0) > 0 || newest !== receipted.current) markRead();
  };

  const markReadRef = useRef(markRead);
  markReadRef.current = markRead;
  useEffect(() => {
    setShowMembers(false);
    markReadRef.current();
    const onFocus = () => markReadRef.current();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [groupId]);

  const sendMessage = () =>
    send((body, replyTo) => bridgeApi.session.sendGroupMessage({ groupId, text: body, replyTo }).catch(report("sendGroupMessage")));

  // Removals count only when the creator makes them; a group of unknown
  // creator (an older record) leaves the choice to the user.
  const mayRemove = !group.creatorPeerId || group.creatorPeerId === localPeerId;

  return (
    <section className="view conversation" aria-label={`Group ${group.name}`}>
      <header className="view-header">
        <OpenSidebarButton />
        <span aria-hidden="true">#</span>
        <strong className="title">{group.name}</strong>
        <button
          type="button"
          className="small button-secondary"
          aria-label="Toggle member list"
          aria-expanded={showMembers}
          onClick={() => setShowMembers((shown) => !shown)}
        >
          {group.members.length} members
        </button>
        {group.hasKey && (
          <span className="badge wide-only" title={ENCRYPTED_HINT}>
            encrypted
          </span>
        )}
        <span className="spacer" />
        <button type="button" className="icon-button" aria-label="Close conversation" onClick={closeView}>
          ×
        </button>
      </header>
      {showMembers && (
        <GroupMembers
          members={group.members}
          localPeerId={localPeerId}
          mayRemove={mayRemove}
          nameOf={nameOf}
          onRemove={(peerId) => bridgeApi.session.removeGroupMember({ groupId, peerId }).catch(report("removeGroupMember"))}
          onLeave={() =>
            bridgeApi.session.leaveGroup({ groupId })
              .then(closeView)
              .catch((failure) => log.app.error("failed to leave group", failure))
          }
        />
      )}
      <MessageList
        conversation={groupId}
        messages={messages}
        isOwn={isOwn}
        renderRow={renderRow}
        onReachBottom={reachBottom}
        empty={<p className="empty hint">No messages yet. Say something to the group.</p>}
      />
      {replyTo && (
        <ReplyBar
          sender={replyTo.senderPeerId === localPeerId ? "yourself" : nameOf(replyTo.senderPeerId)}
          text={shownText(replyTo)}
          onCancel={() => setReplyTo(null)}
        />
      )}
      <Composer
        ref={composer}
        name={group.name}
        text={text}
        onChange={setText}
        onSend={sendMessage}
        sendButton={
          <button type="submit" className="small">
            send
          </button>
        }
      />
    </section>
  );
}
