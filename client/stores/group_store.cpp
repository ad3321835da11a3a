// Groups, their at-rest encrypted keys and the legacy plaintext-key rewrite;
// see group_store.hpp.
#include "client/stores/group_store.hpp"

#include <algorithm>

#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/ulid.hpp"

namespace tessaryn::client {
namespace {

// 64 hex digits stand for 32 bytes. loadKeys() uses this length to recognise a key stored as
// plaintext.
constexpr std::size_t kKeyHexLength = 64;

// encrypt_at_rest, then db_save_group_key with the ciphertext.
Task<Result<Json>> store_key(std::string groupId, std::string keyHex) {
  Json plain = {{"plaintextHex", std::move(keyHex)}};
  auto sealed = co_await call("encrypt_at_rest", std::move(plain));
  // An encryption failure ends here, so the plaintext key is never passed to the save command in
  // place of the ciphertext.
  if (!sealed) co_return sealed;
  if (!sealed->is_string()) co_return fail("encrypt_at_rest answered no text");
  Json row = {{"groupId", std::move(groupId)}, {"symmetricKey", *sealed}};
  co_return co_await call("db_save_group_key", std::move(row));
}

// A fresh group's key failing to persist counts as a failed generation.
Task<void> persist_key(std::string groupId, std::string keyHex, bool fresh) {
  auto stored = co_await store_key(std::move(groupId), std::move(keyHex));
  if (stored) co_return;
  if (fresh) {
    logger().crypto.warn("failed to generate group key:", stored.error());
  } else {
    logger().db.error("failed to persist group key:", stored.error());
  }
}

// A missing creator is sent as an empty text, which Group::fromRow() turns back into no creator.
// createdAt is not sent.
Json group_row(const Group& group) {
  return {{"id", group.id},
          {"name", group.name},
          {"members", group.members},
          {"creatorPeerId", group.creatorPeerId.value_or("")}};
}

Task<void> send_logged(std::string command, Json args, std::string failure) {
  auto done = co_await call(std::move(command), std::move(args));
  if (!done) logger().db.error(failure, done.error());
}

}  // namespace

Group Group::fromRow(const Json& row) {
  Group group;
  group.id = row.value("id", "");
  group.name = row.value("name", "");
  // Members that are not texts are skipped and the others keep their order; a missing or mistyped
  // list gives a group without members.
  if (auto members = row.find("members"); members != row.end() && members->is_array())
    for (const Json& member : *members)
      if (member.is_string()) group.members.push_back(member.get<std::string>());
  if (std::string creator = row.value("creatorPeerId", ""); !creator.empty()) group.creatorPeerId = creator;
  if (auto created = row.find("createdAt"); created != row.end() && created->is_number_integer())
    group.createdAt = created->get<std::int64_t>();
  return group;
}

Json Group::toJson() const {
  Json out = {{"id", id}, {"name", name}, {"members", members}};
  if (creatorPeerId) out["creatorPeerId"] = *creatorPeerId;
  if (createdAt) out["createdAt"] = *createdAt;
  return out;
}

std::vector<Group> GroupStore::all() const {
  std::vector<Group> out;
  out.reserve(groups_.size());
  for (const auto& [id, group] : groups_) out.push_back(group);
  return out;
}

std::optional<Group> GroupStore::get(const std::string& id) const {
  const Group* group = groups_.find(id);
  return group ? std::optional<Group>(*group) : std::nullopt;
}

// An unknown group has no members, so the answer is false.
bool GroupStore::isMember(const std::string& groupId, const std::string& peerId) const {
  const Group* group = groups_.find(groupId);
  return group && std::ranges::find(group->members, peerId) != group->members.end();
}

// Both peers must be in the same group: with A in one group and B in another the answer is false.
// Given the same peer twice, it tells whether that peer is in any group.
bool GroupStore::shareAny(const std::string& peerA, const std::string& peerB) const {
  for (const auto& [id, group] : groups_)
    if (std::ranges::find(group.members, peerA) != group.members.end() &&
        std::ranges::find(group.members, peerB) != group.members.end())
      return true;
  return false;
}

std::optional<std::string> GroupStore::keyOf(const std::string& id) const {
  auto it = keys_.find(id);
  return it == keys_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The group need not be known: keys live in their own map, so a key may arrive before its group.
// The new key replaces an old one in memory at once, and a failed write is only logged.
void GroupStore::setKey(const std::string& id, const std::string& keyHex) {
  keys_[id] = keyHex;
  // Views re-read: messages that arrived before the key can now be opened.
  observable.notify();
  writes_.add(persist_key(id, keyHex, false));
}

bool GroupStore::addIfUnknown(Group group) {
  // A repeated invite changes nothing: the known group keeps its name and members, and there is no
  // write or notification.
  if (groups_.contains(group.id)) return false;
  // The row must be built before the group is moved into the map below, which would leave its
  // fields emptied.
  writes_.add(send_logged("db_create_group", group_row(group), "failed to persist group invite:"));
  const std::string id = group.id;
  groups_.put(id, std::move(group));
  observable.notify();
  return true;
}

// Returns the group even when no key could be made; keyOf() then gives nothing until setKey()
// supplies one.
Task<Group> GroupStore::create(std::string name, std::vector<std::string> members,
                               std::string creatorPeerId) {
  auto alive = lifetime_.watch();
  Group group;
  group.id = make_ulid();
  group.name = std::move(name);
  group.members = std::move(members);
  group.creatorPeerId = creatorPeerId;
  // Stored before the first suspension, so get() and isMember() already know the group while its
  // key is being generated. Observers hear of it only once the key attempt is over.
  groups_.put(group.id, group);

  auto key = co_await call("generate_group_key");
  // The store is gone, so only the local copy may still be used; neither the key nor the group row
  // is written.
  if (!alive) co_return group;
  if (key && key->is_string()) {
    keys_[group.id] = key->get<std::string>();
    writes_.add(persist_key(group.id, key->get<std::string>(), true));
  } else {
    logger().crypto.warn("failed to generate group key:", key ? std::string("not a key") : key.error());
  }
  observable.notify();
  // The group row is written whether or not a key was made.
  writes_.add(send_logged("db_create_group", group_row(group), "failed to persist group:"));
  co_return group;
}

void GroupStore::removeMember(const std::string& groupId, const std::string& peerId) {
  Group* group = groups_.find(groupId);
  if (!group) return;
  // Removes all entries equal to the peer, so a duplicate in the list cannot keep it a member. If
  // the peer was not listed, the notification and the command still follow.
  std::erase(group->members, peerId);
  observable.notify();
  Json args = {{"groupId", groupId}, {"peerId", peerId}};
  writes_.add(send_logged("db_remove_group_member", std::move(args), "failed to remove group member:"));
}

void GroupStore::remove(const std::string& id) {
  groups_.erase(id);
  // The key goes with the group, otherwise keyOf() would go on answering for a deleted group.
  keys_.erase(id);
  observable.notify();
  Json args = {{"id", id}};
  writes_.add(send_logged("db_delete_group", std::move(args), "failed to delete group:"));
}

Task<void> GroupStore::load() {
  auto alive = lifetime_.watch();
  auto rows = co_await call_for_list("db_get_groups");
  if (!alive) co_return;
  if (rows) {
    for (const Json& row : *rows) {
      Group group = Group::fromRow(row);
      const std::string id = group.id;
      groups_.put(id, std::move(group));
    }
    if (!rows->empty()) observable.notify();
    logger().db.info("loaded " + std::to_string(rows->size()) + " groups");
  } else {
    logger().db.warn("failed to load groups:", rows.error());
  }
  // Keys are loaded even when the group list failed, as loadKeys() does not depend on groups_.
  co_await loadKeys();
}

// Opens the stored keys one after the other, testing `alive` after each wait before it goes on.
// The first failure ends the loop: keys opened before it stay in keys_, later rows are not read.
Task<void> GroupStore::loadKeys() {
  auto alive = lifetime_.watch();
  auto rows = co_await call_for_list("db_get_all_group_keys");
  if (!alive) co_return;
  if (!rows) {
    logger().db.warn("failed to load group keys:", rows.error());
    co_return;
  }
  for (const Json& row : *rows) {
    const std::string groupId = row.value("groupId", "");
    const std::string stored = row.value("symmetricKey", "");
    Json sealed = {{"ciphertextHex", stored}};
    auto opened = co_await call("decrypt_at_rest", std::move(sealed));
    if (!alive) co_return;
    if (!opened || !opened->is_string()) {
      logger().db.warn("failed to load group keys:", opened ? std::string("not a key") : opened.error());
      co_return;
    }
    const std::string key = opened->get<std::string>();
    // Kept in memory before any rewrite, so the key can be used even if the rewrite fails.
    keys_[groupId] = key;
    // An answer equal to the stored text means the row held the key itself. The length test also
    // demands 64 characters, so an empty text that comes back empty is not rewritten.
    if (key == stored && stored.size() == kKeyHexLength) {
      // Written before keys were encrypted at rest: encrypt the row now.
      auto rewritten = co_await store_key(groupId, key);
      if (!alive) co_return;
      if (!rewritten) {
        logger().db.warn("failed to load group keys:", rewritten.error());
        co_return;
      }
    }
  }
  // One notification covers all the keys, after the last row.
  if (!rows->empty()) observable.notify();
  logger().crypto.info("loaded " + std::to_string(rows->size()) + " group keys");
}

}  // namespace tessaryn::client
