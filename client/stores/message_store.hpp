// MessageStore: the client layer's working copy of the message history.
// Messages sit in memory sorted by ID and indexed by conversation; every
// change happens in memory, notifies, and is then written through with the
// message commands without waiting (failures are logged on the db channel
// and the memory change stays; storing a new message is tried three times).
// It also keeps the delivery state, the IDs of deleted messages (so that
// synchronisation cannot bring them back), decrypted bodies, display names,
// unread counters and the expiry of disappearing messages.
//
// Bounds: 50 000 messages (the oldest are evicted at idle time, at most 5000
// per run, and stay in the database), 50 000 deleted IDs, 10 000 sent IDs,
// 5000 cached plaintexts; the oldest-inserted entries go first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/runtime/lifetime.hpp"
#include "client/runtime/observable.hpp"
#include "client/runtime/task.hpp"
#include "client/runtime/timer.hpp"
#include "client/stores/chat_message.hpp"
#include "client/stores/insertion_ordered.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

class GroupStore;
class MetricsStore;
class ReactionStore;

inline constexpr std::size_t kMaxMessages = 50000;
inline constexpr std::size_t kEvictionStep = 5000;
inline constexpr std::size_t kMaxDeletedIds = 50000;
inline constexpr std::size_t kMaxSentIds = 10000;
inline constexpr std::size_t kMaxPlaintexts = 5000;
inline constexpr std::chrono::milliseconds kExpirySweepInterval{10000};

enum class DeliveryState { None, Failed, Read, Delivered, Sent, Queued };
// What adding a received message came to: already known (or deleted), in the
// database, or only in memory because every attempt to store it failed.
enum class AddOutcome { Repeat, Stored, NotStored };
std::string_view delivery_state_name(DeliveryState state);  // "" for None

// A conversation's records, ascending ID; shared, never changed once made.
using ConversationSnapshot = std::shared_ptr<const std::vector<MessagePtr>>;
using UnreadCounts = std::shared_ptr<const std::map<std::string, int>>;
// The pinned agreement key (64 hex digits) of a peer, if any.
using KeyLookup = std::function<std::optional<std::string>(const std::string& peerId)>;

class MessageStore {
 public:
  MessageStore(MetricsStore& metrics, ReactionStore& reactions, const GroupStore& groups,
               std::chrono::milliseconds expiry_interval = kExpirySweepInterval);
  MessageStore(const MessageStore&) = delete;
  MessageStore& operator=(const MessageStore&) = delete;

  // Records that are not stored yet: a fresh ULID and the current time.
  static ChatMessage newMessage(std::string senderId, std::string senderName, std::string recipientId,
                                std::string body, bool encrypted = false, std::string type = "text",
                                std::string replyTo = "", std::int64_t expiresAt = 0);
  static ChatMessage newFileOffer(std::string senderId, std::string senderName, std::string recipientId,
                                  const std::string& fileId, const std::string& fileName,
                                  std::int64_t fileSize);

  // False for a present ID (counted "messages.duplicate") or a deleted one.
  bool add(ChatMessage message);
  // The same, but the task ends once the database holds the row (or every
  // attempt failed): what a receipt may only follow.
  Task<AddOutcome> addDurably(ChatMessage message);
  MessagePtr get(const std::string& id) const;
  std::size_t size() const { return list_.size(); }

  ConversationSnapshot conversation(const std::string& a, const std::string& b);
  ConversationSnapshot groupConversation(const std::string& groupId);
  // A group became known: the messages that arrived for it before are filed
  // under it.
  void refileGroup(const std::string& groupId);
  std::vector<std::string> conversationIds(const std::string& a, const std::string& b) const;
  std::vector<std::string> idsForHistorySync(const std::string& a, const std::string& b,
                                             const std::vector<std::string>& groupIds) const;
  std::vector<MessagePtr> missingForPeer(const std::string& a, const std::string& b,
                                         const std::vector<std::string>& knownIds,
                                         const std::vector<std::string>& groupIds) const;
  // Sent by a, neither sent nor failed: what goes out when the link opens.
  std::vector<MessagePtr> queued(const std::string& a, const std::string& b) const;
  std::vector<std::string> readReceiptIds(const std::string& a, const std::string& b) const;
  std::map<std::string, std::vector<std::string>> groupReadReceiptIds(const std::string& groupId,
                                                                      const std::string& localPeerId) const;

