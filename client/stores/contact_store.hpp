// ContactStore: the user's contacts and pending requests in both directions,
// kept in memory for the views and the contact-request logic and written
// through to the encrypted contacts table. A request the user declined stays
// as a "declined" record with its time, so the peer's repeats are recognised
// across restarts; the views never see those records. Also runs, once per
// installation, the migration that turned every known peer with a message
// history into an accepted contact.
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
  std::int64_t addedAt = 0;    // ms when added here, seconds when loaded
  std::string status;          // "accepted", "pending", "declined" or "blocked"
  std::string direction;       // "outgoing" or "incoming"
  std::int64_t addedAtMs = 0;  // the same moment in ms either way, for age checks

  static Contact fromRow(const Json& row);
  Json toJson() const;
};

struct ContactRelation {
  std::string status;
  std::string direction;
};

class ContactStore {
 public:
  std::vector<Contact> all() const;  // in map order, without declined or blocked records
  std::vector<Contact> blocked() const;
  std::vector<Contact> accepted() const;
  std::vector<Contact> pendingIncoming() const;
  // The pending incoming request stored first (by time); nothing without one.
  std::optional<Contact> oldestPendingIncoming() const;
  // When the user declined the peer's request (ms); nothing without a decline.
  std::optional<std::int64_t> declinedAt(const std::string& peerId) const;
  std::optional<ContactRelation> relation(const std::string& peerId) const;
  std::optional<Contact> get(const std::string& peerId) const;

  // Replaces any record of the peer, notifies, then persists.
  void add(const std::string& peerId, const std::string& displayName, const std::string& status = "accepted",
           const std::string& direction = "outgoing");
  // Replaces any record of the peer with a "declined" one of this moment.
  void decline(const std::string& peerId, const std::string& displayName);
  // Replaces any record of the peer with a "blocked" one, keeping its name.
  void block(const std::string& peerId);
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
