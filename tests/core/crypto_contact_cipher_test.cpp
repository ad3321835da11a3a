// Contact data sealed under one identity's contact-data key opens only with
// that identity and only to well-formed text.
#include <gtest/gtest.h>

#include "core/crypto/contact_cipher.hpp"
#include "core/crypto/envelope_keys.hpp"
#include "core/crypto/sealed_box.hpp"

using namespace tessaryn;
using namespace tessaryn::crypto;

namespace {

// Checks the contact data cipher directly, on identities built from a seed of one repeated byte,
// so equal fill values give the same identity. The first test seals and opens through the matching
// pair of functions; the second seals raw bytes itself to reach the text check after decryption.
Identity identity_with_seed(std::uint8_t fill) {
  Seed32 seed;
  std::fill_n(seed.data(), seed.size(), fill);
  return Identity::from_seed(seed);
}

}  // namespace

TEST(ContactCipher, SealedDataOpensOnlyWithTheSameIdentity) {
  const Identity alice = identity_with_seed(1);
  const Identity bob = identity_with_seed(2);
  const std::string text = "{\"name\":\"Zo\xc3\xab\"}";

  auto sealed = seal_contact_data(alice, text);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->size(), kSealedBoxOverhead + text.size());
  EXPECT_NE(*sealed, seal_contact_data(alice, text).value());  // fresh nonce
  EXPECT_EQ(open_contact_data(alice, *sealed).value(), text);
  EXPECT_EQ(open_contact_data(bob, *sealed).error().rfind("decrypt failed: ", 0), 0u);

  // 11 bytes are one fewer than the nonce needs.
  EXPECT_EQ(open_contact_data(alice, std::vector<uint8_t>(11)).error(),
            "ciphertext too short (missing nonce)");
  EXPECT_EQ(open_contact_data(alice, seal_contact_data(alice, "").value()).value(), "");
}

TEST(ContactCipher, OpenedBytesThatAreNotTextAreRefused) {
  const Identity alice = identity_with_seed(1);
  const std::uint8_t bad[] = {'o', 'k', 0xff};
  // Calls seal with the contact key so the box opens properly. The byte 0xff never occurs in
  // UTF-8, so after the letters o and k the error names index 2.
  auto sealed = seal(contact_data_key(alice), bad);
  EXPECT_EQ(open_contact_data(alice, *sealed).error(),
            "invalid UTF-8 in decrypted contact data: invalid utf-8 sequence of 1 bytes from index 2");
}
