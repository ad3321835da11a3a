// Files between two real engines over a real link, driven through their
// bridges: sizes around the chunk boundary arrive byte-identical in the
// receiver's desktop directory, an empty file is refused, a second file of
// the same name does not replace the first, a directory offer serves the
// files asked for, and a transfer whose link is cut, or whose sender or
// receiver is killed and started again, resumes where it stopped.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/shell/linked_pair.hpp"
#include "tests/support/fixtures.hpp"

namespace tessaryn::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::int64_t kChunk = 65536;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xff);
  return bytes;
}

Json find_by(const Json& list, const char* key, const std::string& value) {
  for (const Json& entry : list)
    if (entry.value(key, "") == value) return entry;
  return nullptr;
}

class FileTransfers : public LinkedPair {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = source.path() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string offer(const fs::path& path) {
    const Json id =
        alice->bridge().ok("session.sendFileOffer", {{"peerId", bob->peerId()}, {"path", path.string()}});
    EXPECT_TRUE(id.is_string()) << "no offer for " << path;
    return id.is_string() ? id.get<std::string>() : "";
  }
  // Bob accepts the offer once it is listed and waits for its end; answers his record.
  Json accept(const std::string& fileId, std::chrono::milliseconds limit = 120s) {
    EXPECT_TRUE(bob->bridge().poll("session.state", Json::object(), [&](const Json& state) {
      return !find_by(state["fileOffers"], "fileId", fileId).is_null();
    }));
    bob->bridge().ok("session.acceptFileOffer", {{"peerId", alice->peerId()}, {"fileId", fileId}});
    return finished(fileId, limit);
  }
  Json finished(const std::string& fileId, std::chrono::milliseconds limit = 120s) {
    auto state = bob->bridge().poll(
        "session.state", Json::object(),
        [&](const Json& s) {
          const Json record = find_by(s["fileTransfers"], "fileId", fileId);
          return !record.is_null() && (record["status"] == "complete" || record["status"] == "error");
        },
        limit);
    return state ? find_by((*state)["fileTransfers"], "fileId", fileId) : Json(nullptr);
  }

  // Offers `bytes`, has bob accept, and answers once bob holds at least `held` chunks.
  std::string startTransfer(const std::string& name, const std::string& bytes, std::int64_t held) {
    const std::string fileId = offer(write(name, bytes));
    EXPECT_TRUE(bob->bridge().poll("session.state", Json::object(), [&](const Json& state) {
      return !find_by(state["fileOffers"], "fileId", fileId).is_null();
    }));
    bob->bridge().ok("session.acceptFileOffer", {{"peerId", alice->peerId()}, {"fileId", fileId}});
    EXPECT_TRUE(bob->bridge().poll("session.state", Json::object(), [&](const Json& state) {
      return find_by(state["fileTransfers"], "fileId", fileId).value("receivedChunks", 0) >= held;
    }));
    return fileId;
  }
  // The chunk count bob logged for the transfer's interruption.
  std::int64_t interruptedAt(const std::string& fileId) {
    const std::string interrupted = "transfer " + fileId + " interrupted at ";
    const std::string log = bob->log();
    const auto at = log.find(interrupted);
    return at == std::string::npos ? -1 : std::stoll(log.substr(at + interrupted.size()));
  }
  // Waits for the transfer's end: complete, and `bytes` saved as `name`.
  void expectArrivedIntact(const std::string& fileId, const std::string& name, const std::string& bytes,
                           std::chrono::milliseconds limit = 120s) {
    const Json record = finished(fileId, limit);
    ASSERT_EQ(record.value("status", ""), "complete") << "bob:\n"
                                                      << bob->log() << "\nalice:\n"
                                                      << alice->log();
    EXPECT_TRUE(read_file(bob->desktopDir() / name) == bytes) << "the resumed " << name << " differs";
  }
  // Kills `engine` by PID and starts it again on the same data.
  void killAndRestart(EngineProcess& engine) {
    engine.kill();
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(EngineNetwork::linked(*alice, *bob));
  }

