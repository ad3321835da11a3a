// The message store's indexes, write-through persistence, eviction, expiry
// and decryption; see message_store.hpp.
#include "client/stores/message_store.hpp"

#include <malloc.h>

#include <algorithm>

#include "client/runtime/clock.hpp"
#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/ulid.hpp"
#include "client/stores/group_store.hpp"
#include "client/stores/metrics_store.hpp"
#include "client/stores/reaction_store.hpp"

namespace tessaryn::client {
namespace {

using namespace std::chrono_literals;

// Used by persist as the total number of tries, the first one included. The two log messages there
// spell out 3 as text, so they have to change together with this value.
constexpr int kPersistAttempts = 3;

// Comparison for the binary searches over record arrays. It is valid only on arrays sorted by
// ascending ID, which holds for list_ and for each vector in conversations_.
bool id_less(const MessagePtr& record, const std::string& id) { return record->id < id; }

// Before the first record whose ID is not smaller.
void insert_sorted(std::vector<MessagePtr>& records, const MessagePtr& record) {
  auto at = std::lower_bound(records.begin(), records.end(), record->id, id_less);
  records.insert(at, record);
}

// Does nothing when the ID is absent: lower_bound then yields the end or the next larger ID, and
// the equality check keeps that neighbour from being erased.
void erase_sorted(std::vector<MessagePtr>& records, const std::string& id) {
  auto at = std::lower_bound(records.begin(), records.end(), id, id_less);
  if (at != records.end() && (*at)->id == id) records.erase(at);
}

// Matches either direction, since both sides of an exchange belong to the same conversation.
bool between(const ChatMessage& m, const std::string& a, const std::string& b) {
  return (m.senderPeerId == a && m.recipientPeerId == b) || (m.senderPeerId == b && m.recipientPeerId == a);
}

// The edit time is part of the key, so a plaintext cached before an edit can't be served for the
// new body. A message "01A" edited at 1700 is looked up as "01A:1700", an unedited one simply as
// "01A".
std::string plaintext_key(const ChatMessage& m) {
  return m.edited && m.editedAt ? m.id.str() + ":" + std::to_string(*m.editedAt) : m.id.str();
}

// True for an empty query and for one made of spaces alone. Other whitespace, such as a tab,
// counts as content.
bool blank(std::string_view query) { return query.find_first_not_of(' ') == std::string_view::npos; }

// Meant to be spawned: the outcome reaches nobody but the log. The arguments are taken by value so
// that they live in the coroutine frame while the call is pending. A level other than Error is
// logged as a warning.
Task<void> send_logged(std::string command, Json args, LogLevel level, std::string failure) {
  auto done = co_await call(std::move(command), std::move(args));
  if (done) co_return;
  if (level == LogLevel::Error)
    logger().db.error(failure, done.error());
  else
    logger().db.warn(failure, done.error());
}

// Every stored message (or those after `lastId` and those `listedIds`
// names) as records, built on the database lane straight from the rows,
// without a JSON document between.
Task<Result<std::vector<MessagePtr>>> load_records(std::optional<std::string> lastId,
                                                   std::string listedIds = "[]") {
  using Records = std::vector<MessagePtr>;
  return run_in_core<Records>(lastId ? "db_get_messages_since" : "db_get_all_messages",
                              [lastId, listedIds = std::move(listedIds)](Core& core) -> Result<Records> {
                                Records records;
                                // Called by the database layer once per row. Each row becomes its
                                // own shared record at once, so the caller receives finished
                                // messages and no intermediate list is kept.
                                auto take = [&](const db::ChatMessageRow& row) {
                                  records.push_back(std::make_shared<ChatMessage>(ChatMessage::fromRow(row)));
                                };
                                auto done = lastId ? db::db_get_messages_since_or_listed(core, *lastId,
                                                                                         listedIds, take)
                                                   : db::db_get_all_messages(core, take);
                                if (!done) return std::move(done).take_error();
                                return records;
                              });
}

// The deleted IDs are cleared only if clearing the messages worked. Both steps share one result,
// so the single log line reports whichever step failed first.
Task<void> clear_database() {
  auto messages = co_await call("db_clear_messages");
  if (messages) messages = co_await call("db_clear_deleted_messages");
  if (!messages) logger().db.error("failed to clear messages from database:", messages.error());
}

}  // namespace

// The switch has no default, which lets the compiler warn when a new state lacks a name. The final
// return covers only values outside the enumeration.
std::string_view delivery_state_name(DeliveryState state) {
  switch (state) {
    case DeliveryState::None:
      return "";
    case DeliveryState::Failed:
      return "failed";
    case DeliveryState::Read:
      return "read";
    case DeliveryState::Delivered:
      return "delivered";
    case DeliveryState::Sent:
      return "sent";
    case DeliveryState::Queued:
      return "queued";
  }
  return "";
}

// The smaller ID goes first, so both directions of a chat share one key: ("b", "a") and ("a", "b")
// both give "a:b".
std::string direct_conversation_key(const std::string& a, const std::string& b) {
  return a < b ? a + ":" + b : b + ":" + a;
}

std::string group_conversation_key(const std::string& groupId) { return "group:" + groupId; }

MessageStore::MessageStore(MetricsStore& metrics, ReactionStore& reactions, const GroupStore& groups,
                           std::chrono::milliseconds expiry_interval)
    : metrics_(metrics), reactions_(reactions), groups_(groups), expiry_interval_(expiry_interval) {}

// Only builds the message, with a fresh ULID and the current time in milliseconds. Nothing is
// stored or announced until it is passed to add or addDurably. ULIDs sort by creation time as
// text, which is what makes ID order serve as age order in the arrays.
ChatMessage MessageStore::newMessage(std::string senderId, std::string senderName, std::string recipientId,
                                     std::string body, bool encrypted, std::string type, std::string replyTo,
                                     std::int64_t expiresAt) {
  ChatMessage m;
  m.id = make_ulid();
  m.senderPeerId = std::move(senderId);
  m.senderName = std::move(senderName);
  m.recipientPeerId = std::move(recipientId);
  m.body = std::move(body);
  m.timestamp = now_ms();
  m.encrypted = encrypted;
  m.messageType = std::move(type);
  m.replyTo = std::move(replyTo);
  m.expiresAt = expiresAt;
  return m;
}

ChatMessage MessageStore::newFileOffer(std::string senderId, std::string senderName, std::string recipientId,
                                       const std::string& fileId, const std::string& fileName,
                                       std::int64_t fileSize) {
  // The offer travels as JSON text in the body of an ordinary message. Its type keeps it out of
  // the search index (indexIfPlain takes only "text") and out of both read receipt queries.
  Json offer = {{"fileId", fileId}, {"fileName", fileName}, {"fileSize", fileSize}};
  return newMessage(std::move(senderId), std::move(senderName), std::move(recipientId), offer.dump(), false,
                    "file-offer");
}

// ---- indexes ---------------------------------------------------------------

// A group's messages stay filed under the group once it has been filed,
// also after the group is gone, so removing or evicting them finds them.
std::vector<std::string> MessageStore::keysOf(const ChatMessage& m) const {
  // Every record is filed under its direct key, group messages included. One from "p1" to the
  // group "g1" gets "g1:p1" and also "group:g1". Since the answer depends on groups_ and on which
  // conversations exist at the moment, callers that remove records collect the keys before they
  // empty the arrays.
  std::vector<std::string> keys{direct_conversation_key(m.senderPeerId, m.recipientPeerId)};
  std::string group = group_conversation_key(m.recipientPeerId);
  if (groups_.isGroup(m.recipientPeerId) || conversations_.contains(group)) keys.push_back(std::move(group));
  return keys;
}

// Files messages that arrived before their group was known, when keysOf gave them a direct key
// only. Scanning list_ in order yields an array that is already sorted, so it can replace the
// whole group conversation. Without any matching message nothing is created and nobody is
// notified.
void MessageStore::refileGroup(const std::string& groupId) {
  std::vector<MessagePtr> records;
  for (const MessagePtr& record : list_)
    if (record->recipientPeerId == groupId) records.push_back(record);
  if (records.empty()) return;
  const std::string key = group_conversation_key(groupId);
  conversations_[key] = std::move(records);
  changed(std::vector<std::string>{key});
}

// Puts one record into the main list and into each of its conversations at its sorted place, so it
// may arrive in any order. The record itself is shared, not copied. Callers check for duplicates
// first and call changed afterwards.
void MessageStore::insertRecord(const MessagePtr& record) {
  insert_sorted(list_, record);
  for (const std::string& key : keysOf(*record)) insert_sorted(conversations_[key], record);
}

// Rebuilds the conversation arrays from the list. Peer IDs are shared
// texts, so one sender and recipient pair is told apart by their addresses
// and its keys are worked out once, not once per record.
void MessageStore::fileAll() {
  // Once this is cleared, keysOf can recognise a group only through groups_. Messages of a group
  // that becomes known later need refileGroup.
  conversations_.clear();
  // Maps each sender and recipient pair to the arrays its records go to. The pointers require that
  // an array in conversations_ keeps its address while further keys are added.
  std::map<std::pair<const std::string*, const std::string*>, std::vector<std::vector<MessagePtr>*>> filed;
  for (const MessagePtr& record : list_) {
    auto [pair, fresh] = filed.try_emplace({&record->senderPeerId.str(), &record->recipientPeerId.str()});
    if (fresh)
      for (const std::string& key : keysOf(*record)) pair->second.push_back(&conversations_[key]);
    // Appending is enough to keep the arrays sorted because list_ is walked in ID order. This must
    // not run while list_ is unsorted.
    for (std::vector<MessagePtr>* records : pair->second) records->push_back(record);
  }
}

// Drops only the delivery state. Whether the ID also counts as deleted is up to the caller: remove
// and deleteConversation record it in deleted_, evict does not.
void MessageStore::forgetRecord(const std::string& id) {
  sent_.erase(id);
  delivered_.erase(id);
  read_.erase(id);
  failed_.erase(id);
}

// Gives each key once, in order of first appearance. IDs that aren't in memory are skipped, so
// records must be inserted before their keys are asked for, and the result can be empty.
std::vector<std::string> MessageStore::keysOfIds(const std::vector<std::string>& ids) const {
  std::vector<std::string> keys;
  for (const std::string& id : ids) {
    if (MessagePtr record = get(id))
      for (std::string& key : keysOf(*record))
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

// Every change to messages or delivery state ends here, after the arrays and sets are updated. The
// cached snapshots go first, so an observer that asks for one during notify gets fresh data.
// changed_ names the touched conversations only while notify runs; nullopt is passed when the
// whole store changed, as in clearAll and loadAll.
void MessageStore::changed(std::optional<std::vector<std::string>> conversations) {
  snapshots_.clear();
  changed_ = std::move(conversations);
  observable.notify();
  changed_.reset();
}

// Until the next change, repeated calls return the same pointer, so callers can compare pointers
// to see whether anything happened. The array is a copy and doesn't move under a holder when
// messages come or go, but its records are the shared ones, so an edit shows through. An unknown
// key gives an empty array, not null.
ConversationSnapshot MessageStore::snapshot(const std::string& key) {
  const std::uint64_t version = observable.getVersion();
  if (auto cached = snapshots_.find(key); cached != snapshots_.end() && cached->second.first == version)
    return cached->second.second;
  auto records = conversations_.find(key);
  auto copy = records == conversations_.end()
                  ? std::make_shared<const std::vector<MessagePtr>>()
                  : std::make_shared<const std::vector<MessagePtr>>(records->second);
  snapshots_[key] = {version, copy};
  return copy;
}

// ---- adding ----------------------------------------------------------------

MessagePtr MessageStore::insertNew(ChatMessage message) {
  // Two ways to be refused, both returning null: the ID is already in memory, which is counted as
  // a duplicate, or it was deleted here before. The second keeps a message the user removed from
  // coming back when a peer sends it again.
  if (get(message.id)) {
    metrics_.count("messages.duplicate");
    return nullptr;
  }
  if (deleted_.contains(message.id)) return nullptr;
  auto record = std::make_shared<ChatMessage>(std::move(message));
  insertRecord(record);
  scheduleEviction();
  metrics_.count("messages.received");
  // Comes after the insertion, so observers already find the record in its conversations.
  changed(keysOf(*record));
  return record;
}

bool MessageStore::add(ChatMessage message) {
  MessagePtr record = insertNew(std::move(message));
  if (!record) return false;
  // The lambda captures nothing on purpose: a coroutine's captures live in the lambda object,
  // which is gone after this statement, while its parameters are kept in the coroutine frame.
  spawn([](MessageStore& store, Json payload, std::string id) -> Task<void> {
    co_await store.persist(std::move(payload), std::move(id));
  }(*this, record->toJson(), record->id));
  indexIfPlain(*record);
  return true;
}

Task<AddOutcome> MessageStore::addDurably(ChatMessage message) {
  // Differs from add in waiting for the database, so the caller can tell whether the message would
  // survive a restart. Repeat covers both reasons insertNew has for refusing, duplicates and
  // deleted IDs.
  MessagePtr record = insertNew(std::move(message));
  if (!record) co_return AddOutcome::Repeat;
  auto alive = lifetime_.watch();
  const bool stored = co_await persist(record->toJson(), record->id);
  // The store may have been destroyed during the wait, so no member may be touched before this
  // check. The outcome is then NotStored even if the row was written.
  if (!alive) co_return AddOutcome::NotStored;
  indexIfPlain(*record);
  co_return stored ? AddOutcome::Stored : AddOutcome::NotStored;
}

// True once the row is in the database.
Task<bool> MessageStore::persist(Json payload, std::string id) {
  // Tries up to kPersistAttempts times with growing pauses: after the first failure it waits 1 s,
  // after the second 2 s, and the third gives up and marks the message failed. The message stays
  // in memory either way.
  auto alive = lifetime_.watch();
  for (int attempt = 1;; ++attempt) {
    // The payload is copied for each attempt because the call consumes its arguments and a retry
    // needs them again.
    Json args = {{"message", payload}};
    auto stored = co_await call("db_add_message", std::move(args));
    if (stored) co_return true;
    if (attempt < kPersistAttempts) {
      logger().db.warn("persist failed (attempt " + std::to_string(attempt) + "/3), retrying:",
                       stored.error());
      co_await sleep(std::chrono::milliseconds(1000 * attempt));
      if (!alive) co_return false;
      continue;
    }
    logger().db.error("failed to persist message after 3 attempts:", stored.error());
    // Checked again since the last call also suspended. The metrics and markFailed below belong to
    // a store that may no longer exist.
    if (!alive) co_return false;
    metrics_.count("messages.persist_failed");
    markFailed(id);
    co_return false;
  }
}

void MessageStore::indexIfPlain(const ChatMessage& m) {
  // Encrypted messages are skipped here because their body is ciphertext. They are indexed by
  // cachePlaintext once they have been opened.
  if (!m.encrypted && m.messageType == "text") indexForSearch(m, m.body);
}

void MessageStore::indexForSearch(const ChatMessage& m, const std::string& plaintext) {
  Json indexed = {{"messageId", m.id},
                  {"plaintextBody", plaintext},
                  {"senderName", m.senderName},
                  {"timestamp", m.timestamp}};
  Json args = {{"message", std::move(indexed)}};
  spawn(send_logged("db_index_message", std::move(args), LogLevel::Warn,
                    "failed to index message for search:"));
}

MessagePtr MessageStore::get(const std::string& id) const {
  // A binary search, so it depends on list_ being sorted at every call. Returns null for an
  // unknown or evicted ID.
  auto at = std::lower_bound(list_.begin(), list_.end(), id, id_less);
  return at != list_.end() && (*at)->id == id ? *at : nullptr;
}

// ---- eviction and expiry ----------------------------------------------------

void MessageStore::scheduleEviction() {
  // Called after every insertion or load. While one eviction is pending, further calls add
  // nothing, so a burst of messages leads to a single run.
  if (list_.size() <= kMaxMessages || eviction_.pending()) return;
  eviction_ = Timer::idle([this] { evict(); });
}

void MessageStore::evict() {
  // Checked again because the list may have shrunk between scheduling and the idle moment.
  if (list_.size() <= kMaxMessages) return;
  // Removes only the excess and at most one step per run: with 30 too many and a step of 100 it
  // takes 30, with 250 too many it takes 100.
  const std::size_t count = std::min(kEvictionStep, list_.size() - kMaxMessages);
  // The oldest records of the whole list are a prefix of every conversation.
  const std::string last = list_[count - 1]->id;
  std::unordered_set<std::string> touched;
  for (std::size_t i = 0; i < count; ++i) {
    // The keys are collected while all records are still filed, because keysOf also looks at which
    // conversations exist.
    for (std::string& key : keysOf(*list_[i])) touched.insert(std::move(key));
    forgetRecord(list_[i]->id);
  }
  for (const std::string& key : touched) {
    auto& records = conversations_[key];
    // upper_bound finds the first ID greater than the last evicted one, so that record itself is
    // removed too. With IDs 1, 4, 6 and a cut at 4, only 6 stays.
    records.erase(records.begin(),
                  std::upper_bound(records.begin(), records.end(), last,
                                   [](const std::string& id, const MessagePtr& r) { return id < r->id; }));
    if (records.empty()) conversations_.erase(key);
  }
  // Memory only: the rows stay in the database and the IDs are not put into deleted_, so an
  // evicted message may be loaded again.
  list_.erase(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(count));
  logger().db.info("evicted " + std::to_string(count) + " oldest messages from memory cache");
  changed(std::vector<std::string>(touched.begin(), touched.end()));
}

void MessageStore::startExpirySweep() {
  // A second call keeps the running timer, so loadAll can be repeated without stacking sweeps.
  if (expiry_.pending()) return;
  expiry_ = Timer::every(expiry_interval_, [this] { sweepExpired(); });
}

void MessageStore::sweepExpired() {
  const std::int64_t now = now_ms();
  // IDs are copied out first because remove erases from list_, which would invalidate a loop over
  // it. An expiresAt of 0 means the message doesn't expire; one equal to the current time has
  // expired.
  std::vector<std::string> expired;
  for (const MessagePtr& record : list_)
    if (record->expiresAt > 0 && record->expiresAt <= now) expired.push_back(record->id);
  for (const std::string& id : expired) remove(id);
}

// ---- queries -----------------------------------------------------------------

ConversationSnapshot MessageStore::conversation(const std::string& a, const std::string& b) {
  return snapshot(direct_conversation_key(a, b));
}

ConversationSnapshot MessageStore::groupConversation(const std::string& groupId) {
  return snapshot(group_conversation_key(groupId));
}

std::vector<std::string> MessageStore::conversationIds(const std::string& a, const std::string& b) const {
  std::vector<std::string> ids;
  if (auto records = conversations_.find(direct_conversation_key(a, b)); records != conversations_.end())
    for (const MessagePtr& r : records->second) ids.push_back(r->id);
  return ids;
}

std::vector<std::string> MessageStore::idsForHistorySync(const std::string& a, const std::string& b,
                                                         const std::vector<std::string>& groupIds) const {
  // With no known IDs, everything the two peers share counts as missing, which gives the full list
  // of IDs for a sync.
  std::vector<MessagePtr> records = missingForPeer(a, b, {}, groupIds);
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const MessagePtr& r : records) ids.push_back(r->id);
  return ids;
}

std::vector<MessagePtr> MessageStore::missingForPeer(const std::string& a, const std::string& b,
                                                     const std::vector<std::string>& knownIds,
                                                     const std::vector<std::string>& groupIds) const {
  // Holds the IDs the peer has and then each one already taken, so a record filed under two of the
  // keys is returned once. With 1 known, a direct chat of 1 and 2 and a group of 2 and 3, the
  // result is 2, 3.
  std::unordered_set<std::string> seen(knownIds.begin(), knownIds.end());
  std::vector<MessagePtr> out;
  auto take = [&](const std::string& key) {
    auto records = conversations_.find(key);
    if (records == conversations_.end()) return;
    for (const MessagePtr& r : records->second)
      if (seen.insert(r->id).second) out.push_back(r);
  };
  // The direct chat comes first, then the groups in the given order. Each part runs oldest first,
  // but the combined result isn't sorted by ID.
  take(direct_conversation_key(a, b));
  for (const std::string& groupId : groupIds) take(group_conversation_key(groupId));
  return out;
}

// Messages from a to b still waiting to go out. Delivered and read ones need no check of their own
// because those marks also enter the ID into sent_. Failed ones are held back until clearFailed.
std::vector<MessagePtr> MessageStore::queued(const std::string& a, const std::string& b) const {
  std::vector<MessagePtr> out;
  if (auto records = conversations_.find(direct_conversation_key(a, b)); records != conversations_.end())
    for (const MessagePtr& r : records->second)
      if (r->senderPeerId == a && !sent_.contains(r->id) && !failed_.contains(r->id)) out.push_back(r);
  return out;
}

// Here the order of the arguments matters, although both orders find the same conversation: a is
// the author and b the reader.
std::vector<std::string> MessageStore::readReceiptIds(const std::string& a, const std::string& b) const {
  std::vector<std::string> out;
  if (auto records = conversations_.find(direct_conversation_key(a, b)); records != conversations_.end())
    for (const MessagePtr& r : records->second)
      if (r->senderPeerId == a && r->recipientPeerId == b && r->messageType != "file-offer")
        out.push_back(r->id);
  return out;
}

std::map<std::string, std::vector<std::string>> MessageStore::groupReadReceiptIds(
    const std::string& groupId, const std::string& localPeerId) const {
  // Grouped by author, since each author is to be told only about their own messages. Within an
  // author the IDs run oldest first.
  std::map<std::string, std::vector<std::string>> out;
  if (auto records = conversations_.find(group_conversation_key(groupId)); records != conversations_.end())
    for (const MessagePtr& r : records->second)
      if (r->senderPeerId != localPeerId && r->messageType != "file-offer")
        out[r->senderPeerId].push_back(r->id);
  return out;
}

// ---- delivery state ------------------------------------------------------------

void MessageStore::markSent(const std::string& id) {
  // The state is shown at once and written in the background. A failed write is only logged, and
  // the mark in memory stays.
  sent_.put(id);
  changed(keysOfIds({id}));
  Json args = {{"id", id}, {"status", delivery_status_number(DeliveryStatus::Sent)}};
  spawn(send_logged("db_mark_delivered", std::move(args), LogLevel::Warn,
                    "failed to persist delivery status:"));
}

void MessageStore::markDelivered(const std::vector<std::string>& ids) {
  std::vector<std::string> raised;
  for (const std::string& id : ids) {
    // Only IDs new to the set go on, so a repeated receipt causes neither a notification nor a
    // write. A late delivery receipt for a message already read is dropped here too, because
    // markRead enters the ID into delivered_, and the stored status isn't lowered.
    if (!delivered_.insert(id).second) continue;
    // Delivery implies sending, even if markSent never ran. Without this, queued would still
    // return the message.
    sent_.put(id);
    raised.push_back(id);
  }
  if (raised.empty()) return;
  // Has to come before raised is moved into the arguments below.
  changed(keysOfIds(raised));
  Json args = {{"ids", std::move(raised)}, {"status", delivery_status_number(DeliveryStatus::Delivered)}};
  spawn(send_logged("db_mark_delivered_batch", std::move(args), LogLevel::Warn,
                    "failed to persist delivered status:"));
}

void MessageStore::markRead(const std::vector<std::string>& ids) {
  std::vector<std::string> raised;
  for (const std::string& id : ids) {
    if (!read_.insert(id).second) continue;
    // A read receipt may arrive without a delivery receipt, so the lower states are filled in as
    // well. One call on a queued message takes it straight to read.
    delivered_.insert(id);
    sent_.put(id);
    raised.push_back(id);
  }
  if (raised.empty()) return;
  changed(keysOfIds(raised));
  Json args = {{"ids", std::move(raised)}, {"status", delivery_status_number(DeliveryStatus::Read)}};
  spawn(send_logged("db_mark_delivered_batch", std::move(args), LogLevel::Warn,
                    "failed to persist read status:"));
}

void MessageStore::markFailed(const std::string& id) {
  // Kept in memory only; no status is written to the database. persist also ends here when its
  // last attempt fails.
  failed_.insert(id);
  changed(keysOfIds({id}));
}

void MessageStore::clearFailed(const std::string& id) {
  failed_.erase(id);
  changed(keysOfIds({id}));
}

DeliveryState MessageStore::deliveryState(const ChatMessage& m, const std::string& local) const {
  // Only the local user's own messages have a state to show. The checks after that run from
  // strongest to weakest, because a read message is in the read, delivered and sent sets at once.
  if (m.senderPeerId != local) return DeliveryState::None;
  if (m.recipientPeerId == local && !sent_.contains(m.id)) return DeliveryState::None;  // note to self
  // Failure outranks the other states, so a message that was sent but then marked failed shows as
  // failed until clearFailed.
  if (failed_.contains(m.id)) return DeliveryState::Failed;
  if (read_.contains(m.id)) return DeliveryState::Read;
  if (delivered_.contains(m.id)) return DeliveryState::Delivered;
  if (sent_.contains(m.id)) return DeliveryState::Sent;
  return DeliveryState::Queued;
}

// ---- changing and removing -----------------------------------------------------

bool MessageStore::edit(const std::string& id, const std::string& newBody, bool encrypted) {
  MessagePtr record = get(id);
  if (!record) return false;
  // Must run before the edit fields are set: the key contains the old edit time, and afterwards
  // the old entry could no longer be found.
  plaintexts_.erase(plaintext_key(*record));
  // The record is changed in place, so snapshots handed out earlier show the new body too.
  record->body = newBody;
  record->encrypted = encrypted;
  record->edited = true;
  record->editedAt = now_ms();
  changed(keysOf(*record));
  Json args = {{"id", id}, {"newBody", newBody}, {"encrypted", encrypted}, {"editedAt", *record->editedAt}};
  spawn(send_logged("db_edit_message", std::move(args), LogLevel::Error, "failed to persist message edit:"));
  return true;
}

bool MessageStore::remove(const std::string& id) {
  // This local pointer keeps the record alive after it has been erased from every array. It is
  // still needed for its keys further down.
  MessagePtr record = get(id);
  if (!record) return false;
  for (const std::string& key : keysOf(*record)) {
    auto records = conversations_.find(key);
    if (records == conversations_.end()) continue;
    erase_sorted(records->second, id);
    // Empty conversations are dropped rather than kept, as evict and deleteConversation do too.
    if (records->second.empty()) conversations_.erase(records);
  }
  erase_sorted(list_, id);
  forgetRecord(id);
  plaintexts_.erase(id);
  reactions_.forgetMessage(id);
  // From now on insertNew and takeRecords refuse this ID, whether it comes from a peer or from the
  // database.
  deleted_.put(id);
  changed(keysOf(*record));
  Json args = {{"id", id}};
  spawn(send_logged("db_delete_single_message", std::move(args), LogLevel::Error,
                    "failed to persist message deletion:"));
  return true;
}

void MessageStore::deleteConversation(const std::string& a, const std::string& b) {
  std::vector<std::string> taken;  // newest first
  // The same IDs as taken, held as a set so that filtering the arrays costs one lookup per record.
  std::unordered_set<std::string> taken_set;
  std::unordered_set<std::string> touched;
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
    if (!between(**it, a, b)) continue;
    taken.push_back((*it)->id);
    taken_set.insert((*it)->id);
    // Collected before anything is erased, for the same reason as in evict.
    for (std::string& key : keysOf(**it)) touched.insert(std::move(key));
  }
  auto is_taken = [&](const MessagePtr& r) { return taken_set.contains(r->id); };
  std::erase_if(list_, is_taken);
  for (const std::string& key : touched) {
    auto& records = conversations_[key];
    std::erase_if(records, is_taken);
    if (records.empty()) conversations_.erase(key);
  }
  for (const std::string& id : taken) {
    deleted_.put(id);
    forgetRecord(id);
    plaintexts_.erase(id);
    reactions_.forgetMessage(id);
  }
  // Observers hear only about records that were in memory. The database command is sent
  // regardless, because older messages of this chat may have been evicted and exist only there.
  if (!taken.empty()) changed(std::vector<std::string>(touched.begin(), touched.end()));
  Json args = {{"peerId1", a}, {"peerId2", b}};
  spawn(send_logged("db_delete_messages_for_peer", std::move(args), LogLevel::Error,
                    "failed to delete messages for peer:"));
}

void MessageStore::clearAll() {
  list_.clear();
  plaintexts_.clear();
  reactions_.forgetAll();
  conversations_.clear();
  sent_.clear();
  delivered_.clear();
  read_.clear();
  failed_.clear();
  // The deleted IDs are forgotten as well, so a peer can bring such messages back. Remembered
  // names and unread counters are left as they are.
  deleted_.clear();
  changed(std::nullopt);
  spawn(clear_database());
}

// ---- loading -------------------------------------------------------------------

void MessageStore::applyStatus(const std::string& id, DeliveryStatus status) {
  // Relies on the enumerators rising from Queued through Sent and Delivered to Read. A stored
  // Delivered fills sent_ and delivered_, the same sets markDelivered would fill; Queued fills
  // none. It doesn't notify, so the caller must.
  if (status >= DeliveryStatus::Sent) sent_.put(id);
  if (status >= DeliveryStatus::Delivered) delivered_.insert(id);
  if (status >= DeliveryStatus::Read) read_.insert(id);
}

std::vector<MessagePtr> MessageStore::takeRecords(std::vector<MessagePtr> loaded) {
  std::vector<MessagePtr> taken;
  taken.reserve(loaded.size());
  for (MessagePtr& record : loaded) {
    // Skips records that arrived while the query ran and those deleted in the meantime. This looks
    // only at what is already in the store, not at duplicates inside the batch. deleted_ must be
    // loaded before this is called at startup.
    if (get(record->id) || deleted_.contains(record->id)) continue;
    applyStatus(record->id, record->deliveryStatus.value_or(DeliveryStatus::Queued));
    taken.push_back(std::move(record));
  }
  return taken;
}

Task<void> MessageStore::loadAll() {
  auto alive = lifetime_.watch();
  Json keep = {{"maxKeep", static_cast<std::int64_t>(kMaxDeletedIds)}};
  auto pruned = co_await call("db_prune_deleted_ids", std::move(keep));
  if (!alive) co_return;
  // Starts as the prune result so that a failed prune carries its error to the warning below; the
  // list is then not requested. Messages are loaded in either case.
  Result<Json> deleted = pruned;
  if (pruned) {
    if (pruned->is_number_integer() && pruned->get<std::int64_t>() > 0)
      logger().db.info("pruned " + std::to_string(pruned->get<std::int64_t>()) +
                       " stale deleted message IDs");
    deleted = co_await call_for_list("db_get_deleted_message_ids");
    if (!alive) co_return;
  }
  if (deleted) {
    for (const Json& id : *deleted)
      if (id.is_string()) deleted_.putUnbounded(id.get<std::string>());
    logger().db.info("loaded " + std::to_string(deleted->size()) + " deleted message IDs");
  } else {
    logger().db.warn("failed to load deleted message IDs:", deleted.error());
  }

  auto rows = co_await load_records(std::nullopt);
  if (!alive) co_return;
  if (rows) {
    const std::size_t returned = rows->size();
    std::vector<MessagePtr> taken = takeRecords(std::move(*rows));
    if (!taken.empty()) {
      // The rows are expected in ID order, so appending is enough if all of them are newer than
      // what memory holds. If messages came in during the wait, say "05" is in memory and the rows
      // start at "03", the whole list is sorted again.
      const bool in_order = list_.empty() || list_.back()->id < taken.front()->id;
      list_.insert(list_.end(), taken.begin(), taken.end());
      if (!in_order)
        std::stable_sort(list_.begin(), list_.end(), [](auto& x, auto& y) { return x->id < y->id; });
      // Rebuilding once is cheaper than sorted insertion of each record into every conversation,
      // and the list is in order by now.
      fileAll();
      scheduleEviction();
      changed(std::nullopt);
    }
    logger().db.info("loaded " + std::to_string(returned) + " messages from SQLite");
  } else {
    logger().db.warn("failed to load messages from SQLite:", rows.error());
  }

  co_await reactions_.load();
  if (!alive) co_return;
  // The load's transient rows and statements leave free pages behind; give
  // them back rather than carry them for the whole session.
  malloc_trim(0);
  // Comes last, so the first sweep sees the loaded messages.
  startExpirySweep();
}

Task<void> MessageStore::loadNew(std::vector<std::string> syncedIds) {
  auto alive = lifetime_.watch();
  // Named first: GCC 12 frees a conditional's temporary twice across co_await.
  std::optional<std::string> lastId = list_.empty() ? std::string() : list_.back()->id.str();
  // Synced rows older than the newest in memory belong in their place too.
  Json listed = Json::array();
  // Newer IDs needn't be listed because the query returns everything after lastId anyway. With
  // "05" as the newest in memory, a synced "03" is listed, while "07" comes with the rest.
  for (std::string& id : syncedIds)
    if (id < *lastId && !get(id)) listed.push_back(std::move(id));
  auto rows = co_await load_records(std::move(lastId), listed.dump());
  if (!alive) co_return;
  if (!rows) {
    logger().db.warn("failed to load new messages from SQLite:", rows.error());
    co_return;
  }
  const std::size_t returned = rows->size();
  std::vector<MessagePtr> taken = takeRecords(std::move(*rows));
  // Sorted insertion is needed here because the listed rows can belong anywhere in the list.
  for (const MessagePtr& record : taken) insertRecord(record);
  if (!taken.empty()) {
    scheduleEviction();
    std::vector<std::string> ids;
    for (const MessagePtr& record : taken) ids.push_back(record->id);
    // The records must be in the list by now, since keysOfIds looks them up by ID.
    changed(keysOfIds(ids));
  }
  logger().db.info("incrementally loaded " + std::to_string(returned) + " new messages from SQLite");
}

// ---- names ---------------------------------------------------------------------

void MessageStore::rememberName(const std::string& peerId, const std::string& name) {
  // An empty name is ignored, so it can't wipe out one that is already known.
  if (name.empty()) return;
  names_[peerId] = name;
  Json args = {{"peerId", peerId}, {"displayName", name}};
  spawn(send_logged("db_update_known_key_display_name", std::move(args), LogLevel::Warn,
                    "failed to persist display name:"));
}

void MessageStore::takeNames(const Json& rows) {
  // Fills the names from stored rows, in memory only, without writing them back as rememberName
  // does.
  if (!rows.is_array()) return;
  for (const Json& row : rows) {
    const std::string name = row.value("displayName", "");
    if (!name.empty()) names_[row.value("peerId", "")] = name;
  }
}

std::optional<std::string> MessageStore::nameOf(const std::string& peerId) const {
  // A remembered name wins. Otherwise the newest message from the peer that carries a name
  // decides, found by walking the list backwards, which costs a full scan for an unknown peer.
  if (auto it = names_.find(peerId); it != names_.end()) return it->second;
  for (auto it = list_.rbegin(); it != list_.rend(); ++it)
    if ((*it)->senderPeerId == peerId && !(*it)->senderName.empty()) return (*it)->senderName;
  return std::nullopt;
}

std::string MessageStore::nameOrPlaceholder(const std::string& peerId) const {
  if (auto name = nameOf(peerId)) return *name;
  return placeholderName(peerId);
}

std::string MessageStore::placeholderName(const std::string& peerId) {
  // Shows the last six characters of the ID: "abcdefgh12" becomes "Unknown (efgh12)". The size
  // check avoids an underflow for shorter IDs, which are shown whole.
  return "Unknown (" + peerId.substr(peerId.size() > 6 ? peerId.size() - 6 : 0) + ")";
}

// ---- plaintexts, decryption and search -----------------------------------------

std::optional<std::string> MessageStore::cachedPlaintext(const ChatMessage& m) const {
  const std::string* text = plaintexts_.find(plaintext_key(m));
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

void MessageStore::cachePlaintext(const ChatMessage& m, const std::string& plaintext) {
  plaintexts_.put(plaintext_key(m), plaintext);
  indexForSearch(m, plaintext);
}

Task<std::vector<MessagePtr>> MessageStore::decryptConversation(std::string a, std::string b,
                                                                KeyLookup lookup) {
  auto alive = lifetime_.watch();
  // Holding the snapshot keeps the array stable while the loop is suspended, even if messages are
  // added or removed meanwhile.
  const ConversationSnapshot records = conversation(a, b);
  std::vector<MessagePtr> out;
  out.reserve(records->size());
  for (const MessagePtr& record : *records) {
    if (!record->encrypted) {
      out.push_back(record);
      continue;
    }
    if (auto cached = cachedPlaintext(*record)) {
      // The plaintext goes into a copy, so the record in the store keeps its ciphertext body.
      // Callers therefore get a mix of shared records and private copies.
      auto copy = std::make_shared<ChatMessage>(*record);
      copy->body = std::move(*cached);
      out.push_back(std::move(copy));
      continue;
    }
    // The key needed is that of the other side: b for messages a sent, the sender for all others.
    const std::string other = record->senderPeerId == a ? b : record->senderPeerId.str();
    const std::optional<std::string> key = lookup(other);
    if (!key) {
      // Without a key the message is passed on still encrypted. A failed decryption is handled the
      // same way, so a completed run returns one entry per record, in the same order.
      out.push_back(record);
      continue;
    }
    Json args = {{"remoteX25519PublicHex", *key}, {"remotePeerId", other}, {"ciphertextHex", record->body}};
    auto opened = co_await call("decrypt_from_peer", std::move(args));
    // If the store is gone, the entries finished so far are returned and the rest is left out.
    if (!alive) co_return out;
    if (!opened || !opened->is_string()) {
      logger().crypto.warn("failed to decrypt message");
      out.push_back(record);
      continue;
    }
    cachePlaintext(*record, opened->get<std::string>());
    auto copy = std::make_shared<ChatMessage>(*record);
    copy->body = opened->get<std::string>();
    out.push_back(std::move(copy));
  }
  co_return out;
}

Task<Result<Json>> MessageStore::search(std::string query, std::int64_t limit) {
  // Answered without the database, as an empty list and not an error.
  if (blank(query)) co_return Json::array();
  Json args = {{"query", std::move(query)}, {"limit", limit}};
  co_return co_await call("db_search_messages", std::move(args));
}

// ---- unread counters ---------------------------------------------------------------

void MessageStore::incrementUnread(const std::string& conversation) {
  // The map is replaced, not changed, so a reader holding the earlier pointer keeps a consistent
  // set of counts. A conversation without an entry starts at 0 and becomes 1.
  auto next = std::make_shared<std::map<std::string, int>>(*unread_);
  ++(*next)[conversation];
  unread_ = std::move(next);
  // Unread counts have their own observable, so counting doesn't discard the message snapshots or
  // wake their observers.
  unread_observable.notify();
}

void MessageStore::clearUnread(const std::string& conversation) {
  // Returns without a notification when there is nothing to clear, so opening a chat that is
  // already read causes no update.
  if (!unread_->contains(conversation)) return;
  auto next = std::make_shared<std::map<std::string, int>>(*unread_);
  next->erase(conversation);
  unread_ = std::move(next);
  unread_observable.notify();
}

}  // namespace tessaryn::client
