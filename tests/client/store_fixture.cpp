// Store wiring and bulk rows for the store tests; see store_fixture.hpp.
#include "tests/client/store_fixture.hpp"

#include <stdexcept>

#include "client/runtime/ulid.hpp"

namespace tessaryn::test {

// Builds the stores in dependency order and fills the message table without going through them.
// The message store is constructed from metrics, reactions and groups, so those members must stay
// declared before it. Row insertion holds the database lock for one transaction and reuses a
// single prepared statement.
StoreSet::StoreSet(std::chrono::milliseconds expiry_interval)
    : messages(metrics, reactions, groups, expiry_interval) {}

StoreSet::StoreSet(InProcessCore&, std::chrono::milliseconds expiry_interval) : StoreSet(expiry_interval) {}

std::vector<std::string> insert_message_rows(InProcessCore& core, int count, const std::string& sender,
                                             const std::string& recipient, int status) {
  auto conn = core.core().db.lock();
  if (!conn) throw std::runtime_error(conn.error());
  std::vector<std::string> ids;
  ids.reserve(static_cast<std::size_t>(count));
  if (!(*conn)->exec("BEGIN")) throw std::runtime_error("begin failed");
  auto insert = (*conn)->prepare(
      "INSERT INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, timestamp, encrypted, "
      "message_type, reply_to, expires_at, delivered) VALUES (?1, ?2, 'Fixture', ?3, ?4, ?5, 0, 'text', '', "
      "0, ?6)");
  if (!insert) throw std::runtime_error(insert.error());
  for (int i = 0; i < count; ++i) {
    std::string id = client::make_ulid();
    insert->reset();
    // The timestamp grows by one with each row, so row 3 gets 1700000000003 and time order matches
    // insertion order. The statement must be reset before it is bound again.
    insert->bind_all(id, sender, recipient, "fixture body " + std::to_string(i), int64_t{1700000000000} + i,
                     status);
    if (!insert->run()) throw std::runtime_error("insert failed");
    ids.push_back(std::move(id));
  }
  if (!(*conn)->exec("COMMIT")) throw std::runtime_error("commit failed");
  return ids;
}

}  // namespace tessaryn::test