  TempDir source;
};

TEST_F(FileTransfers, FilesAroundTheChunkSizeArriveByteIdenticalInTheDesktopDirectory) {
  for (const std::int64_t size : std::vector<std::int64_t>{1, kChunk, kChunk + 1, 3 * 1024 * 1024 + 7}) {
    const std::string name = "size-" + std::to_string(size) + ".bin";
    const std::string bytes = pattern(static_cast<std::size_t>(size), static_cast<unsigned>(size));
    const Json record = accept(offer(write(name, bytes)));
    ASSERT_EQ(record.value("status", ""), "complete") << record.dump();
    EXPECT_EQ(record["savedPath"], (bob->desktopDir() / name).string());
    EXPECT_EQ(record["totalChunks"], (size + kChunk - 1) / kChunk);
    EXPECT_TRUE(read_file(bob->desktopDir() / name) == bytes) << name << " differs";
  }
  // Progress reaches the bridge as its own event.
  EXPECT_TRUE(bob->bridge().waitEvent("files", [](const Json& data) {
    return !data["fileTransfers"].empty() && data["fileTransfers"].back()["status"] == "complete";
  }));
  const Json sent = alice->bridge().ok("session.state")["fileTransfers"];
  ASSERT_EQ(sent.size(), 4u);
  for (const Json& record : sent) EXPECT_EQ(record["status"], "complete") << record.dump();
  EXPECT_EQ(bob->bridge().ok("messages.conversation", {{"peerId", alice->peerId()}}).size(), 4u)
      << "each offer is a conversation message";
}

TEST_F(FileTransfers, AnEmptyFileIsRefusedAndASecondFileOfTheSameNameDoesNotReplaceTheFirst) {
  const std::string empty = offer(write("empty.txt", ""));
  EXPECT_TRUE(bob->bridge().poll("session.state", Json::object(), [&](const Json&) {
    return bob->log().find("rejected invalid file-offer from " + alice->peerId().substr(0, 8)) !=
           std::string::npos;
  }));
  EXPECT_EQ(find_by(alice->bridge().ok("session.state")["fileTransfers"], "fileId", empty)["status"],
            "pending");

  const Json first = accept(offer(write("a/same.txt", "first")));
  const Json second = accept(offer(write("b/same.txt", "second")));
  ASSERT_EQ(second.value("status", ""), "complete");
  EXPECT_EQ(first["savedPath"], (bob->desktopDir() / "same.txt").string());
  EXPECT_EQ(second["savedPath"], (bob->desktopDir() / "same (1).txt").string());
  EXPECT_EQ(read_file(bob->desktopDir() / "same.txt"), "first");
  EXPECT_EQ(read_file(bob->desktopDir() / "same (1).txt"), "second");
  EXPECT_NE(bob->log().find("saved to " + (bob->desktopDir() / "same (1).txt").string()), std::string::npos);
}

TEST_F(FileTransfers, ADirectoryOfferServesTheFilesAskedFor) {
  for (int i = 0; i < 30; ++i) write("shared/file-" + std::to_string(i) + ".txt", pattern(1000 + i, i));
  write("shared/sub/inner.txt", "not offered");
  const Json dirId = alice->bridge().ok(
      "session.sendDirOffer", {{"peerId", bob->peerId()}, {"path", (source.path() / "shared").string()}});
  ASSERT_TRUE(dirId.is_string());
  auto listed = bob->bridge().poll("session.state", Json::object(), [&](const Json& state) {
    return !find_by(state["dirOffers"], "dirId", dirId.get<std::string>()).is_null();
  });
  ASSERT_TRUE(listed);
  const Json dir = find_by((*listed)["dirOffers"], "dirId", dirId.get<std::string>());
  EXPECT_EQ(dir["dirName"], "shared");
  EXPECT_EQ(dir["fromPeerId"], alice->peerId());
  ASSERT_EQ(dir["files"].size(), 30u) << "files only, not the subfolder";

  for (int i : {0, 17, 29}) {
    const std::string name = "file-" + std::to_string(i) + ".txt";
    bob->bridge().ok("session.requestFileFromDir",
                     {{"peerId", alice->peerId()}, {"dirId", dirId}, {"fileName", name}});
    auto offered = bob->bridge().poll("session.state", Json::object(), [&](const Json& state) {
      return !find_by(state["fileOffers"], "fileName", name).is_null();
    });
    ASSERT_TRUE(offered) << name;
    const Json record =
        accept(find_by((*offered)["fileOffers"], "fileName", name)["fileId"].get<std::string>());
    ASSERT_EQ(record.value("status", ""), "complete") << name;
    EXPECT_TRUE(read_file(bob->desktopDir() / name) == pattern(1000 + i, i)) << name;
  }
}

