// message_fts holds plaintext that the client layer has decrypted for
// display, one row per message (placed by search_index). Search passes the
// query to the engine as a full-text expression: its operators work, and a
// malformed one fails when the first row is read.
#include "core/db/search_commands.hpp"

#include "core/app/command_args.hpp"
#include "core/db/search_index.hpp"
#include "core/db/storage_command.hpp"

namespace tessaryn::db {
namespace {

constexpr int64_t kDefaultSearchLimit = 50;
constexpr std::array<const char*, 4> kSearchResultKeys = {"messageId", "snippet", "senderName", "timestamp"};

Result<Json> index_message(Connection& conn, const Json& args) {
  const Json& m = args.at("message");
  if (auto r = put_index_row(conn, text_arg(m, "messageId"), text_arg(m, "plaintextBody"),
                             text_arg(m, "senderName"), m.at("timestamp").get<int64_t>());
      !r)
    return std::move(r).take_error();
  return Json();
}

Result<Json> search_messages(Connection& conn, const Json& args) {
  auto stmt = conn.prepare(
      "SELECT message_id, snippet(message_fts, 1, '<mark>', '</mark>', '...', 32), sender_name, timestamp "
      "FROM message_fts WHERE message_fts MATCH ?1 ORDER BY rank LIMIT ?2");
  if (!stmt) return prefixed("prepare search failed: ", stmt);
  stmt->bind_all(text_arg(args, "query"), arg_or(args, "limit", kDefaultSearchLimit));
  if (auto b = stmt->bound(); !b) return prefixed("search query failed: ", b);
  return collect_rows(*stmt, [](const Statement& s) {
    return json_row(kSearchResultKeys, text_column(s, 0), text_column(s, 1), text_column(s, 2),
                    s.column_int64(3));
  });
}

}  // namespace

void register_search_commands(CommandRegistry& registry) {
  registry.add(storage_command("db_index_message",
                               {{.key = "message",
                                 .type = ArgType::Object,
                                 .fields = {{"messageId", ArgType::String},
                                            {"plaintextBody", ArgType::String},
                                            {"senderName", ArgType::String},
                                            {"timestamp", ArgType::Integer}}}},
                               index_message));
  registry.add(storage_command("db_search_messages",
                               {{"query", ArgType::String}, {"limit", ArgType::Integer, true}},
                               search_messages));
}

}  // namespace tessaryn::db
