// The identity lifecycle through real tessaryn-cmd processes: setup, reset,
// unlock in a fresh process, the files on disk and their damaged forms,
// migration of the legacy key file, and rotation. Every setup or unlock costs
// one Argon2id run, so the cases share processes where they can.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/crypto/hex.hpp"
#include "core/crypto/primitives.hpp"
#include "core/identity/identity.hpp"
#include "tests/support/process.hpp"

using namespace tessaryn;
using namespace tessaryn::test;
namespace fs = std::filesystem;

namespace {

// Truncation matters when a shorter blob replaces a longer one: no old tail may stay behind. The
// stream is flushed and closed on return, so a running process sees the new content with its next
// command.
void write_bytes(const fs::path& path, const crypto::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, crypto::Bytes(text.begin(), text.end()));
}

// A file that cannot be opened reads as an empty vector, so a missing file shows up as a failed
// size or content check in the caller.
crypto::Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return crypto::Bytes(std::istreambuf_iterator<char>(in), {});
}

Json setup_args(const std::string& username, const std::string& password, const std::string& display = "Me") {
  return {{"username", username}, {"password", password}, {"displayName", display}};
}

// Asks the process each time instead of keeping a copy, so the answer follows setup, unlock,
// migration and rotation. An identity must be loaded, or the command answers "No identity loaded".
std::string public_key(CmdProcess& cmd) {
  return cmd.ok("get_identity_info")["public_key"].get<std::string>();
}

// The seed a username and password derive, as the legacy key file would hold it.
crypto::Bytes derived_seed(const std::string& username, const std::string& password) {
  // The username enters through the salt, here "tessaryn:" plus the name, so one password under
  // two names gives two unrelated seeds.
  auto seed = crypto::argon2id(password, crypto::bytes_of("tessaryn:" + username));
  return crypto::Bytes(seed->data(), seed->data() + seed->size());
}

// The seed must hold at least 32 bytes, since the span takes them from the data pointer without
// looking at the vector's size. The result is in the same text form as public_key(), so the two
// can be compared directly.
std::string peer_id_of_seed(const crypto::Bytes& seed) {
  return Identity::from_seed(crypto::Seed32::copy_of(std::span<const uint8_t, 32>(seed.data(), 32)))
      .peer_id();
}

}  // namespace

TEST(IdentityLifecycle, SameCredentialsGiveTheSameIdentityAndTheUsernameIsTakenAsGiven) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  CmdProcess cmd(data);
  EXPECT_EQ(cmd.ok("has_identity"), false);

  cmd.ok("setup_identity", setup_args("alice", "hunter2"));
  const std::string first = public_key(cmd);
  // An Ed25519 public key has 32 bytes, which makes 64 hex digits. The next check also rules out
  // upper case.
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  const Json info = cmd.ok("get_identity_info");
  // The fingerprint is the tail of the key: substr(58) of 64 digits leaves the last 6. Comparing
  // the printed text also catches a field too many.
  EXPECT_EQ(info.dump(),
            Json({{"public_key", first}, {"fingerprint", first.substr(58)}, {"display_name", "Me"}}).dump());
  EXPECT_EQ(read_bytes(data / "identity.verifier").size(), 64u);
  // The whole content is compared, so a newline or padding after the five letters would fail.
  EXPECT_EQ(read_bytes(data / "username.txt"), crypto::Bytes({'a', 'l', 'i', 'c', 'e'}));

  // Reset has to clear both sides: the identity loaded in the process and the files that
  // has_identity goes by.
  cmd.ok("reset_identity");
  EXPECT_EQ(cmd.ok("is_unlocked"), false);
  EXPECT_EQ(cmd.ok("has_identity"), false);
  EXPECT_EQ(cmd.err("get_identity_info"), "No identity loaded");
  for (const char* name : {"username.txt", "identity.verifier", "display_name.txt"})
    EXPECT_FALSE(fs::exists(data / name));

  // The files are gone by now, so an equal key can only come from the credentials themselves.
  cmd.ok("setup_identity", setup_args("alice", "hunter2"));
  EXPECT_EQ(public_key(cmd), first);

  // insert().second is false for a key already in the set, so the loop compares each new key with
  // all earlier ones, not just with the first. Case and surrounding spaces must each change the
  // identity.
  std::set<std::string> keys{first};
  for (const char* other : {"Alice", " alice", "alice ", "bob"}) {
    cmd.ok("setup_identity", setup_args(other, "hunter2"));
    EXPECT_TRUE(keys.insert(public_key(cmd)).second) << "'" << other << "'";
  }
  // Setup stored the name exactly as given, spaces included.
  EXPECT_EQ(read_bytes(data / "username.txt"), crypto::Bytes({'b', 'o', 'b'}));
  EXPECT_EQ(cmd.finish(), 0);
}

