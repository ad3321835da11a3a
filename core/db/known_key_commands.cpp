// known_keys rows. Both upserts keep a peer's first_seen: saving a key keeps
// the display name, and naming a peer keeps its key (or leaves it empty when
// none is pinned yet).
#include "core/db/known_key_commands.hpp"

#include "core/app/command_args.hpp"
#include "core/db/storage_command.hpp"

namespace tessaryn::db {
namespace {

constexpr std::string_view kSelectKnownKeys =
    "SELECT peer_id, x25519_public, first_seen, last_seen, display_name FROM known_keys";

// Positions follow the column list of kSelectKnownKeys, which both the single lookup and the full
// listing use. A change to that list has to be made here as well.
Json known_key_row(const Statement& s) {
  static constexpr std::array<const char*, 5> keys = {"peerId", "x25519Public", "firstSeen", "lastSeen",
                                                      "displayName"};
  return json_row(keys, text_column(s, 0), text_column(s, 1), s.column_int64(2), s.column_int64(3),
                  text_column(s, 4));
}

// The lookup is a listing narrowed to one peer. An unknown peer gives null rather than an error,
// and a failed query is returned first because rows holds no array then.
Result<Json> get_known_key(Connection& conn, const Json& args) {
  auto rows = list(conn, std::string(kSelectKnownKeys) + " WHERE peer_id = ?1", known_key_row,
                   text_arg(args, "peerId"));
  if (!rows) return rows;
  return rows->empty() ? Json() : std::move(rows->front());
}

}  // namespace

void register_known_key_commands(CommandRegistry& registry) {
  registry.add(storage_command(
      "db_save_known_key", {{"peerId", ArgType::String}, {"x25519Public", ArgType::String}},
      [](Connection& conn, const Json& args) {
        // One bound time, ?3, fills both first_seen and last_seen of a new row, while an existing
        // row only takes it as last_seen. A peer saved at 100 and again at 250 ends with
        // first_seen 100 and last_seen 250.
        return write_statement(
            conn,
            "INSERT INTO known_keys (peer_id, x25519_public, first_seen, last_seen) VALUES (?1, ?2, ?3, ?3) "
            "ON CONFLICT(peer_id) DO UPDATE SET x25519_public = ?2, last_seen = ?3",
            "upsert known_key failed: ", text_arg(args, "peerId"), text_arg(args, "x25519Public"),
            now_seconds());
      }));
  registry.add(storage_command("db_get_known_key", {{"peerId", ArgType::String}}, get_known_key));
  registry.add(storage_command("db_get_all_known_keys", {}, [](Connection& conn, const Json&) {
    return list(conn, kSelectKnownKeys, known_key_row);
  }));
  registry.add(storage_command(
      "db_update_known_key_display_name", {{"peerId", ArgType::String}, {"displayName", ArgType::String}},
      [](Connection& conn, const Json& args) {
        // REPLACE removes the old row, so the subqueries carry its key and first_seen into the new
        // one. A peer first seen at 100 and named at 250 keeps its key and 100, with last_seen
        // 250; an unknown peer gets 250 for both times. A column added to the table would need the
        // same treatment, or naming a peer would reset it to its default.
        return write_statement(
            conn,
            "INSERT OR REPLACE INTO known_keys (peer_id, x25519_public, display_name, first_seen, last_seen) "
            "VALUES (?1, COALESCE((SELECT x25519_public FROM known_keys WHERE peer_id = ?1), ''), ?2, "
            "COALESCE((SELECT first_seen FROM known_keys WHERE peer_id = ?1), ?3), ?3)",
            "upsert known_key display_name failed: ", text_arg(args, "peerId"), text_arg(args, "displayName"),
            now_seconds());
      }));
  registry.add(
      statement_command("db_clear_known_keys", {}, "DELETE FROM known_keys", "clear known_keys failed: "));
}

}  // namespace tessaryn::db
