// The transfer journal's files: "{hash}.json" holds a transfer's state,
// written whole through a temporary file; "{hash}.held" the leading chunks
// of a receiving transfer, each written at its own offset so a write cut
// short is simply written again. See transfer_journal.hpp.
#include "client/transfer/transfer_journal.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "client/runtime/command_call.hpp"
#include "client/runtime/logger.hpp"
#include "core/crypto/hex.hpp"
#include "core/crypto/primitives.hpp"
#include "core/files/os_error.hpp"
#include "core/files/unique_fd.hpp"

namespace tessaryn::client {
namespace {

namespace fs = std::filesystem;

// Keeps on disk what a transfer needs to go on later, in files named by file_key. remember writes
// the state and, for a receiving transfer, an empty chunk file; keepHeld extends that file as the
// buffer fills, load reads both back, and forget deletes them. They share kept_, which counts the
// leading chunks on disk: keepHeld does nothing for an ID without an entry, so remember or load
// has to come first. The generation in an entry tells a write under way that the entry was
// replaced meanwhile.
constexpr const char* kStateExtension = ".json";

// The first 16 bytes of the SHA-256 as 32 hex digits, so no character of the ID itself reaches the
// path.
std::string file_key(const std::string& fileId) {
  const auto digest = crypto::sha256({reinterpret_cast<const std::uint8_t*>(fileId.data()), fileId.size()});
  return crypto::to_hex(crypto::ByteView(digest).first(16));
}

Result<void> write_at(const fs::path& path, std::int64_t offset, std::span<const std::uint8_t> bytes) {
  // Never created here: a transfer forgotten meanwhile stays forgotten.
  files::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return files::os_error("open failed: ");
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pwrite may store only part of the bytes, so each turn goes on at offset + done; a result of
    // zero counts as a failure, or the loop could spin.
    const ssize_t n =
        ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return files::os_error("write failed: ");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The leading whole chunks of the held file, at most `total`.
std::shared_ptr<ChunkBuffer> read_held(const fs::path& path, std::int64_t total) {
  auto buffer = std::make_shared<ChunkBuffer>(static_cast<std::size_t>(total));
  std::ifstream in(path, std::ios::binary);
  for (std::int64_t index = 0; in && index < total; ++index) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kChunkSize));
    in.read(reinterpret_cast<char*>(bytes.data()), kChunkSize);
    // A short last chunk is not restored: 150000 bytes make 3 chunks, the last of 18928 bytes, so
    // at most 2 come back.
    if (in.gcount() != kChunkSize) break;
    buffer->put(static_cast<std::size_t>(index), std::move(bytes));
  }
  return buffer;
}

std::optional<TransferJournal::Saved> read_state(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, broken or empty text parses to a value that is not an object, so a
  // damaged file is skipped.
  const Json state = Json::parse(text.str(), nullptr, false);
  if (!state.is_object()) return std::nullopt;
  const auto textOf = [&](const char* key) {
    const Json& value = state.value(key, Json());
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  const Json& size = state.value("fileSize", Json());
  const std::optional<TransferDirection> direction = transfer_direction_from_name(textOf("direction"));
  TransferJournal::Saved saved{
      .record = {.fileId = textOf("fileId"),
                 .fileName = textOf("fileName"),
                 .fileSize = size.is_number_integer() ? size.get<std::int64_t>() : -1,
                 .peerId = textOf("peerId"),
                 .direction = direction.value_or(TransferDirection::Send),
                 .savedPath = textOf("path")},
      .offeredName = textOf("offeredName"),
      .held = nullptr};
  const TransferRecord& record = saved.record;
  // A missing or non-integer size arrives as -1 and fails here; the upper bound keeps the chunk
  // count below within 3200.
  if (!direction || record.fileId.empty() || record.peerId.empty() || record.fileSize <= 0 ||
      record.fileSize > kMaxFileSize)
    return std::nullopt;
  if (record.direction == TransferDirection::Send) {
    if (record.savedPath.empty()) return std::nullopt;
    return saved;
  }
  const std::int64_t total = chunk_count(record.fileSize);
  saved.record.totalChunks = total;
  fs::path held = path;
  saved.held = read_held(held.replace_extension(".held"), total);
  return saved;
}

}  // namespace

void TransferJournal::open(fs::path dir) {
  dir_ = std::move(dir);
  if (g_mkdir_with_parents(dir_.c_str(), 0700) != 0)
    logger().file.warn("could not create the transfer journal " + dir_.string() + ":", g_strerror(errno));
}

fs::path TransferJournal::statePath(const std::string& fileId) const {
  return dir_ / (file_key(fileId) + kStateExtension);
}

fs::path TransferJournal::heldPath(const std::string& fileId) const {
  return dir_ / (file_key(fileId) + ".held");
}

