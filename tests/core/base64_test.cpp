// Our table Base64 agrees with libsodium's codec both ways, and its decoder
// refuses every text that is not exactly what an encoder writes.
#include "core/files/base64.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace tessaryn;

TEST(Base64, AgreesWithLibsodiumAtEveryLengthAroundTheGroupSize) {
  ASSERT_GE(sodium_init(), 0);
  for (std::size_t size = 0; size < 200; ++size) {
    std::vector<std::uint8_t> bytes(size);
    if (size > 0) randombytes_buf(bytes.data(), bytes.size());  // its buffer must not be null
    std::string expected(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(expected.data(), expected.size(), bytes.data(), size, sodium_base64_VARIANT_ORIGINAL);
    expected.pop_back();
    const std::string text = files::base64_encode(bytes);
    ASSERT_EQ(text, expected) << size;
    ASSERT_EQ(files::base64_decode(text), bytes) << size;
  }
}

TEST(Base64, RefusesTextsNoEncoderWrites) {
  for (const char* text : {"QQ", "QQ=", "Q===", "====", "QR==", "QUJ=", "QQ==QQ==", "QU=D", "QU J", "QUJD\n",
                           "QUI*", "-_8=", "\xc3\xa9Q="}) {
    EXPECT_FALSE(files::base64_decode(text)) << text;
  }
  EXPECT_EQ(files::base64_decode(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(files::base64_decode("QUI="), (std::vector<std::uint8_t>{'A', 'B'}));
}
