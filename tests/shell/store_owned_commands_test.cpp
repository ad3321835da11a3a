// A page or script cannot write past the session's stores: store-owned write
// commands are refused with the call to use instead and change nothing,
// while reads and the commands outside the stores still answer.
#include <gtest/gtest.h>

#include "tests/support/engine_process.hpp"

namespace tessaryn::test {
namespace {

// One engine serves the whole test. A table of write commands goes through its bridge first, each
// expected to fail with an exact text; the reads then ask the same engine, so a refused contact or
// message that was stored anyway would show up there. The reads therefore have to stay after the
// loop.
TEST(StoreOwnedCommands, WritesAreRefusedWithTheCallToUseAndReadsStillAnswer) {
  EngineProcess engine(EngineOptions("erin"));
  ASSERT_TRUE(engine.started());
  BridgeClient& bridge = engine.bridge();
  // Doubles as the x25519Public value below; no engine with this ID is started here.
  const std::string peer(64, 'a');
  const Json message{{"id", "01HZZZZZZZZZZZZZZZZZZZZZZZ"},
                     {"senderPeerId", engine.peerId()},
                     {"senderName", "erin"},
                     {"recipientPeerId", peer},
                     {"body", "hello"},
                     {"timestamp", 1},
                     {"encrypted", false},
                     {"messageType", "text"}};

  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // Errors are compared whole, so a new row needs the exact text: the command's own name first,
  // then the call to use, or for db_apply_changes the note that the engine runs it itself.
  const std::vector<Case> refused{
      {"db_add_message",
       {{"message", message}},
       "db_add_message writes what the session owns; call session.sendChatMessage"},
      {"db_clear_messages", {}, "db_clear_messages writes what the session owns; call messages.clearAll"},
      {"db_mark_delivered_batch",
       {{"ids", {"x"}}, {"status", 2}},
       "db_mark_delivered_batch writes what the session owns; call session.sendReadReceipts"},
      {"db_add_contact",
       {{"peerId", peer}, {"displayName", "x"}},
       "db_add_contact writes what the session owns; call session.sendContactRequest"},
      {"db_save_known_key",
       {{"peerId", peer}, {"x25519Public", peer}},
       "db_save_known_key writes what the session owns; call session.dismissKeyWarning"},
      {"db_create_group",
       {{"id", "g"}, {"name", "g"}, {"members", Json::array()}},
       "db_create_group writes what the session owns; call session.createGroup"},
      {"db_apply_changes",
       {{"changes", Json::array()}},
       "db_apply_changes writes what the session owns; the engine runs it itself"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
  // command tells which row failed.
  for (const auto& c : refused) EXPECT_EQ(bridge.err(c.command, c.args), c.error) << c.command;

  // Had db_add_contact gone through, this list would hold the peer of 64 'a's.
  EXPECT_EQ(bridge.ok("db_get_contacts"), Json::array()) << "the refused add wrote nothing";
  EXPECT_EQ(bridge.ok("db_get_all_messages"), Json::array());
  // A setter outside the stores succeeds with a null result; the next line reads the value back,
  // so the order matters.
  EXPECT_EQ(bridge.ok("db_set_crash_reporting_enabled", {{"enabled", true}}), nullptr);
  EXPECT_EQ(bridge.ok("db_get_crash_reporting_enabled"), true);
  // Only the result's type is checked, not its content.
  EXPECT_TRUE(bridge.ok("encrypt_at_rest", {{"plaintextHex", "6869"}}).is_string());
}

}  // namespace
}  // namespace tessaryn::test
