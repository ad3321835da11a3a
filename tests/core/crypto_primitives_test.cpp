// Published known-answer vectors run through our wrappers, plus the hex
// decoder's exact error texts and the UTF-8 decoder.
#include <gtest/gtest.h>

#include "core/crypto/hex.hpp"
#include "core/crypto/primitives.hpp"
#include "core/crypto/utf8.hpp"

using namespace tessaryn::crypto;

namespace {

// Decodes hex constants into byte strings, fixed arrays and secrets, runs the crypto wrappers on
// them and compares the results, mostly as hex again, with known answers. The helpers build on one
// another: secret uses fixed, and fixed uses hex. Where a test also checks a refusal, it reuses
// the key that has just worked, so the changed input is what decides. The later tests cover the
// hex and UTF-8 decoders, where the error text itself is the expected value.
Bytes hex(std::string_view text) { return from_hex(text).value(); }

// A wrong length is reported but does not stop the helper, since ASSERT_EQ cannot be used in a
// function that returns a value. With 31 bytes for N = 32 the test fails and the last byte stays
// zero.
template <std::size_t N>
ByteArray<N> fixed(std::string_view text) {
  Bytes bytes = hex(text);
  EXPECT_EQ(bytes.size(), N);
  ByteArray<N> out{};
  // The smaller of the two sizes bounds the copy, so a long text cannot write past out and a short
  // one is not read past its end.
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// N cannot be deduced from the text, so callers spell it out, as in secret<32>.
template <std::size_t N>
Secret<N> secret(std::string_view text) {
  return Secret<N>::copy_of(fixed<N>(text));
}

}  // namespace

TEST(CryptoKnownAnswers, Ed25519Rfc8032) {
  struct Case {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  // The first message is empty and the second is the single byte 0x72, so signing is also checked
  // on zero-length input.
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf"
       "5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2"
       "eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.public_key);
    auto pair = ed25519_from_seed(secret<32>(c.seed));
    EXPECT_EQ(to_hex(pair.public_key), c.public_key);
    const Bytes message = hex(c.message);
    // Ed25519 signing uses no randomness, so the signature can be compared byte for byte with a
    // constant.
    const Signature64 signature = ed25519_sign(pair.signing_key, message);
    EXPECT_EQ(to_hex(signature), c.signature);
    EXPECT_TRUE(ed25519_verify(pair.public_key, message, signature));
    // One added zero byte must break the signature. For the first case this turns an empty message
    // into a message of one byte.
    Bytes other = message;
    other.push_back(0);
    EXPECT_FALSE(ed25519_verify(pair.public_key, other, signature));
    EXPECT_TRUE(ed25519_check_public_key(pair.public_key).ok());
  }
  // y = 2 is not on the curve.
  EXPECT_FALSE(ed25519_check_public_key(fixed<32>("02000000000000000000000000000000"
                                                  "00000000000000000000000000000000"))
                   .ok());
}

TEST(CryptoKnownAnswers, X25519Rfc7748) {
  // Section 5.2, first vector: an arbitrary scalar that the function clamps.
  auto product = x25519(secret<32>("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec"),
                        fixed<32>("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  // Clamping changes the scalar's first byte from a5 to a0 and its last from c4 to 44. Without it
  // the product would differ from this constant.
  EXPECT_EQ(to_hex(product->span()), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  // Section 6.1: both sides of the Diffie-Hellman exchange.
  const auto alice = secret<32>("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const auto bob = secret<32>("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  EXPECT_EQ(to_hex(x25519_base(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(x25519_base(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  // Each side combines its own private scalar with the other's public key. The order of the two
  // multiplications does not matter, so both calls must give the same secret.
  EXPECT_EQ(to_hex(x25519(alice, x25519_base(bob))->span()), shared);
  EXPECT_EQ(to_hex(x25519(bob, x25519_base(alice))->span()), shared);

  // A small-order point would give the all-zero secret: refused.
  EXPECT_FALSE(x25519(alice, PublicKey32{}).ok());
}

TEST(CryptoKnownAnswers, ChaCha20Poly1305Rfc8439) {
  const auto key = secret<32>("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3");
  const auto nonce = fixed<12>("070000004041424344454647");
  // The additional data is authenticated but not encrypted: it adds nothing to the output, yet
  // decryption needs the same bytes again.
  const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would be it.";
  // The last literal is the 16-byte tag, which follows the ciphertext directly. The 114 bytes of
  // plaintext therefore become 130 bytes, or 260 hex digits.
  const std::string expected =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de"
      "0a9e06"
      "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de5"
      "76d265"
      "86cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  auto sealed = aead_encrypt(key, nonce, bytes_of(plaintext), aad);
  EXPECT_EQ(to_hex(*sealed), expected);
  auto opened = aead_decrypt(key, nonce, *sealed, aad);
  EXPECT_EQ(std::string(opened->view().begin(), opened->view().end()), plaintext);
  (*sealed)[0] ^= 1;
  // The flipped bit turns the first ciphertext byte from d3 into d2. The tag covers the
  // ciphertext, so decryption must report an error and return no altered text.
  EXPECT_EQ(aead_decrypt(key, nonce, *sealed, aad).error(), "authentication failed");
}

TEST(CryptoKnownAnswers, HkdfSha256Rfc5869) {
  struct Case {
    const char* salt;
    const char* info;
    const char* okm;
  };
  // The parentheses matter: this is 22 bytes of 0x0b, while braces would make a list of two bytes.
  const Bytes ikm(22, 0x0b);
  const Case cases[] = {
      {"000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"", "", "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.okm);
    // The buffer's size sets how much is derived. 42 bytes is more than one 32-byte SHA-256 block,
    // so the expansion has to chain into a second block and use 10 bytes of it.
    Bytes okm(42);
    hkdf_sha256(hex(c.salt), ikm, hex(c.info), okm);
    EXPECT_EQ(to_hex(okm), c.okm);
  }
}

// SHA-512 and BLAKE2b-512 both give 64 bytes, so a mix-up of the two would show in the values and
// not in the length.
TEST(CryptoKnownAnswers, Sha2AndBlake2b) {
  EXPECT_EQ(to_hex(sha256(bytes_of("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(sha512(bytes_of("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423"
            "643ce80e2a9ac94fa54ca49f");
  // RFC 7693, Appendix A.
  EXPECT_EQ(to_hex(blake2b512(bytes_of("abc"))),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc95"
            "18d38aa8"
            "dbf1925ab92386edd4009923");
}

TEST(Hex, DecodesEitherCaseAndEncodesLowerCase) {
  EXPECT_EQ(to_hex(hex("00aBcD0fFf")), "00abcd0fff");
  EXPECT_TRUE(hex("").empty());
}

TEST(Hex, DecodingErrorsNameTheFault) {
  // Length is checked first, then the digits from the left. Positions are offsets into the text
  // counted from 0, not byte pairs: in "00 1" the space is at 2. A newline is shown escaped, while
  // a two-byte character is shown whole at the offset of its first byte.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "Odd number of digits"},
      {"xyz", "Odd number of digits"},  // length is checked before the digits
      {"0g", "Invalid character 'g' at position 1"},
      {"zz00", "Invalid character 'z' at position 0"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"0\n", "Invalid character '\\n' at position 1"},
      {"00\xc3\xa9", "Invalid character '\xc3\xa9' at position 2"},
  };
  for (const auto& [input, error] : cases) EXPECT_EQ(from_hex(input).error(), error) << input;
}

TEST(Utf8, AcceptsWellFormedTextAndNamesTheFirstBadByte) {
  EXPECT_EQ(utf8_text(bytes_of("h\xc3\xa9llo \xf0\x9f\x98\x80")).value(), "h\xc3\xa9llo \xf0\x9f\x98\x80");
  // The explicit length of 3 keeps the zero byte and the "b". Built from the bare literal, the
  // text would end after "a".
  EXPECT_EQ(utf8_text(bytes_of(std::string_view("a\0b", 3))).value(), std::string("a\0b", 3));
  // The byte count covers the part that was still plausible. In "\xe2\x82x" the lead byte
  // announces three bytes, 82 fits and x does not, so two bytes are named. When the text simply
  // ends there, the sequence is called incomplete instead.
  const std::pair<std::string, std::string> cases[] = {
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& [input, error] : cases) EXPECT_EQ(utf8_text(bytes_of(input)).error(), error);
}

// The call passes no cost settings, so the key matches only while the wrapper's own settings equal
// those of the command below: two passes, 19456 KiB of memory, one lane and 32 bytes of output.
// Changing one of them would change the derived key.
TEST(CryptoKnownAnswers, Argon2idWithLongSaltMatchesReferenceTool) {
  // Produced by the reference implementation's command-line tool:
  //   echo -n "correct horse battery staple" |
  //     argon2 "tessaryn:a-username-longer-than-sixteen" -id -t 2 -k 19456 -p 1 -l 32 -v 13 -r
  auto key = argon2id("correct horse battery staple", bytes_of("tessaryn:a-username-longer-than-sixteen"));
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(to_hex(key->span()), "a93bccf13f70e2ef6e02cde7460810c674b0bf0cb706e00daebdebb7e4d62a99");
  // The library refuses salts shorter than 8 bytes; the text comes through.
  EXPECT_EQ(argon2id("pw", bytes_of("short")).error(), "Salt is too short");
}
