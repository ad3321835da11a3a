// tessaryn-discovery against clients that misbehave below the protocol:
// compressed and endless messages, requests that never finish, and a process
// run out of file descriptors. Each must leave the server bounded in memory
// and serving well-behaved clients.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <memory>
#include <thread>
#include <vector>

#include "tests/support/discovery_peer.hpp"
#include "tests/support/raw_tcp.hpp"

using namespace tessaryn;
using namespace tessaryn::test;

namespace {

constexpr const char* kHealthRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

bool serves_health(std::uint16_t port, const std::string& source = "127.0.0.1") {
  return http_head(port, kHealthRequest, source).starts_with("HTTP/1.1 200");
}

// A WebSocket opened by hand, so frames can be anything.
std::unique_ptr<RawTcp> open_websocket(std::uint16_t port, const std::string& extra_headers = "") {
  auto tcp = std::make_unique<RawTcp>(port);
  EXPECT_TRUE(tcp->send(websocket_upgrade_request(extra_headers)));
  EXPECT_TRUE(tcp->readHead().starts_with("HTTP/1.1 101"));
  return tcp;
}

// Raw deflate of `size` zero bytes, flushed as a compressed WebSocket message is.
std::string deflated_zeros(std::size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char chunk[65536];
  for (std::size_t fed = 0; fed < size; fed += zeros.size()) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    const int flush = fed + zeros.size() >= size ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      deflate(&z, flush);
      out.append(chunk, sizeof chunk - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  out.resize(out.size() - 4);  // the 00 00 FF FF tail is left off on the wire
  return out;
}

}  // namespace

TEST(HostileInternet, CompressedAndEndlessMessagesCloseTheSocketWithMemoryBounded) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "its memory and descriptor bounds do not hold under AddressSanitizer";
#endif
  DiscoveryServerProcess server;
  const std::uint16_t port = port_of(server.url());

  // 100 MiB of zeros in a frame of about 100 KiB; compression was declined.
  const std::string bomb = deflated_zeros(100 << 20);
  ASSERT_LT(bomb.size(), 196608u);
  auto deflating = open_websocket(port, "Sec-WebSocket-Extensions: permessage-deflate\r\n");
  deflating->send(client_frame(0x1, true, true, bomb));
  EXPECT_TRUE(deflating->waitClosed());

  // A message that never ends: one text frame, then up to 1 GiB of continuation frames.
  auto endless = open_websocket(port);
  const std::string piece(65536, 'x');
  ASSERT_TRUE(endless->send(client_frame(0x1, false, false, R"({"type":"x","pad":")" + piece)));
  std::size_t sent = 0;
  for (int i = 0; i < 16384 && endless->send(client_frame(0x0, false, false, piece)); ++i)
    sent += piece.size();
  EXPECT_LT(sent, 64u << 20) << "the server went on taking continuation frames";
  EXPECT_TRUE(endless->waitClosed());

  EXPECT_TRUE(serves_health(port));
  Peer peer(server);
  peer.join("Ada");
  EXPECT_TRUE(peer.mapWhere(peer.keys.peerId()));
  EXPECT_LT(process_memory_mib(server.child.pid(), "VmHWM:"), 64.0);
}

TEST(HostileInternet, UnfinishedRequestsCountPerAddressAndTimeOut) {
  DiscoveryServerProcess server({"--max-connections-per-address", "4"});
  const std::uint16_t port = port_of(server.url());
  std::vector<std::unique_ptr<RawTcp>> loris;
  for (int i = 0; i < 4; ++i) {
    loris.push_back(std::make_unique<RawTcp>(port));
    ASSERT_TRUE(loris.back()->send("GET /health HTTP/1.1\r\n"));
  }
  // The address's slots are taken: the next socket from it is closed unread,
  // a WebSocket cannot open, while another address is served.
  RawTcp fifth(port);
  EXPECT_TRUE(fifth.waitClosed());
  EXPECT_FALSE(serves_health(port));
  EXPECT_FALSE(WsTestClient(server.url()).connected());
  EXPECT_TRUE(serves_health(port, "127.0.0.2"));

  // Trickling a byte a second does not keep a request alive past its deadline.
  int open = 4;
  for (int second = 0; second < 20 && open > 0; ++second) {
    open = 0;
    for (auto& tcp : loris) open += tcp->send("X", 100ms) && !tcp->waitClosed(0ms);
    std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(open, 0);
  for (auto& tcp : loris) EXPECT_TRUE(tcp->waitClosed(1s));
  EXPECT_TRUE(serves_health(port));
}

TEST(HostileInternet, AcceptingResumesAfterTheDescriptorsRunOut) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "its memory and descriptor bounds do not hold under AddressSanitizer";
#endif
  DiscoveryServerProcess server({"--max-connections-per-address", "1000"});
  const std::uint16_t port = port_of(server.url());
  const rlimit low{48, 48};
  ASSERT_EQ(prlimit(server.child.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  std::vector<std::unique_ptr<RawTcp>> hogs;
  for (int i = 0; i < 80; ++i) hogs.push_back(std::make_unique<RawTcp>(port));
  // Waits in the backlog while every descriptor is taken.
  RawTcp waiting(port);
  ASSERT_TRUE(waiting.send(kHealthRequest));
  EXPECT_EQ(waiting.readHead(1500ms), "");

  hogs.clear();
  EXPECT_TRUE(waiting.readHead(5s).starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(serves_health(port));
  Peer peer(server);
  peer.join("Ada");
  EXPECT_TRUE(peer.mapWhere(peer.keys.peerId()));
}
