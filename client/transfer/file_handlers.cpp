// File-kind handlers; see file_handlers.hpp.
#include "client/transfer/file_handlers.hpp"

#include <cmath>
#include <limits>

#include "client/protocol/dispatcher.hpp"
#include "client/protocol/handler_context.hpp"
#include "client/transfer/file_transfer_manager.hpp"

namespace tessaryn::client {
namespace {

// A validated number as a whole count; values beyond any file's reach are
// clamped (every check refuses them alike).
std::int64_t whole(const Json& value) {
  if (value.is_number_integer()) {
    // Unsigned values are tested first, because one above the signed range would turn negative in
    // the conversion below.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t{1} << 62)
      return std::int64_t{1} << 62;
    return value.get<std::int64_t>();
  }
  // Clamping comes before the cast, since casting a double outside the integer's range is
  // undefined. A power of two is exact as a double. Fractions round up, so 10.2 becomes 11.
  constexpr double kBound = static_cast<double>(std::int64_t{1} << 62);
  return static_cast<std::int64_t>(std::ceil(std::clamp(value.get<double>(), -kBound, kBound)));
}

// Throws when the key is missing or its value is not a string, so it relies on the message having
// been validated before the handler runs.
std::string text(const Json& message, const char* key) { return message.at(key).get<std::string>(); }

using FileStep = Task<void> (*)(FileTransferManager& files, const std::string& peerId, const Json& message);

void add(Dispatcher& dispatcher, const char* kind, FileStep step) {
  dispatcher.setHandler(
      kind, [step](HandlerContext& ctx, const std::string& peerId, const Json& message) -> Task<void> {
        // Without a manager the message is dropped, but the caller still needs a task to await.
        // The inner lambda captures nothing, so its coroutine does not depend on the temporary
        // lambda object.
        if (!ctx.fileMgr) return []() -> Task<void> { co_return; }();
        return step(*ctx.fileMgr, peerId, message);
      });
}

Task<void> on_offer(FileTransferManager& files, const std::string& peerId, const Json& message) {
  files.handleIncomingOffer(peerId, text(message, "fileId"), text(message, "fileName"),
                            whole(message["fileSize"]));
  // The manager's step is an ordinary call; the co_return only makes this a coroutine, as FileStep
  // requires a Task.
  co_return;
}

Task<void> on_dir_offer(FileTransferManager& files, const std::string& peerId, const Json& message) {
  std::vector<DirOfferFile> list;
  // One entry is built per listed file before the call, and the finished list is then moved into
  // the manager.
  for (const Json& file : message["files"]) list.push_back({text(file, "name"), whole(file["size"])});
  files.handleIncomingDirOffer(peerId, text(message, "dirId"), text(message, "dirName"), std::move(list));
  co_return;
}

Task<void> on_accept(FileTransferManager& files, const std::string& peerId, const Json& message) {
  files.handleAccept(peerId, text(message, "fileId"));
  co_return;
}

Task<void> on_chunk(FileTransferManager& files, const std::string& peerId, const Json& message) {
  // Passes the manager's own task on instead of wrapping it. handleChunk takes its strings by
  // value, so they live in its coroutine frame and do not depend on the message.
  return files.handleChunk(peerId, text(message, "fileId"), whole(message["chunkIndex"]),
                           whole(message["totalChunks"]), text(message, "data"));
}

Task<void> on_request(FileTransferManager& files, const std::string& peerId, const Json& message) {
  // The arguments are directory and file name, not a file id: the id is made only when the manager
  // answers with an offer.
  return files.handleFileRequest(peerId, text(message, "dirId"), text(message, "fileName"));
}

Task<void> on_resume_request(FileTransferManager& files, const std::string& peerId, const Json& message) {
  return files.handleResumeRequest(peerId, text(message, "fileId"), text(message, "fileName"),
                                   whole(message["fileSize"]), text(message, "fileHash"),
                                   whole(message["receivedChunks"]), whole(message["totalChunks"]));
}

Task<void> on_resume_accept(FileTransferManager& files, const std::string& peerId, const Json& message) {
  files.handleResumeAccept(peerId, text(message, "fileId"), whole(message["startChunk"]));
  co_return;
}

Task<void> on_resume_reject(FileTransferManager& files, const std::string& peerId, const Json& message) {
  files.handleResumeReject(peerId, text(message, "fileId"), text(message, "reason"));
  co_return;
}

}  // namespace

// Binds the message kinds to their steps. The strings must match the "type" values that
// FileTransferManager writes into its outgoing messages.
void register_file_handlers(Dispatcher& dispatcher) {
  add(dispatcher, "file-offer", on_offer);
  add(dispatcher, "dir-offer", on_dir_offer);
  add(dispatcher, "file-accept", on_accept);
  add(dispatcher, "file-chunk", on_chunk);
  add(dispatcher, "file-request", on_request);
  add(dispatcher, "resume-transfer", on_resume_request);
  add(dispatcher, "resume-accept", on_resume_accept);
  add(dispatcher, "resume-reject", on_resume_reject);
}

}  // namespace tessaryn::client
