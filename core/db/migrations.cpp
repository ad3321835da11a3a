// The ordered migration list and the steps that apply it. Each migration is
// its own transaction, so a failure leaves the file at the last version that
// committed and the next start resumes from there.
#include "core/db/migrations.hpp"

#include <cstdio>
#include <string>

namespace tessaryn::db {
namespace {

// Brings a database up to date by walking a fixed list in array order and applying each entry
// whose version is above the file's user_version. Each step raises user_version in the same
// transaction as its schema change, so the two cannot drift apart. Entries must stay in ascending
// order; gaps such as 2 and 6 do no harm. Replication is set up apart from this by run_crr(),
// whose mark in _crr_meta v17 reads to choose how it alters messages. Entry v7 copies with SELECT
// *, so its new table must list columns in the order that v1, v3 and v5 left them.
constexpr Migration kMigrations[] = {
    {1, "create_messages_table",
     R"(CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY NOT NULL,
    sender_peer_id TEXT NOT NULL,
    sender_name TEXT NOT NULL,
    recipient_peer_id TEXT NOT NULL,
    body TEXT NOT NULL,
    timestamp INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_messages_conversation
    ON messages(sender_peer_id, recipient_peer_id);)"},
    {3, "add_encrypted_column", "ALTER TABLE messages ADD COLUMN encrypted INTEGER NOT NULL DEFAULT 0;"},
    {4, "create_known_keys_table",
     R"(CREATE TABLE IF NOT EXISTS known_keys (
    peer_id TEXT PRIMARY KEY,
    x25519_public TEXT NOT NULL,
    first_seen INTEGER NOT NULL,
    last_seen INTEGER NOT NULL
);)"},
    {5, "add_message_type_column",
     "ALTER TABLE messages ADD COLUMN message_type TEXT NOT NULL DEFAULT 'text';"},
    {7, "recreate_messages_for_crr",
     R"(CREATE TABLE IF NOT EXISTS messages_new (
    id TEXT NOT NULL PRIMARY KEY,
    sender_peer_id TEXT NOT NULL DEFAULT '',
    sender_name TEXT NOT NULL DEFAULT '',
    recipient_peer_id TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL DEFAULT '',
    timestamp INTEGER NOT NULL DEFAULT 0,
    encrypted INTEGER NOT NULL DEFAULT 0,
    message_type TEXT NOT NULL DEFAULT 'text'
);
INSERT OR IGNORE INTO messages_new SELECT * FROM messages;
DROP TABLE messages;
ALTER TABLE messages_new RENAME TO messages;
CREATE INDEX IF NOT EXISTS idx_messages_conversation
    ON messages(sender_peer_id, recipient_peer_id);)"},
    {8, "add_reply_to_column", "ALTER TABLE messages ADD COLUMN reply_to TEXT NOT NULL DEFAULT '';"},
    {9, "create_deleted_messages_table",
     "CREATE TABLE IF NOT EXISTS deleted_messages (id TEXT NOT NULL PRIMARY KEY);"},
    {10, "create_groups_tables",
     R"(CREATE TABLE IF NOT EXISTS groups (
    id TEXT NOT NULL PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS group_members (
    group_id TEXT NOT NULL DEFAULT '',
    peer_id TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (group_id, peer_id)
);)"},
    {11, "create_group_keys_table",
     R"(CREATE TABLE IF NOT EXISTS group_keys (
    group_id TEXT NOT NULL PRIMARY KEY,
    symmetric_key TEXT NOT NULL DEFAULT ''
);)"},
    {12, "create_reactions_and_edited_columns",
     R"(CREATE TABLE IF NOT EXISTS message_reactions (
    message_id TEXT NOT NULL DEFAULT '',
    peer_id TEXT NOT NULL DEFAULT '',
    emoji TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (message_id, peer_id, emoji)
);
ALTER TABLE messages ADD COLUMN edited INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN edited_at INTEGER NOT NULL DEFAULT 0;)"},
    {13, "create_contacts_table",
     R"(CREATE TABLE IF NOT EXISTS contacts (
    peer_id TEXT NOT NULL PRIMARY KEY,
    display_name TEXT NOT NULL DEFAULT '',
    added_at INTEGER NOT NULL DEFAULT 0
);)"},
    {14, "create_cr_sync_state_table",
     R"(CREATE TABLE IF NOT EXISTS cr_sync_state (
    peer_id TEXT NOT NULL PRIMARY KEY,
    site_id TEXT NOT NULL DEFAULT '',
    last_seen_version INTEGER NOT NULL DEFAULT 0
);)"},
    {15, "add_contact_status_direction",
     R"(ALTER TABLE contacts ADD COLUMN status TEXT NOT NULL DEFAULT 'accepted';
ALTER TABLE contacts ADD COLUMN direction TEXT NOT NULL DEFAULT 'outgoing';)"},
    {16, "add_deleted_at_column",
     R"(ALTER TABLE deleted_messages ADD COLUMN deleted_at INTEGER NOT NULL DEFAULT 0;
UPDATE deleted_messages SET deleted_at = strftime('%s', 'now') WHERE deleted_at = 0;)"},
    {17, "add_delivered_column", ""},
    {18, "add_group_creator_column",
     "ALTER TABLE groups ADD COLUMN creator_peer_id TEXT NOT NULL DEFAULT '';"},
    {19, "add_known_keys_display_name",
     "ALTER TABLE known_keys ADD COLUMN display_name TEXT NOT NULL DEFAULT '';"},
    {20, "add_expires_at_column", "ALTER TABLE messages ADD COLUMN expires_at INTEGER NOT NULL DEFAULT 0;"},
    {21, "create_fts5_table",
     R"(CREATE VIRTUAL TABLE IF NOT EXISTS message_fts USING fts5(
    message_id UNINDEXED,
    plaintext_body,
    sender_name,
    timestamp UNINDEXED
);)"},
    {22, "create_crash_reports_and_settings",
     R"(CREATE TABLE IF NOT EXISTS crash_reports (
    id TEXT NOT NULL PRIMARY KEY,
    timestamp INTEGER NOT NULL DEFAULT 0,
    error TEXT NOT NULL DEFAULT '',
    stack TEXT NOT NULL DEFAULT '',
    app_version TEXT NOT NULL DEFAULT '',
    os TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT NOT NULL PRIMARY KEY,
    value TEXT NOT NULL DEFAULT ''
);)"},
    {23, "add_encrypted_contact_storage",
     R"(ALTER TABLE contacts ADD COLUMN encrypted_data BLOB NOT NULL DEFAULT '';
ALTER TABLE contacts ADD COLUMN is_encrypted INTEGER NOT NULL DEFAULT 0;)"},
};

