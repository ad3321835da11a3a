// File fingerprints; see file_fingerprint.hpp.
#include "client/transfer/file_fingerprint.hpp"

#include <algorithm>
#include <cstdio>

#include "client/runtime/command_call.hpp"
#include "client/transfer/transfer_records.hpp"
#include "core/files/base64.hpp"
#include "core/files/file_chunk.hpp"

namespace tessaryn::client {

// The hash starts at 5381 and takes the text byte by byte, so "a" gives 5381 * 33 + 97 = 177670
// and an empty text stays at 5381.
std::uint32_t djb2(std::string_view text) {
  std::uint32_t h = 5381;  // unsigned wrap-around is the signed 32-bit result's bit pattern
  for (unsigned char c : text) h = h * 33u + c;
  return h;
}

std::string file_fingerprint(std::int64_t size, const std::optional<std::string>& firstChunkBase64) {
  char hash[16];
  // A 32-bit value needs at most eight hex digits, so the buffer has room. Size 10 with the text
  // "a" gives "10:2b606", and a failed read gives "10:0".
  std::snprintf(hash, sizeof hash, "%x", firstChunkBase64 ? djb2(*firstChunkBase64) : 0u);
  return std::to_string(size) + ":" + hash;
}

Task<std::string> compute_file_fingerprint(std::string path, std::int64_t size) {
  // The clamp turns a negative size into an empty read, while the unclamped size still goes into
  // the fingerprint.
  const auto length = static_cast<std::uint64_t>(std::clamp<std::int64_t>(size, 0, kChunkSize));
  Result<std::string> text =
      co_await run_in_core<std::string>("read_file_chunk", [&](Core&) -> Result<std::string> {
        auto bytes = files::read_file_chunk(path, 0, length);
        if (!bytes) return std::move(bytes).take_error();
        return files::base64_encode(*bytes);
      });
  co_return file_fingerprint(size, text ? std::optional<std::string>(*text) : std::nullopt);
}

}  // namespace tessaryn::client
