// Reactions in message_reactions. The commands take (messageId, emoji,
// peerId) but the columns run (message_id, peer_id, emoji): binding is by
// meaning, not by position.
#include "core/db/reaction_commands.hpp"

#include "core/db/storage_command.hpp"

namespace tessaryn::db {

// Adds, removes and lists reactions, each identified by message, peer and emoji together. The two
// writes share one argument list and differ only in their SQL and failure text, while the listing
// turns every row into a JSON object.
void register_reaction_commands(CommandRegistry& registry) {
  const std::vector<ArgSpec> reaction = {
      {"messageId", ArgType::String}, {"emoji", ArgType::String}, {"peerId", ArgType::String}};
  // The primary key spans all three columns, so adding the same reaction twice leaves one row and
  // still succeeds.
  registry.add(statement_command("db_add_reaction", reaction,
                                 "INSERT OR IGNORE INTO message_reactions (message_id, peer_id, emoji) "
                                 "VALUES (?1, ?2, ?3)",
                                 "add reaction failed: ", {"messageId", "peerId", "emoji"}));
  // Removing a reaction that is not there changes no rows and also succeeds.
  registry.add(
      statement_command("db_remove_reaction", reaction,
                        "DELETE FROM message_reactions WHERE message_id = ?1 AND peer_id = ?2 AND emoji = ?3",
                        "remove reaction failed: ", {"messageId", "peerId", "emoji"}));
  // Without an ORDER BY, callers must not rely on the order of the rows.
  registry.add(storage_command("db_get_all_reactions", {}, [](Connection& conn, const Json&) {
    return list(conn, "SELECT message_id, peer_id, emoji FROM message_reactions", [](const Statement& s) {
      return Json{
          {"messageId", text_column(s, 0)}, {"peerId", text_column(s, 1)}, {"emoji", text_column(s, 2)}};
    });
  }));
}

}  // namespace tessaryn::db
