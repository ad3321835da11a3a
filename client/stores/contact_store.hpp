// ContactStore: the user's contacts and pending requests in both directions,
// kept in memory for the views and the contact-request logic and written
// through to the encrypted contacts table. Also runs, once per installation,
// the migration that turned every known peer with a message history into an
// accepted contact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/runtime/lifetime.hpp"
#include "client/runtime/observable.hpp"
#include "client/runtime/task.hpp"
#include "client/stores/insertion_ordered.hpp"
#include "core/app/json.hpp"
#include "core/app/result.hpp"

namespace tessaryn::client {

inline constexpr const char* kContactsMigrationKey = "contacts_migration_v1_completed";

struct Contact {
  std::string peerId;
  std::string displayName;
  std::int64_t addedAt = 0;  // ms when added here, seconds when loaded
  std::string status;        // "accepted" or "pending"
  std::string direction;     // "outgoing" or "incoming"

  static Contact fromRow(const Json& row);
  Json toJson() const;
};

struct ContactRelation {
  std::string status;
  std::string direction;
};

class ContactStore {
 public:
  std::vector<Contact> all() const;  // in map order
  std::vector<Contact> accepted() const;
  std::vector<Contact> pendingIncoming() const;
  std::optional<ContactRelation> relation(const std::string& peerId) const;
  std::optional<Contact> get(const std::string& peerId) const;

  // Replaces any record of the peer, notifies, then persists.
  void add(const std::string& peerId, const std::string& displayName, const std::string& status = "accepted",
           const std::string& direction = "outgoing");
  // Changes a present record; calls the command in any case.
  void setStatus(const std::string& peerId, const std::string& status);
  void remove(const std::string& peerId);

  Task<void> load();
  Task<void> migrate();

  Observable observable;

 private:
  Task<Result<int>> migrateKnownPeers();

  InsertionOrdered<Contact> contacts_;
  Lifetime lifetime_;
};

}  // namespace tessaryn::client