// Flushes after each line, so the one naming a migration is out before its SQL runs, even when
// stdout is a fully buffered pipe.
void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Any error (no meta table, no row) counts as "not replicated".
bool messages_replicated(Connection& conn) {
  auto stmt = conn.prepare("SELECT enabled FROM _crr_meta WHERE table_name = 'messages'");
  if (!stmt) return false;
  auto row = stmt->step();
  // The column is read only once step() has reported a row; a row with enabled = 0 also answers
  // false.
  return row && *row && stmt->column_int64(0) != 0;
}

// Drops its own result so that callers report the error that made them roll back.
void rollback(Connection& conn) { (void)conn.exec("ROLLBACK"); }

// Runs one list entry as BEGIN, SQL, version, COMMIT. user_version is stored in the database file
// and obeys the transaction, so a rollback undoes it together with the tables.
Result<void> apply_sql(Connection& conn, const Migration& m) {
  const std::string tag = "migration v" + std::to_string(m.version);
  if (auto r = conn.exec("BEGIN DEFERRED"); !r) return prefixed(tag + " failed to begin transaction: ", r);
  // The text may hold several statements. If the second ALTER of v12 fails, the rollback also
  // removes the reactions table and the first column.
  if (auto r = conn.exec(std::string(m.sql)); !r) {
    rollback(conn);
    return prefixed(tag + " failed: ", r);
  }
  if (auto r = conn.exec("PRAGMA user_version = " + std::to_string(m.version) + ";"); !r) {
    rollback(conn);
    return prefixed(tag + " failed to set user_version: ", r);
  }
  if (auto r = conn.exec("COMMIT"); !r) return prefixed(tag + " failed to commit: ", r);
  return {};
}

}  // namespace

// The span views a static array and stays valid for the life of the program.
std::span<const Migration> migration_list() { return kMigrations; }

// SQLite reports 0 for a database whose user_version was never set, which makes run() apply the
// whole list to a new file.
Result<uint32_t> get_version(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return prefixed("failed to read user_version: ", stmt);
  auto row = stmt->step();
  if (!row) return prefixed("failed to read user_version: ", row);
  return static_cast<uint32_t>(stmt->column_int64(0));
}

