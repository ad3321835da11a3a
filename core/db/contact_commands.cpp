// Contact rows. A sealed row keeps display name, status and direction only
// in encrypted_data, as compact JSON with the keys in alphabetical order;
// its plaintext display_name and status columns are empty. Rows from before
// sealing are read from their columns, and sealed when their status changes.
// Commands take the database lock, then the identity lock.
#include "core/db/contact_commands.hpp"

#include <array>
#include <functional>
#include <optional>
#include <span>

#include "core/app/command_args.hpp"
#include "core/crypto/contact_cipher.hpp"
#include "core/db/storage_command.hpp"

namespace tessaryn::db {
namespace {

// Contacts are stored by packing their fields into JSON, sealing it with the unlocked identity and
// writing the blob beside the peer ID. Reading goes the other way: is_encrypted decides whether
// the fields come from the blob or from the plain columns. A status change reads the row, replaces
// one field and seals the whole set again. The handlers that seal or open run through
// contact_command, which supplies the locked database and the identity.
constexpr const char* kIdentityNotUnlocked = "Identity not unlocked";

// The values that move between the plain columns and the sealed JSON. The peer ID is passed
// separately, because it stays readable as the key for finding the row.
struct ContactFields {
  std::string display_name;
  std::string status;
  std::string direction;
};

using ContactHandler = std::function<Result<Json>(Connection&, const Identity&, const Json& args)>;

// Database lock, identity lock, then the unlocked identity, in that order.
Command contact_command(std::string name, std::vector<ArgSpec> args, ContactHandler run) {
  return {std::move(name), std::move(args),
          [run = std::move(run)](Core& core, const Json& a) -> Result<Json> {
            // Both guards are locals of this lambda, so the locks stay held until the handler has
            // returned. Code that took them in the opposite order could deadlock with this.
            auto conn = core.db.lock();
            if (!conn) return prefixed("database lock failed: ", conn);
            auto identity = core.identity.lock();
            if (!identity) return prefixed("identity lock failed: ", identity);
            // A reference into the guarded value, not a copy; it is valid only while the identity
            // guard lives.
            const std::optional<Identity>& unlocked = **identity;
            if (!unlocked) return fail(kIdentityNotUnlocked);
            return run(**conn, *unlocked, a);
          }};
}

Result<std::vector<uint8_t>> seal(const Identity& identity, const std::string& peer_id,
                                  const ContactFields& f) {
  // Keys in alphabetical order; no space between members.
  const Json plaintext = {{"direction", f.direction},
                          {"display_name", f.display_name},
                          {"peer_id", peer_id},
                          {"status", f.status}};
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw. The indent of -1 keeps the text on one line, as in
  // {"direction":"outgoing","display_name":"A","peer_id":"p1","status":"accepted"}.
  return crypto::seal_contact_data(identity, plaintext.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A missing key, a value that is not a string and a document that is not an object all give an
// empty string, so [] opens as three empty fields without an error.
std::string member(const Json& object, const char* key) {
  auto it = object.is_object() ? object.find(key) : object.end();
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The fields of a sealed row; the failure texts name the step that failed.
Result<ContactFields> open_sealed(const Identity& identity, std::span<const uint8_t> sealed) {
  auto text = crypto::open_contact_data(identity, sealed);
  if (!text) return prefixed("Failed to decrypt contact: ", text);
  Json parsed;
  try {
    // Only malformed JSON is an error here; missing members are left to member().
    parsed = Json::parse(*text);
  } catch (const Json::parse_error& e) {  // the parser tells its message only this way
    return fail(std::string("Invalid contact JSON: ") + e.what());
  }
  return ContactFields{member(parsed, "display_name"), member(parsed, "status"), member(parsed, "direction")};
}

Result<Json> add_contact(Connection& conn, const Identity& identity, const Json& args) {
  const std::string& peer_id = text_arg(args, "peerId");
  // The optional arguments fall back to an accepted, outgoing contact.
  auto sealed = seal(identity, peer_id,
                     {text_arg(args, "displayName"), arg_or<std::string>(args, "status", "accepted"),
                      arg_or<std::string>(args, "direction", "outgoing")});
  if (!sealed) return std::move(sealed).take_error();
  auto stmt = conn.prepare(
      "INSERT OR REPLACE INTO contacts (peer_id, display_name, added_at, status, direction, encrypted_data, "
      "is_encrypted) VALUES (?1, '', ?2, '', '', ?3, 1)");
  if (!stmt) return prefixed("add contact failed: ", stmt);
  stmt->bind_all(peer_id, now_seconds());
  // bind_all has numbered the first two parameters; the blob goes through its own function and
  // needs its index spelled out.
  stmt->bind_blob(3, *sealed);
  if (auto r = stmt->run(); !r) return prefixed("add contact failed: ", r);
  return Json();
}

Result<Json> get_contacts(Connection& conn, const Identity& identity, const Json&) {
  // These names pair by position with the values given to json_row below, so both orders must
  // change together.
  static constexpr std::array<const char*, 5> keys = {"peerId", "displayName", "addedAt", "status",
                                                      "direction"};
  return list(conn,
              "SELECT peer_id, display_name, added_at, status, direction, encrypted_data, is_encrypted "
              "FROM contacts ORDER BY added_at",
              [&](const Statement& s) -> Result<Json> {
                // Starts from the plain columns, which is all an unsealed row needs; for a sealed
                // row they are replaced as a whole by the opened fields.
                ContactFields f{std::string(s.column_text(1)), std::string(s.column_text(3)),
                                std::string(s.column_text(4))};
                if (s.column_int64(6) != 0) {
                  auto opened = open_sealed(identity, s.column_blob(5));
                  if (!opened) return prefixed("row read failed: ", opened);
                  f = std::move(*opened);
                }
                return json_row(keys, text_column(s, 0), std::move(f.display_name), s.column_int64(2),
                                std::move(f.status), std::move(f.direction));
              });
}

Result<Json> update_contact_status(Connection& conn, const Identity& identity, const Json& args) {
  const std::string& peer_id = text_arg(args, "peerId");
  auto stmt = conn.prepare(
      "SELECT display_name, direction, encrypted_data, is_encrypted FROM contacts WHERE peer_id = ?1");
  if (!stmt) return prefixed("prepare failed: ", stmt);
  stmt->bind(1, peer_id);
  auto row = stmt->step();
  if (!row) return prefixed("get contact failed: ", row);
  // An unknown peer is an error here; the UPDATE alone would change no row and still succeed.
  if (!*row) return fail("get contact failed: Query returned no rows");
  // The old status is left blank because it is overwritten below for both kinds of row.
  ContactFields f{std::string(stmt->column_text(0)), {}, std::string(stmt->column_text(1))};
  if (stmt->column_int64(3) != 0) {
    auto opened = open_sealed(identity, stmt->column_blob(2));
    if (!opened) return prefixed("get contact failed: ", opened);
    f = std::move(*opened);
  }
  f.status = text_arg(args, "status");
  // In a sealed row the status exists only inside the blob, so changing it means sealing all
  // fields again. An unsealed row takes the same path and comes out sealed.
  auto sealed = seal(identity, peer_id, f);
  if (!sealed) return std::move(sealed).take_error();
  auto update = conn.prepare(
      "UPDATE contacts SET encrypted_data = ?2, is_encrypted = 1, status = '', display_name = '' WHERE "
      "peer_id = ?1");
  if (!update) return prefixed("update contact status failed: ", update);
  update->bind(1, peer_id);
  // Parameters are bound by their numbers, not by where they stand in the SQL: ?2 appears first
  // there.
  update->bind_blob(2, *sealed);
  if (auto r = update->run(); !r) return prefixed("update contact status failed: ", r);
  return Json();
}

}  // namespace

void register_contact_commands(CommandRegistry& registry) {
  // The trailing true marks an argument as optional, matching the two that have defaults in
  // add_contact.
  registry.add(contact_command("db_add_contact",
                               {{"peerId", ArgType::String},
                                {"displayName", ArgType::String},
                                {"status", ArgType::String, true},
                                {"direction", ArgType::String, true}},
                               add_contact));
  registry.add(contact_command("db_get_contacts", {}, get_contacts));
  registry.add(contact_command("db_update_contact_status",
                               {{"peerId", ArgType::String}, {"status", ArgType::String}},
                               update_contact_status));
  // Deleting neither seals nor opens anything, so this command is built without contact_command
  // and its check for an unlocked identity.
  registry.add(statement_command("db_remove_contact", {{"peerId", ArgType::String}},
                                 "DELETE FROM contacts WHERE peer_id = ?1",
                                 "remove contact failed: ", {"peerId"}));
}

}  // namespace tessaryn::db
