// Reading minisign keys and signature files; see minisign.hpp. Lines may end
// in "\r\n"; Base64 is strict, so stray characters fail instead of being
// skipped.
#include "core/crypto/minisign.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/crypto/primitives.hpp"
#include "core/files/base64.hpp"

namespace tessaryn::crypto {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kAlgorithmSize = 2;
// 2 + 8 + 32 = 42 decoded bytes: algorithm, key ID, public key.
constexpr std::size_t kKeyLineSize = kAlgorithmSize + 8 + 32;
// 2 + 8 + 64 = 74 decoded bytes: algorithm, key ID, signature.
constexpr std::size_t kSignatureLineSize = kAlgorithmSize + 8 + 64;

// The returned views point into `text`, which must outlive them. Empty lines at the end are
// dropped but inner ones count: "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The last line has no newline; without this stop, end + 1 would wrap to 0, nothing would be
    // removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Does no bounds check: callers first make sure that at + N does not exceed the size.
template <std::size_t N>
ByteArray<N> take(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  ByteArray<N> out;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
  return out;
}

std::optional<MinisignPublicKey> key_of_line(std::string_view line) {
  const auto bytes = files::base64_decode(line);
  // The size is compared before the algorithm bytes are indexed, so a short line is refused
  // without reading past its end.
  if (!bytes || bytes->size() != kKeyLineSize || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::nullopt;
  return MinisignPublicKey{take<8>(*bytes, kAlgorithmSize), take<32>(*bytes, kAlgorithmSize + 8)};
}

std::optional<MinisignPublicKey> key_of_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::nullopt;
  return key_of_line(lines[1]);
}

}  // namespace

// Accepts three forms: the two-line key file, its key line alone, or the whole file encoded once
// more as Base64.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view text) {
  // Trimmed first, so that a bare key line ending in a newline is not taken for a file by the
  // search below.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  std::optional<MinisignPublicKey> key;
  if (text.find('\n') != std::string_view::npos) {
    key = key_of_file(text);
  } else if (!(key = key_of_line(text))) {
    // The views into `file` end with this statement, but the key holds copied arrays and stays
    // valid.
    if (const auto file = files::base64_decode(text))
      key = key_of_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  }
  if (!key) return fail("not a minisign public key");
  if (auto usable = ed25519_check_public_key(key->key); !usable)
    return prefixed("not a usable public key: ", usable);
  return *key;
}

Result<void> minisign_verify(const MinisignPublicKey& key, std::string_view content,
                             std::string_view signature_file) {
  const auto lines = lines_of(signature_file);
  // Exactly four lines are expected: untrusted comment, signature, trusted comment, and the
  // signature covering that comment.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return fail("malformed signature file");
  const auto signature_line = files::base64_decode(lines[1]);
  const auto comment_signature = files::base64_decode(lines[3]);
  if (!signature_line || signature_line->size() != kSignatureLineSize || !comment_signature ||
      comment_signature->size() != 64)
    return fail("malformed signature file");

  const std::string_view algorithm(reinterpret_cast<const char*>(signature_line->data()), kAlgorithmSize);
  // Compared before any signature check, so a wrong key gets its own error.
  if (take<8>(*signature_line, kAlgorithmSize) != key.keyId) return fail("signed with another key");
  const Signature64 signature = take<64>(*signature_line, kAlgorithmSize + 8);
  bool valid = false;
  // "ED" signs the BLAKE2b-512 digest of the content and "Ed" the content itself; the two tags
  // differ only in case.
  if (algorithm == "ED")
    valid = ed25519_verify(key.key, blake2b512(bytes_of(content)), signature);
  else if (algorithm == "Ed")
    valid = ed25519_verify(key.key, bytes_of(content), signature);
  else
    return fail("unknown signature algorithm");
  if (!valid) return fail("signature does not match the content");

  // The trusted comment is signed together with the content's signature.
  std::vector<std::uint8_t> global(signature.begin(), signature.end());
  // The prefix is not part of the signed bytes: a 10-byte comment gives 64 + 10 = 74 bytes to
  // verify.
  const ByteView comment = bytes_of(lines[2].substr(kTrustedPrefix.size()));
  global.insert(global.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key.key, global, take<64>(*comment_signature, 0)))
    return fail("signature does not match the trusted comment");
  return {};
}

}  // namespace tessaryn::crypto
