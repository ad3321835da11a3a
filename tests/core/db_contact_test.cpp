// Contact commands through tessaryn-cmd: sealed rows under an unlocked
// identity, plaintext rows from before sealing, and rows that cannot be opened.
#include <gtest/gtest.h>

#include "tests/core/db_fixture.hpp"

using namespace tessaryn;
using namespace tessaryn::test;
using Strings = std::vector<std::string>;

namespace {

// Runs contact commands in the tessaryn-cmd process and looks at the same database file directly
// with SQL. The commands show a contact after it has been opened, while columns shows what is
// stored, and the tests compare the two views. Adding, listing and changing status need unlock
// first. Rows that the commands would not write, such as plaintext or damaged ones, are inserted
// with sql.
class ContactCommands : public DbFixture {
 protected:
  // setup_identity creates the identity and leaves it unlocked, so contact commands work straight
  // after it.
  void unlock(const std::string& username = "alice") {
    cmd.ok("setup_identity",
           {{"username", username}, {"password", "correct horse battery"}, {"displayName", "A"}});
  }

  // peer_id, display_name, status, direction and is_encrypted of a row.
  Strings columns(const std::string& peer) {
    auto conn = openDb();
    auto stmt = conn.prepare(
        "SELECT peer_id, display_name, status, direction, is_encrypted, length(encrypted_data) "
        "FROM contacts WHERE peer_id = ?1");
    stmt->bind(1, peer);
    EXPECT_TRUE(stmt->step().value());
    Strings out;
    // The values follow the order of the SELECT, all as text: index 4 is the is_encrypted flag,
    // "0" or "1", and index 5 is the length of the sealed data.
    for (int col = 0; col < 6; ++col) out.emplace_back(stmt->column_text(col));
    return out;
  }
};

TEST_F(ContactCommands, NeedAnUnlockedIdentityExceptRemoval) {
  const std::pair<const char*, Json> calls[] = {
      {"db_add_contact", {{"peerId", "p"}, {"displayName", "P"}}},
      {"db_get_contacts", Json::object()},
      {"db_update_contact_status", {{"peerId", "p"}, {"status", "accepted"}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(cmd.err(name, args), "Identity not unlocked") << name;
  // Removal works while locked, and removing a peer that was never added is no error.
  cmd.ok("db_remove_contact", {{"peerId", "p"}});
}

TEST_F(ContactCommands, AddedContactsAreSealedWithDefaults) {
  unlock();
  cmd.ok("db_add_contact", {{"peerId", "bob"}, {"displayName", "Bob Builder"}});
  cmd.ok("db_add_contact",
         {{"peerId", "carol"}, {"displayName", "Carol"}, {"status", "pending"}, {"direction", "incoming"}});
  // An early added_at puts carol ahead of bob, who was added first, and gives a fixed value to
  // compare. The row still opens after this edit, so the time can be changed without touching the
  // sealed data.
  sql("UPDATE contacts SET added_at = 5 WHERE peer_id = 'carol'");
  Json contacts = cmd.ok("db_get_contacts");
  ASSERT_EQ(contacts.size(), 2u);
  EXPECT_EQ(contacts[0].dump(), Json({{"peerId", "carol"},
                                      {"displayName", "Carol"},
                                      {"addedAt", 5},
                                      {"status", "pending"},
                                      {"direction", "incoming"}})
                                    .dump());
  EXPECT_EQ(contacts[1]["displayName"], "Bob Builder");
  EXPECT_EQ(contacts[1]["status"], "accepted");
  EXPECT_EQ(contacts[1]["direction"], "outgoing");

  // The readable columns of a sealed row are blank; name, status and direction come back only
  // through the command.
  const Strings row = columns("bob");
  EXPECT_EQ(row[1], "");
  EXPECT_EQ(row[2], "");
  EXPECT_EQ(row[3], "");
  EXPECT_EQ(row[4], "1");
  EXPECT_GT(std::stoi(row[5]), 0);
  // instr gives 0 when the bytes do not occur. The cast makes both sides blobs, so the name is
  // searched for byte by byte.
  EXPECT_EQ(
      sqlText(
          "SELECT instr(encrypted_data, CAST('Bob Builder' AS BLOB)) FROM contacts WHERE peer_id = 'bob'"),
      "0");

  // Adding again replaces the whole row.
  cmd.ok("db_add_contact", {{"peerId", "carol"}, {"displayName", "Caroline"}});
  contacts = cmd.ok("db_get_contacts");
  // The replaced row gets a new added_at, which moves carol from first place to second. Her status
  // falls back to the default too, since the second call names none.
  EXPECT_EQ(contacts[1]["peerId"], "carol");
  EXPECT_EQ(contacts[1]["displayName"], "Caroline");
  EXPECT_EQ(contacts[1]["status"], "accepted");

  cmd.ok("db_remove_contact", {{"peerId", "carol"}});
  EXPECT_EQ(cmd.ok("db_get_contacts").size(), 1u);
}

TEST_F(ContactCommands, PlaintextRowsAreReadFromColumnsAndSealedOnStatusChange) {
  unlock();
  // Leaves out encrypted_data and is_encrypted, as in a row from before sealing; the flag then
  // reads "0".
  sql("INSERT INTO contacts (peer_id, display_name, added_at, status, direction) "
      "VALUES ('old', 'Old Friend', 7, 'pending', 'incoming')");
  EXPECT_EQ(cmd.ok("db_get_contacts").dump(), Json::array({{{"peerId", "old"},
                                                            {"displayName", "Old Friend"},
                                                            {"addedAt", 7},
                                                            {"status", "pending"},
                                                            {"direction", "incoming"}}})
                                                  .dump());
  EXPECT_EQ(columns("old")[4], "0");  // listing does not convert

  cmd.ok("db_update_contact_status", {{"peerId", "old"}, {"status", "accepted"}});
  // Sealing blanks the name and status columns but leaves the direction readable here. The length
  // of the sealed data is filled in from the row itself, so it is not checked.
  EXPECT_EQ(columns("old"), (Strings{"old", "", "", "incoming", "1", columns("old")[5]}));
  EXPECT_EQ(cmd.ok("db_get_contacts").dump(), Json::array({{{"peerId", "old"},
                                                            {"displayName", "Old Friend"},
                                                            {"addedAt", 7},
                                                            {"status", "accepted"},
                                                            {"direction", "incoming"}}})
                                                  .dump());

  // A sealed row changes status and keeps its sealed name and direction.
  cmd.ok("db_add_contact", {{"peerId", "new"}, {"displayName", "New"}, {"direction", "incoming"}});
  cmd.ok("db_update_contact_status", {{"peerId", "new"}, {"status", "pending"}});
  Json contacts = cmd.ok("db_get_contacts");
  // The new contact is at index 1 because the old one has added_at 7.
  EXPECT_EQ(contacts[1]["displayName"], "New");
  EXPECT_EQ(contacts[1]["status"], "pending");
  EXPECT_EQ(contacts[1]["direction"], "incoming");

  // The status change reads the row first, so an unknown peer ends in an error and no contact is
  // created.
  EXPECT_EQ(cmd.err("db_update_contact_status", {{"peerId", "stranger"}, {"status", "accepted"}}),
            "get contact failed: Query returned no rows");
}

TEST_F(ContactCommands, OneUnreadableRowFailsTheWholeListing) {
  unlock();
  cmd.ok("db_add_contact", {{"peerId", "bob"}, {"displayName", "Bob"}});
  // A made-up blob of 26 bytes flagged as sealed. The row for bob is still readable, yet the
  // listing must return an error and not a partial list.
  sql("INSERT INTO contacts (peer_id, added_at, status, display_name, encrypted_data, is_encrypted) "
      "VALUES ('broken', 9, '', '', x'00112233445566778899aabbccddeeff00112233445566778899', 1)");
  const std::string error = cmd.err("db_get_contacts");
  EXPECT_TRUE(error.starts_with("row read failed: Failed to decrypt contact: ")) << error;
  const std::string update =
      cmd.err("db_update_contact_status", {{"peerId", "broken"}, {"status", "accepted"}});
  // The inner message is the same as for the listing; the prefix tells which step failed.
  EXPECT_TRUE(update.starts_with("get contact failed: Failed to decrypt contact: ")) << update;
}

TEST_F(ContactCommands, RowsSealedByAnotherIdentityCannotBeRead) {
  unlock("alice");
  cmd.ok("db_add_contact", {{"peerId", "bob"}, {"displayName", "Bob"}});
  // The reset leaves the contact rows in place. Were they deleted, the listing below would succeed
  // with an empty array.
  cmd.ok("reset_identity");
  unlock("someone-else");
  const std::string error = cmd.err("db_get_contacts");
  EXPECT_TRUE(error.starts_with("row read failed: Failed to decrypt contact: ")) << error;
}

}  // namespace
