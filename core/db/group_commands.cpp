// groups, group_members and group_keys. No foreign keys tie them together, so
// deleting a group removes its members and key itself; its messages stay.
// Creating a group that exists keeps its row and only adds new members.
#include "core/db/group_commands.hpp"

#include "core/app/command_args.hpp"
#include "core/db/storage_command.hpp"

namespace tessaryn::db {
namespace {

// The group row is written before its members, and a failure there returns before any member is
// added. A missing creatorPeerId is stored as an empty string.
Result<Json> create_group(Connection& conn, const Json& args) {
  const std::string& id = text_arg(args, "id");
  if (auto r = execute(
          conn,
          "INSERT OR IGNORE INTO groups (id, name, created_at, creator_peer_id) VALUES (?1, ?2, ?3, ?4)",
          "create group failed: ", id, text_arg(args, "name"), now_seconds(),
          arg_or<std::string>(args, "creatorPeerId", ""));
      !r)
    return std::move(r).take_error();
  // One prepared statement serves all members. With a already stored, passing a and b adds only b.
  auto stmt = conn.prepare("INSERT OR IGNORE INTO group_members (group_id, peer_id) VALUES (?1, ?2)");
  if (!stmt) return prefixed("add group member failed: ", stmt);
  for (const Json& member : args.at("members")) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // has to come before the bind in each round.
    stmt->reset();
    stmt->bind_all(id, member.get_ref<const std::string&>());
    if (auto r = stmt->run(); !r) return prefixed("add group member failed: ", r);
  }
  return Json();
}

// Members are read while the group's row is read, through one statement
// re-bound per group.
Result<Json> get_groups(Connection& conn, const Json&) {
  auto members = conn.prepare("SELECT peer_id FROM group_members WHERE group_id = ?1");
  if (!members) return prefixed("prepare members failed: ", members);
  // Called by list for each group row, while the outer statement stands on that row. The id is a
  // view into that row; stepping members leaves it intact because that is a separate statement,
  // and the result takes its own copy.
  auto group_row = [&](const Statement& s) -> Result<Json> {
    const std::string_view id = s.column_text(0);
    members->reset();
    members->bind(1, id);
    // The bind call's outcome is not returned at the call, so bound() is asked for it before the
    // first step.
    if (auto b = members->bound(); !b) return prefixed("query members failed: ", b);
    Json peer_ids = Json::array();
    // A step has three outcomes: an error, false at the end, or true with a row. An error is
    // returned as such, so a partly read member list is not passed off as complete. A group
    // without members gets an empty array.
    for (;;) {
      auto more = members->step();
      if (!more) return Error{"collect members failed: " + more.error()};
      if (!*more) break;
      peer_ids.push_back(text_column(*members, 0));
    }
    return Json{{"id", Json(std::string(id))},
                {"name", text_column(s, 1)},
                {"createdAt", s.column_int64(2)},
                {"members", std::move(peer_ids)},
                {"creatorPeerId", text_column(s, 3)}};
  };
  return list(conn, "SELECT id, name, created_at, creator_peer_id FROM groups ORDER BY created_at",
              group_row);
}

// Members go first, then the group, then its key, and the first failure returns at once. If
// deleting the members fails, the group row and key are not touched. An id with no rows in these
// tables simply matches nothing.
Result<Json> delete_group(Connection& conn, const Json& args) {
  const std::string& id = text_arg(args, "id");
  if (auto r =
          execute(conn, "DELETE FROM group_members WHERE group_id = ?1", "delete group members failed: ", id);
      !r)
    return std::move(r).take_error();
  if (auto r = execute(conn, "DELETE FROM groups WHERE id = ?1", "delete group failed: ", id); !r)
    return std::move(r).take_error();
  return write_statement(conn, "DELETE FROM group_keys WHERE group_id = ?1", "delete group key failed: ", id);
}

}  // namespace

void register_group_commands(CommandRegistry& registry) {
  registry.add(storage_command("db_create_group",
                               {{"id", ArgType::String},
                                {"name", ArgType::String},
                                {.key = "members", .type = ArgType::Array, .element = ArgType::String},
                                {"creatorPeerId", ArgType::String, true}},
                               create_group));
  registry.add(storage_command("db_get_groups", {}, get_groups));
  registry.add(storage_command("db_delete_group", {{"id", ArgType::String}}, delete_group));
  // The names in the last list are in parameter order: groupId for ?1, peerId for ?2. Removing the
  // last member leaves the group row in place.
  registry.add(statement_command("db_remove_group_member",
                                 {{"groupId", ArgType::String}, {"peerId", ArgType::String}},
                                 "DELETE FROM group_members WHERE group_id = ?1 AND peer_id = ?2",
                                 "remove group member failed: ", {"groupId", "peerId"}));
  // Saving a key for a group that already has one replaces it. The statement does not look at
  // groups, so the key may be stored before the group row exists.
  registry.add(statement_command(
      "db_save_group_key", {{"groupId", ArgType::String}, {"symmetricKey", ArgType::String}},
      "INSERT OR REPLACE INTO group_keys (group_id, symmetric_key) VALUES (?1, ?2)",
      "save group key failed: ", {"groupId", "symmetricKey"}));
  registry.add(storage_command("db_get_all_group_keys", {}, [](Connection& conn, const Json&) {
    return list(conn, "SELECT group_id, symmetric_key FROM group_keys", [](const Statement& s) {
      return Json{{"groupId", text_column(s, 0)}, {"symmetricKey", text_column(s, 1)}};
    });
  }));
}

}  // namespace tessaryn::db
