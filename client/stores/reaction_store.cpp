// Reaction bookkeeping and its storage commands; see reaction_store.hpp.
#include "client/stores/reaction_store.hpp"

#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"

namespace tessaryn::client {
namespace {

Json reaction_args(const std::string& messageId, const std::string& emoji, const std::string& peerId) {
  return Json{{"messageId", messageId}, {"emoji", emoji}, {"peerId", peerId}};
}

// The arguments are taken by value because the spawned coroutine can outlive the caller's strings.
// A failure is only logged; the change in memory is not rolled back.
Task<void> persist_reaction(std::string command, Json args, std::string failure) {
  auto done = co_await call(std::move(command), std::move(args));
  if (!done) logger().db.warn(failure, done.error());
}

}  // namespace

// Shared by `add` and `load`: it changes memory only, leaving notification and storage to the
// caller. A peer already recorded for that emoji gives false.
bool ReactionStore::record(const std::string& messageId, const std::string& emoji,
                           const std::string& peerId) {
  Emojis& emojis = reactions_[messageId];
  Peers* peers = emojis.find(emoji);
  if (!peers) {
    emojis.put(emoji);
    // Searched again to get a pointer to the set now held in the map.
    peers = emojis.find(emoji);
  }
  if (peers->contains(peerId)) return false;
  peers->put(peerId);
  return true;
}

bool ReactionStore::add(const std::string& messageId, const std::string& emoji, const std::string& peerId) {
  // A repeated reaction stops here, so it neither notifies nor writes to the database.
  if (has(messageId, emoji, peerId)) return false;
  record(messageId, emoji, peerId);
  observable.notify();
  spawn(persist_reaction("db_add_reaction", reaction_args(messageId, emoji, peerId),
                         "failed to persist reaction:"));
  return true;
}

bool ReactionStore::remove(const std::string& messageId, const std::string& emoji,
                           const std::string& peerId) {
  auto message = reactions_.find(messageId);
  if (message == reactions_.end()) return false;
  Peers* peers = message->second.find(emoji);
  if (!peers || !peers->erase(peerId)) return false;
  // Emptied levels are removed from the inside out. Removing a message's only reaction drops the
  // emoji, then the message, so `ofMessage` returns nothing rather than an empty object. `peers`
  // and `message` must not be used after their erasures.
  if (peers->size() == 0) message->second.erase(emoji);
  if (message->second.size() == 0) reactions_.erase(message);
  // Observers already see the reduced state; the database command follows.
  observable.notify();
  spawn(persist_reaction("db_remove_reaction", reaction_args(messageId, emoji, peerId),
                         "failed to persist reaction removal:"));
  return true;
}

bool ReactionStore::has(const std::string& messageId, const std::string& emoji,
                        const std::string& peerId) const {
  auto message = reactions_.find(messageId);
  if (message == reactions_.end()) return false;
  const Peers* peers = message->second.find(emoji);
  return peers && peers->contains(peerId);
}

std::optional<Json> ReactionStore::ofMessage(const std::string& messageId) const {
  auto message = reactions_.find(messageId);
  if (message == reactions_.end()) return std::nullopt;
  Json out = Json::object();
  for (const auto& [emoji, peers] : message->second) {
    Json ids = Json::array();
    for (const auto& [peerId, unused] : peers) ids.push_back(peerId);
    out[emoji] = std::move(ids);
  }
  return out;
}

void ReactionStore::forgetMessage(const std::string& messageId) { reactions_.erase(messageId); }

Task<void> ReactionStore::load() {
  auto alive = lifetime_.watch();
  auto rows = co_await call_for_list("db_get_all_reactions");
  // The store may be destroyed while the query is pending, so this check has to come before any
  // use of its members.
  if (!alive) co_return;
  if (!rows) {
    logger().db.warn("failed to load reactions", rows.error());
    co_return;
  }
  for (const Json& row : *rows)
    record(row.value("messageId", ""), row.value("emoji", ""), row.value("peerId", ""));
  // One notification covers the whole batch.
  if (!rows->empty()) observable.notify();
  logger().db.info("loaded " + std::to_string(rows->size()) + " reactions");
}

}  // namespace tessaryn::client
