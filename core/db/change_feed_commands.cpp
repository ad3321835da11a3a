// db_get_site_id, db_get_changes_since, db_apply_changes,
// db_save_cr_sync_state and db_get_cr_sync_states. The first three need the
// change-tracking extension and fail at preparation without it.
#include "core/db/change_feed_commands.hpp"

#include "core/db/storage_command.hpp"

namespace tessaryn::db {
namespace {

// A merge may bring back a message deleted here; it goes again.
Result<void> delete_blocklisted_messages(Connection& conn) {
  // Only ids present in both tables are touched, so running this again after another merge does no
  // further harm to the remaining rows.
  if (auto r = conn.exec("DELETE FROM messages WHERE id IN (SELECT id FROM deleted_messages)"); !r)
    return prefixed("blocklist cleanup failed: ", r);
  return {};
}

Result<Json> get_site_id(Connection& conn) {
  // The site ID is a blob; hex turns it into text that fits in JSON, and the queries below turn
  // such text back with unhex.
  auto stmt = conn.prepare("SELECT hex(crsql_site_id())");
  if (!stmt) return prefixed("failed to prepare site_id query: ", stmt);
  auto row = stmt->step();
  if (!row) return prefixed("failed to get site_id: ", row);
  if (!*row) return fail("failed to get site_id: no row");
  return Json(std::string(stmt->column_text(0)));
}

// Reads by position, so the indexes 0 to 8 must follow the column order of the SELECT in
// get_changes_since.
Json change_from_row(const Statement& stmt) {
  Json change = Json::object();
  change["table"] = std::string(stmt.column_text(0));
  change["pk"] = std::string(stmt.column_text(1));
  change["cid"] = std::string(stmt.column_text(2));
  // Integer values travel as their decimal text and land again through the
  // column's affinity.
  change["val"] = stmt.is_null(3) ? Json(nullptr) : Json(std::string(stmt.column_text(3)));
  change["colVersion"] = stmt.column_int64(4);
  change["dbVersion"] = stmt.column_int64(5);
  change["siteId"] = std::string(stmt.column_text(6));
  change["cl"] = stmt.column_int64(7);
  change["seq"] = stmt.column_int64(8);
  return change;
}

// The version bound is exclusive: a peer that has seen 7 gets 8 and later. Changes that came from
// the peer itself are left out, so they are not echoed back, and the order by db_version and seq
// keeps the changes within one version in sequence.
Result<Json> get_changes_since(Connection& conn, const std::string& peer_site_id, int64_t since_version) {
  auto stmt = conn.prepare(
      "SELECT \"table\", quote(pk), cid, val, col_version, db_version, hex(site_id), cl, seq "
      "FROM crsql_changes WHERE db_version > ?1 AND site_id != unhex(?2) ORDER BY db_version, seq");
  if (!stmt) return prefixed("failed to prepare changes query: ", stmt);
  stmt->bind_all(since_version, peer_site_id);
  Json changes = Json::array();
  // SQLite runs the query in step(), so a failure in the first round is reported as a failed query
  // and a later one as a failed row read. With no matching change the result is an empty array.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) return prefixed(first ? "failed to query changes: " : "row read failed: ", row);
    if (!*row) return changes;
    changes.push_back(change_from_row(*stmt));
  }
}

// The keys of one received change, checked before it is bound.
Result<void> check_change(const Json& change) {
  // apply_changes reads the keys without further tests, and the JSON library throws on a value of
  // the wrong type, so each change has to pass here first. The flag beside each key says whether
  // text or an integer is expected.
  if (!change.is_object()) return fail("change is not an object");
  static constexpr std::pair<const char*, bool> kKeys[] = {
      {"table", true},       {"pk", true},         {"cid", true}, {"siteId", true},
      {"colVersion", false}, {"dbVersion", false}, {"cl", false}, {"seq", false}};
  for (const auto& [key, text] : kKeys) {
    auto it = change.find(key);
    if (it == change.end()) return fail(std::string("missing key ") + key);
    if (text ? !it->is_string() : !it->is_number_integer())
      return fail(std::string(key) + (text ? " must be a string" : " must be an integer"));
  }
  // The value is the one optional key: absent and null mean the same. A bare number is refused,
  // since change_from_row sends numbers as text, 42 as "42".
  if (auto val = change.find("val"); val != change.end() && !val->is_null() && !val->is_string())
    return fail("val must be a string or null");
  return {};
}

Result<Json> apply_changes(Connection& conn, const Json& changes) {
  // Inserting into crsql_changes is how the extension takes in a foreign change and merges it with
  // the local rows. One prepared statement serves the whole batch, and the first change that fails
  // ends the loop.
  auto stmt = conn.prepare(
      "INSERT INTO crsql_changes ([table], [pk], [cid], [val], [col_version], [db_version], [site_id], [cl], "
      "[seq]) VALUES (?1, ?2, ?3, ?4, ?5, ?6, unhex(?7), ?8, ?9)");
  if (!stmt) return prefixed("failed to prepare apply changes: ", stmt);
  for (const Json& change : changes) {
    if (auto checked = check_change(change); !checked) return prefixed("failed to apply change: ", checked);
    // SQLite refuses to bind to a statement that has been stepped and not reset. This also clears
    // the old values, and does nothing of note in the first round.
    stmt->reset();
    stmt->bind_all(change["table"].get<std::string>(), change["pk"].get<std::string>(),
                   change["cid"].get<std::string>());
    auto val = change.find("val");
    if (val == change.end() || val->is_null()) {
      // The value may be NULL or text, which need different overloads, so it is bound by number
      // between the two groups.
      stmt->bind(4, std::nullopt);
    } else {
      stmt->bind(4, val->get<std::string>());
    }
    stmt->bind(5, change["colVersion"].get<int64_t>())
        .bind(6, change["dbVersion"].get<int64_t>())
        .bind(7, change["siteId"].get<std::string>())
        .bind(8, change["cl"].get<int64_t>())
        .bind(9, change["seq"].get<int64_t>());
    if (auto r = stmt->run(); !r) return prefixed("failed to apply change: ", r);
  }
  // The cleanup runs after the whole batch and before the version is read, so a version raised by
  // the deletions is part of the answer.
  if (auto r = delete_blocklisted_messages(conn); !r) return std::move(r).take_error();
  // MAX over no rows is NULL, which COALESCE turns into 0. An aggregate without GROUP BY gives
  // exactly one row, so only a failed step needs handling below.
  auto version = conn.prepare("SELECT COALESCE(MAX(db_version), 0) FROM crsql_changes");
  if (!version) return prefixed("failed to get db_version: ", version);
  auto row = version->step();
  if (!row) return prefixed("failed to get db_version: ", row);
  return Json(version->column_int64(0));
}

}  // namespace