TEST(IdentityLifecycle, UnlockInAFreshProcessChecksPasswordUsernameAndVerifier) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  // Declared outside the block because the key from the first process is compared with what the
  // second one unlocks.
  std::string peer_id;
  {
    CmdProcess cmd(data);
    cmd.ok("setup_identity", setup_args("alice", "hunter2", "Alice A.\n"));
    peer_id = public_key(cmd);
    // The first process ends before the second opens the same directory, so whatever the second
    // knows comes from disk.
    cmd.finish();
  }
  CmdProcess cmd(data);
  // The files prove that an identity exists, but its secret is not loaded until a password is
  // given.
  EXPECT_EQ(cmd.ok("is_unlocked"), false);
  EXPECT_EQ(cmd.ok("has_identity"), true);
  EXPECT_EQ(cmd.ok("has_stored_username"), true);
  EXPECT_EQ(cmd.ok("needs_migration"), false);
  EXPECT_EQ(cmd.err("get_x25519_public_key"), "No identity loaded");
  // The password given here is the right one, so the refusal comes from the locked state alone.
  EXPECT_EQ(cmd.err("rotate_identity",
                    {{"currentPassword", "hunter2"}, {"newUsername", "x"}, {"newPassword", "y"}}),
            "Not unlocked");

  // A null username counts as none given, and the stored "alice" is used. Only the password is
  // wrong here.
  EXPECT_EQ(cmd.err("unlock_identity", {{"password", "hunter3"}, {"username", nullptr}}), "Wrong password");
  EXPECT_EQ(cmd.ok("is_unlocked"), false);
  // Another name derives another identity, which the verifier refuses first.
  EXPECT_EQ(cmd.err("unlock_identity", {{"password", "hunter2"}, {"username", "Alice"}}), "Wrong password");
  EXPECT_EQ(cmd.ok("is_unlocked"), false);

  // Without a username the name comes from username.txt. The two refused attempts before must not
  // have changed any file this needs.
  cmd.ok("unlock_identity", {{"password", "hunter2"}});
  EXPECT_EQ(cmd.ok("is_unlocked"), true);
  const Json info = cmd.ok("get_identity_info");
  EXPECT_EQ(info["public_key"], peer_id);
  EXPECT_EQ(info["display_name"], "Alice A.\n");  // stored and returned as written

  // An empty name and a missing one are different answers: the empty string stays "", while a
  // removed file gives null. The name is looked up on disk for each query, so the removal shows
  // without a restart.
  cmd.ok("update_display_name", {{"displayName", ""}});
  EXPECT_EQ(cmd.ok("get_identity_info")["display_name"], "");
  fs::remove(data / "display_name.txt");
  EXPECT_EQ(cmd.ok("get_identity_info")["display_name"], nullptr);

  // A verifier with surrounding whitespace still matches.
  const crypto::Bytes verifier = read_bytes(data / "identity.verifier");
  // The 64 stored characters become 67 bytes: two spaces in front and a newline behind.
  write_text(data / "identity.verifier", "  " + std::string(verifier.begin(), verifier.end()) + "\n");
  cmd.ok("unlock_identity", {{"password", "hunter2"}, {"username", "alice"}});

  // The process is still unlocked at this point, yet unlock reads the verifier again and passes on
  // the system's error text.
  fs::remove(data / "identity.verifier");
  EXPECT_EQ(cmd.err("unlock_identity", {{"password", "hunter2"}}), "No such file or directory");
  EXPECT_EQ(cmd.finish(), 0);
}

