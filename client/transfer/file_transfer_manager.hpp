// FileTransferManager: both ends of every file transfer of one session. It
// offers files and directories, accepts offers, sends a file as 64 KiB
// "file-chunk" messages read through the native file functions (paced, and
// waiting on the link's low-water mark so a fast sender never piles the file
// into memory), collects the chunks of a receiving transfer as bytes, saves
// the finished file into the desktop directory under a name no other file
// has, and resumes a receiving transfer that a broken link interrupted. It
// keeps the offer lists and the transfer table the views show, and raises
// its change callback on every change. Every message names its sender, and
// a transfer answers only the peer it belongs to.
//
// A row of the transfer table moves through these states (TransferStatus):
//
//   sending:    Pending ---> Transferring ---> Complete
//                  \            |    ^
//                   \           v    |
//                    `-------> Error
//
//   receiving:  Transferring ---> Complete
//                 |    |    ^
//                 |    v    |
//                 |  Interrupted
//                 v    |
//               Error <'
//
// and each move is made by one function:
//
//   sending
//   -> Pending                 sendOffer: the offer left
//   Pending -> Transferring    handleAccept: the peer accepted
//   Transferring -> Complete   sendChunks: the last chunk went to the link
//   Pending, Transferring -> Error
//                              sendChunks: the file could not be read or the
//                              link changed; markErrorForPeer: the link closed
//   Error -> Transferring      handleResumeRequest: the receiver takes it up again
//   -> Error                   restore: a send an earlier run left unfinished
//   receiving
//   -> Transferring            acceptOffer
//   Transferring -> Complete   saveReceived: every chunk came and the file was saved
//   Transferring -> Error      failReceive: a chunk is not Base64, or none came
//                              for stallTime; saveReceived: the save failed;
//                              markErrorForPeer: the link closed before a chunk came
//   Transferring -> Interrupted
//                              markErrorForPeer: the link closed with chunks held
//   Interrupted -> Transferring
//                              handleResumeAccept: the sender goes on
//   Interrupted -> Error       handleResumeReject: the sender cannot go on
//   -> Interrupted             restore: chunks an earlier run kept
//   -> Transferring            restore: every chunk was kept; saving again
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/protocol/identity_record.hpp"
#include "client/runtime/lifetime.hpp"
#include "client/runtime/task.hpp"
#include "client/runtime/timer.hpp"
#include "client/transfer/chunk_buffer.hpp"
#include "client/transfer/transfer_journal.hpp"
#include "client/transfer/transfer_rate.hpp"
#include "client/transfer/transfer_records.hpp"
#include "core/app/json.hpp"

namespace tessaryn::client {

class ConnectionManager;
class MessageStore;

class FileTransferManager {
 public:
  // Tests shorten the clocks.
  struct Options {
    std::chrono::milliseconds stallTime = kStallTime;
    std::chrono::milliseconds pacePause = kPacePause;
  };

  FileTransferManager(ConnectionManager& links, MessageStore& messages,
                      const std::optional<IdentityRecord>& identity, std::function<void()> onChange,
                      Options options);
  FileTransferManager(ConnectionManager& links, MessageStore& messages,
                      const std::optional<IdentityRecord>& identity, std::function<void()> onChange)
      : FileTransferManager(links, messages, identity, std::move(onChange), Options{}) {}
  ~FileTransferManager();
  FileTransferManager(const FileTransferManager&) = delete;
  FileTransferManager& operator=(const FileTransferManager&) = delete;

  // Keeps unfinished transfers in `journalDir` from now on, and takes up
  // those an earlier run kept there: sends become resumable "error" rows,
  // receives that held chunks "interrupted" ones.
  Task<void> restore(std::filesystem::path journalDir);

  // ---- this side's operations ---------------------------------------------
  // Offers the file at `path`; answers the new file ID, or none when the file
  // was not found or refused (logged).
  Task<std::optional<std::string>> sendOffer(std::string peerId, std::string path);
  // Offers the listed files of a directory; answers the directory ID, or
  // none when refused.
  std::optional<std::string> sendDirOffer(const std::string& peerId, const std::string& dirPath,
                                          const std::vector<SharedFile>& files);
  void acceptOffer(const std::string& peerId, const std::string& fileId);
  void requestFromDir(const std::string& peerId, const std::string& dirId, const std::string& fileName);

