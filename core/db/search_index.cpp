// Search index rows at rowids derived from message IDs; see search_index.hpp.
// The rowid comes from SHA-256 of the ID, so a peer cannot pick IDs that
// crowd another message out of its slots.
#include "core/db/search_index.hpp"

#include "core/crypto/bytes.hpp"
#include "core/crypto/primitives.hpp"
#include "core/db/storage_command.hpp"
#include "core/db/transaction.hpp"

namespace tessaryn::db {
namespace {

constexpr int64_t kRowidMask = (int64_t{1} << 62) - 1;

// Deletes the message's row from its slots and answers the first free slot.
Result<int64_t> free_slot(Connection& conn, std::string_view message_id) {
  const int64_t home = index_rowid(message_id);
  const int64_t last = home + kIndexRowSlots - 1;
  if (auto r = execute(conn, "DELETE FROM message_fts WHERE rowid BETWEEN ?1 AND ?2 AND message_id = ?3",
                       "fts delete failed: ", home, last, message_id);
      !r)
    return std::move(r).take_error();
  auto taken = conn.prepare("SELECT rowid FROM message_fts WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid");
  if (!taken) return prefixed("fts index failed: ", taken);
  taken->bind_all(home, last);
  int64_t slot = home;
  for (;;) {
    auto row = taken->step();
    if (!row) return prefixed("fts index failed: ", row);
    if (!*row || taken->column_int64(0) != slot) break;
    ++slot;
  }
  if (slot > last) return fail("fts index failed: no free row for message " + std::string(message_id));
  return slot;
}

bool in_own_slot(int64_t rowid, std::string_view message_id) {
  const int64_t offset = rowid - index_rowid(message_id);
  return offset >= 0 && offset < kIndexRowSlots;
}

// Whether the row at one end of the rowid order is in its message's slots
// (an empty index counts as in order).
Result<bool> end_in_slot(Connection& conn, std::string_view order) {
  auto stmt = conn.prepare("SELECT rowid, message_id FROM message_fts ORDER BY rowid " + std::string(order) +
                           " LIMIT 1");
  if (!stmt) return std::move(stmt).take_error();
  auto row = stmt->step();
  if (!row) return std::move(row).take_error();
  return !*row || in_own_slot(stmt->column_int64(0), stmt->column_text(1));
}

Result<bool> has_index_table(Connection& conn) {
  auto table = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'message_fts'");
  if (!table) return std::move(table).take_error();
  return table->step();
}

}  // namespace

int64_t index_rowid(std::string_view message_id) {
  const crypto::Digest32 digest = crypto::sha256(crypto::bytes_of(message_id));
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
  // Never 0, and room above for the further slots without overflow.
  return std::max<int64_t>(1, static_cast<int64_t>(value) & kRowidMask);
}

Result<void> put_index_row(Connection& conn, std::string_view message_id, std::string_view plaintext_body,
                           std::string_view sender_name, int64_t timestamp) {
  auto slot = free_slot(conn, message_id);
  if (!slot) return std::move(slot).take_error();
  auto inserted =
      execute(conn,
              "INSERT INTO message_fts (rowid, message_id, plaintext_body, sender_name, timestamp) "
              "VALUES (?1, ?2, ?3, ?4, ?5)",
              "fts index failed: ", *slot, message_id, plaintext_body, sender_name, timestamp);
  if (!inserted) return std::move(inserted).take_error();
  return {};
}

Result<void> renumber_search_index(Connection& conn) {
  // A file that claims a current version may still lack the table.
  auto exists = has_index_table(conn);
  if (!exists) return std::move(exists).take_error();
  if (!*exists) return {};

  auto first = end_in_slot(conn, "ASC");
  if (!first) return std::move(first).take_error();
  auto last = end_in_slot(conn, "DESC");
  if (!last) return std::move(last).take_error();
  if (*first && *last) return {};

  auto tx = Transaction::begin(conn);
  if (!tx) return std::move(tx).take_error();
  if (auto r = conn.exec(
          "CREATE TEMP TABLE fts_renumber AS SELECT rowid AS old_rowid, message_id, plaintext_body, "
          "sender_name, timestamp FROM message_fts; DELETE FROM message_fts;");
      !r)
    return r;
  // Rows move in their old order, so a later row of the same message wins as
  // it did before. Values are copied by SQL to keep their stored types.
  auto rows = conn.prepare("SELECT old_rowid, message_id FROM temp.fts_renumber ORDER BY old_rowid");
  if (!rows) return std::move(rows).take_error();
  auto move = conn.prepare(
      "INSERT INTO message_fts (rowid, message_id, plaintext_body, sender_name, timestamp) "
      "SELECT ?1, message_id, plaintext_body, sender_name, timestamp FROM temp.fts_renumber WHERE old_rowid "
      "= ?2");
  if (!move) return std::move(move).take_error();
  for (;;) {
    auto row = rows->step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    auto slot = free_slot(conn, rows->column_text(1));
    if (!slot) return std::move(slot).take_error();
    move->reset();
    move->bind_all(*slot, rows->column_int64(0));
    if (auto r = move->run(); !r) return r;
  }
  rows = Statement();
  move = Statement();
  if (auto r = conn.exec("DROP TABLE temp.fts_renumber"); !r) return r;
  return tx->commit();
}

}  // namespace tessaryn::db
