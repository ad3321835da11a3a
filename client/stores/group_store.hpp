// GroupStore: the groups the user belongs to and, apart from them, each
// group's symmetric key as 64 hex digits for use in memory. Keys reach the
// database only encrypted at rest (encrypt_at_rest, then db_save_group_key);
// loading rewrites a row that still holds a plaintext key. The key map
// changes without notifying. Every write of groups, members and keys goes
// through one queue, so the database sees them in the order they were made
// (a rotation followed by leaving must not let an older key win).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/runtime/lifetime.hpp"
#include "client/runtime/observable.hpp"
#include "client/runtime/ordered_writes.hpp"
#include "client/runtime/task.hpp"
#include "client/stores/insertion_ordered.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

struct Group {
  std::string id;
  std::string name;
  std::vector<std::string> members;
  std::optional<std::string> creatorPeerId;
  std::optional<std::int64_t> createdAt;  // seconds; only for loaded groups

  // A GroupRow: an empty creatorPeerId becomes absent.
  static Group fromRow(const Json& row);
  Json toJson() const;
};

class GroupStore {
 public:
  std::vector<Group> all() const;
  std::optional<Group> get(const std::string& id) const;
  bool isGroup(const std::string& id) const { return groups_.contains(id); }
  // True when the group is held and lists the peer.
  bool isMember(const std::string& groupId, const std::string& peerId) const;
  // True when a group we hold lists both peers.
  bool shareAny(const std::string& peerA, const std::string& peerB) const;
  std::optional<std::string> keyOf(const std::string& id) const;

  // Into memory at once; encrypted and stored afterwards.
  void setKey(const std::string& id, const std::string& keyHex);
  // Adds and persists a group received from a peer; false (and nothing
  // changes) when the group is known already.
  bool addIfUnknown(Group group);
  // Makes the group, its key (generated, encrypted, stored) and persists it.
  Task<Group> create(std::string name, std::vector<std::string> members, std::string creatorPeerId);
  void removeMember(const std::string& groupId, const std::string& peerId);
  void remove(const std::string& id);  // the "delete" operation
  Task<void> load();

  Observable observable;

 private:
  Task<void> loadKeys();

  InsertionOrdered<Group> groups_;
  std::unordered_map<std::string, std::string> keys_;
  OrderedWrites writes_;
  Lifetime lifetime_;
};

}  // namespace tessaryn::client
