// The envelope commands through real tessaryn-cmd processes: two identities
// exchanging direct messages, group and at-rest envelopes with their edge
// cases and the legacy rule, signatures over key material, and what a locked
// process refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>

#include "core/crypto/hex.hpp"
#include "core/crypto/primitives.hpp"
#include "core/crypto/sealed_box.hpp"
#include "tests/support/process.hpp"

using namespace tessaryn;
using namespace tessaryn::test;

namespace {

// Runs the envelope and signature commands in separate processes and checks their results and
// exact error texts. The fixture starts two peers once, and makePeer records each one's public
// keys, which the other side then passes as arguments through forPeer. Boxes made by one process
// are handed to the other as hex, so only the arguments and each process's own identity decide
// whether they open. The last test uses its own process instead, because it has to start without
// an identity and reset it later.
struct Peer {
  std::unique_ptr<CmdProcess> cmd;
  std::string peer_id;
  std::string agreement_key;
};

// std::toupper is undefined for negative values, so each char is cast to unsigned char first.
// Digits pass unchanged.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An empty string passes too, so the callers check the length as well.
bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Two unlocked identities, each in its own process and data directory; set
// up once for the whole suite since every setup costs an Argon2id run.
class CryptoCommands : public ::testing::Test {
 protected:
  // The folder must exist before the peers, since makePeer puts each data directory inside it.
  static void SetUpTestSuite() {
    tmp_ = new TempDir();
    a_ = new Peer(makePeer("alice"));
    b_ = new Peer(makePeer("bob"));
  }
  // Both processes are finished before the folder holding their data is removed.
  static void TearDownTestSuite() {
    a_->cmd->finish();
    b_->cmd->finish();
    delete a_;
    delete b_;
    delete tmp_;
  }

  // The keys can be read only after setup_identity, as a process without an identity refuses both
  // queries. The peer ID is the Ed25519 public key in hex, the agreement key the X25519 one.
  static Peer makePeer(const std::string& name) {
    Peer peer{std::make_unique<CmdProcess>(tmp_->path() / name), "", ""};
    peer.cmd->ok("setup_identity", {{"username", name}, {"password", "pw"}, {"displayName", name}});
    peer.peer_id = peer.cmd->ok("get_identity_info")["public_key"].get<std::string>();
    peer.agreement_key = peer.cmd->ok("get_x25519_public_key").get<std::string>();
    return peer;
  }

  // The peer given is always the other party of the process being called, for encrypting as well
  // as decrypting. key names the argument that carries the value, plaintext or ciphertextHex.
  static Json forPeer(const Peer& to, const std::string& key, const std::string& value) {
    return {{"remoteX25519PublicHex", to.agreement_key}, {"remotePeerId", to.peer_id}, {key, value}};
  }

  // Shared by all tests of the suite, so none of them may reset an identity.
  static TempDir* tmp_;
  static Peer* a_;
  static Peer* b_;
};

TempDir* CryptoCommands::tmp_ = nullptr;
Peer* CryptoCommands::a_ = nullptr;
Peer* CryptoCommands::b_ = nullptr;

}  // namespace

TEST_F(CryptoCommands, DirectMessagesOpenOnTheOtherSideOnly) {
  CmdProcess& a = *a_->cmd;
  CmdProcess& b = *b_->cmd;
  EXPECT_EQ(a_->agreement_key.size(), 64u);
  EXPECT_TRUE(is_lower_hex(a_->agreement_key));

  const std::string text(200, 'x');
  const std::string box1 = a.ok("encrypt_for_peer", forPeer(*b_, "plaintext", text)).get<std::string>();
  const std::string box2 = a.ok("encrypt_for_peer", forPeer(*b_, "plaintext", text)).get<std::string>();
  // The same text for the same peer still gives another box, because each gets a fresh nonce.
  EXPECT_NE(box1, box2);
  // A box adds 28 bytes to the text, and hex doubles the length: 2 * (28 + 200) = 456 characters.
  EXPECT_EQ(box1.size(), 2 * (28 + text.size()));
  EXPECT_EQ(box2.size(), box1.size());
  EXPECT_TRUE(is_lower_hex(box1));
  EXPECT_EQ(b.ok("decrypt_from_peer", forPeer(*a_, "ciphertextHex", box1)), text);
  EXPECT_EQ(b.ok("decrypt_from_peer", forPeer(*a_, "ciphertextHex", upper(box2))), text);  // either case

  const std::string unicode = "gr\xc3\xbc\xc3\x9f dich \xf0\x9f\x91\x8b";
  const std::string box3 = b.ok("encrypt_for_peer", forPeer(*a_, "plaintext", unicode)).get<std::string>();
  EXPECT_EQ(a.ok("decrypt_from_peer", forPeer(*b_, "ciphertextHex", box3)), unicode);
  // Each side's own encryption for the other opens on its own side too: one key per pair.
  EXPECT_EQ(a.ok("decrypt_from_peer", forPeer(*b_, "ciphertextHex", box1)), text);

  Json upper_id = forPeer(*a_, "ciphertextHex", box1);
  // The peer ID takes part in the encryption as text, so changing only its letter case keeps the
  // box from opening. Hex inputs such as the key below are decoded first and do not have this
  // limit.
  upper_id["remotePeerId"] = upper(a_->peer_id);
  EXPECT_TRUE(starts_with(b.err("decrypt_from_peer", upper_id), "decrypt failed: "));
  // The remote agreement key accepts upper case, as every hex input does.
  Json upper_key = forPeer(*a_, "ciphertextHex", box1);
  upper_key["remoteX25519PublicHex"] = upper(a_->agreement_key);
  EXPECT_EQ(b.ok("decrypt_from_peer", upper_key), text);
}

