// The FileTransferManager of an in-process engine against a remote peer the
// test plays over a real link: chunk checks and their log lines, saving
// into a desktop directory of the test's own with no file replaced, stalls,
// interruption and resumption on both sides, and the naming and
// fingerprint rules.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "client/runtime/event_loop.hpp"
#include "client/transfer/file_fingerprint.hpp"
#include "client/transfer/file_handlers.hpp"
#include "client/transfer/file_transfer_manager.hpp"
#include "client/transfer/saved_file_name.hpp"
#include "core/files/base64.hpp"
#include "tests/session/handler_fixture.hpp"
#include "tests/support/process.hpp"

namespace tessaryn::client {

// Failure messages name a status as the bridge does.
void PrintTo(TransferStatus status, std::ostream* out) { *out << transfer_status_name(status); }

}  // namespace tessaryn::client

namespace tessaryn::test {
namespace {

using namespace std::chrono_literals;
using client::FileTransferManager;
using client::TransferRecord;
using client::TransferStatus;
namespace fs = std::filesystem;

// Opened in binary so that the bytes come back unchanged. A file that can't be opened gives an
// empty string rather than an error, so a missing file shows up as a failed comparison with the
// expected bytes.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives the same bytes for the same size and seed. The i / 251 term keeps whole chunks from being
// identical: with seed 7, byte 0 is 119, while byte 65536, the first of the next chunk, is (119 +
// 261) & 0xff = 124. Chunks joined in the wrong order therefore fail a comparison.
std::string pattern(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xff);
  return bytes;
}

std::string base64(std::string_view bytes) {
  return files::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Points this process's desktop directory at a folder of the test's own.
class TestDesktop {
 public:
  // The order matters: the config file must be written and XDG_CONFIG_HOME set before the reload,
  // because GLib caches the special directories and reads them again at that call. The temporary
  // ofstream closes at the end of its statement, so the line is on disk by then.
  TestDesktop() {
    fs::create_directories(dir_ / "config");
    fs::create_directories(path());
    std::ofstream(dir_ / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << path().string() << "\"\n";
    // Copied into a string at once, since setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    g_reload_user_special_dirs_cache();
  }
  // Puts the environment back while dir_ still exists, then reloads so that later tests in this
  // process don't get this folder from GLib's cache. A variable that was unset is unset again, not
  // left as an empty string.
  ~TestDesktop() {
    if (old_)
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    g_reload_user_special_dirs_cache();
  }
  fs::path path() const { return dir_ / "desktop"; }
  // Sorted because directory_iterator gives no particular order, which lets tests compare the
  // result with a literal list.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path())) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  TempDir dir_;
  // Empty when XDG_CONFIG_HOME was not set before the test.
  std::optional<std::string> old_;
};

// Messages from the peer enter through host.deliver and are handled before the call returns, so
// tests check records and log lines straight afterwards. What the engine sends travels over the
// link, so it has to be awaited with peer.waitFor. Saving and sending finish later on the event
// loop, which settled() runs.
class FileTransfer : public ::testing::Test {
 protected:
  // The members are all built by the time this body runs, so the context can take the address of
  // files. The peer is added as a contact here; tests that bring in a second peer have to link and
  // add it themselves.
  FileTransfer() {
    client::register_file_handlers(host.dispatcher);
    host.ctx.fileMgr = &files;
    peer.linkTo(host);
    host.stores.contacts.add(peer.peerId(), "Pat");
  }

  // The remote peer's side of a message: straight through the dispatcher.
  void fromPeer(const Json& message) { host.deliver(peer.peerId(), message); }

  // The peer offers a file and the engine accepts it.
  void offered(const std::string& fileId, const std::string& name, std::int64_t size) {
    // The offer has to be delivered first, because acceptOffer finds it by peer and file id. If
    // the in-flight limit refuses either step, no failure is raised here, only a log line.
    fromPeer({{"type", "file-offer"}, {"fileId", fileId}, {"fileName", name}, {"fileSize", size}});
    files.acceptOffer(peer.peerId(), fileId);
  }
  // Passes the values on unchecked, so a test can send an index, a total or data that no proper
  // sender would.
  void chunk(const std::string& fileId, std::int64_t index, std::int64_t total, const std::string& data) {
    fromPeer({{"type", "file-chunk"},
              {"fileId", fileId},
              {"chunkIndex", index},
              {"totalChunks", total},
              {"data", data}});
  }
  // Sends `bytes` as chunks first..last-1 of the file.
  void chunks(const std::string& fileId, const std::string& bytes, std::int64_t first, std::int64_t last) {
    // The total comes from the whole content even when part of it is sent. For 65537 bytes it is
    // 2, and the range 1 to 2 sends just the byte at offset 65536, since substr shortens the last
    // piece to what is left.
    const std::int64_t total = client::chunk_count(static_cast<std::int64_t>(bytes.size()));
    for (std::int64_t i = first; i < last; ++i)
      chunk(fileId, i, total,
            base64(std::string_view(bytes).substr(i * client::kChunkSize, client::kChunkSize)));
  }
  // Returns a copy of the state at this moment, so call it again to see later changes. An unknown
  // id marks the test as failed and gives a default record, because a fatal assertion can't be
  // used in a function that returns a value.
  TransferRecord record(const std::string& fileId) const {
    for (const TransferRecord& r : files.getTransfers())
      if (r.fileId == fileId) return r;
    ADD_FAILURE() << "no transfer " << fileId;
    return {};
  }
  // True once the transfer has left flight, whichever way it ended. Error and Interrupted count
  // too, so callers still have to check the status.
  bool settled(const std::string& fileId) {
    return client::run_until([&] { return !record(fileId).inFlight(); }, 20s);
  }

  // Declaration order matters from here on: files is built from parts of host and must be
  // destroyed before it, and desktop comes first so that the test's folder outlasts the manager
  // that saves into it.
  TestDesktop desktop;
  HandlerHost host;
  int changes = 0;
  // The stall time is short so that the stall test ends quickly. It applies to every test of this
  // fixture: a receive left without chunks for 400 ms while the loop runs can turn into an error.
  FileTransferManager files{host.connMgr, host.stores.messages, host.identity, [this] { ++changes; },
                            FileTransferManager::Options{.stallTime = 400ms, .pacePause = 5ms}};
  LinkedPeer peer;
  LogCapture log;
};

TEST(FileNaming, SavedNamesKeepOnlyTheLastSegmentWithoutDoubleDots) {
  // The last segment is taken first, with both slashes as separators, so the dots in "../../x"
  // leave no underscore behind. Then each ".." becomes "_", which turns "..." into "_.". A result
  // that is empty or a single dot falls back to "download".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"../../x", "x"},
      {"a..b", "a_b"},
      {"/", "download"},
      {"", "download"},
      {"..\\..\\win.txt", "win.txt"},
      {".", "download"},
      {"report.pdf", "report.pdf"},
      {"...", "_."},
  };
  for (const auto& [offered, saved] : cases) EXPECT_EQ(client::saved_file_name(offered), saved) << offered;
}

TEST(FileNaming, FingerprintIsSizeAndSigned32BitDjb2OfTheFirstChunksBase64) {
  // The hash of empty text is djb2's start value, 5381 or 0x1505. For "abc" each step multiplies
  // by 33 and adds the character: 177670, 5863208, 193485963, which is b885c8b in hex.
  EXPECT_EQ(client::file_fingerprint(0, ""), "0:1505");
  EXPECT_EQ(client::file_fingerprint(3, "abc"), "3:b885c8b");
  EXPECT_EQ(client::file_fingerprint(13, "SGVsbG8sIHdvcmxkIQ=="), "13:69e4f28e");  // wraps past 32 bits
  // No first chunk at all gives a plain 0, which differs from the 1505 of an empty one.
  EXPECT_EQ(client::file_fingerprint(9, std::nullopt), "9:0");

  InProcessCore core;
  TempDir dir;
  const std::string bytes = pattern(100000);
  std::ofstream(dir / "f.bin", std::ios::binary) << bytes;
  // Of the 100000 bytes only the first 65536 enter the hash, as Base64 text and not as raw bytes.
  // The rest of the file counts only through its size.
  const std::string expected =
      client::file_fingerprint(100000, base64(std::string_view(bytes).substr(0, 65536)));
  EXPECT_EQ(run_task(client::compute_file_fingerprint((dir / "f.bin").string(), 100000)), expected);
  // An unreadable file still gets a fingerprint: the size comes from the argument, and the hash
  // part is the 0 of a missing first chunk.
  EXPECT_EQ(run_task(client::compute_file_fingerprint((dir / "missing").string(), 5)), "5:0");
}

TEST_F(FileTransfer, EveryBrokenChunkIsRefusedWithItsLineAndNothingIsWritten) {
  offered("F1", "big.bin", 200 * client::kChunkSize);  // 200 chunks
  ASSERT_TRUE(peer.waitFor("file-accept"));
  EXPECT_EQ(peer.ofKind("file-accept")[0]["fileId"], "F1");
  EXPECT_FALSE(peer.ofKind("file-accept")[0].contains("v")) << "file messages carry no version";

  const std::string ok = base64("abc");
  struct Case {
    std::string fileId;
    std::int64_t index, total;
    std::string data, line;
  };
  // Each case breaks one thing in an otherwise acceptable chunk. The largest file, 209715200
  // bytes, makes 3200 chunks, so 3201 is refused as invalid before it is compared with this
  // transfer's 200. A full chunk is 87384 Base64 characters, well under the 120001 tried here.
  // Index 200 of 200 is one past the end.
  const std::vector<Case> cases{
      {"nope", 0, 200, ok, "rejected chunk for unknown transfer nope"},
      {"F1", 0, 200, std::string(120001, 'A'), "rejected oversized chunk data (120001 chars)"},
      {"F1", 0, 3201, ok, "rejected invalid totalChunks (3201)"},
      {"F1", -1, 200, ok, "rejected invalid chunk: index=-1 total=200"},
      {"F1", 200, 200, ok, "rejected invalid chunk: index=200 total=200"},
      {"F1", 0, 0, ok, "rejected invalid chunk: index=0 total=0"},
      {"F1", 0, 7, ok, "rejected chunk with mismatched totalChunks (7)"},
  };
  for (const Case& c : cases) {
    chunk(c.fileId, c.index, c.total, c.data);
    EXPECT_TRUE(log.contains("[file] " + c.line)) << c.line;
  }
  // Refused chunks leave the transfer as it was, so proper ones could still follow.
  EXPECT_EQ(record("F1").receivedChunks, 0);
  EXPECT_EQ(record("F1").status, TransferStatus::Transferring);

  // Another contact may not feed this peer's transfer.
  LinkedPeer other;
  // Made a known contact, so that the refusal comes from the transfer belonging to someone else
  // and not from the sender being a stranger. The log line is the same as for an id that doesn't
  // exist.
  other.linkTo(host);
  host.stores.contacts.add(other.peerId(), "Otto");
  host.deliver(
      other.peerId(),
      {{"type", "file-chunk"}, {"fileId", "F1"}, {"chunkIndex", 0}, {"totalChunks", 200}, {"data", ok}});
  EXPECT_EQ(log.count("rejected chunk for unknown transfer F1"), 1u);

  // Index and total are right, so this chunk gets as far as decoding. Unlike the refusals above, a
  // decoding failure ends the transfer.
  chunk("F1", 3, 200, "not base64!");
  EXPECT_TRUE(log.contains("[file] save error: chunk 3 is not valid Base64"));
  EXPECT_EQ(record("F1").status, TransferStatus::Error);
  EXPECT_TRUE(desktop.names().empty());
}

TEST_F(FileTransfer, ChunksInAnyOrderAndRepeatedAreSavedOnceWithoutReplacingAFile) {
  std::ofstream(desktop.path() / "notes.txt") << "mine";
  // One byte more than a chunk, so the file has two chunks and the second holds a single byte.
  const std::string bytes = pattern(65537);
  offered("F2", "../notes.txt", 65537);
  chunks("F2", bytes, 1, 2);  // the one-byte tail first
  EXPECT_EQ(record("F2").receivedChunks, 1);
  EXPECT_DOUBLE_EQ(record("F2").progress, 0.5);
  chunks("F2", bytes, 1, 2);  // repeated: still one slot
  EXPECT_EQ(record("F2").receivedChunks, 1);
  // Fills the last gap, which starts the save. The file is written on the event loop, hence the
  // wait.
  chunks("F2", bytes, 0, 1);
  ASSERT_TRUE(settled("F2"));

  const TransferRecord done = record("F2");
  EXPECT_EQ(done.status, TransferStatus::Complete);
  // The path part of the offered name is dropped, and as notes.txt is taken, the number goes in
  // before the extension.
  EXPECT_EQ(done.savedPath, (desktop.path() / "notes (1).txt").string());
  EXPECT_TRUE(log.contains("[file] saved to " + done.savedPath));
  EXPECT_EQ(read_file(done.savedPath), bytes);
  EXPECT_EQ(read_file(desktop.path() / "notes.txt"), "mine");

  // The same name once more takes the next free number; a finished transfer takes no more chunks.
  offered("F3", "notes.txt", 3);
  chunk("F3", 0, 1, base64("xyz"));
  ASSERT_TRUE(settled("F3"));
  EXPECT_EQ(record("F3").savedPath, (desktop.path() / "notes (2).txt").string());
  // The record outlives the save, so a late chunk is recognised as belonging to a finished
  // transfer and doesn't create another file.
  chunk("F3", 0, 1, base64("xyz"));
  EXPECT_TRUE(log.contains("rejected chunk for finished transfer F3"));
  EXPECT_EQ(desktop.names(), (std::vector<std::string>{"notes (1).txt", "notes (2).txt", "notes.txt"}));
}

TEST_F(FileTransfer, InFlightLimitsRefuseTheSeventhAndIgnoreInterruptedOnes) {
  // 400 MiB in flight is the ceiling in bytes.
  offered("B1", "b", client::kMaxFileSize);
  offered("B2", "b", client::kMaxFileSize);
  // Two files of 209715200 bytes fill the ceiling of 419430400 exactly, so even one more byte is
  // refused, and already at the offer.
  fromPeer({{"type", "file-offer"}, {"fileId", "B3"}, {"fileName", "b"}, {"fileSize", 1}});
  EXPECT_TRUE(log.contains("[file] too many in-flight transfers — rejecting offer"));
  files.markErrorForPeer(peer.peerId());  // nothing held: both fail and leave the count

  // Seven offers get in because offers not yet accepted don't count as in flight. The sizes add up
  // to only 700000 bytes, so the limit met below is the one on the number of transfers.
  for (int i = 0; i < 7; ++i)
    fromPeer({{"type", "file-offer"},
              {"fileId", "L" + std::to_string(i)},
              {"fileName", "f"},
              {"fileSize", 100000}});
  for (int i = 0; i < 7; ++i) files.acceptOffer(peer.peerId(), "L" + std::to_string(i));
  EXPECT_TRUE(log.contains("[file] too many in-flight transfers — rejecting accept"));
  ASSERT_EQ(files.getOffers().size(), 1u) << "the refused offer stays listed";
  // With six in flight a new offer is refused outright. The count is 2 because B3 was refused with
  // the same line earlier.
  fromPeer({{"type", "file-offer"}, {"fileId", "L7"}, {"fileName", "f"}, {"fileSize", 100000}});
  EXPECT_EQ(log.count("too many in-flight transfers — rejecting offer"), 2u);

  // An interrupted transfer is out of flight; one that held nothing failed.
  chunk("L0", 0, 2, "");  // an empty chunk holds nothing
  // 500 bytes are far less than a full chunk, but any held data makes the transfer worth resuming.
  chunk("L1", 0, 2, base64(std::string(500, 'h')));
  files.markErrorForPeer(peer.peerId());
  EXPECT_EQ(record("L0").status, TransferStatus::Error);
  EXPECT_EQ(record("L1").status, TransferStatus::Interrupted);
  // Works without a new offer, since the refused one stayed listed and the six transfers ahead of
  // it have left flight.
  files.acceptOffer(peer.peerId(), "L6");
  EXPECT_EQ(record("L6").status, TransferStatus::Transferring);
}

TEST_F(FileTransfer, NoChunkWithinTheStallTimeFailsTheTransfer) {
  offered("S", "slow.bin", 2 * client::kChunkSize);
  // One of two chunks arrives and then nothing. A stall ends in Error even though a chunk is held,
  // whereas a lost peer would leave the transfer Interrupted.
  chunks("S", pattern(2 * client::kChunkSize), 0, 1);
  ASSERT_TRUE(client::run_until([&] { return record("S").status == TransferStatus::Error; }, 5s));
  EXPECT_TRUE(log.contains("[file] transfer S stalled — marking as error"));
  EXPECT_TRUE(desktop.names().empty());
}

TEST_F(FileTransfer, AnInterruptedReceiveAsksToResumeFromTheChunksItHolds) {
  // 2621340 bytes, which still makes 40 chunks: 39 full ones and a last one of 65436 bytes.
  const std::string bytes = pattern(40 * client::kChunkSize - 100);
  offered("R", "resumed.bin", static_cast<std::int64_t>(bytes.size()));
  chunks("R", bytes, 0, 10);
  files.markErrorForPeer(peer.peerId());
  TransferRecord cut = record("R");
  EXPECT_EQ(cut.status, TransferStatus::Interrupted);
  EXPECT_EQ(cut.receivedChunks, 10);
  EXPECT_DOUBLE_EQ(cut.progress, 0.25);
  EXPECT_TRUE(log.contains("[file] transfer R interrupted at 10/40 chunks — resumable"));

  ASSERT_EQ(files.getResumableTransfers(peer.peerId()).size(), 1u);
  files.requestResume(peer.peerId(), "R");
  ASSERT_TRUE(peer.waitFor("resume-transfer"));
  const Json ask = peer.ofKind("resume-transfer")[0];
  EXPECT_EQ(ask["receivedChunks"], 10);
  EXPECT_EQ(ask["totalChunks"], 40);
  EXPECT_EQ(ask["fileHash"], "");
  EXPECT_TRUE(log.contains("requesting resume for resumed.bin from chunk 10/40"));

  // A bad start chunk is logged and otherwise ignored, so the proper answer that follows can still
  // take the transfer up.
  fromPeer({{"type", "resume-accept"}, {"fileId", "R"}, {"startChunk", -1}});
  EXPECT_TRUE(log.contains("invalid startChunk in resume-accept: -1"));
  fromPeer({{"type", "resume-accept"}, {"fileId", "R"}, {"startChunk", 10}});
  EXPECT_EQ(record("R").status, TransferStatus::Transferring);
  EXPECT_TRUE(log.contains("resume accepted for resumed.bin, expecting chunks from 10"));
  // Only chunks 10 to 39 are sent again. The saved file can match only if the first ten were kept
  // through the interruption.
  chunks("R", bytes, 10, 40);
  ASSERT_TRUE(settled("R"));
  EXPECT_EQ(read_file(desktop.path() / "resumed.bin"), bytes);

  // A rejected resumption ends the transfer and forgets its chunk counts.
  offered("X", "x.bin", 3 * client::kChunkSize);
  chunks("X", pattern(3 * client::kChunkSize), 0, 1);
  files.markErrorForPeer(peer.peerId());
  // Takes effect although no resume was requested for this file: being interrupted is enough.
  fromPeer({{"type", "resume-reject"}, {"fileId", "X"}, {"reason", "no-state"}});
  EXPECT_EQ(record("X").status, TransferStatus::Error);
  EXPECT_FALSE(record("X").totalChunks.has_value());
  EXPECT_TRUE(log.contains("resume rejected for x.bin: no-state"));
}

class FileSending : public FileTransfer {
 protected:
  // The member initialisers at the end of the class run before this body, so source and bytes are
  // ready to be written out.
  FileSending() { std::ofstream(source.path() / "data.bin", std::ios::binary) << bytes; }
  std::string offer() {
    auto id = run_task(files.sendOffer(peer.peerId(), path()));
    if (!id) ADD_FAILURE() << "no offer";
    return id.value_or("");
  }
  std::string path() const { return (source.path() / "data.bin").string(); }
  // The chunks the peer holds for `fileId`, joined in index order.
  std::string joined(const std::string& fileId) const {
    // Keyed by index, so arrival order doesn't matter and a repeated chunk replaces the earlier
    // copy. A missing chunk isn't reported; it only makes the result shorter, which the caller's
    // comparison catches.
    std::map<std::int64_t, std::string> parts;
    for (const Json& c : peer.ofKind("file-chunk"))
      if (c["fileId"] == fileId) parts[c["chunkIndex"].get<std::int64_t>()] = c["data"].get<std::string>();
    std::string out;
    for (const auto& [index, data] : parts) {
      auto decoded = files::base64_decode(data);
      out.append(decoded->begin(), decoded->end());
    }
    return out;
  }

  TempDir source;
  std::string bytes = pattern(65537, 3);
};

TEST_F(FileSending, AnAcceptedOfferIsSentAsPacedChunksOverTheLink) {
  const std::string fileId = offer();
  ASSERT_TRUE(peer.waitFor("file-offer"));
  const Json sent = peer.ofKind("file-offer")[0];
  // The whole message is compared, so an extra field, such as the local path, would fail here too.
  EXPECT_EQ(
      sent,
      (Json{{"type", "file-offer"}, {"fileId", fileId}, {"fileName", "data.bin"}, {"fileSize", 65537}}));
  EXPECT_EQ(record(fileId).status, TransferStatus::Pending);
  EXPECT_EQ(host.stores.messages.conversation(host.peerId(), peer.peerId())->size(), 1u)
      << "the offer is a message";

  // Nothing is sent until the peer accepts; up to here the transfer was Pending.
  fromPeer({{"type", "file-accept"}, {"fileId", fileId}});
  ASSERT_TRUE(peer.waitFor("file-chunk", 2));
  ASSERT_TRUE(settled(fileId));
  EXPECT_EQ(record(fileId).status, TransferStatus::Complete);
  const auto chunks = peer.ofKind("file-chunk");
  EXPECT_EQ(chunks[1]["totalChunks"], 2);
  EXPECT_EQ(files::base64_decode(chunks[1]["data"].get<std::string>())->size(), 1u);
  EXPECT_EQ(joined(fileId), bytes);
}

TEST_F(FileSending, ResumeRequestsAreAnsweredByTheirRules) {
  const std::string fileId = offer();
  const std::string fingerprint = run_task(client::compute_file_fingerprint(path(), 65537));
  // Varies only the three fields that decide the answer. The offer is never accepted in this test,
  // so resuming has to work from a transfer that is still Pending.
  const auto ask = [&](const std::string& hash, std::int64_t held, std::int64_t total) {
    fromPeer({{"type", "resume-transfer"},
              {"fileId", fileId},
              {"fileName", "data.bin"},
              {"fileSize", 65537},
              {"fileHash", hash},
              {"receivedChunks", held},
              {"totalChunks", total}});
  };
  fromPeer({{"type", "resume-transfer"},
            {"fileId", "other"},
            {"fileName", "x"},
            {"fileSize", 5},
            {"fileHash", ""},
            {"receivedChunks", 0},
            {"totalChunks", 1}});
  // Right size but wrong hash, which counts as a modified file. The next request has the right
  // fingerprint but names 3 chunks where 65537 bytes make 2, and is answered with "unknown".
  ask("65537:1", 1, 2);
  ask(fingerprint, 1, 3);
  ask(fingerprint, 2, 2);  // accepted, then nothing is left to send
  ASSERT_TRUE(peer.waitFor("resume-reject", 3));
  const auto rejects = peer.ofKind("resume-reject");
  EXPECT_EQ(rejects[0]["reason"], "no-state");
  EXPECT_EQ(rejects[1]["reason"], "file-modified");
  EXPECT_EQ(rejects[2]["reason"], "unknown");
  ASSERT_TRUE(client::run_until([&] { return log.contains("startChunk 2 >= totalChunks 2"); }, 10s));
  ASSERT_TRUE(peer.waitFor("resume-accept"));  // its link may hand it over after the log line
  EXPECT_EQ(peer.ofKind("resume-accept")[0]["startChunk"], 2);

  // From the start: the file follows from chunk 1 after a held first chunk.
  ask("", 1, 2);
  ASSERT_TRUE(client::run_until([&] { return record(fileId).status == TransferStatus::Complete; }, 10s));
  EXPECT_TRUE(log.contains("accepted resume for data.bin, sending from chunk 1/2"));
  ASSERT_TRUE(peer.waitFor("file-chunk"));
  EXPECT_EQ(peer.ofKind("file-chunk").back()["chunkIndex"], 1);

  // Another contact may not take the file up.
  LinkedPeer other;
  // This contact asks for an id that exists but was offered to the first peer, and gets the same
  // "no-state" as for an id nobody knows.
  other.linkTo(host);
  host.stores.contacts.add(other.peerId(), "Otto");
  host.deliver(other.peerId(), {{"type", "resume-transfer"},
                                {"fileId", fileId},
                                {"fileName", "data.bin"},
                                {"fileSize", 65537},
                                {"fileHash", ""},
                                {"receivedChunks", 0},
                                {"totalChunks", 2}});
  ASSERT_TRUE(other.waitFor("resume-reject"));
  EXPECT_EQ(other.ofKind("resume-reject")[0]["reason"], "no-state");
  EXPECT_TRUE(other.ofKind("file-chunk").empty());
}

TEST_F(FileSending, TooLargeFilesAndDirectoryOffersAreRefusedBeforeAnythingIsSent) {
  // Sets the length to one byte over the limit without the test having to write 200 MiB of
  // content.
  fs::resize_file(source.path() / "data.bin", client::kMaxFileSize + 1);
  EXPECT_FALSE(run_task(files.sendOffer(peer.peerId(), path())).has_value());
  EXPECT_TRUE(log.contains("[file] file too large to send (209715201 bytes)"));
  EXPECT_TRUE(files.getTransfers().empty());

  // The paths don't exist; the refusal comes from the length of the list.
  std::vector<client::SharedFile> many(2001, client::SharedFile{"f", "/nowhere/f", 1});
  EXPECT_FALSE(files.sendDirOffer(peer.peerId(), "/nowhere", many).has_value());
  EXPECT_TRUE(log.contains("dir offer too large (2001 files)"));
  // The condition is never true, so the loop runs for the full 200 ms. That gives a message sent
  // by mistake time to reach the peer before the checks that none did.
  client::run_until([] { return false; }, 200ms);
  EXPECT_TRUE(peer.ofKind("file-offer").empty());
  EXPECT_TRUE(peer.ofKind("dir-offer").empty());
}

}  // namespace
}  // namespace tessaryn::test