TEST_F(FileTransfers, ATransferWhoseLinkIsCutResumesFromTheChunksHeld) {
  constexpr std::int64_t kChunks = 640;
  const std::string bytes = pattern(kChunks * kChunk - 5, 11);
  const std::string fileId = startTransfer("resumed.bin", bytes, 40);

  // The sender drops every link and rejoins the network: a cut from its side.
  const std::string url = alice->bridge().ok("session.state")["connectedServerUrl"].get<std::string>();
  alice->bridge().ok("session.switchNode", {{"url", url}});
  expectArrivedIntact(fileId, "resumed.bin", bytes);

  // The receiver held what arrived before the cut and asked for the rest from there.
  const std::string log = bob->log();
  const std::int64_t chunks = interruptedAt(fileId);
  EXPECT_GE(chunks, 40) << log;
  EXPECT_LT(chunks, kChunks);
  EXPECT_NE(log.find(std::to_string(chunks) + "/640 chunks — resumable"), std::string::npos);
  EXPECT_NE(log.find("requesting resume for resumed.bin from chunk " + std::to_string(chunks) + "/640"),
            std::string::npos);
  EXPECT_NE(alice->log().find("accepted resume for resumed.bin, sending from chunk " +
                              std::to_string(chunks) + "/640"),
            std::string::npos);
}

TEST_F(FileTransfers, AKilledSenderOrReceiverResumesTheTransferOnceItRunsAgain) {
  constexpr std::int64_t kChunks = 1280;
  struct Case {
    std::string name;
    EngineProcess* killed;
  };
  for (const Case& c : {Case{"sender-killed.bin", alice}, Case{"receiver-killed.bin", bob}}) {
    SCOPED_TRACE(c.name);
    const std::string bytes = pattern(kChunks * kChunk - 9, static_cast<unsigned>(c.name.size()));
    const std::string fileId = startTransfer(c.name, bytes, 200);
    killAndRestart(*c.killed);
    expectArrivedIntact(fileId, c.name, bytes, 300s);  // 80 MB: slow under the sanitizers

    // It went on from the chunks the receiver held (a killed one: those it
    // had kept on disk), not from the start.
    const std::string log = bob->log();
    const std::string asked = "requesting resume for " + c.name + " from chunk ";
    const auto at = log.find(asked);
    ASSERT_NE(at, std::string::npos) << log;
    const std::int64_t from = std::stoll(log.substr(at + asked.size()));
    // A killed receiver keeps its chunks in steps written behind the transfer,
    // so it may hold fewer than it had received; never none.
    EXPECT_GT(from, 0);
    EXPECT_LT(from, kChunks) << "killed before the end";
    EXPECT_NE(alice->log().find("accepted resume for " + c.name + ", sending from chunk " +
                                std::to_string(from) + "/1280"),
              std::string::npos);
    // Both list it complete (a restarted sender too) and keep nothing more for it.
    EXPECT_EQ(find_by(alice->bridge().ok("session.state")["fileTransfers"], "fileId", fileId)["status"],
              "complete");
    for (EngineProcess* engine : {alice, bob})
      EXPECT_TRUE(fs::is_empty(engine->dataDir() / "transfers" / engine->peerId()))
          << engine->options().username;
  }
}

}  // namespace
}  // namespace tessaryn::test
