// Contact records, their storage commands and the one-time migration of
// known peers; see contact_store.hpp.
#include "client/stores/contact_store.hpp"

#include <unordered_set>

#include "client/runtime/clock.hpp"
#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"

namespace tessaryn::client {
namespace {

// The parameters are taken by value because the spawned task can outlive the caller's strings. A
// failure is only logged: the change already made in memory is not rolled back.
Task<void> send_logged(std::string command, Json args, std::string failure) {
  auto done = co_await call(std::move(command), std::move(args));
  if (!done) logger().db.error(failure, done.error());
}

// The time of adding is not among the arguments, so the command receives no timestamp from this
// side.
Json contact_args(const Contact& contact) {
  return Json{{"peerId", contact.peerId},
              {"displayName", contact.displayName},
              {"status", contact.status},
              {"direction", contact.direction}};
}

}  // namespace

Contact Contact::fromRow(const Json& row) {
  Contact contact;
  contact.peerId = row.value("peerId", "");
  contact.displayName = row.value("displayName", "");
  contact.addedAt = row.value("addedAt", std::int64_t{0});
  contact.status = row.value("status", "");
  contact.direction = row.value("direction", "");
  // Example: addedAt 1700000000 gives addedAtMs 1700000000000. Code that compares ages must use
  // addedAtMs, as addedAt holds ms in records made by add() and seconds in those read here.
  contact.addedAtMs = contact.addedAt * 1000;  // the table keeps seconds
  return contact;
}

Json Contact::toJson() const {
  return Json{{"peerId", peerId},
              {"displayName", displayName},
              {"addedAt", addedAt},
              {"status", status},
              {"direction", direction}};
}

// Pending requests of both directions are included along with accepted contacts.
std::vector<Contact> ContactStore::all() const {
  std::vector<Contact> out;
  for (const auto& [peerId, contact] : contacts_)
    if (contact.status != "declined" && contact.status != "blocked") out.push_back(contact);
  return out;
}

std::vector<Contact> ContactStore::blocked() const {
  std::vector<Contact> out;
  for (const auto& [peerId, contact] : contacts_)
    if (contact.status == "blocked") out.push_back(contact);
  return out;
}

std::vector<Contact> ContactStore::accepted() const {
  std::vector<Contact> out;
  for (const auto& [peerId, contact] : contacts_)
    if (contact.status == "accepted") out.push_back(contact);
  return out;
}

std::vector<Contact> ContactStore::pendingIncoming() const {
  std::vector<Contact> out;
  for (const auto& [peerId, contact] : contacts_)
    if (contact.status == "pending" && contact.direction == "incoming") out.push_back(contact);
  return out;
}

// Compares addedAtMs, because addedAt mixes units. A loaded request with addedAt 1700000100
// (seconds) would seem older than one added at 1700000050000 (ms), though it came 50 seconds
// later. On equal times the first in map order wins, since the comparison is strict.
std::optional<Contact> ContactStore::oldestPendingIncoming() const {
  const Contact* oldest = nullptr;
  for (const auto& [peerId, contact] : contacts_)
    if (contact.status == "pending" && contact.direction == "incoming" &&
        (!oldest || contact.addedAtMs < oldest->addedAtMs))
      oldest = &contact;
  // Returns a copy, so the result stays valid when the map changes later.
  return oldest ? std::optional<Contact>(*oldest) : std::nullopt;
}

// The record's own time serves as the time of the decline, because decline() goes through add(),
// which stamps a new record with the current moment.
std::optional<std::int64_t> ContactStore::declinedAt(const std::string& peerId) const {
  const Contact* contact = contacts_.find(peerId);
  if (!contact || contact->status != "declined") return std::nullopt;
  return contact->addedAtMs;
}

std::optional<ContactRelation> ContactStore::relation(const std::string& peerId) const {
  const Contact* contact = contacts_.find(peerId);
  if (!contact) return std::nullopt;
  return ContactRelation{contact->status, contact->direction};
}

std::optional<Contact> ContactStore::get(const std::string& peerId) const {
  const Contact* contact = contacts_.find(peerId);
  return contact ? std::optional<Contact>(*contact) : std::nullopt;
}

void ContactStore::add(const std::string& peerId, const std::string& displayName, const std::string& status,
                       const std::string& direction) {
  const std::int64_t now = now_ms();
  // Both time fields get the same ms value here, unlike in a record read by fromRow().
  Contact contact{peerId, displayName, now, status, direction, now};
  contacts_.put(peerId, contact);  // a replaced record keeps its place
  // Observers run after the map has changed and before the command is started, so they see the new
  // record without waiting for storage.
  observable.notify();
  spawn(send_logged("db_add_contact", contact_args(contact), "failed to persist contact:"));
}

void ContactStore::decline(const std::string& peerId, const std::string& displayName) {
  add(peerId, displayName, "declined", "incoming");
}

void ContactStore::block(const std::string& peerId) {
  const Contact* known = contacts_.find(peerId);
  // The old record is read before add() replaces it. Both conditional expressions yield temporary
  // strings, so the arguments do not point into the record being overwritten. An unknown peer is
  // stored with an empty name and the direction "incoming".
  add(peerId, known ? known->displayName : "", "blocked", known ? known->direction : "incoming");
}

// Unlike add(), this keeps the name, the direction and both times of the record. Observers are
// told only if the peer is in memory.
void ContactStore::setStatus(const std::string& peerId, const std::string& status) {
  if (Contact* contact = contacts_.find(peerId)) {
    contact->status = status;
    observable.notify();
  }
  Json args = {{"peerId", peerId}, {"status", status}};
  spawn(send_logged("db_update_contact_status", std::move(args), "failed to update contact status:"));
}

// Removing an unknown peer still notifies and still sends the command.
void ContactStore::remove(const std::string& peerId) {
  contacts_.erase(peerId);
  observable.notify();
  Json args = {{"peerId", peerId}};
  spawn(send_logged("db_remove_contact", std::move(args), "failed to remove contact:"));
}

Task<void> ContactStore::load() {
  // The watch is taken before the first suspension. The store may be destroyed while the call is
  // pending, so `alive` must be tested before a member is touched.
  auto alive = lifetime_.watch();
  auto rows = co_await call_for_list("db_get_contacts");
  if (!alive) co_return;
  if (!rows) {
    logger().db.warn("failed to load contacts:", rows.error());
    co_return;
  }
  for (const Json& row : *rows) {
    Contact contact = Contact::fromRow(row);
    // The ID is copied out first, because the record that holds it is moved in the same call.
    const std::string peerId = contact.peerId;
    // A row replaces a record of the same peer already in memory; records without a row stay.
    contacts_.put(peerId, std::move(contact));
  }
  if (!rows->empty()) observable.notify();
  logger().db.info("loaded " + std::to_string(rows->size()) + " contacts");
}

// Run this after load(): migrateKnownPeers() looks for existing contacts only in memory, so a
// blocked or declined record not loaded yet would be replaced there by an accepted one.
Task<void> ContactStore::migrate() {
  auto alive = lifetime_.watch();
  Json marker_key = {{"key", kContactsMigrationKey}};
  auto marker = co_await call("db_get_app_setting", std::move(marker_key));
  if (!alive) co_return;
  // Only the text "true" counts as done. If the marker is absent or cannot be read, the migration
  // runs, and peers already among the contacts are skipped.
  if (marker && marker->is_string() && *marker == "true") {
    logger().db.debug("contact migration already completed, skipping");
    co_return;
  }
  auto migrated = co_await migrateKnownPeers();
  if (!alive) co_return;
  if (!migrated) {
    logger().db.warn("failed to migrate known peers to contacts:", migrated.error());
    co_return;
  }
  if (*migrated > 0) {
    observable.notify();
    logger().db.info("migrated " + std::to_string(*migrated) +
                     " known peers with message history to contacts");
  } else {
    logger().db.debug("no known peers with message history to migrate");
  }
}

// Turns peers that have both a known key and a message history into accepted contacts and returns
// how many it made. The first failing call ends it with that error and leaves the marker
// unwritten, so a later run tries again.
Task<Result<int>> ContactStore::migrateKnownPeers() {
  auto alive = lifetime_.watch();
  auto keys = co_await call("db_get_all_known_keys");
  if (!keys) co_return std::move(keys).take_error();
  auto with_messages = co_await call("db_get_peer_ids_with_messages");
  if (!with_messages) co_return std::move(with_messages).take_error();
  // The checks above return without using a member, so one test here covers both calls before
  // contacts_ is read.
  if (!alive) co_return fail("contact store gone");
  if (!keys->is_array() || !with_messages->is_array()) co_return fail("unexpected answer shape");

  std::unordered_set<std::string> has_history;
  for (const Json& id : *with_messages)
    if (id.is_string()) has_history.insert(id.get<std::string>());

  int made = 0;
  for (const Json& row : *keys) {
    const std::string peerId = row.value("peerId", "");
    // A peer with a key but no messages is left out, and so is one with a contact record of any
    // status, which keeps declined and blocked peers as they are.
    if (contacts_.contains(peerId) || !has_history.contains(peerId)) continue;
    std::string name = row.value("displayName", "");
    // A nameless peer shows the start of its ID: "abcdef123456" becomes "abcdef12". A shorter ID
    // is used whole.
    if (name.empty()) name = peerId.substr(0, 8);
    const std::int64_t now = now_ms();
    Contact contact{peerId, name, now, "accepted", "outgoing", now};
    contacts_.put(peerId, contact);
    auto stored = co_await call("db_add_contact", contact_args(contact));
    if (!stored) co_return std::move(stored).take_error();
    if (!alive) co_return fail("contact store gone");
    ++made;
  }
  // Written last, once the contacts are stored, and also when none had to be made, so that the
  // next start skips the work.
  Json marker = {{"key", kContactsMigrationKey}, {"value", "true"}};
  auto written = co_await call("db_set_app_setting", std::move(marker));
  if (!written) co_return std::move(written).take_error();
  co_return made;
}

}  // namespace tessaryn::client
