// Rows of the message search index (message_fts). Each message's row sits at
// a rowid derived from its ID, so replacing it is a look-up of a few rowids
// instead of a scan of the unindexed message_id column. The table itself is
// unchanged: readers see the same columns and rows, only the rowids differ.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.hpp"

namespace tessaryn::db {

// The message's home rowid, in [1, 2^62); its row sits there or in one of
// the next kIndexRowSlots - 1 rowids when an earlier message took the home.
inline constexpr int64_t kIndexRowSlots = 8;
int64_t index_rowid(std::string_view message_id);

// Makes the index hold exactly one row for the message, with these values.
// Failures read "fts delete failed: " or "fts index failed: " and the
// database's text.
Result<void> put_index_row(Connection& conn, std::string_view message_id, std::string_view plaintext_body,
                           std::string_view sender_name, int64_t timestamp);

// A one-time pass at start-up for an index written with plain rowids (older
// files, or an older build writing into this one): moves every row to its
// message's rowid in one transaction. A file whose first and last rows are
// already at their messages' rowids (or that has no index) is left alone.
Result<void> renumber_search_index(Connection& conn);

}  // namespace tessaryn::db
