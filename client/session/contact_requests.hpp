// ContactRequests: how two users become contacts. A request goes through the
// discovery server and is repeated by the queue until the target answers;
// once a link exists, requests and answers also travel on it. Requests that
// cross are accepted on both sides, a peer that announced itself as a bot is
// approved at once only when the user allows it (preference
// "tessaryn:bot-auto-approve"), and the link-open step repeats what the other
// side may have missed while no link existed. A decline waits in the queue
// until a link carries it (the discovery server relays only requests), and
// for a day the declined peer's requests are dropped without a notification.
// At most kMaxPendingIncoming requests wait for the user; the oldest goes
// first.
//
// States of a contact: none → pending outgoing → accepted outgoing (or none
// on a refusal); none → pending incoming → accepted incoming (or declined);
// none, declined over a day ago, or pending outgoing → accepted by crossing
// requests or automatic approval. Any refusal from the peer removes the
// record.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "client/protocol/handler_context.hpp"
#include "client/runtime/task.hpp"
#include "client/session/contact_request_queue.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class Preferences;

inline constexpr const char* kBotAutoApproveKey = "tessaryn:bot-auto-approve";
inline constexpr std::size_t kMaxPendingIncoming = 200;
inline constexpr std::chrono::hours kDeclineMemory{24};

class ContactRequests {
 public:
  // Sends the discovery server's "contact-request"; false when there is no
  // discovery client to send it.
  using ServerSender = std::function<bool(const std::string& targetPeerId, const std::string& displayName)>;

  // `ctx` gives the stores, links, identity, presence and notifications.
  ContactRequests(HandlerContext& ctx, Preferences& prefs,
                  std::chrono::milliseconds retryInterval = kContactRequestRetryInterval);

  // Lent by the session for its whole run; also what the queue repeats.
  void setServerSender(ServerSender sender);

  // Starts a request (refused for a text that is not a peer ID). Nothing
  // happens without an identity, or for a peer already asked or accepted.
  Result<void> sendContactRequest(const std::string& peerId);
  // Answers a pending incoming request (refused when there is none); a
  // decline is remembered and queued until a link carries it.
  Result<void> respondToContactRequest(const std::string& peerId, bool accepted);

  // Ends a contact (refused for a peer that is none): its link closes and it
  // is a stranger again.
  Result<void> removeContact(const std::string& peerId);
  // From now on nothing the peer sends is taken, no link to it opens and its
  // requests are dropped without a word; an open link closes. Lasts until
  // unblock, which leaves the peer a stranger.
  Result<void> block(const std::string& peerId);
  Result<void> unblock(const std::string& peerId);

  // A request relayed by the discovery server (the session has logged it),
  // and the two link messages (fields checked by the dispatcher; neither
  // handler waits for anything).
  void onServerContactRequest(const std::string& fromPeerId, const std::string& displayName);
  Task<void> handleRequest(std::string peerId, Json message);
  Task<void> handleResponse(std::string peerId, Json message);

  // Link open: a request not yet sent in this run goes out on the link; an
  // accepted incoming contact gets the positive answer again, a queued
  // decline goes out.
  void onLinkOpen(const std::string& peerId);
  // Session end.
  void cleanup();

  const ContactRequestQueue& queue() const { return queue_; }

 private:
  void receiveRequest(const std::string& peerId, const std::string& displayName);
  // Nothing more goes to the peer: its queued request or decline is dropped
  // and its link closed.
  void forget(const std::string& peerId, const std::string& reason);
  // A request from a peer declined within kDeclineMemory: dropped, and the
  // decline queued again for the sender that did not hear it.
  bool dropWhileDeclined(const std::string& peerId);
  void storePendingIncoming(const std::string& peerId, const std::string& displayName);
  // False when no link is open to carry it.
  bool sendResponse(const std::string& peerId, bool accepted);
  // On the link when one is open, else queued until one is.
  void sendDecline(const std::string& peerId);
  // The queue's pass: a request through the server, a decline on a link.
  bool retry(const ContactRequestEntry& entry);
  // Nothing while no identity is unlocked.
  const IdentityRecord* identity() const;
  bool botAutoApproveEnabled() const;

  HandlerContext& ctx_;
  Preferences& prefs_;
  ServerSender server_;
  ContactRequestQueue queue_;
  std::set<std::string> sentThisRun_;
};

// Puts "contact-request" and "contact-response" in their dispatcher slots.
void register_contact_handlers(Dispatcher& dispatcher, ContactRequests& requests);

}  // namespace tessaryn::client
