// Known keys and groups through tessaryn-cmd.
#include <gtest/gtest.h>

#include "tests/core/db_fixture.hpp"

using namespace tessaryn;
using namespace tessaryn::test;
using Strings = std::vector<std::string>;

namespace {

// Tests two sets of commands on the fixture's process and database: known keys, where saving a key
// and saving a name both update one row per peer, and groups with their members and keys. The
// tests write through commands, use sql to set old timestamps that make kept values and ordering
// visible, and read back through commands or directly from a table.
class KnownKeyCommands : public DbFixture {};

// Parentheses give 64 repeated characters, the length of a 32-byte key written in hex. Two
// different keys make a replacement visible.
const std::string kKeyA(64, 'a');
const std::string kKeyB(64, 'b');

TEST_F(KnownKeyCommands, UpsertsKeepFirstSeenAndTheOtherField) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  // An unknown peer gives null, not an error.
  EXPECT_TRUE(cmd.ok("db_get_known_key", {{"peerId", "alice"}}).is_null());

  cmd.ok("db_save_known_key", {{"peerId", "alice"}, {"x25519Public", kKeyA}});
  Json row = cmd.ok("db_get_known_key", {{"peerId", "alice"}});
  EXPECT_EQ(row["firstSeen"], row["lastSeen"]);
  // The clock was read before the commands ran, so five seconds are allowed for the process to
  // answer.
  EXPECT_NEAR(row["firstSeen"].get<double>(), static_cast<double>(now), 5);

  // An old first_seen shows which upserts keep it.
  sql("UPDATE known_keys SET first_seen = 1000, last_seen = 1000 WHERE peer_id = 'alice'");
  // The name is saved before the second key on purpose: the key upsert must then keep the name as
  // well as first_seen.
  cmd.ok("db_update_known_key_display_name", {{"peerId", "alice"}, {"displayName", "Alice"}});
  cmd.ok("db_save_known_key", {{"peerId", "alice"}, {"x25519Public", kKeyB}});
  row = cmd.ok("db_get_known_key", {{"peerId", "alice"}});
  // lastSeen is copied from the row, so this comparison cannot fail on it; the check after it
  // proves that it moved on from 1000.
  EXPECT_EQ(row.dump(), Json({{"peerId", "alice"},
                              {"x25519Public", kKeyB},
                              {"firstSeen", 1000},
                              {"lastSeen", row["lastSeen"]},
                              {"displayName", "Alice"}})
                            .dump());
  EXPECT_GT(row["lastSeen"].get<int64_t>(), 1000);

  // A name before any key: an empty key, later filled in without losing the row's first_seen.
  cmd.ok("db_update_known_key_display_name", {{"peerId", "bob"}, {"displayName", "Bob"}});
  sql("UPDATE known_keys SET first_seen = 2000 WHERE peer_id = 'bob'");
  EXPECT_EQ(cmd.ok("db_get_known_key", {{"peerId", "bob"}})["x25519Public"], "");
  cmd.ok("db_save_known_key", {{"peerId", "bob"}, {"x25519Public", kKeyA}});
  row = cmd.ok("db_get_known_key", {{"peerId", "bob"}});
  EXPECT_EQ(row["x25519Public"], kKeyA);
  EXPECT_EQ(row["firstSeen"], 2000);
  EXPECT_EQ(row["displayName"], "Bob");

  EXPECT_EQ(sortedIds(cmd.ok("db_get_all_known_keys"), "peerId"), (Strings{"alice", "bob"}));
  cmd.ok("db_clear_known_keys");
  EXPECT_EQ(cmd.ok("db_get_all_known_keys"), Json::array());
}

class GroupCommands : public DbFixture {
 protected:
  // Finds the group by going through the full listing. An absent group gives a null Json, which
  // the deletion test relies on.
  Json group(const std::string& id) {
    for (const Json& g : cmd.ok("db_get_groups"))
      if (g["id"] == id) return g;
    return Json();
  }
};

