// The file transfer steps: offers, acceptance, the paced sending loop, chunk
// checks and reassembly, saving, stalls, interruption and resumption. See
// file_transfer_manager.hpp.
#include "client/transfer/file_transfer_manager.hpp"

#include <algorithm>
#include <filesystem>

#include "client/links/connection_manager.hpp"
#include "client/links/peer_link.hpp"
#include "client/links/send_low_water_mark.hpp"
#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"
#include "client/runtime/retry_scheduler.hpp"
#include "client/runtime/ulid.hpp"
#include "client/runtime/uuid.hpp"
#include "client/stores/message_store.hpp"
#include "client/transfer/file_fingerprint.hpp"
#include "client/transfer/saved_file_name.hpp"
#include "core/app/utf16.hpp"
#include "core/files/base64.hpp"
#include "core/files/desktop_dir.hpp"
#include "core/files/file_chunk.hpp"
#include "core/files/save_file.hpp"

namespace tessaryn::client {
namespace {

LogChannel& log() { return logger().file; }

constexpr std::uint64_t kFileQueueBytes = 1u << 20;
constexpr std::chrono::milliseconds kFileQueueWait{1000};  // at most, then the link's own mark rules

std::string text(std::int64_t n) { return std::to_string(n); }

// File messages carry no protocol version of their own.
std::string file_message_text(const Json& message) {
  // Compact output without indentation. The replace handler puts a substitute character where a
  // string holds invalid UTF-8, such as in a file name; the default handler would throw instead.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A "file-chunk" message. Base64 needs no escaping, so the data goes in as it
// is rather than through the serializer, which copies it a character at a time.
std::string chunk_message_text(const std::string& fileId, std::int64_t index, std::int64_t total,
                               std::span<const std::uint8_t> bytes) {
  std::string text = file_message_text(
      Json{{"type", "file-chunk"}, {"fileId", fileId}, {"chunkIndex", index}, {"totalChunks", total}});
  const std::string data = files::base64_encode(bytes);
  // Compact output ends in exactly one closing brace, so removing it reopens the object for one
  // more member. The literal below closes it again.
  text.pop_back();  // the closing brace
  // The appended literals take 9 and 2 characters, so 12 extra bytes cover them and the appends
  // need no further allocation.
  text.reserve(text.size() + data.size() + 12);
  text.append(R"(,"data":")").append(data).append(R"("})");
  return text;
}

}  // namespace

FileTransferManager::FileTransferManager(ConnectionManager& links, MessageStore& messages,
                                         const std::optional<IdentityRecord>& identity,
                                         std::function<void()> onChange, Options options)
    : links_(links),
      messages_(messages),
      identity_(identity),
      onChange_(std::move(onChange)),
      options_(options) {}

FileTransferManager::~FileTransferManager() = default;

// ---- shared steps --------------------------------------------------------------

Task<std::optional<FileTransferManager::LookedUp>> FileTransferManager::lookUp(std::string path) {
  // Finds a file through the listing of its parent directory, which yields name and size together.
  // "/d/f" lists "/d", "/f" lists "/", and a path without a slash lists the empty path.
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
  Json args = {{"path", dir}};
  Result<Json> entries = co_await call("list_directory", std::move(args));
  if (!entries || !entries->is_array()) co_return std::nullopt;
  for (const Json& entry : *entries) {
    // The whole path must match, and a directory of that path is passed over, so callers get
    // nothing for a directory just as for a missing file.
    if (entry.value("path", "") != path || entry.value("is_dir", false)) continue;
    co_return LookedUp{entry.value("name", ""), entry.value("size", std::int64_t{0})};
  }
  co_return std::nullopt;
}

bool FileTransferManager::overLimits(std::int64_t size) const {
  // Counting starts with the candidate itself, which must not be in transfers_ as in flight yet or
  // it would count twice. With the maximum already running, the count is one too high and the
  // candidate is refused; exactly reaching a limit is allowed.
  std::size_t count = 1;
  std::int64_t bytes = size;
  for (const auto& [id, record] : transfers_) {
    if (!record.inFlight()) continue;
    ++count;
    bytes += record.fileSize;
  }
  return count > kMaxTransfersInFlight || bytes > kMaxBytesInFlight;
}

void FileTransferManager::send(const std::string& peerId, const Json& message) {
  // The result of sendTo is dropped here: control messages are not repeated or queued by this
  // class. sendChunks calls sendTo itself because it must notice a failure.
  links_.sendTo(peerId, file_message_text(message));
}

std::vector<TransferRecord> FileTransferManager::getTransfers() const {
  std::vector<TransferRecord> out;
  out.reserve(order_.size());
  // at() relies on the rule that an id in order_ has a record in transfers_. addTransfer keeps the
  // two in step; code that erases a record must remove its id here as well.
  for (const std::string& id : order_) out.push_back(transfers_.at(id));
  return out;
}

TransferRecord& FileTransferManager::addTransfer(const std::string& fileId, const std::string& fileName,
                                                 std::int64_t fileSize, const std::string& peerId,
                                                 TransferDirection direction, TransferStatus status) {
  // An id that is already known keeps its place in the list while its record is replaced by a
  // fresh one and its rate starts again from zero.
  if (!transfers_.contains(fileId)) order_.push_back(fileId);
  rates_[fileId].restart(0);
  return transfers_[fileId] = TransferRecord{.fileId = fileId,
                                             .fileName = fileName,
                                             .fileSize = fileSize,
                                             .peerId = peerId,
                                             .direction = direction,
                                             .status = status};
}

void FileTransferManager::noteProgress(TransferRecord& record, std::int64_t bytesDone) {
  TransferRate& rate = rates_[record.fileId];
  // The new byte count goes into the rate first, so that the speed and the remaining time read
  // below include it.
  rate.note(bytesDone);
  record.bytesDone = bytesDone;
  record.bytesPerSecond = rate.bytesPerSecond();
  record.secondsLeft = rate.secondsLeft(bytesDone, record.fileSize);
}

// ---- an earlier run's transfers -------------------------------------------------

Task<void> FileTransferManager::restore(std::filesystem::path journalDir) {
  // The manager may be destroyed while a coroutine is suspended. The watch is a local, so it can
  // be asked after each wait before any member is touched.
  auto alive = lifetime_.watch();
  journal_.open(std::move(journalDir));
  std::vector<TransferJournal::Saved> saved = co_await journal_.load();
  if (!alive) co_return;
  // Sorting gives the restored list a fixed order. Ids from sendOffer are ULIDs, which sort by
  // creation time.
  std::sort(saved.begin(), saved.end(),
            [](const auto& a, const auto& b) { return a.record.fileId < b.record.fileId; });
  for (TransferJournal::Saved& entry : saved) {
    const TransferRecord& kept = entry.record;
    const std::string fileId = kept.fileId;
    // A transfer that already exists in this run wins over the saved one.
    if (transfers_.contains(fileId)) continue;
    // Whatever ran ended with the process, as on a broken link.
    TransferRecord& record =
        addTransfer(fileId, kept.fileName, kept.fileSize, kept.peerId, kept.direction, TransferStatus::Error);
    // A send needs no chunk data, only its path and peer. With the Source back in place,
    // handleResumeRequest can serve the receiver when it asks to go on; until then the record
    // shows Error.
    if (kept.direction == TransferDirection::Send) {
      record.savedPath = kept.savedPath;
      sources_[fileId] = Source{kept.savedPath, kept.peerId};
      continue;
    }
    const auto held = static_cast<std::int64_t>(entry.held->filled());
    // Reading held without a check relies on the journal supplying a buffer for a saved receive,
    // and the division below relies on it supplying totalChunks.
    if (held == 0) {
      // Nothing was received, so there is nothing to resume from. The record stays in the list as
      // an error, and the journal entry goes.
      journal_.forget(fileId);
      continue;
    }
    // Must come before the save is spawned, because saveReceived looks up the file's name here and
    // would otherwise fall back to the id.
    acceptedNames_[fileId] = entry.offeredName;
    record.totalChunks = kept.totalChunks;
    record.receivedChunks = held;
    // With 3 of 4 chunks held, progress is restored as 0.75.
    record.progress = static_cast<double>(held) / static_cast<double>(*kept.totalChunks);
    record.bytesDone = entry.held->heldBytes();
    if (entry.held->complete()) {
      // Every chunk was kept but the file not yet saved.
      record.status = TransferStatus::Transferring;
      spawn(saveReceived(fileId, std::move(entry.held)));
      continue;
    }
    record.status = TransferStatus::Interrupted;
    // requestResume and getResumableTransfers both require this buffer, and later chunks are put
    // into it.
    buffers_[fileId] = std::move(entry.held);
  }
  if (!saved.empty()) changed();
}

// ---- offering ------------------------------------------------------------------

Task<std::optional<std::string>> FileTransferManager::sendOffer(std::string peerId, std::string path) {
  auto alive = lifetime_.watch();
  std::optional<LookedUp> file = co_await lookUp(path);
  // The peer and path are taken by value, so they survive this wait even if the caller's strings
  // do not.
  if (!alive || !file) co_return std::nullopt;
  if (file->size > kMaxFileSize) {
    log().warn("file too large to send (" + text(file->size) + " bytes)");
    co_return std::nullopt;
  }
  if (overLimits(file->size)) {
    log().warn("too many in-flight transfers — rejecting new send");
    co_return std::nullopt;
  }
  const std::string fileId = make_ulid();
  // Source, record and journal entry are in place before the offer goes out, so an acceptance
  // finds them.
  sources_[fileId] = Source{path, peerId};
  TransferRecord& record =
      addTransfer(fileId, file->name, file->size, peerId, TransferDirection::Send, TransferStatus::Pending);
  // For a send, savedPath holds the source file's path. It has to be set before the journal call,
  // because restore rebuilds the Source from it.
  record.savedPath = path;
  journal_.remember(record, "");
  send(peerId,
       Json{{"type", "file-offer"}, {"fileId", fileId}, {"fileName", file->name}, {"fileSize", file->size}});
  // The chat entry needs this side's key and name, so without an identity the offer is sent but no
  // message is added.
  if (identity_) {
    messages_.add(MessageStore::newFileOffer(identity_->publicKey, identity_->name(), peerId, fileId,
                                             file->name, file->size));
  }
  changed();
  co_return fileId;
}

std::optional<std::string> FileTransferManager::sendDirOffer(const std::string& peerId,
                                                             const std::string& dirPath,
                                                             const std::vector<SharedFile>& files) {
  if (files.size() > kMaxDirOfferFiles) {
    log().warn("dir offer too large (" + std::to_string(files.size()) + " files)");
    return std::nullopt;
  }
  const std::string dirId = random_uuid();
  // The share maps offered names to local paths. Only names and sizes go into the message; the
  // paths stay here, and handleFileRequest looks them up by name.
  DirShare& share = dirShares_[dirId];
  share.peerId = peerId;
  Json list = Json::array();
  for (const SharedFile& file : files) {
    share.paths[file.name] = file.path;
    list.push_back(Json{{"name", file.name}, {"size", file.size}});
  }
  // Trailing slashes are removed first, because the name is what follows the last slash:
  // "/home/pics//" becomes "/home/pics" and then "pics".
  std::string trimmed = dirPath;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  const std::string dirName = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  send(peerId,
       Json{{"type", "dir-offer"}, {"dirId", dirId}, {"dirName", dirName}, {"files", std::move(list)}});
  return dirId;
}

void FileTransferManager::handleIncomingOffer(const std::string& peerId, const std::string& fileId,
                                              const std::string& fileName, std::int64_t fileSize) {
  if (fileSize > kMaxFileSize) {
    log().warn("rejected incoming file offer (" + text(fileSize) + " bytes)");
    // A refused offer is only logged; the sender gets no answer.
    return;
  }
  if (overLimits(fileSize)) {
    log().warn("too many in-flight transfers — rejecting offer");
    return;
  }
  // An offer alone reserves nothing: it is not a transfer and does not count in overLimits, so
  // acceptOffer has to test the limits again.
  offers_.push_back(FileOfferRecord{fileId, fileName, fileSize, peerId});
  if (identity_) {
    // The first 8 characters of the peer id go where sendOffer passes its own display name.
    messages_.add(MessageStore::newFileOffer(peerId, peerId.substr(0, 8), identity_->publicKey, fileId,
                                             fileName, fileSize));
  }
  changed();
}

void FileTransferManager::handleIncomingDirOffer(const std::string& peerId, const std::string& dirId,
                                                 const std::string& dirName,
                                                 std::vector<DirOfferFile> files) {
  if (files.size() > kMaxDirOfferFiles) {
    log().warn("rejected dir offer (" + std::to_string(files.size()) + " files)");
    return;
  }
  // Only the listing is stored. Files are fetched one by one through requestFromDir.
  dirOffers_.push_back(DirOfferRecord{dirId, dirName, std::move(files), peerId});
  changed();
}

void FileTransferManager::acceptOffer(const std::string& peerId, const std::string& fileId) {
  auto offer = std::find_if(offers_.begin(), offers_.end(), [&](const FileOfferRecord& o) {
    // Both id and sender must match, so an id sent by one peer cannot be accepted on behalf of
    // another.
    return o.fileId == fileId && o.fromPeerId == peerId;
  });
  if (offer == offers_.end()) return;
  if (offer->fileSize > kMaxFileSize) {
    log().warn("rejected file offer (" + text(offer->fileSize) + " bytes)");
    offers_.erase(offer);
    changed();
    return;
  }
  if (overLimits(offer->fileSize)) {
    log().warn("too many in-flight transfers — rejecting accept");
    // Unlike an oversized offer, this one stays in the list, so it can be accepted once other
    // transfers have ended.
    return;
  }
  // Kept apart from the record because saveReceived and the journal work from the offered name.
  acceptedNames_[fileId] = offer->fileName;
  const std::int64_t total = chunk_count(offer->fileSize);
  TransferRecord& record = addTransfer(fileId, offer->fileName, offer->fileSize, peerId,
                                       TransferDirection::Receive, TransferStatus::Transferring);
  record.totalChunks = total;
  record.receivedChunks = 0;
  // One slot per chunk. handleChunk refuses chunks whose stated total differs from this slot
  // count.
  buffers_[fileId] = std::make_shared<ChunkBuffer>(static_cast<std::size_t>(total));
  journal_.remember(record, offer->fileName);
  // Erasing invalidates the offer iterator, so it must follow the last use of it. The acceptance
  // goes out after that, once the buffer and record are ready for the first chunk.
  std::erase_if(offers_, [&](const FileOfferRecord& o) { return o.fileId == fileId; });
  send(peerId, Json{{"type", "file-accept"}, {"fileId", fileId}});
  changed();
}

void FileTransferManager::requestFromDir(const std::string& peerId, const std::string& dirId,
                                         const std::string& fileName) {
  // The answer, if the peer grants it, comes back as an ordinary file-offer with a new id and goes
  // through handleIncomingOffer.
  send(peerId, Json{{"type", "file-request"}, {"dirId", dirId}, {"fileName", fileName}});
}

Task<void> FileTransferManager::handleFileRequest(std::string peerId, std::string dirId,
                                                  std::string fileName) {
  auto alive = lifetime_.watch();
  auto share = dirShares_.find(dirId);
  // A directory can be read only by the peer it was offered to, and only under names that were in
  // the offer; other requests end without an answer.
  if (share == dirShares_.end() || share->second.peerId != peerId) co_return;
  auto path = share->second.paths.find(fileName);
  if (path == share->second.paths.end()) co_return;
  // Copied out before the wait, since the share's entry could change while the coroutine is
  // suspended.
  const std::string source = path->second;
  std::optional<LookedUp> file = co_await lookUp(source);
  if (!alive || !file) co_return;
  if (file->size > kMaxFileSize) {
    log().warn("requested file too large (" + text(file->size) + " bytes)");
    co_return;
  }
  if (overLimits(file->size)) {
    log().warn("too many in-flight transfers — rejecting request");
    co_return;
  }
  const std::string fileId = random_uuid();
  // No TransferRecord is made for a requested file, only a Source. That is why handleAccept and
  // sendChunks treat the record as optional.
  sources_[fileId] = Source{source, peerId};
  send(peerId,
       Json{{"type", "file-offer"}, {"fileId", fileId}, {"fileName", file->name}, {"fileSize", file->size}});
}

// ---- sending ---------------------------------------------------------------------

void FileTransferManager::handleAccept(const std::string& peerId, const std::string& fileId) {
  auto source = sources_.find(fileId);
  // Only the peer that got the offer can start the sending.
  if (source == sources_.end() || source->second.peerId != peerId) return;
  if (auto record = transfers_.find(fileId); record != transfers_.end()) {
    record->second.status = TransferStatus::Transferring;
    rates_[fileId].restart(0);
    changed();
  }
  // Starts at chunk 0. A second acceptance starts a new run, which makes an older one for the same
  // file stop at its next check.
  spawn(sendChunks(peerId, fileId, source->second.path, 0));
}

void FileTransferManager::setSendStatus(const std::string& fileId, TransferStatus status) {
  auto record = transfers_.find(fileId);
  if (record == transfers_.end()) return;
  record->second.status = status;
  changed();
}

Task<void> FileTransferManager::sendChunks(std::string peerId, std::string fileId, std::string path,
                                           std::int64_t start) {
  auto alive = lifetime_.watch();
  // The newest run owns the file. An older loop, or one whose entry markErrorForPeer erased, no
  // longer finds its number after a wait and returns without touching the record.
  const std::uint64_t run = ++nextRun_;
  sendRuns_[fileId] = run;
  const auto current = [&] { return alive && sendRuns_[fileId] == run; };
  // Ends the run as an error but leaves sources_ alone, so the receiver can still ask to resume.
  const auto stop = [&](const std::string& logText) {
    log().warn(logText);
    setSendStatus(fileId, TransferStatus::Error);
  };

  // Looked up again instead of trusting the offer, because the file may have been changed or
  // removed since. The chunk total follows the present size.
  std::optional<LookedUp> file = co_await lookUp(path);
  if (!current()) co_return;
  if (!file) co_return stop("send error: file not found: " + path);
  if (file->size > kMaxFileSize) co_return stop("file too large to send (" + text(file->size) + " bytes)");
  const std::int64_t total = chunk_count(file->size);
  if (start >= total) co_return stop("startChunk " + text(start) + " >= totalChunks " + text(total));

  // Chunks leave on the link that carried the first one: a new link after a
  // break starts over through resumption, not here.
  const std::shared_ptr<PeerLink> link = links_.get(peerId);
  for (std::int64_t index = start; index < total; ++index) {
    // Without a link there is no queue to wait for, and the check before the send decides.
    if (link) {
      // Looked at again every kFileQueueWait: a low-water signal that fired
      // just before the wait began must not hold the file forever.
      while (co_await link->bufferedBelow(SendLowWaterMark::kDefaultBytes, kFileQueueWait) ==
             SendQueueWait::TimedOut)
        if (!current()) co_return;
      // Below the link's own mark too, so that a chat message queued behind
      // the file waits for less than a megabyte.
      co_await link->bufferedBelow(kFileQueueBytes, kFileQueueWait);
    }
    // Tested after the waits and again after the read and the pause, since the manager may be gone
    // or a newer run may have started during any of them.
    if (!current()) co_return;
    Result<std::string> message =
        co_await run_in_core<std::string>("read_file_chunk", [&](Core&) -> Result<std::string> {
          auto bytes =
              files::read_file_chunk(path, static_cast<std::uint64_t>(index * kChunkSize), kChunkSize);
          if (!bytes) return std::move(bytes).take_error();
          return chunk_message_text(fileId, index, total, *bytes);
        });
    if (!current()) co_return;
    if (!message) co_return stop("send error: " + message.error());
    // A reconnected peer has a different link object, so comparing the two detects a break even
    // when the new link would accept the message.
    if (links_.get(peerId) != link || !links_.sendTo(peerId, *message)) {
      co_return stop("data channel closed during transfer");
    }
    if (auto record = transfers_.find(fileId); record != transfers_.end()) {
      record->second.progress = static_cast<double>(index + 1) / static_cast<double>(total);
      // The last chunk is usually short, so the product is capped: for 100000 bytes the second
      // chunk gives min(100000, 131072) = 100000.
      noteProgress(record->second, std::min(file->size, (index + 1) * kChunkSize));
      changed();
    }
    // Counted by chunk index rather than by chunks sent in this run, so a resumed send pauses at
    // the same positions in the file.
    if ((index + 1) % kPaceChunks == 0) {
      co_await sleep(options_.pacePause);
      if (!current()) co_return;
    }
  }
  sendRuns_.erase(fileId);
  if (auto record = transfers_.find(fileId); record != transfers_.end()) {
    // Complete means the last chunk was handed to the link. The receiver's saving is not reported
    // back here.
    record->second.status = TransferStatus::Complete;
    record->second.progress = 1;
    record->second.secondsLeft = 0.0;
    changed();
  }
  // With the Source gone, a later acceptance is ignored and a resume request is answered with
  // "no-state".
  sources_.erase(fileId);
  journal_.forget(fileId);
}

// ---- receiving -------------------------------------------------------------------

TransferRecord* FileTransferManager::receiving(const std::string& peerId, const std::string& fileId) {
  auto record = transfers_.find(fileId);
  if (record == transfers_.end() || record->second.direction != TransferDirection::Receive ||
      record->second.peerId != peerId)
    return nullptr;
  return &record->second;
}

// Logs only. A refused chunk leaves the record, the buffer and the stall timer as they were,
// unlike failReceive, which ends the transfer.
void FileTransferManager::rejectChunk(const std::string& logText) { log().warn(logText); }

void FileTransferManager::failReceive(TransferRecord& record, const std::string& logText) {
  log().warn(logText);
  stallTimers_.erase(record.fileId);
  // Dropping the buffer and the journal entry makes this final: the held chunks are gone, so the
  // transfer cannot be resumed now or after a restart.
  buffers_.erase(record.fileId);
  journal_.forget(record.fileId);
  record.status = TransferStatus::Error;
  changed();
}

void FileTransferManager::armStallTimer(const std::string& fileId) {
  // Assigning over the entry replaces the earlier timer, so the time runs from the latest stored
  // chunk or resume-accept. The callback looks the record up by id again instead of keeping a
  // reference.
  stallTimers_[fileId] = Timer::after(options_.stallTime, [this, fileId] {
    auto record = transfers_.find(fileId);
    if (record == transfers_.end()) return;
    failReceive(record->second, "transfer " + fileId + " stalled — marking as error");
  });
}

Task<void> FileTransferManager::handleChunk(std::string peerId, std::string fileId, std::int64_t chunkIndex,
                                            std::int64_t totalChunks, std::string data) {
  TransferRecord* record = receiving(peerId, fileId);
  if (!record) co_return rejectChunk("rejected chunk for unknown transfer " + fileId);
  // A saved file is final: chunks sent again must not save it a second time.
  if (record->status == TransferStatus::Complete)
    co_return rejectChunk("rejected chunk for finished transfer " + fileId);
  if (const std::size_t units = utf16_length(data); units > kMaxChunkText)
    co_return rejectChunk("rejected oversized chunk data (" + std::to_string(units) + " chars)");
  // The bound is tested before the total is used as a buffer size below, since the number comes
  // from the peer.
  if (totalChunks > kMaxChunks)
    co_return rejectChunk("rejected invalid totalChunks (" + text(totalChunks) + ")");
  // Both numbers are converted to unsigned further down, so negative values must be gone by then.
  // With a total of 4, the indexes 0 to 3 pass.
  if (totalChunks <= 0 || chunkIndex < 0 || chunkIndex >= totalChunks)
    co_return rejectChunk("rejected invalid chunk: index=" + text(chunkIndex) +
                          " total=" + text(totalChunks));
  auto buffer = buffers_.find(fileId);
  if (buffer != buffers_.end() && buffer->second->slots() != static_cast<std::size_t>(totalChunks))
    co_return rejectChunk("rejected chunk with mismatched totalChunks (" + text(totalChunks) + ")");
  if (buffer == buffers_.end()) {
    const auto inFlight = std::count_if(transfers_.begin(), transfers_.end(),
                                        [](const auto& entry) { return entry.second.inFlight(); });
    if (static_cast<std::size_t>(inFlight) >= kMaxTransfersInFlight)
      co_return rejectChunk("too many in-flight transfers — rejecting chunk");
    buffer =
        buffers_.emplace(fileId, std::make_shared<ChunkBuffer>(static_cast<std::size_t>(totalChunks))).first;
  }
  // Held as bytes: a chunk that is not Base64 could never be saved, so the
  // transfer fails now rather than after the rest has arrived.
  std::optional<std::vector<std::uint8_t>> bytes = files::base64_decode(data);
  if (!bytes) {
    failReceive(*record, "save error: chunk " + text(chunkIndex) + " is not valid Base64");
    co_return;
  }
  // A shared copy keeps the chunks alive after the entry leaves buffers_, while the journal or the
  // save still works with them.
  std::shared_ptr<ChunkBuffer> chunks = buffer->second;
  chunks->put(static_cast<std::size_t>(chunkIndex), std::move(*bytes));
  armStallTimer(fileId);
  // Progress comes from the number of filled slots, not from chunkIndex, so it does not depend on
  // the order of arrival.
  const auto filled = static_cast<std::int64_t>(chunks->filled());
  record->progress = static_cast<double>(filled) / static_cast<double>(totalChunks);
  record->receivedChunks = filled;
  record->totalChunks = totalChunks;
  noteProgress(*record, chunks->heldBytes());
  changed();
  if (!chunks->complete()) {
    spawn(journal_.keepHeld(fileId, std::move(chunks), false));
    co_return;
  }
  // Timer and buffer go before the save starts; a timer left running could mark the transfer as
  // stalled while the file is being written.
  stallTimers_.erase(fileId);
  buffers_.erase(fileId);
  co_await saveReceived(fileId, std::move(chunks));
}

Task<void> FileTransferManager::saveReceived(std::string fileId, std::shared_ptr<ChunkBuffer> buffer) {
  auto alive = lifetime_.watch();
  auto named = acceptedNames_.find(fileId);
  // The id serves as the name when no offer name is known. The lookup happens before the wait, so
  // no iterator is used across it.
  const std::string name = saved_file_name(named == acceptedNames_.end() ? fileId : named->second);
  Result<std::filesystem::path> saved =
      co_await run_in_core<std::filesystem::path>("save_file", [&](Core&) -> Result<std::filesystem::path> {
        const auto dir = files::desktop_dir();
        if (!dir) return fail(files::kNoDesktopDir);
        const auto parts = buffer->parts();
        return files::save_new_file(*dir / name, parts);
      });
  // The buffer is a parameter of this coroutine, not a member, so its memory can be released
  // before asking whether the manager still exists.
  buffer.reset();
  if (!alive) co_return;
  // Forgotten whether or not the save worked, so a failed save is not tried again at the next
  // start.
  journal_.forget(fileId);
  auto record = transfers_.find(fileId);
  if (record == transfers_.end()) co_return;
  if (!saved) {
    log().warn("save error:", saved.error());
    record->second.status = TransferStatus::Error;
    changed();
    co_return;
  }
  log().info("saved to " + saved->string());
  record->second.status = TransferStatus::Complete;
  record->second.progress = 1;
  record->second.savedPath = saved->string();
  record->second.secondsLeft = 0.0;
  changed();
}

// ---- interruption and resumption ---------------------------------------------

void FileTransferManager::markErrorForPeer(const std::string& peerId) {
  bool any = false;
  for (auto& [fileId, record] : transfers_) {
    if (record.peerId != peerId || !record.inFlight()) continue;
    any = true;
    // Silence is expected while the link is down, so the stall timer must not turn an interrupted
    // transfer into a failed one.
    stallTimers_.erase(fileId);
    auto buffer = buffers_.find(fileId);
    const bool held = buffer != buffers_.end() && buffer->second->filled() > 0;
    // Only a receive that already holds a chunk and knows its total can go on later. Sends, and
    // receives still at zero, become errors.
    if (record.direction == TransferDirection::Receive && held && record.totalChunks) {
      const auto chunks = static_cast<std::int64_t>(buffer->second->filled());
      record.status = TransferStatus::Interrupted;
      record.receivedChunks = chunks;
      record.secondsLeft.reset();
      record.bytesPerSecond = 0;
      log().info("transfer " + fileId + " interrupted at " + text(chunks) + "/" + text(*record.totalChunks) +
                 " chunks — resumable");
      // The journal shares the buffer with buffers_, where it stays so that a resumption in this
      // run can continue filling it.
      spawn(journal_.keepHeld(fileId, buffer->second, true));
      continue;
    }
    record.status = TransferStatus::Error;
    // Removing the run ends the sending loop at its next check. The Source is kept, since it is
    // the receiver who asks to resume.
    sendRuns_.erase(fileId);
    if (record.direction == TransferDirection::Receive) journal_.forget(fileId);
    if (buffer != buffers_.end()) buffers_.erase(buffer);
  }
  // Listeners are told once after the loop, not per transfer.
  if (any) changed();
}

std::vector<TransferRecord> FileTransferManager::getResumableTransfers(const std::string& peerId) const {
  std::vector<TransferRecord> out;
  for (const std::string& id : order_) {
    const TransferRecord& record = transfers_.at(id);
    // The same conditions requestResume tests, so what is listed here can be requested. The result
    // keeps the order of order_.
    if (record.peerId == peerId && record.direction == TransferDirection::Receive &&
        record.status == TransferStatus::Interrupted && record.totalChunks && record.receivedChunks &&
        buffers_.contains(id))
      out.push_back(record);
  }
  return out;
}

void FileTransferManager::requestResume(const std::string& peerId, const std::string& fileId) {
  TransferRecord* record = receiving(peerId, fileId);
  if (!record) return;
  if (record->status != TransferStatus::Interrupted) {
    log().warn("cannot resume transfer " + fileId + " — not interrupted");
    return;
  }
  auto buffer = buffers_.find(fileId);
  if (!record->totalChunks || !record->receivedChunks || buffer == buffers_.end()) {
    log().warn("cannot resume transfer " + fileId + " — missing chunk info");
    return;
  }
  // The number of held chunks doubles as the index to go on from: with chunks 0 to 4 held it is 5,
  // and the sender starts at chunk 5.
  const auto held = static_cast<std::int64_t>(buffer->second->filled());
  // The empty fileHash makes the sender skip its fingerprint comparison. The record stays
  // Interrupted until a resume-accept arrives.
  send(peerId, Json{{"type", "resume-transfer"},
                    {"fileId", fileId},
                    {"fileName", record->fileName},
                    {"fileSize", record->fileSize},
                    {"fileHash", ""},
                    {"receivedChunks", held},
                    {"totalChunks", *record->totalChunks}});
  log().info("requesting resume for " + record->fileName + " from chunk " + text(held) + "/" +
             text(*record->totalChunks));
}

Task<void> FileTransferManager::handleResumeRequest(std::string peerId, std::string fileId,
                                                    std::string fileName, std::int64_t fileSize,
                                                    std::string fileHash, std::int64_t receivedChunks,
                                                    std::int64_t totalChunks) {
  auto alive = lifetime_.watch();
  const auto reject = [&](const char* reason) {
    send(peerId, Json{{"type", "resume-reject"}, {"fileId", fileId}, {"reason", reason}});
  };
  auto record = transfers_.find(fileId);
  auto source = sources_.find(fileId);
  // Only the peer the file was offered to may take it up again.
  if (record == transfers_.end() || source == sources_.end() || source->second.peerId != peerId) {
    reject("no-state");
    log().info("rejected resume for " + fileId + " — no local state");
    co_return;
  }
  // Copied before the wait, as the entry in sources_ may be erased while the fingerprint is
  // computed.
  const std::string path = source->second.path;
  // Computed with the size the peer stated, so a different stated size alone already changes the
  // fingerprint.
  const std::string fingerprint = co_await compute_file_fingerprint(path, fileSize);
  if (!alive) co_return;
  if (!fileHash.empty() && fileHash != fingerprint) {
    reject("file-modified");
    log().info("rejected resume for " + fileId + " — file modified since last transfer");
    co_return;
  }
  // Both sides must cut the file into the same number of chunks, or the indexes would point at
  // different bytes.
  if (totalChunks != chunk_count(fileSize) || receivedChunks > totalChunks) {
    reject("unknown");
    log().warn("rejected resume for " + fileId + " — chunk count mismatch");
    co_return;
  }
  // Goes out before sendChunks is started, so the receiver can leave Interrupted and arm its stall
  // timer before chunks follow.
  send(peerId, Json{{"type", "resume-accept"}, {"fileId", fileId}, {"startChunk", receivedChunks}});
  // Searched anew because the iterator from before the wait may no longer be valid.
  record = transfers_.find(fileId);
  if (record != transfers_.end()) {
    record->second.status = TransferStatus::Transferring;
    record->second.peerId = peerId;
    // The rate starts at the bytes the receiver already has, so they do not count as speed: 5
    // chunks give 327680 bytes, capped at the file size for a short last chunk.
    rates_[fileId].restart(std::min(fileSize, receivedChunks * kChunkSize));
    changed();
  }
  log().info("accepted resume for " + fileName + ", sending from chunk " + text(receivedChunks) + "/" +
             text(totalChunks));
  spawn(sendChunks(peerId, fileId, path, receivedChunks));
}

void FileTransferManager::handleResumeAccept(const std::string& peerId, const std::string& fileId,
                                             std::int64_t startChunk) {
  TransferRecord* record = receiving(peerId, fileId);
  // An answer counts only while the transfer waits for one; a repeated resume-accept finds it
  // Transferring and is ignored.
  if (!record || record->status != TransferStatus::Interrupted) {
    log().warn("resume-accept for non-interrupted transfer " + fileId);
    return;
  }
  // Beyond this test the start index is only logged. Arriving chunks are placed by their own
  // index, so nothing here depends on it.
  if (startChunk < 0) {
    log().warn("invalid startChunk in resume-accept: " + text(startChunk));
    return;
  }
  record->status = TransferStatus::Transferring;
  // Continues from the bytes already held, so the speed covers only what arrives from now on.
  rates_[fileId].restart(record->bytesDone);
  // markErrorForPeer removed the timer at the break, so without this a sender that accepts and
  // then stays silent would go unnoticed.
  armStallTimer(fileId);
  log().info("resume accepted for " + record->fileName + ", expecting chunks from " + text(startChunk));
  changed();
}

void FileTransferManager::handleResumeReject(const std::string& peerId, const std::string& fileId,
                                             const std::string& reason) {
  TransferRecord* record = receiving(peerId, fileId);
  if (!record) return;
  log().info("resume rejected for " + record->fileName + ": " + reason);
  // The reason is only logged; whatever it says, the held chunks and the journal entry are
  // dropped.
  stallTimers_.erase(fileId);
  buffers_.erase(fileId);
  journal_.forget(fileId);
  record->status = TransferStatus::Error;
  // Clearing the counts along with the buffer leaves nothing that getResumableTransfers or
  // requestResume would accept.
  record->totalChunks.reset();
  record->receivedChunks.reset();
  changed();
}

}  // namespace tessaryn::client
