// Message commands over the tables messages and deleted_messages. Listings
// select the thirteen columns in their physical order and turn each row into
// a ChatMessageRow as it is read.
#include "core/db/message_commands.hpp"

#include <string>
#include <utility>

#include "core/app/command_args.hpp"
#include "core/app/json_text.hpp"
#include "core/db/storage_command.hpp"
#include "core/db/transaction.hpp"

namespace tessaryn::db {
namespace {

// read_message picks columns by position, 0 to 12, and kMessageKeys names them by the same
// positions, so all three have to change together.
constexpr std::string_view kSelectMessages =
    "SELECT id, sender_peer_id, sender_name, recipient_peer_id, body, timestamp, encrypted, message_type, "
    "reply_to, edited, edited_at, delivered, expires_at FROM messages";

// Both directions of the one-to-one conversation between ?1 and ?2.
const std::string kConversation =
    " WHERE ((sender_peer_id = ?1 AND recipient_peer_id = ?2) OR (sender_peer_id = ?2 AND recipient_peer_id "
    "= ?1))";

// In seconds, like now_seconds(): 30 days are 2,592,000.
constexpr int64_t kDeletedIdMaxAge = 30 * 24 * 60 * 60;

// Shared by the JSON and the text form of a message, so both print the same names in the same
// order. The column delivered appears as deliveryStatus.
constexpr std::array<const char*, 13> kMessageKeys = {
    "id",        "senderPeerId",   "senderName",  "recipientPeerId", "body",
    "timestamp", "encrypted",      "messageType", "replyTo",         "edited",
    "editedAt",  "deliveryStatus", "expiresAt"};

// The text fields are views into the statement's current row. They hold only until the statement
// is stepped, reset or destroyed, so whoever keeps a row longer has to copy them. Any nonzero
// integer counts as true for the two flags.
ChatMessageRow read_message(const Statement& s) {
  return {s.column_text(0),       s.column_text(1),   s.column_text(2),
          s.column_text(3),       s.column_text(4),   s.column_int64(5),
          s.column_int64(6) != 0, s.column_text(7),   s.column_text(8),
          s.column_int64(9) != 0, s.column_int64(10), static_cast<int32_t>(s.column_int64(11)),
          s.column_int64(12)};
}

Json row_to_message(const Statement& s) {
  const ChatMessageRow r = read_message(s);
  // The JSON value outlives the row, so each view is copied into a string of its own.
  auto text = [](std::string_view v) { return Json(std::string(v)); };
  return json_row(kMessageKeys, text(r.id), text(r.senderPeerId), text(r.senderName), text(r.recipientPeerId),
                  text(r.body), r.timestamp, r.encrypted, text(r.messageType), text(r.replyTo), r.edited,
                  r.editedAt, r.deliveryStatus, r.expiresAt);
}

// The text twin of row_to_message: the same keys and values, written as
// dump_json prints that object.
void write_message(std::string& out, const ChatMessageRow& r) {
  std::size_t i = 0;
  // Writes the next name from kMessageKeys and moves on. Position 0 also opens the object, later
  // ones put a comma first, which gives text such as {"id":"m1","senderPeerId":"p1".
  auto key = [&] {
    out += i == 0 ? "{\"" : ",\"";
    out += kMessageKeys[i++];
    out += "\":";
  };
  auto text = [&](std::string_view v) {
    key();
    append_json_string(out, v);
  };
  auto number = [&](int64_t v) {
    key();
    append_json_number(out, v);
  };
  auto flag = [&](bool v) {
    key();
    append_json_bool(out, v);
  };
  // Names are taken by position and not from the value, so these calls must follow the order of
  // kMessageKeys. Swapping two would put values under the wrong names, and a fourteenth call would
  // read past the end of the array.
  text(r.id);
  text(r.senderPeerId);
  text(r.senderName);
  text(r.recipientPeerId);
  text(r.body);
  number(r.timestamp);
  flag(r.encrypted);
  text(r.messageType);
  text(r.replyTo);
  flag(r.edited);
  number(r.editedAt);
  number(r.deliveryStatus);
  number(r.expiresAt);
  out += '}';
}

Json first_text(const Statement& s) { return text_column(s, 0); }

// The condition becomes part of the SQL text. Callers pass fixed clauses with a leading space and
// bind the values separately. Sorting by id matches the id comparison in kMessagesSince, so the
// last id of one listing can serve as the start of the next.
std::string messages_where(std::string_view condition) {
  std::string sql(kSelectMessages);
  sql.append(condition).append(" ORDER BY id");
  return sql;
}

template <class... Args>
Result<Json> list_messages(Connection& conn, std::string_view condition, const Args&... args) {
  return list(conn, messages_where(condition), row_to_message, args...);
}

// The typed twin of list_messages: the same statement, rows to a callback.
template <class... Args>
Result<void> each_message(Connection& conn, std::string_view condition, const ChatMessageRowFn& row,
                          const Args&... args) {
  auto stmt = conn.prepare(messages_where(condition));
  if (!stmt) return prefixed("prepare failed: ", stmt);
  stmt->bind_all(args...);
  // The row handed to the callback is valid only during that call, since the next step replaces
  // the text its views point to.
  return each_row(*stmt, [&](const Statement& s) { row(read_message(s)); });
}

// list_messages as JSON text.
template <class... Args>
Result<std::string> list_messages_text(Connection& conn, std::string_view condition, const Args&... args) {
  // Rows are written straight into the text, without a JSON object for each. The views of a row
  // are used up before the callback returns.
  std::string out = "[";
  auto done = each_message(
      conn, condition,
      [&](const ChatMessageRow& r) {
        // Room for the row with its fixed keys, so the text grows in few steps.
        reserve_json_text(out, 512 + r.id.size() + r.senderPeerId.size() + r.senderName.size() +
                                   r.recipientPeerId.size() + r.body.size() + r.messageType.size() +
                                   r.replyTo.size());
        // The text starts as "[", so a size of 1 means that no row has been written and no comma
        // is due. Without rows the result is "[]".
        if (out.size() > 1) out += ',';
        write_message(out, r);
      },
      args...);
  // On a failure midway the text collected so far is dropped and only the error is returned.
  if (!done) return std::move(done).take_error();
  out += ']';
  return out;
}

constexpr std::string_view kAllMessages = "";
// The comparison is strict, so the message with the given id is not listed again.
constexpr std::string_view kMessagesSince = " WHERE id > ?1";
// The second parameter is the text of a JSON array, which json_each turns into rows, so one
// parameter carries any number of IDs. With "m5" and ["m2"] the listing holds m2, if stored, and
// everything after m5. A message that meets both conditions appears once.
constexpr std::string_view kMessagesSinceOrListed =
    " WHERE id > ?1 OR id IN (SELECT value FROM json_each(?2))";

// The last four fields are optional, and add_message supplies their defaults: not encrypted, type
// "text", no reply, and 0 for expiresAt.
const std::vector<ArgSpec> kChatMessagePayload = {
    {"id", ArgType::String},
    {"senderPeerId", ArgType::String},
    {"senderName", ArgType::String},
    {"recipientPeerId", ArgType::String},
    {"body", ArgType::String},
    {"timestamp", ArgType::Integer},
    {"encrypted", ArgType::Boolean, true},
    {"messageType", ArgType::String, true},
    {"replyTo", ArgType::String, true},
    {"expiresAt", ArgType::Integer, true},
};

// The result is true when a row was written and false when the insert was ignored, as for an id
// already stored. The stored message is not changed in that case.
Result<Json> add_message(Connection& conn, const Json& args) {
  const Json& m = args.at("message");
  auto changed =
      execute(conn,
              "INSERT OR IGNORE INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, "
              "timestamp, encrypted, message_type, reply_to, expires_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
              "insert failed: ", text_arg(m, "id"), text_arg(m, "senderPeerId"), text_arg(m, "senderName"),
              text_arg(m, "recipientPeerId"), text_arg(m, "body"), m.at("timestamp").get<int64_t>(),
              arg_or(m, "encrypted", false), arg_or<std::string>(m, "messageType", "text"),
              arg_or<std::string>(m, "replyTo", ""), arg_or<int64_t>(m, "expiresAt", 0));
  if (!changed) return std::move(changed).take_error();
  return Json(*changed > 0);
}

// The known IDs become parameters 3, 4, ... after the two peers. They are
// written as bare "?" (numbered on from ?2 by the engine): the explicit
// "?NNN" form makes preparing quadratic in the number of IDs.
Result<Json> get_missing_messages(Connection& conn, const Json& args) {
  const Json& known = args.at("knownIds");
  const std::string& peer1 = text_arg(args, "peerId1");
  const std::string& peer2 = text_arg(args, "peerId2");
  // When nothing is known, the whole conversation is missing, and the plain listing answers that.
  if (known.empty()) return list_messages(conn, kConversation, peer1, peer2);
  std::string sql(kSelectMessages);
  sql.append(kConversation).append(" AND id NOT IN (");
  for (size_t i = 0; i < known.size(); ++i) {
    if (i) sql.append(", ");
    sql.append("?");
  }
  sql.append(") ORDER BY id");
  auto stmt = conn.prepare(sql);
  if (!stmt) return prefixed("prepare failed: ", stmt);
  // The peers take ?1 and ?2 from kConversation, which comes before the ID list in the text. For
  // known IDs a and b the list reads "?, ?", and the engine numbers those marks 3 and 4, which is
  // why index starts at 3. A numbered parameter above ?2 added before the list would shift them.
  // More IDs than SQLite allows parameters make the prepare fail, and that error is returned.
  stmt->bind_all(peer1, peer2);
  int index = 3;
  for (const Json& id : known) stmt->bind(index++, id.get_ref<const std::string&>());
  return collect_rows(*stmt, row_to_message);
}

// Records every selected message ID as deleted (with now bound after
// `peers`), then deletes those messages, all in one transaction.
template <class... Peers>
Result<Json> block_and_delete(Connection& conn, const std::string& insert_sql, const std::string& delete_sql,
                              std::string_view delete_failure, const Peers&... peers) {
  // Taken once, so all messages removed by one call carry the same deletion time.
  const int64_t now = now_seconds();
  auto tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();
  // The insert reads its IDs from messages, so it must run before the delete empties that
  // selection. The time is bound after the peers: it is ?1 when there are none and ?3 when there
  // are two, and insert_sql has to use that number. An ID already recorded keeps its earlier
  // deletion time.
  if (auto r = execute(conn, insert_sql, "blocklist insert failed: ", peers..., now); !r)
    return std::move(r).take_error();
  if (auto r = execute(conn, delete_sql, delete_failure, peers...); !r) return std::move(r).take_error();
  // Reached only when both statements succeeded, so the removal is not committed without the
  // record of the deleted IDs.
  if (auto r = tx->commit(); !r) return std::move(r).take_error();
  return Json();
}

// Prunes by age first and then by number, and returns the sum of both. With maxKeep 100 and 130
// entries, 10 of them too old, the first pass leaves 120, the second removes the 20 oldest, and
// the result is 30.
Result<Json> prune_deleted_ids(Connection& conn, const Json& args) {
  const int64_t max_keep = args.at("maxKeep").get<int64_t>();
  // Entries with a deletion time of 0 are spared by this pass. They sort before all positive
  // times, though, so they are among the first to go when the number is cut below.
  auto aged = execute(conn, "DELETE FROM deleted_messages WHERE deleted_at > 0 AND deleted_at < ?1",
                      "prune old deleted IDs failed: ", now_seconds() - kDeletedIdMaxAge);
  if (!aged) return std::move(aged).take_error();
  auto count_stmt = conn.prepare("SELECT COUNT(*) FROM deleted_messages");
  if (!count_stmt) return prefixed("count deleted IDs failed: ", count_stmt);
  // COUNT(*) yields a row even for an empty table, so only a failed step needs handling before the
  // column is read.
  if (auto row = count_stmt->step(); !row) return prefixed("count deleted IDs failed: ", row);
  const int64_t count = count_stmt->column_int64(0);
  int64_t removed = *aged;
  // A maxKeep of 0 removes every entry. A negative one does too, as the limit then exceeds the
  // number of rows.
  if (count > max_keep) {
    auto excess = execute(conn,
                          "DELETE FROM deleted_messages WHERE id IN ("
                          "SELECT id FROM deleted_messages ORDER BY deleted_at ASC LIMIT ?1)",
                          "prune excess deleted IDs failed: ", count - max_keep);
    if (!excess) return std::move(excess).take_error();
    removed += *excess;
  }
  return Json(removed);
}

Result<Json> delete_single_message(Connection& conn, const Json& args) {
  const std::string& id = text_arg(args, "id");
  // The id is recorded before the message is deleted, so a failure here leaves the message in
  // place. It is recorded even if no such message is stored.
  auto blocked = execute(conn, "INSERT OR IGNORE INTO deleted_messages (id, deleted_at) VALUES (?1, ?2)",
                         "blocklist insert failed: ", id, now_seconds());
  if (!blocked) return std::move(blocked).take_error();
  return write_statement(conn, "DELETE FROM messages WHERE id = ?1", "delete message failed: ", id);
}

// MAX with two arguments compares values within the row, so the status can rise but not fall: a
// late 1 leaves a stored 2 as it is. An unknown id matches no row.
constexpr const char* kMarkDelivered = "UPDATE messages SET delivered = MAX(delivered, ?2) WHERE id = ?1";

// Runs the statement of the single command once per ID, prepared only once. The first failure
// returns without trying the remaining IDs, and an empty list changes nothing.
Result<Json> mark_delivered_batch(Connection& conn, const Json& args) {
  auto stmt = conn.prepare(kMarkDelivered);
  if (!stmt) return prefixed("prepare failed: ", stmt);
  const int64_t status = args.at("status").get<int64_t>();
  for (const Json& id : args.at("ids")) {
    stmt->reset();
    stmt->bind_all(id.get_ref<const std::string&>(), status);
    if (auto r = stmt->run(); !r) return prefixed("mark delivered batch failed: ", r);
  }
  return Json();
}

}  // namespace

// The callback runs inside with_database while the statement is still open, so it has to copy any
// text it wants to keep.
Result<void> db_get_all_messages(Core& core, const ChatMessageRowFn& row) {
  return with_database(core, [&](Connection& conn) { return each_message(conn, kAllMessages, row); });
}

// ids must be the text of a JSON array; text that is not valid JSON makes the query fail, and the
// error is returned.
Result<void> db_get_messages_since_or_listed(Core& core, std::string_view lastId, std::string_view ids,
                                             const ChatMessageRowFn& row) {
  return with_database(
      core, [&](Connection& conn) { return each_message(conn, kMessagesSinceOrListed, row, lastId, ids); });
}

void register_message_commands(CommandRegistry& registry) {
  const ArgSpec peer1{"peerId1", ArgType::String};
  const ArgSpec peer2{"peerId2", ArgType::String};
  // The pair type is spelled out so that it holds references into args instead of copies. They
  // stay valid for the handler's run, because args outlives it. Swapping the two peers does not
  // change what kConversation selects.
  const auto peers = [](const Json& args) {
    return std::pair<const std::string&, const std::string&>(text_arg(args, "peerId1"),
                                                             text_arg(args, "peerId2"));
  };

  registry.add(storage_command("db_add_message",
                               {{.key = "message", .type = ArgType::Object, .fields = kChatMessagePayload}},
                               add_message));
  // The two handlers give the same listing, the first as a JSON value and the second as finished
  // text. They share the condition, and a change to one has to be made to the other.
  registry.add(storage_command(
      "db_get_all_messages", {},
      [](Connection& conn, const Json&) { return list_messages(conn, kAllMessages); },
      [](Connection& conn, const Json&) { return list_messages_text(conn, kAllMessages); }));
  registry.add(storage_command(
      "db_get_messages_since", {{"lastId", ArgType::String}},
      [](Connection& conn, const Json& args) {
        return list_messages(conn, kMessagesSince, text_arg(args, "lastId"));
      },
      [](Connection& conn, const Json& args) {
        return list_messages_text(conn, kMessagesSince, text_arg(args, "lastId"));
      }));
  registry.add(
      storage_command("db_get_messages", {peer1, peer2}, [peers](Connection& conn, const Json& args) {
        auto [p1, p2] = peers(args);
        return list_messages(conn, kConversation, p1, p2);
      }));
  registry.add(
      storage_command("db_get_message_ids", {peer1, peer2}, [peers](Connection& conn, const Json& args) {
        auto [p1, p2] = peers(args);
        return list(conn, "SELECT id FROM messages" + kConversation + " ORDER BY id", first_text, p1, p2);
      }));
  registry.add(
      storage_command("db_get_missing_messages",
                      {peer1, peer2, {.key = "knownIds", .type = ArgType::Array, .element = ArgType::String}},
                      get_missing_messages));
  registry.add(storage_command("db_clear_messages", {}, [](Connection& conn, const Json&) {
    // There are no peers here, so the deletion time is ?1.
    return block_and_delete(
        conn, "INSERT OR IGNORE INTO deleted_messages (id, deleted_at) SELECT id, ?1 FROM messages",
        "DELETE FROM messages", "clear messages failed: ");
  }));
  registry.add(storage_command(
      "db_delete_messages_for_peer", {peer1, peer2}, [peers](Connection& conn, const Json& args) {
        auto [p1, p2] = peers(args);
        // The peers fill ?1 and ?2 in both statements, which leaves ?3 for the deletion time in
        // the insert.
        return block_and_delete(
            conn,
            "INSERT OR IGNORE INTO deleted_messages (id, deleted_at) SELECT id, ?3 FROM messages" +
                kConversation,
            "DELETE FROM messages" + kConversation, "delete peer messages failed: ", p1, p2);
      }));
  registry.add(statement_command("db_clear_deleted_messages", {}, "DELETE FROM deleted_messages",
                                 "clear deleted_messages failed: "));
  registry.add(storage_command("db_get_deleted_message_ids", {}, [](Connection& conn, const Json&) {
    return list(conn, "SELECT id FROM deleted_messages", first_text);
  }));
  registry.add(storage_command("db_prune_deleted_ids", {{"maxKeep", ArgType::Integer}}, prune_deleted_ids));
  registry.add(storage_command("db_delete_single_message", {{"id", ArgType::String}}, delete_single_message));
  // Only the body, the encrypted flag and the edit marks change. The id and the timestamp stay, so
  // an edited message keeps its place in the listings.
  registry.add(statement_command(
      "db_edit_message",
      {{"id", ArgType::String},
       {"newBody", ArgType::String},
       {"encrypted", ArgType::Boolean},
       {"editedAt", ArgType::Integer}},
      "UPDATE messages SET body = ?2, encrypted = ?3, edited = 1, edited_at = ?4 WHERE id = ?1",
      "edit message failed: ", {"id", "newBody", "encrypted", "editedAt"}));
  // Uses the same SQL as the batch command, so a status cannot be lowered through either of them.
  registry.add(statement_command("db_mark_delivered", {{"id", ArgType::String}, {"status", ArgType::Int32}},
                                 kMarkDelivered, "mark delivered failed: ", {"id", "status"}));
  registry.add(storage_command(
      "db_mark_delivered_batch",
      {{.key = "ids", .type = ArgType::Array, .element = ArgType::String}, {"status", ArgType::Int32}},
      mark_delivered_batch));
  registry.add(storage_command("db_get_peer_ids_with_messages", {}, [](Connection& conn, const Json&) {
    // UNION drops duplicates, so a peer that both sent and received is listed once. The group
    // prefix is filtered on the recipient side only: a message from a to group-1 contributes a but
    // not group-1. Both sides of a conversation are listed, so the local peer's own id can be
    // among the results.
    return list(conn,
                "SELECT sender_peer_id FROM messages WHERE sender_peer_id != '' "
                "UNION SELECT recipient_peer_id FROM messages "
                "WHERE recipient_peer_id != '' AND recipient_peer_id NOT LIKE 'group-%'",
                first_text);
  }));
}

}  // namespace tessaryn::db