Task<std::vector<TransferJournal::Saved>> TransferJournal::load() {
  if (!isOpen()) co_return std::vector<Saved>{};
  auto alive = lifetime_.watch();
  const fs::path dir = dir_;
  Result<std::vector<Saved>> loaded = co_await run_in_core<std::vector<Saved>>(
      "load_transfer_journal", [&](Core&) -> Result<std::vector<Saved>> {
        std::vector<Saved> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
          if (entry.path().extension() != kStateExtension) continue;
          if (auto saved = read_state(entry.path())) out.push_back(std::move(*saved));
        }
        return out;
      });
  // The journal may be gone when the worker finishes, so alive is tested before kept_ is touched.
  if (!alive || !loaded) co_return std::vector<Saved>{};
  for (const Saved& saved : *loaded) {
    if (saved.held)
      kept_[saved.record.fileId] = Kept{.chunks = saved.held->filled(), .generation = ++nextGeneration_};
  }
  co_return std::move(*loaded);
}

void TransferJournal::remember(const TransferRecord& record, const std::string& offeredName) {
  if (!isOpen()) return;
  const bool receiving = record.direction == TransferDirection::Receive;
  Json state = {{"fileId", record.fileId},
                {"fileName", record.fileName},
                {"fileSize", record.fileSize},
                {"peerId", record.peerId},
                {"direction", transfer_direction_name(record.direction)}};
  if (receiving)
    state["offeredName"] = offeredName;
  else
    state["path"] = record.savedPath;
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw on them.
  const std::string text = state.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (receiving) {
    // Creates the file that write_at refuses to create. Emptying it before the state is replaced
    // means that a process killed in between leaves the earlier state without chunks, not the new
    // state with old ones.
    files::UniqueFd held(
        ::open(heldPath(record.fileId).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!held) logger().file.warn("could not keep transfer " + record.fileId + ":", g_strerror(errno));
    kept_[record.fileId] = Kept{.generation = ++nextGeneration_};
  }
  GError* error = nullptr;
  if (!g_file_set_contents_full(statePath(record.fileId).c_str(), text.data(),
                                static_cast<gssize>(text.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                &error)) {
    logger().file.warn("could not keep transfer " + record.fileId + ":",
                       error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

Task<void> TransferJournal::keepHeld(std::string fileId, std::shared_ptr<ChunkBuffer> buffer, bool now) {
  auto alive = lifetime_.watch();
  auto entry = kept_.find(fileId);
  if (entry == kept_.end()) co_return;
  // Set before the writing check, so that the loop of a running write sees the urgency on its next
  // turn.
  entry->second.urgent = entry->second.urgent || now;
  if (entry->second.writing) co_return;
  const std::uint64_t generation = entry->second.generation;
  Kept* kept = &entry->second;
  while (true) {
    std::size_t lead = kept->chunks;
    // An empty slot or a short last chunk stops the count, so each kept chunk is full-sized and
    // its index times kChunkSize is its offset.
    while (lead < buffer->slots() && buffer->slot(lead).size() == static_cast<std::size_t>(kChunkSize))
      ++lead;
    const std::size_t waiting = lead - kept->chunks;
    // With 32 kept and 50 leading, 18 wait and a call that is not urgent returns; at 64 leading,
    // 32 are written together from offset 2097152.
    if (waiting == 0 || (!kept->urgent && waiting < kKeepEvery)) co_return;
    kept->urgent = false;
    kept->writing = true;
    // Copied here: a repeated chunk may replace a slot while the worker writes.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(waiting * static_cast<std::size_t>(kChunkSize));
    for (std::size_t index = kept->chunks; index < lead; ++index) {
      const auto slot = buffer->slot(index);
      bytes.insert(bytes.end(), slot.begin(), slot.end());
    }
    const fs::path path = heldPath(fileId);
    const auto offset = static_cast<std::int64_t>(kept->chunks) * kChunkSize;
    Result<bool> written = co_await run_in_core<bool>("keep_transfer_chunks", [&](Core&) -> Result<bool> {
      if (auto done = write_at(path, offset, bytes); !done) return std::move(done).take_error();
      return true;
    });
    if (!alive) co_return;
    // The entry may have been erased or replaced during the write, so the old pointer is not used
    // before this lookup. With another generation the chunk file was started afresh, and counting
    // these chunks would claim data it does not hold.
    entry = kept_.find(fileId);
    if (entry == kept_.end() || entry->second.generation != generation) co_return;
    kept = &entry->second;
    kept->writing = false;
    if (!written) {
      logger().file.warn("could not keep the chunks of transfer " + fileId + ":", written.error());
      co_return;
    }
    // Moved only after a successful write, so a failed range is tried again by a later call. The
    // next turn picks up chunks that came meanwhile.
    kept->chunks = lead;
  }
}

void TransferJournal::forget(const std::string& fileId) {
  if (!isOpen()) return;
  kept_.erase(fileId);
  std::error_code ec;
  // The state goes first: a chunk file left alone is ignored by load, while a state left alone
  // would bring the transfer back.
  fs::remove(statePath(fileId), ec);
  fs::remove(heldPath(fileId), ec);
}

}  // namespace tessaryn::client