TEST_F(CryptoCommands, DirectMessageArgumentsAreChecked) {
  CmdProcess& a = *a_->cmd;
  struct Case {
    std::string remote_key;
    std::string ciphertext;
    std::string error;
  };
  const std::string box = a.ok("encrypt_for_peer", forPeer(*b_, "plaintext", "hi")).get<std::string>();
  // Each row spoils one argument. Hex is decoded before the length is checked, so dropping one
  // digit reports an odd number of digits, while dropping two leaves 31 bytes and reports the
  // size. A ciphertext of 22 digits is 11 bytes, one short of the 12-byte nonce. Positions in the
  // messages count hex digits, not bytes, hence 24 for the replaced digit.
  const Case cases[] = {
      {b_->agreement_key.substr(2), box, "remote public key must be 32 bytes"},
      {"", box, "remote public key must be 32 bytes"},
      {b_->agreement_key.substr(1), box, "invalid remote public key hex: Odd number of digits"},
      {"zz" + b_->agreement_key.substr(2), box,
       "invalid remote public key hex: Invalid character 'z' at position 0"},
      {std::string(64, '0'), box, "invalid remote public key: point of small order"},
      {b_->agreement_key, box.substr(0, 22), "ciphertext too short (missing nonce)"},
      {b_->agreement_key, box + "0", "invalid ciphertext hex: Odd number of digits"},
      {b_->agreement_key, box.substr(0, 24) + "q" + box.substr(25),
       "invalid ciphertext hex: Invalid character 'q' at position 24"},
  };
  for (const Case& c : cases) {
    Json args = {{"remoteX25519PublicHex", c.remote_key},
                 {"remotePeerId", b_->peer_id},
                 {"ciphertextHex", c.ciphertext}};
    EXPECT_EQ(a.err("decrypt_from_peer", args), c.error) << c.error;
  }
  // A tampered box is refused, never partly returned.
  std::string tampered = box;
  // Digit 30 belongs to byte 15, which lies past the 12-byte nonce. The choice between 0 and 1
  // makes sure the digit really changes.
  tampered[30] = tampered[30] == '0' ? '1' : '0';
  EXPECT_TRUE(
      starts_with(a.err("decrypt_from_peer", forPeer(*b_, "ciphertextHex", tampered)), "decrypt failed: "));
}

