// The ten cryptography commands. Those that need the identity hold its lock
// for their whole run and derive their key afresh each call, so a rotation or
// reset takes effect for the next call at once.
#include "core/crypto/crypto_commands.hpp"

#include <functional>
#include <optional>

#include "core/app/command_args.hpp"
#include "core/crypto/envelope_keys.hpp"
#include "core/crypto/hex.hpp"
#include "core/crypto/primitives.hpp"
#include "core/crypto/sealed_box.hpp"
#include "core/crypto/utf8.hpp"

namespace tessaryn::crypto {
namespace {

// A hexadecimal argument; the prefix names the argument in the error.
Result<Bytes> hex_arg(const Json& args, std::string_view key, const std::string& prefix) {
  auto bytes = from_hex(text_arg(args, key));
  if (!bytes) return prefixed(prefix, bytes);
  return bytes;
}

// Decodes a hexadecimal argument that must give exactly N bytes. Bad hexadecimal is reported
// behind the prefix, a wrong size by wrong_length alone: with N = 32, "abc" fails as an odd number
// of digits, while "abcd" decodes to 2 bytes and gives wrong_length.
template <std::size_t N>
Result<ByteArray<N>> fixed_hex_arg(const Json& args, std::string_view key, const std::string& prefix,
                                   const char* wrong_length) {
  auto bytes = hex_arg(args, key, prefix);
  if (!bytes) return std::move(bytes).take_error();
  // Must come before the copy, which writes as many bytes as were decoded into an array of N.
  if (bytes->size() != N) return fail(wrong_length);
  ByteArray<N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Runs `work` with the unlocked identity under the identity lock.
Result<Json> with_identity(Core& core, const std::function<Result<Json>(const Identity&)>& work) {
  // `held` owns the lock until this function returns, so the reference given to `work` is valid
  // only during that call and must not be kept.
  auto held = core.identity.lock();
  if (!held) return std::move(held).take_error();
  const std::optional<Identity>& identity = **held;
  // The lock can be taken while no identity is present; the optional is then empty and `work` is
  // not run.
  if (!identity) return fail("No identity loaded");
  return work(*identity);
}

// Turns the outcome of seal into a command answer: the box as lower-case hexadecimal, or the same
// error text.
Result<Json> hex_result(const Result<Bytes>& bytes) {
  if (!bytes) return Error{bytes.error()};
  return Json(to_hex(bytes.value()));
}

// Turns the outcome of open into a text answer. Bytes that decrypt correctly but are not UTF-8
// become an error, so binary data cannot pass through the commands that use this.
Result<Json> text_result(const Result<SecretBytes>& opened) {
  if (!opened) return Error{opened.error()};
  auto text = utf8_text(opened.value().view());
  if (!text) return prefixed("decrypted data is not valid UTF-8: ", text);
  return Json(std::move(*text));
}

// The peer ID is part of the key derivation, so both sides must use the same pair of IDs; a
// different remotePeerId gives a different key, and the box will not open.
Result<Key32> pairwise_key_from_args(const Identity& identity, const Json& args) {
  auto remote = fixed_hex_arg<32>(args, "remoteX25519PublicHex",
                                  "invalid remote public key hex: ", "remote public key must be 32 bytes");
  if (!remote) return std::move(remote).take_error();
  return pairwise_key(identity, *remote, text_arg(args, "remotePeerId"));
}

// Reads a group key from 64 hexadecimal characters, which is the form generate_group_key returns.
Result<Key32> group_key_from_args(const Json& args) {
  auto key = fixed_hex_arg<32>(args, "keyHex", "invalid key hex: ", "key must be 32 bytes");
  if (!key) return std::move(key).take_error();
  Key32 secret = Key32::copy_of(*key);
  // copy_of leaves its source untouched, so the plain array is overwritten here. This has to
  // follow the copy, or the returned key would be all zeros.
  sodium_memzero(key->data(), key->size());
  return secret;
}

// Seals the UTF-8 bytes of the plaintext under the pairwise key. The key is a Secret, so it is
// wiped when the lambda returns.
Result<Json> encrypt_for_peer(Core& core, const Json& args) {
  return with_identity(core, [&](const Identity& identity) -> Result<Json> {
    auto key = pairwise_key_from_args(identity, args);
    if (!key) return std::move(key).take_error();
    return hex_result(seal(*key, bytes_of(text_arg(args, "plaintext"))));
  });
}

// The key arguments are read before the ciphertext, so when both are bad the caller sees the key's
// error.
Result<Json> decrypt_from_peer(Core& core, const Json& args) {
  return with_identity(core, [&](const Identity& identity) -> Result<Json> {
    auto key = pairwise_key_from_args(identity, args);
    if (!key) return std::move(key).take_error();
    auto box = hex_arg(args, "ciphertextHex", "invalid ciphertext hex: ");
    if (!box) return std::move(box).take_error();
    return text_result(open(*key, *box));
  });
}

// Signs the decoded bytes, not the hexadecimal text, so the letter case of the argument does not
// change what is signed. The length of the message is not restricted here.
Result<Json> sign_key_exchange(Core& core, const Json& args) {
  return with_identity(core, [&](const Identity& identity) -> Result<Json> {
    auto message = hex_arg(args, "x25519PublicHex", "invalid x25519 public key hex: ");
    if (!message) return std::move(message).take_error();
    return Json(to_hex(identity.sign(*message)));
  });
}

// A signature that does not match is the answer false, while malformed input is an error; callers
// must handle the two separately. It uses no identity, so it also works while none is loaded.
Result<Json> verify_key_exchange(Core&, const Json& args) {
  auto signer = fixed_hex_arg<32>(args, "senderEd25519PubHex",
                                  "invalid ed25519 public key hex: ", "ed25519 public key must be 32 bytes");
  if (!signer) return std::move(signer).take_error();
  // Checked ahead of verification so that an unusable key is reported as an error and not as a
  // plain false.
  if (auto point = ed25519_check_public_key(*signer); !point)
    return prefixed("invalid ed25519 public key: ", point);
  auto message = hex_arg(args, "x25519PublicHex", "invalid x25519 public key hex: ");
  if (!message) return std::move(message).take_error();
  auto signature =
      fixed_hex_arg<64>(args, "signatureHex", "invalid signature hex: ", "signature must be 64 bytes");
  if (!signature) return std::move(signature).take_error();
  return Json(ed25519_verify(*signer, *message, *signature));
}

// The key comes from the caller, so no identity has to be loaded and no identity lock is taken.
Result<Json> encrypt_group_message(Core&, const Json& args) {
  auto key = group_key_from_args(args);
  if (!key) return std::move(key).take_error();
  return hex_result(seal(*key, bytes_of(text_arg(args, "plaintext"))));
}

Result<Json> decrypt_group_message(Core&, const Json& args) {
  auto key = group_key_from_args(args);
  if (!key) return std::move(key).take_error();
  auto box = hex_arg(args, "ciphertextHex", "invalid ciphertext hex: ");
  if (!box) return std::move(box).take_error();
  return text_result(open(*key, *box));
}

// Takes its plaintext as hexadecimal, unlike the peer and group commands, so any byte string can
// be stored.
Result<Json> encrypt_at_rest(Core& core, const Json& args) {
  return with_identity(core, [&](const Identity& identity) -> Result<Json> {
    auto plaintext = hex_arg(args, "plaintextHex", "invalid plaintext hex: ");
    if (!plaintext) return std::move(plaintext).take_error();
    return hex_result(seal(at_rest_key(identity), *plaintext));
  });
}

// Group keys stored by versions before the at-rest envelope are 64 hex
// characters in the clear: a box that does not open but has that length is
// handed back unchanged, and the caller seals it again.
Result<Json> decrypt_at_rest(Core& core, const Json& args) {
  return with_identity(core, [&](const Identity& identity) -> Result<Json> {
    const std::string& ciphertext_hex = text_arg(args, "ciphertextHex");
    auto box = hex_arg(args, "ciphertextHex", "invalid ciphertext hex: ");
    if (!box) return std::move(box).take_error();
    auto opened = open(at_rest_key(identity), *box);
    // Re-encoded from bytes, so the answer is lower-case whatever was sealed, while the fallback
    // below returns the argument in its original case.
    if (opened) return Json(to_hex(opened->view()));
    // Reached only after open has failed, so a box that opens is never mistaken for a bare key.
    // The text has already passed hex_arg, so 64 characters here stand for 32 bytes.
    if (ciphertext_hex.size() == 64) return Json(ciphertext_hex);
    return std::move(opened).take_error();
  });
}

}  // namespace

// The names declared for each command must match those its handler passes to text_arg or hex_arg;
// renaming one side alone breaks the lookup.
void register_crypto_commands(CommandRegistry& registry) {
  using enum ArgType;
  registry.add({"get_x25519_public_key", {}, [](Core& core, const Json&) {
                  return with_identity(core, [](const Identity& identity) -> Result<Json> {
                    return Json(to_hex(identity.agreement_public_key()));
                  });
                }});
  registry.add({"encrypt_for_peer",
                {{"remoteX25519PublicHex", String}, {"remotePeerId", String}, {"plaintext", String}},
                encrypt_for_peer});
  registry.add({"decrypt_from_peer",
                {{"remoteX25519PublicHex", String}, {"remotePeerId", String}, {"ciphertextHex", String}},
                decrypt_from_peer});
  registry.add({"sign_key_exchange", {{"x25519PublicHex", String}}, sign_key_exchange});
  registry.add({"verify_key_exchange",
                {{"senderEd25519PubHex", String}, {"x25519PublicHex", String}, {"signatureHex", String}},
                verify_key_exchange});
  registry.add({"encrypt_group_message", {{"keyHex", String}, {"plaintext", String}}, encrypt_group_message});
  registry.add(
      {"decrypt_group_message", {{"keyHex", String}, {"ciphertextHex", String}}, decrypt_group_message});
  registry.add({"encrypt_at_rest", {{"plaintextHex", String}}, encrypt_at_rest});
  registry.add({"decrypt_at_rest", {{"ciphertextHex", String}}, decrypt_at_rest});
  // Nothing is stored: the caller receives 32 random bytes as 64 characters and must keep them,
  // while the local copy is wiped on return.
  registry.add({"generate_group_key", {}, [](Core&, const Json&) -> Result<Json> {
                  Key32 key;
                  random_fill(key.span());
                  return Json(to_hex(key.span()));
                }});
}

}  // namespace tessaryn::crypto
