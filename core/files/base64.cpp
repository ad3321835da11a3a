// Base64 by table: what it carries is file data, not secrets, and a 200 MiB
// file passes through here twice, so speed matters more than constant time.
#include "core/files/base64.hpp"

#include <array>

namespace tessaryn::files {
namespace {

// Turns bytes into groups of four characters and back. Both directions share kAlphabet: the
// encoder indexes it directly, while the decoder goes through kValues, the inverse table built
// from it at compile time. Whole groups pass through a plain loop, and the one incomplete group at
// the end is handled apart. Both functions size their result up front and then fill it by index.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

std::uint8_t value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
  // Rounds up to whole groups and prefills with '=', so the tail writes only the characters it has
  // bits for: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, the last two left as padding.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  std::size_t at = 0;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[at++] = kAlphabet[group >> 18];
    out[at++] = kAlphabet[(group >> 12) & 63];
    out[at++] = kAlphabet[(group >> 6) & 63];
    out[at++] = kAlphabet[group & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out[at++] = kAlphabet[group >> 18];
    out[at++] = kAlphabet[(group >> 12) & 63];
    if (rest == 2) out[at] = kAlphabet[(group >> 6) & 63];
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // The length is a non-zero multiple of four here, so the character before the last exists.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<uint8_t> bytes(text.size() / 4 * 3 - padding);
  const std::size_t full = text.size() - (padding > 0 ? 4 : 0);  // quads without padding
  std::size_t at = 0;
  for (std::size_t i = 0; i < full; i += 4) {
    const std::uint8_t a = value_of(text[i]), b = value_of(text[i + 1]), c = value_of(text[i + 2]),
                       d = value_of(text[i + 3]);
    // '=' is not in the alphabet either, so padding before the last group is refused here.
    if (((a | b | c | d) & 0xc0) != 0) return std::nullopt;  // kInvalid has those bits, no value does
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    bytes[at++] = static_cast<uint8_t>(group >> 16);
    bytes[at++] = static_cast<uint8_t>(group >> 8);
    bytes[at++] = static_cast<uint8_t>(group);
  }
  if (padding > 0) {
    const std::size_t i = full;
    const std::uint8_t a = value_of(text[i]), b = value_of(text[i + 1]);
    const std::uint8_t c = padding == 1 ? value_of(text[i + 2]) : 0;
    if (((a | b | c) & 0xc0) != 0) return std::nullopt;
    // "TQ==" gives 0x4D0000 and decodes to the byte 0x4D; "TR==" gives 0x4D1000, whose leftover
    // bits fail the check below.
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6);
    // Bits the padding stands for must be zero, so every text has one form.
    if ((group & (padding == 2 ? 0xffffu : 0xffu)) != 0) return std::nullopt;
    bytes[at++] = static_cast<uint8_t>(group >> 16);
    if (padding == 1) bytes[at] = static_cast<uint8_t>(group >> 8);
  }
  return bytes;
}

}  // namespace tessaryn::files