TEST_F(CryptoCommands, GroupEnvelopesNeedOnlyTheKey) {
  CmdProcess& a = *a_->cmd;
  const std::string key = a.ok("generate_group_key").get<std::string>();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_TRUE(is_lower_hex(key));
  EXPECT_NE(a.ok("generate_group_key"), key);

  const std::string box =
      a.ok("encrypt_group_message", {{"keyHex", key}, {"plaintext", "hello group"}}).get<std::string>();
  // "hello group" has 11 bytes, so the box takes 78 hex digits.
  EXPECT_EQ(box.size(), 2 * (28 + 11));
  // The other process opens the box with nothing but the key from its arguments; no identity of
  // the sender is involved.
  EXPECT_EQ(b_->cmd->ok("decrypt_group_message", {{"keyHex", upper(key)}, {"ciphertextHex", box}}),
            "hello group");

  // The same order of checks holds here: 22 digits are too short for a nonce, and a key two digits
  // short has 31 bytes.
  const std::pair<Json, std::string> cases[] = {
      {{{"keyHex", key}, {"ciphertextHex", std::string(22, '0')}}, "ciphertext too short (missing nonce)"},
      {{{"keyHex", key.substr(2)}, {"ciphertextHex", box}}, "key must be 32 bytes"},
      {{{"keyHex", "k" + key.substr(1)}, {"ciphertextHex", box}},
       "invalid key hex: Invalid character 'k' at position 0"},
      {{{"keyHex", key}, {"ciphertextHex", "abc"}}, "invalid ciphertext hex: Odd number of digits"},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(a.err("decrypt_group_message", args), error);
  // 24 digits are exactly 12 bytes, enough to pass the nonce check, but nothing is left to
  // authenticate, so the failure comes from decryption.
  EXPECT_TRUE(
      starts_with(a.err("decrypt_group_message", {{"keyHex", key}, {"ciphertextHex", std::string(24, '0')}}),
                  "decrypt failed: "));
  EXPECT_EQ(a.err("encrypt_group_message", {{"keyHex", key + "00"}, {"plaintext", "x"}}),
            "key must be 32 bytes");

  // Bytes that are not UTF-8, sealed under the group key by someone else.
  const auto raw = crypto::from_hex(key).value();
  // The command takes only text as plaintext, so the box is sealed directly with the library to
  // get these bytes inside.
  const auto sealed = crypto::seal(crypto::Key32::copy_of(std::span<const uint8_t, 32>(raw.data(), 32)),
                                   std::vector<uint8_t>{0x61, 0xc3});
  // 0x61 is a complete character, while 0xc3 starts a two-byte sequence that has no second byte,
  // hence index 1. The box opens correctly; only the text check refuses it.
  EXPECT_EQ(a.err("decrypt_group_message", {{"keyHex", key}, {"ciphertextHex", crypto::to_hex(*sealed)}}),
            "decrypted data is not valid UTF-8: incomplete utf-8 byte sequence from index 1");
}

TEST_F(CryptoCommands, AtRestEnvelopesAndTheLegacyClearKeyRule) {
  CmdProcess& a = *a_->cmd;
  const std::string empty_box = a.ok("encrypt_at_rest", {{"plaintextHex", ""}}).get<std::string>();
  // With no plaintext only the 28 bytes of overhead remain, 56 digits.
  EXPECT_EQ(empty_box.size(), 56u);
  EXPECT_EQ(a.ok("decrypt_at_rest", {{"ciphertextHex", empty_box}}), "");

  const std::string group_key = a.ok("generate_group_key").get<std::string>();
  const std::string sealed = a.ok("encrypt_at_rest", {{"plaintextHex", upper(group_key)}}).get<std::string>();
  // The hex is decoded before sealing, so the upper-case input comes back in lower case.
  EXPECT_EQ(a.ok("decrypt_at_rest", {{"ciphertextHex", sealed}}), group_key);
  // Another identity's at-rest key does not open it.
  EXPECT_TRUE(starts_with(b_->cmd->err("decrypt_at_rest", {{"ciphertextHex", sealed}}), "decrypt failed: "));

  // A key stored in the clear comes back unchanged, letter case included.
  EXPECT_EQ(a.ok("decrypt_at_rest", {{"ciphertextHex", group_key}}), group_key);
  EXPECT_EQ(a.ok("decrypt_at_rest", {{"ciphertextHex", upper(group_key)}}), upper(group_key));
  // The rule for clear keys applies to exactly 64 digits. With 62 or 66 the input is treated as a
  // box, is long enough to hold a nonce, and fails to decrypt.
  EXPECT_TRUE(
      starts_with(a.err("decrypt_at_rest", {{"ciphertextHex", group_key.substr(2)}}), "decrypt failed: "));
  EXPECT_TRUE(
      starts_with(a.err("decrypt_at_rest", {{"ciphertextHex", group_key + "ab"}}), "decrypt failed: "));
  // A 64-character text still has to be valid hex before it is handed back as a clear key.
  EXPECT_EQ(a.err("decrypt_at_rest", {{"ciphertextHex", std::string(64, 'g')}}),
            "invalid ciphertext hex: Invalid character 'g' at position 0");
  EXPECT_EQ(a.err("decrypt_at_rest", {{"ciphertextHex", "0011"}}), "ciphertext too short (missing nonce)");
  EXPECT_EQ(a.err("encrypt_at_rest", {{"plaintextHex", "0"}}), "invalid plaintext hex: Odd number of digits");
}

TEST_F(CryptoCommands, SignaturesOverKeyMaterial) {
  CmdProcess& a = *a_->cmd;
  CmdProcess& b = *b_->cmd;
  const std::string empty_sig = a.ok("sign_key_exchange", {{"x25519PublicHex", ""}}).get<std::string>();
  // A signature is 64 bytes whatever the message length, even for an empty one.
  EXPECT_EQ(empty_sig.size(), 128u);
  EXPECT_TRUE(is_lower_hex(empty_sig));
  // Uses request rather than ok or err, so the caller can look at either the result or the error
  // in the reply.
  const auto verify = [&](const std::string& signer, const std::string& message,
                          const std::string& signature) {
    return b.request(
        "verify_key_exchange",
        {{"senderEd25519PubHex", signer}, {"x25519PublicHex", message}, {"signatureHex", signature}});
  };
  EXPECT_EQ(verify(a_->peer_id, "", empty_sig)["result"], true);

  // The signature covers the decoded bytes, not the hex text. That is why the signature made over
  // the upper-case form verifies against the lower-case key below.
  const std::string sig =
      a.ok("sign_key_exchange", {{"x25519PublicHex", upper(a_->agreement_key)}}).get<std::string>();
  EXPECT_EQ(verify(upper(a_->peer_id), a_->agreement_key, upper(sig))["result"], true);
  // A well-formed signature that does not match answers false. Errors are kept for arguments that
  // cannot be decoded, as in the table below.
  EXPECT_EQ(verify(a_->peer_id, b_->agreement_key, sig)["result"], false);
  EXPECT_EQ(verify(b_->peer_id, a_->agreement_key, sig)["result"], false);

  // Cutting two digits from the signature leaves 63 bytes, cutting one leaves an odd count. The
  // message has no fixed length, so only its hex form can be wrong.
  const std::pair<std::array<std::string, 3>, std::string> cases[] = {
      {{a_->peer_id, a_->agreement_key, sig.substr(2)}, "signature must be 64 bytes"},
      {{a_->peer_id, a_->agreement_key, sig.substr(1)}, "invalid signature hex: Odd number of digits"},
      {{a_->peer_id.substr(2), a_->agreement_key, sig}, "ed25519 public key must be 32 bytes"},
      {{"x" + a_->peer_id.substr(1), a_->agreement_key, sig},
       "invalid ed25519 public key hex: Invalid character 'x' at position 0"},
      {{a_->peer_id, "0", sig}, "invalid x25519 public key hex: Odd number of digits"},
      // y = 2 does not decode to a curve point.
      {{"02" + std::string(62, '0'), a_->agreement_key, sig},
       "invalid ed25519 public key: not a canonical point of the main subgroup"},
  };
  for (const auto& [args, error] : cases)
    EXPECT_EQ(verify(args[0], args[1], args[2])["error"], error) << error;
  EXPECT_EQ(a.err("sign_key_exchange", {{"x25519PublicHex", "0g"}}),
            "invalid x25519 public key hex: Invalid character 'g' at position 1");
}

TEST(CryptoCommandsLocked, IdentityCommandsNeedAnUnlockedIdentityAndOthersDoNot) {
  TempDir tmp;
  CmdProcess cmd(tmp / "data");
  const std::string key(64, 'a');
  // Some arguments are deliberately malformed, such as "zz": the missing identity must be reported
  // before arguments are parsed. The 64-digit text for decrypt_at_rest would count as a clear key
  // once unlocked, yet it is refused here too.
  const std::pair<std::string, Json> identity_commands[] = {
      {"get_x25519_public_key", Json::object()},
      {"encrypt_for_peer", {{"remoteX25519PublicHex", key}, {"remotePeerId", key}, {"plaintext", "x"}}},
      {"decrypt_from_peer", {{"remoteX25519PublicHex", key}, {"remotePeerId", key}, {"ciphertextHex", "zz"}}},
      {"sign_key_exchange", {{"x25519PublicHex", "zz"}}},
      {"encrypt_at_rest", {{"plaintextHex", ""}}},
      {"decrypt_at_rest", {{"ciphertextHex", key}}},
      {"get_identity_info", Json::object()},
  };
  const auto expect_locked = [&] {
    for (const auto& [name, args] : identity_commands)
      EXPECT_EQ(cmd.err(name, args), "No identity loaded") << name;
  };
  expect_locked();
  // Group commands work without an identity because the key comes with the call.
  const std::string group_key = cmd.ok("generate_group_key").get<std::string>();
  const Json box = cmd.ok("encrypt_group_message", {{"keyHex", group_key}, {"plaintext", "x"}});
  EXPECT_EQ(cmd.ok("decrypt_group_message", {{"keyHex", group_key}, {"ciphertextHex", box}}), "x");

  // Nothing is cached: after a reset the same commands are refused at once.
  cmd.ok("setup_identity", {{"username", "u"}, {"password", "p"}, {"displayName", "d"}});
  // Using the at-rest key once before the reset gives the process a chance to keep it, so the
  // second round of refusals would show a key that outlived its identity.
  cmd.ok("encrypt_at_rest", {{"plaintextHex", ""}});
  cmd.ok("reset_identity");
  expect_locked();
  // None of the refused commands ended the process; it still exits with 0.
  EXPECT_EQ(cmd.finish(), 0);
}