TEST(IdentityLifecycle, BlankUsernameFileCountsAsNoUsername) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  fs::create_directories(data);
  // Trimmed, this content is empty, so the file exists but gives no name to derive a key from.
  write_text(data / "username.txt", "   \n");
  CmdProcess cmd(data);
  EXPECT_EQ(cmd.ok("has_stored_username"), false);
  EXPECT_EQ(cmd.ok("has_identity"), false);
  EXPECT_EQ(cmd.err("unlock_identity", {{"password", "pw"}}), "No identity found");
  // A legacy key alone is for migration, not unlock.
  write_bytes(data / "identity.key", crypto::Bytes(32, 7));
  // The running process notices the new file, so these answers come from the directory and not
  // from a state read at start.
  EXPECT_EQ(cmd.ok("has_identity"), true);
  EXPECT_EQ(cmd.ok("needs_migration"), true);
  EXPECT_EQ(cmd.err("unlock_identity", {{"password", "pw"}}), "No identity found");
  EXPECT_EQ(cmd.finish(), 0);
}

TEST(IdentityLifecycle, MigrationWritesAKeyFileThatUnlocksAndRefusesDamage) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  fs::create_directories(data);
  const crypto::Bytes seed(32, 0x42);
  CmdProcess cmd(data);

  // One byte short of a seed. The refused file must stay in place, because it may be the only copy
  // of the key.
  write_bytes(data / "identity.key", crypto::Bytes(31, 1));
  EXPECT_EQ(cmd.err("migrate_identity", {{"password", "pw"}}), "old key file has invalid length");
  EXPECT_EQ(fs::file_size(data / "identity.key"), 31u);

  write_bytes(data / "identity.key", seed);
  cmd.ok("migrate_identity", {{"password", "pw"}, {"username", nullptr}});
  EXPECT_FALSE(fs::exists(data / "identity.key"));
  EXPECT_EQ(public_key(cmd), peer_id_of_seed(seed));
  const crypto::Bytes blob = read_bytes(data / "identity.key.enc");
  // 16 bytes of salt, 12 of nonce, 32 of encrypted seed and 16 of tag make 76. The assertion also
  // guards the index 75 used below.
  ASSERT_EQ(blob.size(), 76u);
  EXPECT_EQ(cmd.ok("has_identity"), true);
  EXPECT_EQ(cmd.ok("needs_migration"), false);
  EXPECT_EQ(cmd.ok("has_stored_username"), false);
  EXPECT_EQ(cmd.err("migrate_identity", {{"password", "pw"}}).empty(), false);  // nothing left to migrate

  // Damage in the salt, the nonce, the ciphertext and the tag.
  for (std::size_t at : {0u, 20u, 40u, 75u}) {
    // Each round starts from the intact blob, so exactly one bit is wrong at a time and every
    // region is tested by itself.
    crypto::Bytes flipped = blob;
    flipped[at] ^= 0x01;
    write_bytes(data / "identity.key.enc", flipped);
    EXPECT_EQ(cmd.err("unlock_identity", {{"password", "pw"}}), "wrong password or corrupted key file") << at;
  }
  // 28 bytes are salt and nonce with nothing after them: long enough for the length check, but
  // decryption fails. 20 bytes end inside the nonce and are refused for their length.
  write_bytes(data / "identity.key.enc", crypto::Bytes(blob.begin(), blob.begin() + 28));
  EXPECT_EQ(cmd.err("unlock_identity", {{"password", "pw"}}), "wrong password or corrupted key file");
  write_bytes(data / "identity.key.enc", crypto::Bytes(blob.begin(), blob.begin() + 20));
  EXPECT_EQ(cmd.err("unlock_identity", {{"password", "pw"}}), "encrypted key blob too short");

  write_bytes(data / "identity.key.enc", blob);
  // Migration left the identity loaded, so without this reset is_unlocked would still be true
  // after the wrong password below. The blob is written again afterwards so that unlock has a file
  // to read.
  cmd.ok("reset_identity");
  write_bytes(data / "identity.key.enc", blob);
  EXPECT_EQ(cmd.err("unlock_identity", {{"password", "wrong"}}), "wrong password or corrupted key file");
  EXPECT_EQ(cmd.ok("is_unlocked"), false);
  // A username that does not reproduce the key is ignored.
  cmd.ok("unlock_identity", {{"password", "pw"}, {"username", "carol"}});
  EXPECT_EQ(public_key(cmd), peer_id_of_seed(seed));
  // The key file must survive, since "carol" and "pw" derive a different seed and could not bring
  // this key back.
  EXPECT_TRUE(fs::exists(data / "identity.key.enc"));
  EXPECT_FALSE(fs::exists(data / "username.txt"));
  EXPECT_EQ(cmd.finish(), 0);
}