// Adds the delivered column in code because the statements depend on the file: cr-sqlite wants a
// replicated table altered between crsql_begin_alter and crsql_commit_alter, while a plain table
// needs neither call. Everything from the first ALTER to the version number shares one
// transaction.
Result<void> migrate_v17_delivered(Connection& conn) {
  const bool replicated = messages_replicated(conn);
  if (auto r = conn.exec("BEGIN DEFERRED"); !r)
    return prefixed("migration v17 failed to begin transaction: ", r);
  // Rolls back before returning the error, so the callers below need only return it; each step
  // brings its own failure prefix.
  auto step = [&](const std::string& sql, const std::string& prefix) -> Result<void> {
    if (auto r = conn.exec(sql); !r) {
      rollback(conn);
      return prefixed(prefix, r);
    }
    return {};
  };
  if (replicated) {
    if (auto r = step("SELECT crsql_begin_alter('messages');", "migration v17 crsql_begin_alter failed: ");
        !r)
      return r;
  }
  // Rows already stored become 1, while rows inserted later without a value get the default 0. The
  // UPDATE must stay with the ALTER, since a later run could not tell old rows from new ones.
  if (auto r = step("ALTER TABLE messages ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0;\n"
                    "UPDATE messages SET delivered = 1;",
                    "migration v17 failed: ");
      !r)
    return r;
  // Tests the same flag as the begin call, so the two calls are made as a pair or not at all.
  if (replicated) {
    if (auto r = step("SELECT crsql_commit_alter('messages');", "migration v17 crsql_commit_alter failed: ");
        !r)
      return r;
  }
  // Set before COMMIT: if the column were kept without the version, the next start would repeat
  // the ALTER and fail on a duplicate column.
  if (auto r = step("PRAGMA user_version = 17;", "migration v17 failed to set user_version: "); !r) return r;
  if (auto r = conn.exec("COMMIT"); !r) return prefixed("migration v17 failed to commit: ", r);
  return {};
}

// Applies the pending entries and logs the outcome. It stops at the first failure, keeping the
// entries that have already committed.
Result<void> run(Connection& conn) {
  auto v0 = get_version(conn);
  if (!v0) return std::move(v0).take_error();
  for (const Migration& m : kMigrations) {
    // Compares with the version read at the start. With a file at 5, entries 1, 3, 4 and 5 are
    // skipped and 7 is the first to run.
    if (m.version <= *v0) continue;
    print_line("[db] applying migration v" + std::to_string(m.version) + ": " + std::string(m.name));
    // Empty SQL is the sole sign for v17. A second entry with empty text would run the v17
    // function again and set user_version back to 17.
    auto applied = m.sql.empty() ? migrate_v17_delivered(conn) : apply_sql(conn, m);
    if (!applied) return applied;
  }
  auto v1 = get_version(conn);
  if (!v1) return std::move(v1).take_error();
  // Equal versions mean that no entry was applied. A file above 23 also matches no entry and keeps
  // its version.
  if (*v1 == *v0) {
    print_line("[db] schema up to date at v" + std::to_string(kLatestVersion));
    return {};
  }
  size_t count = 0;
  // Counts list entries instead of subtracting versions, because the numbering has gaps: from 5 to
  // 23 the difference is 18, but 17 entries ran.
  for (const Migration& m : kMigrations) count += m.version > *v0 && m.version <= *v1;
  print_line("[db] migrations complete: v" + std::to_string(*v0) + " -> v" + std::to_string(*v1) + " (" +
             std::to_string(count) + " applied)");
  return {};
}

// Makes messages a replicated table once and records that in _crr_meta. It needs the messages
// table, so run() comes first, and a loaded cr-sqlite extension, which supplies the crsql_
// functions.
Result<void> run_crr(Connection& conn) {
  if (auto r = conn.exec("CREATE TABLE IF NOT EXISTS _crr_meta (table_name TEXT PRIMARY KEY, "
                         "enabled INTEGER NOT NULL DEFAULT 0)");
      !r)
    return prefixed("crr meta table creation failed: ", r);
  if (messages_replicated(conn)) return {};
  if (auto r = conn.exec("SELECT crsql_as_crr('messages');"); !r)
    return prefixed("crsql_as_crr('messages') failed: ", r);
  // Written only after the conversion succeeded, so a failed conversion leaves no mark and the
  // next call tries again. REPLACE also turns an existing row with enabled = 0 into 1.
  if (auto r = conn.exec("INSERT OR REPLACE INTO _crr_meta (table_name, enabled) VALUES ('messages', 1)"); !r)
    return prefixed("crr meta update failed: ", r);
  return {};
}

// Takes the lock itself, unlike the other steps, so the caller must not already hold it. cr-sqlite
// expects crsql_finalize() before the connection closes, to release the statements it keeps
// prepared.
Result<void> finalize_crr(Guarded<Connection>& database) {
  auto conn = database.lock();
  if (!conn) return prefixed("database lock failed: ", conn);
  if (auto r = (*conn)->exec("SELECT crsql_finalize();"); !r) return prefixed("crsql_finalize failed: ", r);
  return {};
}

}  // namespace tessaryn::db
