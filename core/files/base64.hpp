// Base64 (standard alphabet, "=" padding): how file chunks travel as text,
// between the native commands and their callers and between peers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaryn::files {

std::string base64_encode(std::span<const uint8_t> bytes);
// Strict: padding as the encoder writes it, no whitespace; nullopt otherwise.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace tessaryn::files
