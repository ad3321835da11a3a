// TransferJournal: what an unfinished transfer needs to go on after this
// process ends, killed or not: one small state file per transfer and, for a
// receiving transfer, the leading chunks it holds, appended a few at a time.
// Each identity keeps its own folder; files are named by a hash of the file
// ID, since the ID comes from a peer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/runtime/lifetime.hpp"
#include "client/runtime/task.hpp"
#include "client/transfer/chunk_buffer.hpp"
#include "client/transfer/transfer_records.hpp"

namespace tessaryn::client {

class TransferJournal {
 public:
  // Received chunks are kept once this many more lead the buffer (2 MiB).
  static constexpr std::size_t kKeepEvery = 32;

  // A transfer read back: a sending one with its source path in
  // `record.savedPath`, a receiving one with the offered name and the
  // chunks that were kept (all whole, in index order from 0).
  struct Saved {
    TransferRecord record;
    std::string offeredName;
    std::shared_ptr<ChunkBuffer> held;
  };

  // Until opened, the journal keeps nothing.
  void open(std::filesystem::path dir);
  bool isOpen() const { return !dir_.empty(); }
  // Reads every transfer kept in the folder (on a worker).
  Task<std::vector<Saved>> load();

  // Keeps the transfer's state, replacing what was kept for it; a receiving
  // transfer starts with no chunks kept.
  void remember(const TransferRecord& record, const std::string& offeredName);
  // Appends the buffer's leading whole chunks not kept yet, once at least
  // kKeepEvery of them wait or, with `now`, at once. One write at a time per
  // transfer; a call during a write is picked up when it ends.
  Task<void> keepHeld(std::string fileId, std::shared_ptr<ChunkBuffer> buffer, bool now);
  // Drops the transfer's state and its chunks.
  void forget(const std::string& fileId);

 private:
  struct Kept {
    std::size_t chunks = 0;  // leading chunks on disk
    bool writing = false;
    bool urgent = false;
    std::uint64_t generation = 0;
  };
  std::filesystem::path statePath(const std::string& fileId) const;
  std::filesystem::path heldPath(const std::string& fileId) const;

  std::filesystem::path dir_;
  std::map<std::string, Kept> kept_;  // receiving transfers, by file ID
  std::uint64_t nextGeneration_ = 0;
  Lifetime lifetime_;
};

}  // namespace tessaryn::client
