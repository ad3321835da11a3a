// ReactionStore: emoji reactions on messages, message ID → emoji → peers,
// inner maps and sets in insertion order and never empty. Changes notify at
// once and are persisted afterwards with db_add_reaction/db_remove_reaction.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "client/runtime/lifetime.hpp"
#include "client/runtime/observable.hpp"
#include "client/runtime/task.hpp"
#include "client/stores/insertion_ordered.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

class ReactionStore {
 public:
  bool add(const std::string& messageId, const std::string& emoji, const std::string& peerId);
  bool remove(const std::string& messageId, const std::string& emoji, const std::string& peerId);
  bool has(const std::string& messageId, const std::string& emoji, const std::string& peerId) const;
  // {emoji: [peer IDs]} in insertion order, or nothing without reactions.
  std::optional<Json> ofMessage(const std::string& messageId) const;
  // Drops the message's reactions from memory only.
  void forgetMessage(const std::string& messageId);
  // Drops every reaction from memory only (the history was cleared).
  void forgetAll() { reactions_.clear(); }
  // Replaces nothing: records every stored reaction without persisting it.
  Task<void> load();

  Observable observable;

 private:
  using Peers = InsertionOrderedSet;
  using Emojis = InsertionOrdered<Peers>;
  bool record(const std::string& messageId, const std::string& emoji, const std::string& peerId);

  std::unordered_map<std::string, Emojis> reactions_;
  Lifetime lifetime_;
};

}  // namespace tessaryn::client
