// Minisign signatures made by an independent libsodium signer, checked by our
// verifier: both signature forms and every key form pass; a changed content,
// another key, a changed trusted comment and malformed files are refused with
// their reasons.
#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/minisign.hpp"
#include "tests/support/minisign_signer.hpp"

using tessaryn::crypto::minisign_verify;
using tessaryn::crypto::read_minisign_public_key;
using tessaryn::test::MinisignSigner;

namespace {

// Signs a small JSON text with a test signer, reads the signer's public key back from its text and
// runs the verifier on the result. The first test covers input that must pass, the other two input
// that must be refused, mostly made by editing one good text. The key has to be read first,
// because minisign_verify takes the parsed key and not its text.
constexpr std::string_view kManifest = R"({"version":"99.0.0"})";

// Changes the first match only. The searched text must occur: otherwise find gives npos and
// std::string::replace throws out_of_range.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(Minisign, EveryKeyFormReadsTheSameKeyAndBothFormsVerify) {
  const MinisignSigner signer;
  const auto fromLine = read_minisign_public_key(signer.publicKeyLine());
  const auto fromFile = read_minisign_public_key(signer.publicKeyFile());
  const auto fromSetting = read_minisign_public_key(signer.publicKeySetting());
  ASSERT_TRUE(fromLine && fromFile && fromSetting) << fromSetting.error();
  EXPECT_EQ(fromLine->key, fromSetting->key);
  EXPECT_EQ(fromFile->keyId, fromSetting->keyId);

  for (auto form : {MinisignSigner::Form::Legacy, MinisignSigner::Form::Prehashed}) {
    const std::string signature = signer.sign(kManifest, form);
    EXPECT_TRUE(minisign_verify(*fromSetting, kManifest, signature));
    // Just the first line end becomes CRLF, so a file with mixed line ends has to verify too.
    EXPECT_TRUE(minisign_verify(*fromSetting, kManifest, replaced(signature, "\n", "\r\n")));
  }
}

TEST(Minisign, RefusalsNameTheirReason) {
  const MinisignSigner signer;
  const MinisignSigner other;
  const auto key = read_minisign_public_key(signer.publicKeySetting()).value();
  const std::string good = signer.sign(kManifest);
  struct Case {
    const char* what;
    std::string content;
    std::string signature;
    std::string error;
  };
  // Cutting at "trusted comment:" also drops what follows it. In the Base64 row, "\nR" finds a
  // line that starts with R and puts '*' there, which is no Base64 digit.
  const Case cases[] = {
      {"content changed", R"({"version":"99.0.1"})", good, "signature does not match the content"},
      {"legacy form, content changed", R"({"version":"99.0.1"})",
       signer.sign(kManifest, MinisignSigner::Form::Legacy), "signature does not match the content"},
      {"another key", std::string(kManifest), other.sign(kManifest), "signed with another key"},
      {"trusted comment changed", std::string(kManifest),
       replaced(good, "file:latest.json", "file:other.json"), "signature does not match the trusted comment"},
      {"no trusted comment", std::string(kManifest), good.substr(0, good.find("trusted comment:")),
       "malformed signature file"},
      {"not Base64", std::string(kManifest), replaced(good, "\nR", "\n*"), "malformed signature file"},
      {"empty", std::string(kManifest), "", "malformed signature file"},
  };
  for (const Case& c : cases) {
    const auto verified = minisign_verify(key, c.content, c.signature);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.error) << c.what;
  }
}

TEST(Minisign, TextsThatAreNoPublicKeyAreRefused) {
  const MinisignSigner signer;
  // Dropping four Base64 characters removes three whole bytes, so that text fails for its length
  // and not its alphabet. Q is a Base64 digit like R, so the last text still decodes, but to
  // different bytes.
  for (const std::string& text :
       {std::string(""), std::string("not base64!"), signer.publicKeyLine().substr(4),
        std::string("untrusted comment: x\n"), replaced(signer.publicKeyLine(), "R", "Q")}) {
    EXPECT_FALSE(read_minisign_public_key(text)) << text;
  }
}

}  // namespace
