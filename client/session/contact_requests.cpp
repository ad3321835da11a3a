// The contact-request decisions, the queue's server path and the link-open
// step; see contact_requests.hpp.
#include "client/session/contact_requests.hpp"

#include "client/links/connection_manager.hpp"
#include "client/protocol/dispatcher.hpp"
#include "client/protocol/peer_id.hpp"
#include "client/protocol/peer_presence.hpp"
#include "client/protocol/peer_send.hpp"
#include "client/runtime/clock.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/preferences.hpp"
#include "client/runtime/retry_scheduler.hpp"  // peer8
#include "client/session/notifications.hpp"
#include "client/stores/contact_store.hpp"
#include "client/stores/message_store.hpp"

namespace tessaryn::client {
namespace {

// Decides each step of the contact exchange from the peer's stored relation, a status with a
// direction. User actions, server requests and peer messages change that relation in
// ctx_.contacts, while queue_ holds requests awaiting an answer and declines not yet delivered.
// sentThisRun_ keeps onLinkOpen from repeating a request already made. A link opening carries what
// could not go out before. An acceptance from a peer counts only if the relation is already
// accepted or is a pending request of ours.
bool is(const std::optional<ContactRelation>& relation, const char* status, const char* direction = nullptr) {
  return relation && relation->status == status && (!direction || relation->direction == direction);
}

}  // namespace

ContactRequests::ContactRequests(HandlerContext& ctx, Preferences& prefs,
                                 std::chrono::milliseconds retryInterval)
    : ctx_(ctx), prefs_(prefs), queue_(retryInterval) {
  // Capturing this is sound because queue_ is a member: its destructor cancels the timer that
  // makes the calls.
  queue_.setRetrySender([this](const ContactRequestEntry& entry) { return retry(entry); });
}

void ContactRequests::setServerSender(ServerSender sender) { server_ = std::move(sender); }

// A decline travels over the peer link and leaves the queue once sent. A request goes through the
// server and stays queued whatever the server sender returns.
bool ContactRequests::retry(const ContactRequestEntry& entry) {
  if (entry.kind == ContactRequestKind::Decline) return sendResponse(entry.targetPeerId, false);
  if (server_) server_(entry.targetPeerId, entry.displayName);
  return false;  // a request waits for its answer
}

Result<void> ContactRequests::sendContactRequest(const std::string& peerIdText) {
  const auto peerId = normalize_peer_id(peerIdText);
  if (!peerId) return fail("invalid peer ID: expected 64 hexadecimal characters");
  const IdentityRecord* me = identity();
  // Without an identity there is no name to send; the call does nothing and still reports success.
  if (!me) return {};
  const auto relation = ctx_.contacts.relation(*peerId);
  // Asking a contact, or a peer already asked, succeeds quietly without a second request.
  if (is(relation, "accepted") || is(relation, "pending", "outgoing")) return {};

  ctx_.contacts.add(*peerId, "", "pending", "outgoing");
  // Marked before any send is tried, so onLinkOpen leaves this request to the queue.
  sentThisRun_.insert(*peerId);
  // Queued before the first send, so a missing or failing server path is retried by the timer.
  queue_.add(*peerId, me->name());
  if (server_ && server_(*peerId, me->name()))
    logger().sync.info("sent contact request via server to " + peer8(*peerId) + " (starting infinite retry)");
  else
    logger().sync.warn("cannot send contact request: discovery client not connected");
  return {};
}

Result<void> ContactRequests::respondToContactRequest(const std::string& peerIdText, bool accepted) {
  const auto peerId = normalize_peer_id(peerIdText);
  if (!peerId) return fail("invalid peer ID: expected 64 hexadecimal characters");
  if (!identity()) return {};
  const auto contact = ctx_.contacts.get(*peerId);
  if (!contact || contact->status == "declined" || contact->status == "blocked")
    return fail("no contact request from " + peer8(*peerId));
  if (!accepted) {
    ctx_.contacts.decline(*peerId, contact->displayName);
    // An undelivered decline goes into the queue. An undelivered acceptance needs no entry there:
    // onLinkOpen sends it from the accepted, incoming relation.
    sendDecline(*peerId);
    return {};
  }
  ctx_.contacts.setStatus(*peerId, "accepted");
  sendResponse(*peerId, true);  // without a link it goes out at the next link opening
  return {};
}

Result<void> ContactRequests::removeContact(const std::string& peerIdText) {
  const auto peerId = normalize_peer_id(peerIdText);
  if (!peerId) return fail("invalid peer ID: expected 64 hexadecimal characters");
  const auto relation = ctx_.contacts.relation(*peerId);
  // A pending relation can be removed like a contact, but a decline or a block cannot be wiped
  // this way.
  if (!relation || relation->status == "declined" || relation->status == "blocked")
    return fail("not a contact: " + peer8(*peerId));
  ctx_.contacts.remove(*peerId);
  // The store changes before the link closes, so code that runs on the closing already sees the
  // new relation.
  forget(*peerId, "contact removed");
  logger().sync.info("removed contact " + peer8(*peerId));
  return {};
}

Result<void> ContactRequests::block(const std::string& peerIdText) {
  const auto peerId = normalize_peer_id(peerIdText);
  if (!peerId) return fail("invalid peer ID: expected 64 hexadecimal characters");
  if (ctx_.localPeerId && *peerId == *ctx_.localPeerId) return fail("you cannot block yourself");
  ctx_.contacts.block(*peerId);
  forget(*peerId, "peer blocked");
  logger().sync.info("blocked " + peer8(*peerId));
  return {};
}

Result<void> ContactRequests::unblock(const std::string& peerIdText) {
  const auto peerId = normalize_peer_id(peerIdText);
  if (!peerId) return fail("invalid peer ID: expected 64 hexadecimal characters");
  if (!is(ctx_.contacts.relation(*peerId), "blocked")) return fail("not blocked: " + peer8(*peerId));
  // Unblocking deletes the record and does not bring back an earlier contact; the peer is a
  // stranger again.
  ctx_.contacts.remove(*peerId);
  logger().sync.info("unblocked " + peer8(*peerId));
  return {};
}

// Ends the retries, and clears the sent mark so that a later pending request may again go out at a
// link opening. The link closes last.
void ContactRequests::forget(const std::string& peerId, const std::string& reason) {
  queue_.remove(peerId);
  sentThisRun_.erase(peerId);
  if (auto link = ctx_.connMgr.get(peerId)) link->closeWithReason(reason);
}

void ContactRequests::onServerContactRequest(const std::string& fromPeerId, const std::string& displayName) {
  receiveRequest(fromPeerId, displayName);
}

Task<void> ContactRequests::handleRequest(std::string peerId, Json message) {
  receiveRequest(peerId, message.at("displayName").get<std::string>());
  co_return;
}

// Serves requests from the server and from a link alike. The block test comes first, so a blocked
// peer gets no answer and cannot change its remembered name. The known relations follow, and what
// remains is a peer with no standing relation or an old decline.
void ContactRequests::receiveRequest(const std::string& peerId, const std::string& displayName) {
  const auto relation = ctx_.contacts.relation(peerId);
  if (is(relation, "blocked")) {
    logger().sync.debug("dropped contact request from blocked " + peer8(peerId));
    return;
  }
  ctx_.messages.rememberName(peerId, displayName);
  if (is(relation, "accepted")) {
    // Repeated for a peer that may have missed the earlier acceptance.
    sendResponse(peerId, true);
    return;
  }
  if (is(relation, "pending", "outgoing")) {
    // Both sides asked, so the peer's request serves as consent to ours. Our queued request stays
    // until handleResponse sees the peer's answer.
    ctx_.contacts.setStatus(peerId, "accepted");
    sendResponse(peerId, true);
    logger().sync.info("auto-accepted simultaneous contact request from " + peer8(peerId));
    return;
  }
  if (is(relation, "pending", "incoming")) {
    // Already waiting for the user: the record only takes the newer name.
    if (ctx_.contacts.get(peerId)->displayName != displayName)
      ctx_.contacts.add(peerId, displayName, "pending", "incoming");
    return;
  }
  // Must come before the bot check, or a bot the user has just declined could be approved
  // automatically.
  if (dropWhileDeclined(peerId)) return;

  // Only a stranger gets here; its word that it is a bot counts only when
  // the user allowed automatic approval.
  if (ctx_.presence.isBot(peerId) && botAutoApproveEnabled()) {
    ctx_.contacts.add(peerId, displayName, "accepted", "incoming");
    logger().sync.info("auto-approved bot contact request from " + peer8(peerId));
    sendResponse(peerId, true);
    if (ctx_.notifications.notifyContactAccepted)
      ctx_.notifications.notifyContactAccepted(displayName, peerId);
    return;
  }
  storePendingIncoming(peerId, displayName);
}

bool ContactRequests::dropWhileDeclined(const std::string& peerId) {
  // A decline whose age has reached kDeclineMemory no longer counts, and the request is then
  // treated as new.
  const auto declined = ctx_.contacts.declinedAt(peerId);
  if (!declined ||
      now_ms() - *declined >= std::chrono::duration_cast<std::chrono::milliseconds>(kDeclineMemory).count())
    return false;
  logger().sync.info("dropped contact request from " + peer8(peerId) + " — declined within the last 24 h");
  // Refused again so that the peer can stop asking: an answer takes a request off the queue in
  // handleResponse.
  sendDecline(peerId);
  return true;
}

void ContactRequests::storePendingIncoming(const std::string& peerId, const std::string& displayName) {
  // Makes room before the new entry is added: with exactly kMaxPendingIncoming waiting, one is
  // removed and the addition brings the count back to the limit. The count is read once and
  // lowered by hand.
  for (std::size_t waiting = ctx_.contacts.pendingIncoming().size(); waiting >= kMaxPendingIncoming;
       --waiting) {
    const auto oldest = ctx_.contacts.oldestPendingIncoming();
    if (!oldest) break;
    ctx_.contacts.remove(oldest->peerId);
    logger().sync.warn("dropped the oldest pending contact request, from " + peer8(oldest->peerId) +
                       " (at most " + std::to_string(kMaxPendingIncoming) + " wait)");
  }
  ctx_.contacts.add(peerId, displayName, "pending", "incoming");
  logger().sync.info("received contact request from " + peer8(peerId));
  if (ctx_.notifications.notifyContactRequest) ctx_.notifications.notifyContactRequest(displayName, peerId);
}

Task<void> ContactRequests::handleResponse(std::string peerId, Json message) {
  const std::string displayName = message.at("displayName").get<std::string>();
  ctx_.messages.rememberName(peerId, displayName);
  const Json& accepted = message.at("accepted");
  // An answer that is not a boolean changes neither the queue nor the relation; only the name has
  // been remembered.
  if (!accepted.is_boolean()) co_return;
  // Only our request is answered; a decline of ours still has to go out.
  if (queue_.holds(peerId, ContactRequestKind::Request)) queue_.remove(peerId);
  // Read before the branches, since a refusal removes the contact and an acceptance changes its
  // status.
  const auto relation = ctx_.contacts.relation(peerId);
  if (!accepted.get<bool>()) {
    // A peer's refusal does not erase the user's decline of that peer.
    if (!is(relation, "declined")) ctx_.contacts.remove(peerId);
    logger().sync.info("contact request declined by " + peer8(peerId));
    co_return;
  }
  // Only an answer to a request of ours makes a contact: a peer cannot add
  // itself, nor accept its own request on the user's behalf.
  if (!is(relation, "accepted") && !is(relation, "pending", "outgoing")) {
    logger().sync.warn("ignored unrequested contact acceptance from " + peer8(peerId));
    co_return;
  }
  ctx_.contacts.setStatus(peerId, "accepted");
  logger().sync.info("contact request accepted by " + peer8(peerId));
  if (ctx_.notifications.notifyContactAccepted) ctx_.notifications.notifyContactAccepted(displayName, peerId);
}

void ContactRequests::onLinkOpen(const std::string& peerId) {
  const IdentityRecord* me = identity();
  if (!me) return;
  const auto relation = ctx_.contacts.relation(peerId);
  // Covers a pending request that has not gone out in this run. The mark is set first, so later
  // openings do not repeat it.
  if (is(relation, "pending", "outgoing") && !sentThisRun_.contains(peerId)) {
    sentThisRun_.insert(peerId);
    send_to_peer(ctx_.connMgr, peerId, Json{{"type", "contact-request"}, {"displayName", me->name()}});
  }
  // Sent at each opening, because nothing here records whether an earlier acceptance arrived.
  if (is(relation, "accepted", "incoming")) sendResponse(peerId, true);
  // The entry goes only if the send succeeded; otherwise the next pass or opening tries again.
  if (queue_.holds(peerId, ContactRequestKind::Decline) && sendResponse(peerId, false)) queue_.remove(peerId);
}

void ContactRequests::cleanup() { queue_.cleanup(); }

// Returns the result of the send, which sendDecline and retry use to decide whether a decline must
// stay queued. Without an identity the name is sent empty.
bool ContactRequests::sendResponse(const std::string& peerId, bool accepted) {
  const IdentityRecord* me = identity();
  Json response = {
      {"type", "contact-response"}, {"accepted", accepted}, {"displayName", me ? me->name() : ""}};
  return send_to_peer(ctx_.connMgr, peerId, std::move(response));
}

void ContactRequests::sendDecline(const std::string& peerId) {
  if (sendResponse(peerId, false)) return;
  const IdentityRecord* me = identity();
  queue_.add(peerId, me ? me->name() : "", ContactRequestKind::Decline);
}

const IdentityRecord* ContactRequests::identity() const {
  // Points into ctx_.identityRef, so the result must not be kept beyond a change of identity.
  return ctx_.identityRef ? &*ctx_.identityRef : nullptr;
}

// Only the exact text "true" switches approval on; another value leaves it off.
bool ContactRequests::botAutoApproveEnabled() const { return prefs_.get(kBotAutoApproveKey) == "true"; }

// The handlers hold requests by reference, so it must outlive their use by the dispatcher.
void register_contact_handlers(Dispatcher& dispatcher, ContactRequests& requests) {
  dispatcher.setHandler("contact-request",
                        [&requests](HandlerContext&, const std::string& peerId, const Json& message) {
                          return requests.handleRequest(peerId, message);
                        });
  dispatcher.setHandler("contact-response",
                        [&requests](HandlerContext&, const std::string& peerId, const Json& message) {
                          return requests.handleResponse(peerId, message);
                        });
}

}  // namespace tessaryn::client