  // ---- received messages (already validated) -------------------------------
  void handleIncomingOffer(const std::string& peerId, const std::string& fileId, const std::string& fileName,
                           std::int64_t fileSize);
  void handleIncomingDirOffer(const std::string& peerId, const std::string& dirId, const std::string& dirName,
                              std::vector<DirOfferFile> files);
  void handleAccept(const std::string& peerId, const std::string& fileId);
  Task<void> handleChunk(std::string peerId, std::string fileId, std::int64_t chunkIndex,
                         std::int64_t totalChunks, std::string data);
  Task<void> handleFileRequest(std::string peerId, std::string dirId, std::string fileName);
  Task<void> handleResumeRequest(std::string peerId, std::string fileId, std::string fileName,
                                 std::int64_t fileSize, std::string fileHash, std::int64_t receivedChunks,
                                 std::int64_t totalChunks);
  void handleResumeAccept(const std::string& peerId, const std::string& fileId, std::int64_t startChunk);
  void handleResumeReject(const std::string& peerId, const std::string& fileId, const std::string& reason);

  // ---- the link's life -----------------------------------------------------
  // Receiving transfers from `peerId` that a broken link interrupted and that can go on.
  std::vector<TransferRecord> getResumableTransfers(const std::string& peerId) const;
  void requestResume(const std::string& peerId, const std::string& fileId);
  // The link to `peerId` closed.
  void markErrorForPeer(const std::string& peerId);

  // ---- what the views show -------------------------------------------------
  std::vector<TransferRecord> getTransfers() const;
  const std::vector<FileOfferRecord>& getOffers() const { return offers_; }
  const std::vector<DirOfferRecord>& getDirOffers() const { return dirOffers_; }

 private:
  // A file this side offered, and the peer it was offered to.
  struct Source {
    std::string path;
    std::string peerId;
  };
  struct DirShare {
    std::string peerId;
    std::map<std::string, std::string> paths;  // file name → path
  };
  struct LookedUp {
    std::string name;
    std::int64_t size = 0;
  };

  // The directory listing's entry for `path`; none when there is no such file.
  static Task<std::optional<LookedUp>> lookUp(std::string path);
  bool overLimits(std::int64_t size) const;
  // A new row of the transfer table (replacing one of the same file ID).
  TransferRecord& addTransfer(const std::string& fileId, const std::string& fileName, std::int64_t fileSize,
                              const std::string& peerId, TransferDirection direction, TransferStatus status);
  void send(const std::string& peerId, const Json& message);
  void changed() { onChange_(); }

  // Sending.
  Task<void> sendChunks(std::string peerId, std::string fileId, std::string path, std::int64_t start);
  void setSendStatus(const std::string& fileId, TransferStatus status);
  // Receiving.
  void rejectChunk(const std::string& text);
  void failReceive(TransferRecord& record, const std::string& logText);
  Task<void> saveReceived(std::string fileId, std::shared_ptr<ChunkBuffer> buffer);
  void armStallTimer(const std::string& fileId);
  void noteProgress(TransferRecord& record, std::int64_t bytesDone);
  TransferRecord* receiving(const std::string& peerId, const std::string& fileId);

  ConnectionManager& links_;
  MessageStore& messages_;
  const std::optional<IdentityRecord>& identity_;
  std::function<void()> onChange_;
  Options options_;

  std::map<std::string, TransferRecord> transfers_;  // by file ID
  std::vector<std::string> order_;                   // file IDs, oldest first
  std::map<std::string, TransferRate> rates_;
  std::vector<FileOfferRecord> offers_;
  std::vector<DirOfferRecord> dirOffers_;
  std::map<std::string, Source> sources_;             // by file ID
  std::map<std::string, DirShare> dirShares_;         // by directory ID
  std::map<std::string, std::string> acceptedNames_;  // by file ID
  std::map<std::string, std::shared_ptr<ChunkBuffer>> buffers_;
  std::map<std::string, Timer> stallTimers_;
  // The current sending run of each file: an older run stops at its next step.
  std::map<std::string, std::uint64_t> sendRuns_;
  std::uint64_t nextRun_ = 0;
  TransferJournal journal_;
  Lifetime lifetime_;
};

}  // namespace tessaryn::client
