// The largest file a transfer takes (200 MiB) between two real engines: it
// arrives byte-identical, and the receiver's peak resident memory, read from
// /proc, stays below 2.5 times the file's size.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "tests/shell/linked_pair.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/raw_tcp.hpp"

namespace tessaryn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 200 * 1048576 bytes, so exactly 200 blocks of kBlock. The loops that write and check divide by
// kBlock with no remainder; a size that is not a whole multiple would lose its tail in both.
constexpr std::int64_t kSize = 209715200;
constexpr std::size_t kBlock = 1 << 20;

// Block `n` of the file: varies with its place so that a misplaced chunk shows.
void fill_block(std::vector<char>& block, std::int64_t n) {
  // 7 is odd and there are fewer than 256 blocks, so no two blocks are equal; i / 4096 likewise
  // sets apart the 256 pages within a block. For n = 1 and i = 4096 the sum is 7 + 1 + 536576,
  // whose low byte is 8.
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>((n * 7 + i / 4096 + i * 131) & 0xff);
}

bool same_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> expected(kBlock), got(kBlock);
  for (std::int64_t n = 0; n < kSize / static_cast<std::int64_t>(kBlock); ++n) {
    fill_block(expected, n);
    // A file that ends early fails here, as a short read sets the stream's fail state.
    if (!in.read(got.data(), static_cast<std::streamsize>(kBlock)) || got != expected) return false;
  }
  // The blocks have used up kSize bytes, so anything left means the file is too long.
  return in.peek() == std::char_traits<char>::eof();
}

TEST_F(LinkedPair, TheLargestFileArrivesByteIdenticalWhileTheReceiverHoldsLessThanTwoAndAHalfTimesIt) {
  TempDir dir;
  const fs::path source = dir / "largest.bin";
  {
    // The inner scope closes the stream, so the last buffered bytes are on disk before the file is
    // offered.
    std::ofstream out(source, std::ios::binary);
    std::vector<char> block(kBlock);
    for (std::int64_t n = 0; n < kSize / static_cast<std::int64_t>(kBlock); ++n) {
      fill_block(block, n);
      out.write(block.data(), static_cast<std::streamsize>(kBlock));
    }
  }
  const Json fileId =
      alice->bridge().ok("session.sendFileOffer", {{"peerId", bob->peerId()}, {"path", source.string()}});
  ASSERT_TRUE(fileId.is_string());
  const auto record_of = [&](const Json& state) {
    for (const Json& record : state["fileTransfers"])
      if (record["fileId"] == fileId) return record;
    return Json(nullptr);
  };
  // The offer has to reach bob before he can accept it by its ID.
  ASSERT_TRUE(bob->bridge().poll("session.state", Json::object(),
                                 [&](const Json& state) { return !state["fileOffers"].empty(); }));
  bob->bridge().ok("session.acceptFileOffer", {{"peerId", alice->peerId()}, {"fileId", fileId}});
  const auto done = bob->bridge().poll(
      "session.state", Json::object(),
      [&](const Json& state) {
        const Json record = record_of(state);
        // An error ends the wait too, so a failed transfer shows at once and not after ten
        // minutes.
        return !record.is_null() && (record["status"] == "complete" || record["status"] == "error");
      },
      10min);
  ASSERT_TRUE(done);
  const Json record = record_of(*done);
  ASSERT_EQ(record["status"], "complete") << record.dump();
  // 209715200 / 3200 = 65536, so chunks of 64 KiB.
  EXPECT_EQ(record["totalChunks"], 3200);
  EXPECT_TRUE(same_bytes(record["savedPath"].get<std::string>())) << "the saved file differs";

  // VmHWM is the kernel's high-water mark, so one reading after the transfer still covers its
  // peak; bob must still be running.
  const double peakMib = process_memory_mib(bob->pid(), "VmHWM:");
  std::printf("receiver peak rss %.1f MiB (%.2f x the file)\n", peakMib, peakMib * 1024 * 1024 / kSize);
  RecordProperty("receiverPeakRssMiB", std::to_string(peakMib));
  // A reading of zero would pass the upper bound below.
  EXPECT_GT(peakMib, 0);
  EXPECT_LT(peakMib * 1024 * 1024, 2.5 * kSize);
}

}  // namespace
}  // namespace tessaryn::test