  void markSent(const std::string& id);
  void markDelivered(const std::vector<std::string>& ids);
  void markRead(const std::vector<std::string>& ids);
  void markFailed(const std::string& id);
  void clearFailed(const std::string& id);
  bool isSent(const std::string& id) const { return sent_.contains(id); }
  bool isDeleted(const std::string& id) const { return deleted_.contains(id); }
  DeliveryState deliveryState(const ChatMessage& message, const std::string& localPeerId) const;

  bool edit(const std::string& id, const std::string& newBody, bool encrypted = false);
  bool remove(const std::string& id);  // the "delete" operation
  void deleteConversation(const std::string& a, const std::string& b);
  void clearAll();

  // Session start (after the groups): deleted IDs, messages, then the
  // reactions, then the expiry sweep.
  Task<void> loadAll();
  // After a change-sync batch: the rows newer than the newest in memory and
  // those of `syncedIds` that are not in memory.
  Task<void> loadNew(std::vector<std::string> syncedIds = {});

  void rememberName(const std::string& peerId, const std::string& name);
  void takeNames(const Json& knownKeyRows);
  std::optional<std::string> nameOf(const std::string& peerId) const;
  std::string nameOrPlaceholder(const std::string& peerId) const;
  // "Unknown (" + the last 6 characters of the peer ID + ")": a peer we have no name for.
  static std::string placeholderName(const std::string& peerId);

  Task<std::vector<MessagePtr>> decryptConversation(std::string a, std::string b, KeyLookup lookup);
  std::optional<std::string> cachedPlaintext(const ChatMessage& message) const;
  void cachePlaintext(const ChatMessage& message, const std::string& plaintext);

  // An empty list for a blank query, else db_search_messages.
  Task<Result<Json>> search(std::string query, std::int64_t limit);

  void incrementUnread(const std::string& conversation);
  void clearUnread(const std::string& conversation);
  UnreadCounts readAllUnread() const { return unread_; }

  // Messages, their delivery state and the deleted IDs.
  Observable observable;
  // While `observable` notifies: the conversation keys the change touched,
  // or nothing when it may have touched any (a load, clear all).
  const std::optional<std::vector<std::string>>& changedConversations() const { return changed_; }
  Observable unread_observable;

 private:
  std::vector<std::string> keysOf(const ChatMessage& message) const;
  MessagePtr insertNew(ChatMessage message);    // nothing for a present or deleted ID
  void insertRecord(const MessagePtr& record);  // list and conversation arrays
  void fileAll();                               // every conversation array, from the list
  void forgetRecord(const std::string& id);     // the status sets
  // Keeps the loaded records whose IDs are neither present nor deleted.
  std::vector<MessagePtr> takeRecords(std::vector<MessagePtr> loaded);
  void applyStatus(const std::string& id, DeliveryStatus status);
  std::vector<std::string> keysOfIds(const std::vector<std::string>& ids) const;
  void changed(std::optional<std::vector<std::string>> conversations);
  void scheduleEviction();
  void evict();
  void startExpirySweep();
  void sweepExpired();
  void indexIfPlain(const ChatMessage& message);
  void indexForSearch(const ChatMessage& message, const std::string& plaintext);
  Task<bool> persist(Json payload, std::string id);
  ConversationSnapshot snapshot(const std::string& key);

  MetricsStore& metrics_;
  ReactionStore& reactions_;
  const GroupStore& groups_;
  std::chrono::milliseconds expiry_interval_;

  // Sorted by ID, unique: also the index by ID (a binary search costs no
  // memory per record, a hash index about 70 bytes).
  std::vector<MessagePtr> list_;
  std::unordered_map<std::string, std::vector<MessagePtr>> conversations_;
  InsertionOrderedSet deleted_{kMaxDeletedIds};
  InsertionOrderedSet sent_{kMaxSentIds};
  using IdSet = std::unordered_set<SmallText, SmallTextHash, std::equal_to<>>;
  IdSet delivered_;
  IdSet read_;
  IdSet failed_;
  InsertionOrdered<std::string> plaintexts_{kMaxPlaintexts};
  std::unordered_map<std::string, std::string> names_;
  UnreadCounts unread_ = std::make_shared<const std::map<std::string, int>>();
  std::unordered_map<std::string, std::pair<std::uint64_t, ConversationSnapshot>> snapshots_;

  std::optional<std::vector<std::string>> changed_;

  Timer eviction_;
  Timer expiry_;
  Lifetime lifetime_;
};

// The conversation key of a direct message: both peer IDs, smaller first.
std::string direct_conversation_key(const std::string& a, const std::string& b);
std::string group_conversation_key(const std::string& groupId);

}  // namespace tessaryn::client
