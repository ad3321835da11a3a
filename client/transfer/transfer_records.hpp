// The records file transfer keeps and shows: a transfer in either direction,
// an offer not yet accepted and a received directory offer, with the bounds
// every transfer keeps stated once as named constants.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/transfer/transfer_state.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

inline constexpr std::int64_t kChunkSize = 65536;
inline constexpr std::int64_t kMaxFileSize = 209715200;  // 200 MiB
inline constexpr std::int64_t kMaxChunks = 3200;         // kMaxFileSize / kChunkSize
inline constexpr std::size_t kMaxTransfersInFlight = 6;
inline constexpr std::int64_t kMaxBytesInFlight = 419430400;  // 400 MiB
inline constexpr std::size_t kMaxDirOfferFiles = 2000;
inline constexpr std::size_t kMaxChunkText = 120000;  // UTF-16 code units of a chunk's `data`
inline constexpr std::chrono::milliseconds kStallTime{60000};
inline constexpr std::int64_t kPaceChunks = 8;
inline constexpr std::chrono::milliseconds kPacePause{5};

// Chunks of a file of `size` bytes.
inline std::int64_t chunk_count(std::int64_t size) { return (size + kChunkSize - 1) / kChunkSize; }

struct TransferRecord {
  std::string fileId;
  std::string fileName;
  std::int64_t fileSize = 0;
  std::string peerId;
  TransferDirection direction = TransferDirection::Send;
  double progress = 0;  // chunks done / total chunks
  TransferStatus status = TransferStatus::Pending;
  std::string savedPath{};                       // sending: the source; receiving: where it was saved
  std::optional<std::int64_t> totalChunks{};     // receiving side
  std::optional<std::int64_t> receivedChunks{};  // receiving side: chunks held
  // What a progress bar shows: bytes moved, the recent rate, and the time
  // left at that rate (none while the rate is unknown).
  std::int64_t bytesDone = 0;
  double bytesPerSecond = 0;
  std::optional<double> secondsLeft{};

  bool inFlight() const {
    return status == TransferStatus::Pending || status == TransferStatus::Transferring;
  }
  Json toJson() const;
};

struct FileOfferRecord {
  std::string fileId;
  std::string fileName;
  std::int64_t fileSize = 0;
  std::string fromPeerId;
  Json toJson() const;
};

struct DirOfferFile {
  std::string name;
  std::int64_t size = 0;
};

struct DirOfferRecord {
  std::string dirId;
  std::string dirName;
  std::vector<DirOfferFile> files;
  std::string fromPeerId;
  Json toJson() const;
};

// A file of a directory this side offers.
struct SharedFile {
  std::string name;
  std::string path;
  std::int64_t size = 0;
};

}  // namespace tessaryn::client
