// The eleven identity commands. Setup, unlock and migration derive keys and
// write files before taking the identity lock and hold it only to store the
// result; rotation holds it throughout so nobody sees a half-done rotation.
#include "core/identity/identity_commands.hpp"

#include <optional>

#include "core/app/command_args.hpp"
#include "core/crypto/hex.hpp"
#include "core/identity/credential.hpp"
#include "core/identity/identity_files.hpp"
#include "core/identity/key_file.hpp"

namespace tessaryn::identity {
namespace {

// Keeps an absent argument apart from an empty one: with nullopt, unlock_derived falls back to the
// stored name, while an empty string would itself be used as the name.
std::optional<std::string> optional_text_arg(const Json& args, std::string_view key) {
  const Json* value = present_arg(args, key);
  if (!value) return std::nullopt;
  return value->get<std::string>();
}

// Replaces (and so wipes) whatever identity the state holds.
Result<Json> store(Core& core, Identity identity) {
  // The double dereference goes through the Result and then the lock to the optional identity, so
  // assigning there replaces the value while the lock is held.
  auto held = core.identity.lock();
  if (!held) return std::move(held).take_error();
  **held = std::move(identity);
  return Json(nullptr);
}

// Writes the files of a username-derived identity.
Result<void> write_username_identity(std::string_view username, const Identity& identity) {
  // The two files belong together: unlock_derived derives a key from the name and compares it with
  // the verifier, so a name stored with another identity's verifier can't be unlocked.
  if (auto written = write_file(kUsernameFile, username); !written) return written;
  return write_file(kVerifierFile, verifier_of(identity));
}

// Makes a key-file identity username-derived when the username gives the same
// key; any other username is ignored.
Result<void> adopt_username_if_matching(std::string_view username, std::string_view password,
                                        const Identity& identity) {
  // Runs a full Argon2id derivation just to learn the public key the username would give. Failing
  // to derive is an error, but a different key is not: the function then succeeds without touching
  // a file.
  auto derived = derive_identity(username, password);
  if (!derived) return std::move(derived).take_error();
  if (derived->public_key() != identity.public_key()) return {};
  // Both username files are written before the key file is removed, so an error here returns while
  // the key file is still in place.
  if (auto written = write_username_identity(username, identity); !written) return written;
  (void)remove_file(kKeyFile);  // the username now reproduces the key; a leftover file is harmless
  return {};
}

Result<Json> setup_identity(Core& core, const Json& args) {
  const std::string username = text_arg(args, "username");
  // The salt contains the username exactly as typed, so the same password under "bob" and "Bob"
  // gives two unrelated identities.
  auto identity = derive_identity(username, text_arg(args, "password"));
  if (!identity) return std::move(identity).take_error();
  if (auto w = write_username_identity(username, *identity); !w) return std::move(w).take_error();
  if (auto w = write_file(kDisplayNameFile, text_arg(args, "displayName")); !w)
    return std::move(w).take_error();
  // Reached only after all three files are written; an earlier failure leaves the identity in
  // memory as it was.
  return store(core, std::move(*identity));
}

Result<Identity> unlock_derived(const std::string& stored, const std::optional<std::string>& username,
                                const std::string& password) {
  // A username given by the caller replaces the stored one in the salt. The verifier check below
  // therefore tests name and password together, not the password alone.
  auto identity = derive_identity(username.value_or(stored), password);
  if (!identity) return identity;
  auto verifier = read_file(kVerifierFile);
  if (!verifier) return std::move(verifier).take_error();
  // The file content is copied into a string because trimmed returns a view, which needs this text
  // to stay alive through the comparison. Trimming lets a verifier with a trailing newline still
  // match.
  const std::string stored_verifier(verifier->begin(), verifier->end());
  if (trimmed(stored_verifier) != verifier_of(*identity)) return fail("Wrong password");
  if (username && *username != stored) return fail("Wrong username");
  return identity;
}

Result<Identity> unlock_key_file(const std::optional<std::string>& username, const std::string& password) {
  auto blob = read_file(kKeyFile);
  if (!blob) return prefixed("failed to read key file: ", blob);
  // The password is tested by the decryption itself, so no verifier file is read for this form.
  auto identity = open_key_file(*blob, password);
  // A failed opening and a missing username both end here: the first returns its error, the second
  // the opened identity with the key file left as the only stored form.
  if (!identity || !username) return identity;
  if (auto adopted = adopt_username_if_matching(*username, password, *identity); !adopted) {
    return std::move(adopted).take_error();
  }
  return identity;
}

Result<Json> unlock_identity(Core& core, const Json& args) {
  const std::string password = text_arg(args, "password");
  const auto username = optional_text_arg(args, "username");
  // This error stands when neither branch below runs. A lone legacy key file leads here too:
  // has_identity reports true for it, but migrate_identity has to convert it before it can be
  // unlocked.
  Result<Identity> identity = fail("No identity found");
  // The username form is tried first. A key file left over from adopt_username_if_matching is
  // therefore not consulted once a username is stored.
  if (auto stored = stored_username()) {
    identity = unlock_derived(*stored, username, password);
  } else if (file_exists(kKeyFile)) {
    identity = unlock_key_file(username, password);
  }
  if (!identity) return std::move(identity).take_error();
  return store(core, std::move(*identity));
}

Result<Json> migrate_identity(Core& core, const Json& args) {
  const std::string password = text_arg(args, "password");
  auto old_key = read_file(kLegacyKeyFile);
  if (!old_key) return prefixed("failed to read old key: ", old_key);
  // The length must be exact because the span below takes 32 bytes unchecked. A seed saved with a
  // trailing newline, 33 bytes, is refused rather than cut.
  if (old_key->size() != crypto::Seed32::size()) return fail("old key file has invalid length");
  const Identity identity =
      Identity::from_seed(crypto::Seed32::copy_of(std::span<const std::uint8_t, 32>(old_key->data(), 32)));
  // The seed now lives in the identity, so the plain bytes read from disk are overwritten before
  // the slow key derivation starts.
  sodium_memzero(old_key->data(), old_key->size());
  auto blob = seal_key_file(identity, password);
  if (!blob) return std::move(blob).take_error();
  // The encrypted copy has to be on disk before the legacy file is removed, as the seed would
  // otherwise be stored nowhere if the write failed. If only the removal fails, both files remain
  // and needs_migration reports false.
  if (auto w = write_file(kKeyFile, *blob); !w) return std::move(w).take_error();
  if (auto removed = remove_file(kLegacyKeyFile); !removed)
    return prefixed("failed to remove old key file: ", removed);
  // Runs after the key file exists, because a matching username removes that file again and leaves
  // the username form in its place.
  if (auto username = optional_text_arg(args, "username")) {
    if (auto adopted = adopt_username_if_matching(*username, password, identity); !adopted) {
      return std::move(adopted).take_error();
    }
  }
  return store(core, identity);
}

// The current password must reproduce the unlocked identity (username form)
// or open the key file (stored-key form).
Result<void> check_current_password(const Identity& current, const std::string& password) {
  // Looks for the stored forms in the same order as unlock_identity, so the password is checked
  // against the form that an unlock would use.
  if (auto stored = stored_username()) {
    auto derived = derive_identity(*stored, password);
    if (!derived) return std::move(derived).take_error();
    // Compares with the identity in memory, so the verifier file plays no part here.
    if (derived->public_key() != current.public_key()) return fail("Wrong password");
    return {};
  }
  if (!file_exists(kKeyFile)) return fail("No identity to rotate");
  auto blob = read_file(kKeyFile);
  if (!blob) return prefixed("failed to read key file: ", blob);
  auto opened = open_key_file(*blob, password);
  if (!opened) return std::move(opened).take_error();
  return {};
}

Result<Json> rotate_identity(Core& core, const Json& args) {
  auto held = core.identity.lock();
  if (!held) return std::move(held).take_error();
  // A reference to the locked value, not a copy: the assignment near the end changes the shared
  // state directly.
  std::optional<Identity>& state = **held;
  if (!state) return fail("Not unlocked");
  // Refers into state, so everything needed from the old identity, its signature and peer ID, must
  // be taken before state is overwritten.
  const Identity& current = *state;
  // Needs the password again although the identity is already unlocked; nothing is derived or
  // written for the new identity until this passes.
  if (auto checked = check_current_password(current, text_arg(args, "currentPassword")); !checked) {
    return std::move(checked).take_error();
  }
  const std::string new_username = text_arg(args, "newUsername");
  auto next = derive_identity(new_username, text_arg(args, "newPassword"));
  if (!next) return std::move(next).take_error();
  // The old key signs the raw 32 bytes of the new public key, so whoever knows the old public key
  // can verify that its holder named the successor.
  const crypto::Signature64 signature = current.sign(next->public_key());
  if (auto w = write_username_identity(new_username, *next); !w) return std::move(w).take_error();
  // A rotated identity is always username-derived, and the key file holds the old seed, so it no
  // longer describes the current identity.
  if (file_exists(kKeyFile)) (void)remove_file(kKeyFile);
  Json result = Json::object();
  result["old_public_key"] = current.peer_id();
  result["new_public_key"] = next->peer_id();
  // The 64 signature bytes become 128 hexadecimal characters.
  result["signature"] = crypto::to_hex(signature);
  // Still under the same lock: nothing can run between writing the files and
  // switching to the new identity.
  state = std::move(*next);
  return result;
}

Result<Json> get_identity_info(Core& core, const Json&) {
  auto held = core.identity.lock();
  if (!held) return std::move(held).take_error();
  const std::optional<Identity>& identity = **held;
  if (!identity) return fail("No identity loaded");
  const std::string peer_id = identity->peer_id();
  Json info = Json::object();
  info["public_key"] = peer_id;
  // The last 6 of the 64 hexadecimal characters, positions 58 to 63, which stand for the final
  // three bytes of the key.
  info["fingerprint"] = peer_id.substr(peer_id.size() - 6);
  const auto display_name = stored_display_name();
  // An unreadable display name file gives JSON null, while an empty file gives an empty string.
  info["display_name"] = display_name ? Json(*display_name) : Json(nullptr);
  return info;
}

Result<Json> reset_identity(Core& core, const Json&) {
  // An identity uses only some of these five files, so a failed removal doesn't stop the others
  // from being tried.
  for (std::string_view name : {kUsernameFile, kVerifierFile, kKeyFile, kLegacyKeyFile, kDisplayNameFile}) {
    (void)remove_file(name);
  }
  auto held = core.identity.lock();
  if (!held) return std::move(held).take_error();
  (**held).reset();
  return Json(nullptr);
}

Result<Json> is_unlocked(Core& core, const Json&) {
  auto held = core.identity.lock();
  if (!held) return std::move(held).take_error();
  // Looks only at memory: files on disk don't count until an unlock, setup or migration has stored
  // an identity.
  return Json((**held).has_value());
}

}  // namespace

void register_identity_commands(CommandRegistry& registry) {
  using enum ArgType;
  registry.add({"has_identity", {}, [](Core&, const Json&) -> Result<Json> {
                  // Any one of the three stored forms counts, including a legacy key file that
                  // still has to be migrated.
                  return Json(stored_username() || file_exists(kKeyFile) || file_exists(kLegacyKeyFile));
                }});
  registry.add({"has_stored_username", {}, [](Core&, const Json&) -> Result<Json> {
                  return Json(stored_username().has_value());
                }});
  registry.add({"needs_migration", {}, [](Core&, const Json&) -> Result<Json> {
                  // True only while the legacy file is the sole form. Once a key file or username
                  // exists, a leftover legacy file no longer asks for migration.
                  return Json(file_exists(kLegacyKeyFile) && !file_exists(kKeyFile) && !stored_username());
                }});
  registry.add({"is_unlocked", {}, is_unlocked});
  registry.add({"setup_identity",
                {{"username", String}, {"password", String}, {"displayName", String}},
                setup_identity});
  // The third value, true, marks username as optional, which is why the handler reads it through
  // optional_text_arg instead of text_arg.
  registry.add({"unlock_identity", {{"password", String}, {"username", String, true}}, unlock_identity});
  registry.add({"migrate_identity", {{"password", String}, {"username", String, true}}, migrate_identity});
  registry.add({"rotate_identity",
                {{"currentPassword", String}, {"newUsername", String}, {"newPassword", String}},
                rotate_identity});
  registry.add({"get_identity_info", {}, get_identity_info});
  registry.add(
      {"update_display_name", {{"displayName", String}}, [](Core&, const Json& args) -> Result<Json> {
         // Writes only the file; get_identity_info reads it afresh on each call, so no state in
         // memory needs updating.
         if (auto w = write_file(kDisplayNameFile, text_arg(args, "displayName")); !w) {
           return std::move(w).take_error();
         }
         return Json(nullptr);
       }});
  registry.add({"reset_identity", {}, reset_identity});
}

}  // namespace tessaryn::identity