void register_change_feed_commands(CommandRegistry& registry) {
  registry.add(
      storage_command("db_get_site_id", {}, [](Connection& conn, const Json&) { return get_site_id(conn); }));
  // The types declared here must match the ones the handler asks for, as get throws on a mismatch.
  registry.add(storage_command("db_get_changes_since",
                               {{"peerSiteId", ArgType::String}, {"sinceVersion", ArgType::Integer}},
                               [](Connection& conn, const Json& args) {
                                 return get_changes_since(conn, args["peerSiteId"].get<std::string>(),
                                                          args["sinceVersion"].get<int64_t>());
                               }));
  registry.add(storage_command(
      "db_apply_changes", {{"changes", ArgType::Array}},
      [](Connection& conn, const Json& args) { return apply_changes(conn, args["changes"]); }));
  registry.add(statement_command(
      "db_save_cr_sync_state",
      {{"peerId", ArgType::String}, {"siteId", ArgType::String}, {"lastSeenVersion", ArgType::Integer}},
      "INSERT OR REPLACE INTO cr_sync_state (peer_id, site_id, last_seen_version) VALUES (?1, ?2, ?3)",
      "save cr sync state failed: ", {"peerId", "siteId", "lastSeenVersion"}));
  registry.add(storage_command("db_get_cr_sync_states", {}, [](Connection& conn, const Json&) {
    return list(conn, "SELECT peer_id, site_id, last_seen_version FROM cr_sync_state",
                [](const Statement& stmt) {
                  return Json{{"peerId", text_column(stmt, 0)},
                              {"siteId", text_column(stmt, 1)},
                              {"lastSeenVersion", stmt.column_int64(2)}};
                });
  }));
}

}  // namespace tessaryn::db