TEST_F(GroupCommands, CreatingAgainOnlyAddsMembers) {
  cmd.ok("db_create_group",
         {{"id", "g1"}, {"name", "First"}, {"members", {"a", "b"}}, {"creatorPeerId", "a"}});
  // Name, creator and member list all differ from the first call, but just the new member "c" is
  // taken over.
  cmd.ok("db_create_group",
         {{"id", "g1"}, {"name", "Renamed"}, {"members", {"a", "b", "c"}}, {"creatorPeerId", "z"}});
  Json g = group("g1");
  EXPECT_EQ(g["name"], "First");
  EXPECT_EQ(g["creatorPeerId"], "a");
  std::vector<std::string> keys;
  for (auto& [key, value] : g.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Strings{"id", "name", "createdAt", "members", "creatorPeerId"}));
  // The order of members is not relied on, so they are sorted before comparing.
  Strings members = g["members"];
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (Strings{"a", "b", "c"}));
}

TEST_F(GroupCommands, DefaultsOrderingAndEmptyMemberLists) {
  cmd.ok("db_create_group", {{"id", "late"}, {"name", "L"}, {"members", Json::array()}});
  // The creator is null here and left out in the call above; both are accepted, and null reads
  // back as an empty string.
  cmd.ok("db_create_group", {{"id", "early"}, {"name", "E"}, {"members", {"x"}}, {"creatorPeerId", nullptr}});
  // "early" was created second, so it can come first only if the listing orders by created_at.
  sql("UPDATE groups SET created_at = 10 WHERE id = 'early'");
  Json groups = cmd.ok("db_get_groups");
  EXPECT_EQ(idsOf(groups), (Strings{"early", "late"}));
  EXPECT_EQ(groups[0]["creatorPeerId"], "");
  // A group without members is still listed, with an empty array.
  EXPECT_EQ(groups[1]["members"], Json::array());
}

TEST_F(GroupCommands, DeletingAGroupTakesMembersAndKeyButLeavesMessages) {
  cmd.ok("db_create_group", {{"id", "g1"}, {"name", "One"}, {"members", {"a", "b"}}});
  cmd.ok("db_create_group", {{"id", "g2"}, {"name", "Two"}, {"members", {"a"}}});
  cmd.ok("db_save_group_key", {{"groupId", "g1"}, {"symmetricKey", "old"}});
  // The second save replaces the first key of g1, which is why two keys are counted below and not
  // three.
  cmd.ok("db_save_group_key", {{"groupId", "g1"}, {"symmetricKey", "new"}});
  cmd.ok("db_save_group_key", {{"groupId", "g2"}, {"symmetricKey", "two"}});
  EXPECT_EQ(cmd.ok("db_get_all_group_keys").size(), 2u);
  add(message("01A", "a", "g1"));

  cmd.ok("db_remove_group_member", {{"groupId", "g1"}, {"peerId", "b"}});
  // Removing someone who is not a member is no error and leaves the list alone.
  cmd.ok("db_remove_group_member", {{"groupId", "g1"}, {"peerId", "nobody"}});
  EXPECT_EQ(group("g1")["members"], Json::array({"a"}));

  cmd.ok("db_delete_group", {{"id", "g1"}});
  EXPECT_TRUE(group("g1").is_null());
  // Looks in the table itself, because member rows left behind would not show once the group is
  // gone from the listing.
  EXPECT_EQ(sqlText("SELECT COUNT(*) FROM group_members WHERE group_id = 'g1'"), "0");
  EXPECT_EQ(cmd.ok("db_get_all_group_keys").dump(),
            Json::array({{{"groupId", "g2"}, {"symmetricKey", "two"}}}).dump());
  EXPECT_EQ(group("g2")["members"], Json::array({"a"}));
  // The message addressed to g1 outlives the group.
  EXPECT_EQ(cmd.ok("db_get_all_messages").size(), 1u);
}

}  // namespace