TEST(IdentityLifecycle, AMatchingUsernameTurnsAKeyFileIdentityIntoADerivedOne) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  fs::create_directories(data);
  // A legacy key that "carol" and "pw" would also derive, so the key file becomes redundant once
  // the name is known.
  const crypto::Bytes seed = derived_seed("carol", "pw");
  CmdProcess cmd(data);

  // Migration with the matching name goes straight to the derived form.
  write_bytes(data / "identity.key", seed);
  cmd.ok("migrate_identity", {{"password", "pw"}, {"username", "carol"}});
  EXPECT_EQ(public_key(cmd), peer_id_of_seed(seed));
  EXPECT_FALSE(fs::exists(data / "identity.key.enc"));
  EXPECT_EQ(cmd.ok("has_stored_username"), true);

  // Unlock of a key file with the matching name does the same.
  cmd.ok("reset_identity");
  write_bytes(data / "identity.key", seed);
  cmd.ok("migrate_identity", {{"password", "pw"}});
  // Without this file the check after the unlock that it is gone would prove nothing.
  ASSERT_TRUE(fs::exists(data / "identity.key.enc"));
  cmd.ok("unlock_identity", {{"password", "pw"}, {"username", "carol"}});
  EXPECT_FALSE(fs::exists(data / "identity.key.enc"));
  EXPECT_EQ(read_bytes(data / "username.txt"), crypto::Bytes({'c', 'a', 'r', 'o', 'l'}));
  // Only the way the key is stored has changed, not the identity.
  EXPECT_EQ(public_key(cmd), peer_id_of_seed(seed));
  EXPECT_EQ(cmd.finish(), 0);
}

TEST(IdentityLifecycle, RotationIsSignedByTheOldKeyAndKeepsTheDisplayName) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  std::string new_key;
  {
    CmdProcess cmd(data);
    cmd.ok("setup_identity", setup_args("alice", "pw1", "Alice"));
    const std::string old_key = public_key(cmd);
    EXPECT_EQ(cmd.err("rotate_identity",
                      {{"currentPassword", "nope"}, {"newUsername", "bob"}, {"newPassword", "pw2"}}),
              "Wrong password");
    // A refused rotation leaves the old identity loaded.
    EXPECT_EQ(public_key(cmd), old_key);

    const Json rotated = cmd.ok("rotate_identity",
                                {{"currentPassword", "pw1"}, {"newUsername", "bob"}, {"newPassword", "pw2"}});
    // This holds only if fields keep the order they were added in: sorted by name, new_public_key
    // would come first.
    EXPECT_EQ(rotated.begin().key(), "old_public_key");
    EXPECT_EQ(rotated["old_public_key"], old_key);
    new_key = rotated["new_public_key"].get<std::string>();
    EXPECT_NE(new_key, old_key);
    // An Ed25519 signature has 64 bytes, so 128 hex digits.
    EXPECT_EQ(rotated["signature"].get<std::string>().size(), 128u);
    EXPECT_EQ(public_key(cmd), new_key);
    EXPECT_EQ(cmd.ok("get_identity_info")["display_name"], "Alice");
    // The command serves as a plain signature check here, with the new public key in the place of
    // the X25519 key. The same signature must fail under the new key, which shows that the old one
    // signed.
    EXPECT_EQ(cmd.ok("verify_key_exchange", {{"senderEd25519PubHex", old_key},
                                             {"x25519PublicHex", new_key},
                                             {"signatureHex", rotated["signature"]}}),
              true);
    EXPECT_EQ(cmd.ok("verify_key_exchange", {{"senderEd25519PubHex", new_key},
                                             {"x25519PublicHex", new_key},
                                             {"signatureHex", rotated["signature"]}}),
              false);
    cmd.finish();
  }
  CmdProcess cmd(data);
  // No username is passed, so this works only if rotation replaced the stored name as well as the
  // verifier.
  cmd.ok("unlock_identity", {{"password", "pw2"}});
  EXPECT_EQ(public_key(cmd), new_key);
  EXPECT_EQ(cmd.finish(), 0);
}
